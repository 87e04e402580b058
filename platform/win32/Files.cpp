// Files and folders on Windows: the system's file calls with names in the ANSI code page
// (CreateFileA, ReadFile, WriteFile, SetFilePointerEx), the directory search over
// FindFirstFileA / FindNextFileA, DeleteFileA, and the safe replacement of a file through a
// temporary file beside it, renamed over the target with MoveFileExA.
#include "platform/Files.h"
#include "platform/Paths.h"

#include "platform/win32/Windows.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <shlwapi.h>
#include <vector>

namespace platform {

namespace {

HANDLE System(FileHandle file) {
    return reinterpret_cast<HANDLE>(file);
}

FileHandle Ours(HANDLE handle) {
    return reinterpret_cast<FileHandle>(handle);
}

FileHandle Open(const std::string& name, DWORD access, DWORD share, DWORD disposition,
                DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    const HANDLE h =
        ::CreateFileA(name.c_str(), access, share, nullptr, disposition, attributes, nullptr);
    return h == INVALID_HANDLE_VALUE ? kInvalidFile : Ours(h);
}

// One call moves at most this much, so that a count always fits the system's DWORD.
constexpr int64_t kLargestTransfer = 1 << 30;

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t kFileTimeOf1970 = 116444736000000000LL;

int64_t ToUnixSeconds(const FILETIME& time) {
    const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                               time.dwLowDateTime);
    return (ticks - kFileTimeOf1970) / 10000000;
}

FILETIME ToFileTime(int64_t seconds) {
    const uint64_t ticks = static_cast<uint64_t>(seconds * 10000000 + kFileTimeOf1970);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

} // namespace

FileHandle FileOpenRead(const std::string& name) {
    return Open(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
}

FileHandle FileOpenReadWrite(const std::string& name) {
    return Open(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
}

FileHandle FileCreate(const std::string& name) {
    return Open(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
}

int64_t FileRead(FileHandle file, void* buffer, int64_t count) {
    auto* p = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min(count - done, kLargestTransfer));
        if (!::ReadFile(System(file), p + done, chunk, &n, nullptr)) return done > 0 ? done : -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t FileWrite(FileHandle file, const void* buffer, int64_t count) {
    const auto* p = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min(count - done, kLargestTransfer));
        if (!::WriteFile(System(file), p + done, chunk, &n, nullptr)) return done > 0 ? done : -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t FileSeek(FileHandle file, int64_t offset, int origin) {
    const DWORD method = origin == kSeekCurrent ? FILE_CURRENT
                         : origin == kSeekEnd   ? FILE_END
                                                : FILE_BEGIN;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    if (!::SetFilePointerEx(System(file), distance, &position, method)) return -1;
    return position.QuadPart;
}

bool FileClose(FileHandle file) {
    return file != kInvalidFile && ::CloseHandle(System(file)) != FALSE;
}

TempFile CreateTempFileBeside(const std::string& target) {
    // A hidden name of its own beside the target: "~" + the target's name + a number no other
    // file there has. CREATE_NEW never opens a file that is already there.
    static std::atomic<uint32_t> counter{0};
    TempFile temp;
    const std::string stem = ExtractFilePath(target) + "~" + ExtractFileName(target) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const uint32_t number =
            (::GetCurrentProcessId() << 16) ^ ::GetTickCount() ^ (++counter * 2654435761u);
        char suffix[16];
        wsprintfA(suffix, "%08lx", static_cast<unsigned long>(number));
        const std::string name = stem + suffix + ".tmp";
        const FileHandle h =
            Open(name, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN);
        if (h != kInvalidFile) {
            temp.handle = h;
            temp.name = name;
            temp.target = target;
            return temp;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    return temp;
}

bool ReplaceWithTempFile(const TempFile& temp) {
    // The new file takes the attributes the old one had that say who sees it (hidden,
    // system); a new target is a plain file.
    const DWORD old = ::GetFileAttributesA(temp.target.c_str());
    // A read-only file is not the user's to replace, nor is a folder; the system's own rename
    // is not relied on for that (not every implementation of it refuses).
    if (old != INVALID_FILE_ATTRIBUTES &&
        (old & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return false;
    DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
    if (old != INVALID_FILE_ATTRIBUTES)
        attributes |= old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    ::SetFileAttributesA(temp.name.c_str(), attributes);
    return ::MoveFileExA(temp.name.c_str(), temp.target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

bool DeleteFileA(const std::string& name) {
    return ::DeleteFileA(name.c_str()) != FALSE;
}

bool FileExists(const std::string& name) {
    const DWORD attributes = ::GetFileAttributesA(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& name) {
    const DWORD attributes = ::GetFileAttributesA(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MatchesMask(const std::string& name, const std::string& pattern) {
    return ::PathMatchSpecA(name.c_str(), pattern.c_str()) != FALSE;
}

struct FindContext {
    std::vector<WIN32_FIND_DATAA> entries;
    size_t next = 0;
};

namespace {

WIN32_FIND_DATAA ToEntry(const ::WIN32_FIND_DATAA& found) {
    WIN32_FIND_DATAA entry;
    entry.dwFileAttributes = found.dwFileAttributes;
    entry.ftLastWriteTime = ToUnixSeconds(found.ftLastWriteTime);
    static_assert(sizeof entry.cFileName == sizeof found.cFileName);
    std::memcpy(entry.cFileName, found.cFileName, sizeof entry.cFileName);
    entry.cFileName[sizeof entry.cFileName - 1] = '\0';
    return entry;
}

bool IsDotEntry(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

} // namespace

HFIND FindFirstFileA(const std::string& pattern, WIN32_FIND_DATAA* data) {
    if (data == nullptr || ExtractFileName(pattern).empty()) return nullptr;
    ::WIN32_FIND_DATAA found;
    const HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return nullptr;
    // The folder's own entries count only when the pattern names them.
    const bool dotsNamed = IsDotEntry(ExtractFileName(pattern).c_str());
    auto context = std::make_unique<FindContext>();
    do {
        if (dotsNamed || !IsDotEntry(found.cFileName)) context->entries.push_back(ToEntry(found));
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
    if (context->entries.empty()) return nullptr;
    // In name order, whatever order the file system keeps, so that the first match is the
    // same on every volume.
    std::stable_sort(context->entries.begin(), context->entries.end(),
                     [](const WIN32_FIND_DATAA& a, const WIN32_FIND_DATAA& b) {
                         return std::strcmp(a.cFileName, b.cFileName) < 0;
                     });
    *data = context->entries[0];
    context->next = 1;
    return context.release();
}

bool FindNextFileA(HFIND find, WIN32_FIND_DATAA* data) {
    if (find == nullptr || data == nullptr || find->next >= find->entries.size()) return false;
    *data = find->entries[find->next++];
    return true;
}

void FindClose(HFIND find) {
    delete find;
}

bool FileTimeToDosDateTime(int64_t fileTime, uint16_t* dosDate, uint16_t* dosTime) {
    const FILETIME utc = ToFileTime(fileTime);
    FILETIME local;
    SYSTEMTIME fields;
    WORD date = 0, time = 0;
    if (!::FileTimeToLocalFileTime(&utc, &local) || !::FileTimeToSystemTime(&local, &fields))
        return false;
    // The range is checked here: not every implementation of the conversion refuses a year
    // past 2107, which the seven bits of a DOS year cannot hold.
    if (fields.wYear < 1980 || fields.wYear > 2107 ||
        !::FileTimeToDosDateTime(&local, &date, &time))
        return false;
    if (dosDate) *dosDate = date;
    if (dosTime) *dosTime = time;
    return true;
}

bool SetFileLastWriteTime(const std::string& name, int64_t fileTime) {
    const FileHandle h = Open(name, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == kInvalidFile) return false;
    const FILETIME time = ToFileTime(fileTime);
    const bool ok = ::SetFileTime(System(h), nullptr, &time, &time) != FALSE;
    FileClose(h);
    return ok;
}

} // namespace platform
