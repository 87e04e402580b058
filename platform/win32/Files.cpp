// Files and folders on Windows: the system's wide file calls, so that any name reaches the
// file it names (CreateFileW, ReadFile, WriteFile, SetFilePointerEx), the directory search
// over FindFirstFileW / FindNextFileW, DeleteFileW, and the safe replacement of a file
// through a temporary file beside it, renamed over the target with MoveFileExW. Names are
// UTF-8 here as everywhere in the program and become UTF-16 only for the call. A failing call
// leaves its reason in errno, where the callers read it on every system; a Windows error with
// no errno of its own travels there as a number of ours, which SystemErrorText turns into
// its English text.
#include "platform/Files.h"
#include "platform/FindList.h"
#include "platform/Paths.h"

#include "platform/win32/Errors.h"
#include "platform/win32/Unicode.h"
#include "platform/win32/Windows.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <shlwapi.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

HANDLE System(FileHandle file) {
    return reinterpret_cast<HANDLE>(file);
}

FileHandle Ours(HANDLE handle) {
    return reinterpret_cast<FileHandle>(handle);
}

using win32::Widen;

// Windows errors without an errno of their own are kept in errno as this plus their code.
constexpr int kWindowsErrorBase = 0x10000;

// errno for the system's last error.
void SetErrnoFromLastError() {
    errno = win32::ErrnoOf(::GetLastError());
}

// The English text of a Windows error a user may meet with files, in the words of the C run
// time's texts; null for one without a text of ours.
const char* WindowsErrorText(DWORD error) {
    switch (error) {
    case ERROR_PATH_NOT_FOUND:
        return "No such folder (a folder of the path does not exist)";
    case ERROR_INVALID_DRIVE:
        return "No such drive";
    case ERROR_SHARING_VIOLATION:
        return "The file is in use by another program";
    case ERROR_LOCK_VIOLATION:
        return "A part of the file is locked by another program";
    case ERROR_WRITE_PROTECT:
        return "The medium is write-protected";
    case ERROR_NOT_READY:
        return "The device is not ready (no medium in the drive?)";
    case ERROR_NETNAME_DELETED:
        return "The network name is no longer available";
    case ERROR_BAD_NETPATH:
        return "The network path was not found";
    case ERROR_BAD_NET_NAME:
        return "The network name cannot be found";
    case ERROR_UNEXP_NET_ERR:
        return "An unexpected network error occurred";
    case ERROR_DEV_NOT_EXIST:
        return "The network resource or device is no longer available";
    case ERROR_INVALID_NAME:
        return "The name is not a valid file name";
    case ERROR_DIRECTORY:
        return "Not a folder";
    case ERROR_CRC:
        return "Data error (the medium could not be read back correctly)";
    case ERROR_READ_FAULT:
        return "The device cannot read";
    case ERROR_WRITE_FAULT:
        return "The device cannot write";
    case ERROR_GEN_FAILURE:
        return "The device does not work";
    case ERROR_DELETE_PENDING:
        return "The file is being deleted";
    case ERROR_CANT_ACCESS_FILE:
        return "The file cannot be accessed by the system";
    case ERROR_CANT_RESOLVE_FILENAME:
        return "The name cannot be resolved (a link that leads round in a circle?)";
    default:
        return nullptr;
    }
}

FileHandle Open(const std::string& name, DWORD access, DWORD share, DWORD disposition,
                DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    const HANDLE h = ::CreateFileW(Widen(name).c_str(), access, share, nullptr, disposition,
                                   attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return kInvalidFile;
    }
    return Ours(h);
}

// Only files on a disk are read and replaced: a device (CON, NUL, COM1) or a pipe is none.
bool OnDisk(HANDLE h) {
    return ::GetFileType(h) == FILE_TYPE_DISK;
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
    const FileHandle h = Open(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (h != kInvalidFile && !OnDisk(System(h))) {
        ::CloseHandle(System(h));
        errno = EINVAL;
        return kInvalidFile;
    }
    if (h == kInvalidFile && DirectoryExists(name)) errno = EISDIR;
    return h;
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
        if (!::ReadFile(System(file), p + done, chunk, &n, nullptr)) {
            SetErrnoFromLastError();
            return done > 0 ? done : -1;
        }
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
        if (!::WriteFile(System(file), p + done, chunk, &n, nullptr)) {
            SetErrnoFromLastError();
            return done > 0 ? done : -1;
        }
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
    if (!::SetFilePointerEx(System(file), distance, &position, method)) {
        SetErrnoFromLastError();
        return -1;
    }
    return position.QuadPart;
}

bool FileClose(FileHandle file) {
    return file != kInvalidFile && ::CloseHandle(System(file)) != FALSE;
}

bool GetFileState(const std::string& name, FileState* state) {
    // Links followed; a folder opens too (backup semantics), with no right asked of it.
    const HANDLE h = ::CreateFileW(Widen(name).c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = ::GetFileInformationByHandle(h, &info) != FALSE;
    ::CloseHandle(h);
    auto join = [](DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; };
    if (ok && state != nullptr)
        *state = {{info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow)},
                  join(info.nFileSizeHigh, info.nFileSizeLow),
                  static_cast<int64_t>(join(info.ftLastWriteTime.dwHighDateTime,
                                            info.ftLastWriteTime.dwLowDateTime)),
                  0};
    return ok;
}

std::string TargetRefusal(const std::string& target, const FileIdentity* keep) {
    // The name as it stands in its folder: a link is refused, not followed.
    const std::wstring wide = Widen(target);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::string();
        SetErrnoFromLastError();
        return SystemErrorText(errno);
    }
    const char* what = nullptr;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        what = "is a symbolic link";
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        what = "is a folder";
    } else {
        const HANDLE h =
            ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, 0, nullptr);
        FileIdentity identity;
        if (h != INVALID_HANDLE_VALUE && !OnDisk(h))
            what = "is a device";
        else if (keep != nullptr && GetFileIdentity(target, &identity) && identity == *keep)
            what = "is the source itself under another name";
        else if (attributes & FILE_ATTRIBUTE_READONLY)
            what = "is read-only";
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
    return what == nullptr ? std::string() : "the target " + ExtractFileName(target) + " " + what;
}

namespace {

// ---- the temporary files a console's Ctrl+C must not leave behind ----
//
// The names of the temporary files that exist, for the console control handler. The system
// runs the handler on a thread of its own when the console the program is attached to sends
// Ctrl+C or Ctrl+Break, or closes. It removes the files and ends the process with the status
// the system's own handler gives, without the clean-up of a normal exit, which could wait on
// a lock the interrupted thread holds (as a signal's default action on Linux); with no file
// of ours, the next handler (the system's) decides. The files are open with
// FILE_SHARE_DELETE, so that their removal need not wait for the writer: the system drops
// them when the process's handles close.

std::mutex liveLock;
std::vector<std::wstring>& LiveTempFiles() {
    static std::vector<std::wstring> names;
    return names;
}

BOOL WINAPI RemoveTempFiles(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    // Held to the end: no file is made after the others were removed.
    liveLock.lock();
    if (LiveTempFiles().empty()) {
        liveLock.unlock();
        return FALSE; // nothing of ours to remove: the next handler decides
    }
    for (const std::wstring& name : LiveTempFiles())
        ::DeleteFileW(name.c_str());
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE;
}

// Creates the temporary file and records it for the handler in one step: the handler waits
// for the lock, so it never meets the file without its record.
FileHandle CreateRecordedTempFile(const std::string& name) {
    static const bool installed = ::SetConsoleCtrlHandler(RemoveTempFiles, TRUE) != FALSE;
    (void)installed;
    const std::lock_guard<std::mutex> guard(liveLock);
    const FileHandle h =
        Open(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW,
             FILE_ATTRIBUTE_HIDDEN);
    if (h != kInvalidFile) LiveTempFiles().push_back(Widen(name));
    return h;
}

void ForgetTempFile(const std::wstring& name) {
    const std::lock_guard<std::mutex> guard(liveLock);
    std::vector<std::wstring>& names = LiveTempFiles();
    const auto it = std::find(names.begin(), names.end(), name);
    if (it != names.end()) names.erase(it);
}

} // namespace

// On Windows the temporary file is known by its full name (Name()) and the target by that
// name's folder and its own leaf; no folder is held open.
TempFile::TempFile(const std::string& target) : FTargetLeaf(ExtractFileName(target)) {
    // A short hidden name of its own beside the target, "~pel" and a number no other file
    // there has: it must not grow with the target's name. CREATE_NEW never opens a file that
    // is already there.
    static std::atomic<uint32_t> counter{0};
    const std::string folder = ExtractFilePath(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const uint32_t number =
            (::GetCurrentProcessId() << 16) ^ ::GetTickCount() ^ (++counter * 2654435761u);
        char leaf[32];
        wsprintfA(leaf, "~pel%08lx.tmp", static_cast<unsigned long>(number));
        const std::string name = folder + leaf;
        FHandle = CreateRecordedTempFile(name);
        if (FHandle != kInvalidFile) {
            FName = name;
            return;
        }
        if (errno != EEXIST) break;
    }
    FError = SystemErrorText(errno);
}

TempFile::~TempFile() {
    Discard();
}

void TempFile::Discard() {
    if (FHandle != kInvalidFile) {
        ::CloseHandle(System(FHandle));
        FHandle = kInvalidFile;
    }
    if (FName.empty()) return;
    const std::wstring name = Widen(FName);
    if (!FReplaced) ::DeleteFileW(name.c_str());
    ForgetTempFile(name);
}

FileHandle TempFile::DuplicateHandle() const {
    if (FHandle == kInvalidFile) return kInvalidFile;
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), System(FHandle), ::GetCurrentProcess(), &copy, 0,
                           FALSE, DUPLICATE_SAME_ACCESS)) {
        SetErrnoFromLastError();
        return kInvalidFile;
    }
    return Ours(copy);
}

bool TempFile::Replace() {
    if (!Valid()) return false;
    const std::string target = ExtractFilePath(FName) + FTargetLeaf;
    // Checked as close to the rename as the system allows. A read-only target is refused here
    // rather than left to the rename: not every implementation of it refuses.
    FError = TargetRefusal(target);
    if (!FError.empty()) return false;
    const std::wstring wideTarget = Widen(target);
    const std::wstring wideName = Widen(FName);
    // The new file keeps the old one's attributes that say who sees it (hidden, system).
    const DWORD old = ::GetFileAttributesW(wideTarget.c_str());
    DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
    if (old != INVALID_FILE_ATTRIBUTES)
        attributes |= old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    // The file cannot be renamed while this handle holds it; if the rename fails, the
    // destructor removes it by its name.
    ::CloseHandle(System(FHandle));
    FHandle = kInvalidFile;
    ::SetFileAttributesW(wideName.c_str(), attributes);
    if (!::MoveFileExW(wideName.c_str(), wideTarget.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        SetErrnoFromLastError();
        FError = SystemErrorText(errno);
        return false;
    }
    FReplaced = true;
    return true;
}

std::string SystemErrorText(int error) {
    // English whatever the system's language: the reason sits in a line of English. A
    // Windows error of ours has its own text, or else the system's in English where the
    // system has that; an errno has the C run time's.
    if (error >= kWindowsErrorBase) {
        const auto code = static_cast<DWORD>(error - kWindowsErrorBase);
        if (const char* text = WindowsErrorText(code)) return text;
        wchar_t* buffer = nullptr;
        const DWORD n =
            ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        std::wstring message(buffer != nullptr ? buffer : L"", n);
        if (buffer != nullptr) ::LocalFree(buffer);
        // The system's texts are sentences ending in a full stop and a line break.
        while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                    message.back() == L' ' || message.back() == L'.'))
            message.pop_back();
        if (!message.empty()) return win32::Narrow(message);
        return "Windows error " + std::to_string(code);
    }
    const char* text = std::strerror(error);
    return text != nullptr ? text : "system error " + std::to_string(error);
}

bool DeleteFileA(const std::string& name) {
    return ::DeleteFileW(Widen(name).c_str()) != FALSE;
}

bool FileExists(const std::string& name) {
    const DWORD attributes = ::GetFileAttributesW(Widen(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& name) {
    const DWORD attributes = ::GetFileAttributesW(Widen(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int64_t FileSizeOf(const std::string& name) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data)) return -1;
    return static_cast<int64_t>((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
}

bool ForceDirectories(const std::string& folder, std::string* error) {
    if (folder.empty() || DirectoryExists(folder) || IsPathRoot(folder)) return true;
    std::string parent = ExtractFilePath(folder);
    if (!parent.empty() && !IsPathRoot(parent)) parent.pop_back(); // its separator
    if (!parent.empty() && parent != folder && !ForceDirectories(parent, error)) return false;
    if (::CreateDirectoryA(folder.c_str(), nullptr) ||
        (::GetLastError() == ERROR_ALREADY_EXISTS && DirectoryExists(folder)))
        return true;
    SetErrnoFromLastError();
    if (error != nullptr) *error = folder + ": " + SystemErrorText(errno);
    return false;
}

bool MatchesMask(const std::string& name, const std::string& pattern) {
    return ::PathMatchSpecW(Widen(name).c_str(), Widen(pattern).c_str()) != FALSE;
}

namespace {

bool IsDotEntry(std::wstring_view name) {
    return name == L"." || name == L"..";
}

} // namespace

HFIND FindFirstFileA(const std::string& pattern, WIN32_FIND_DATAA* data) {
    if (data == nullptr || ExtractFileName(pattern).empty()) return nullptr;
    ::WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(Widen(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return nullptr;
    // The folder's own entries count only when the pattern names them.
    const bool dotsNamed = IsDotEntry(Widen(ExtractFileName(pattern)));
    auto context = std::make_unique<FindContext>();
    do {
        if (!dotsNamed && IsDotEntry(found.cFileName)) continue;
        WIN32_FIND_DATAA entry;
        entry.dwFileAttributes = found.dwFileAttributes;
        entry.ftLastWriteTime = ToUnixSeconds(found.ftLastWriteTime);
        // Every name the system gives fits: at most 259 UTF-16 units, three bytes each.
        const std::string name = win32::Narrow(found.cFileName);
        if (name.size() >= sizeof entry.cFileName) continue;
        std::memcpy(entry.cFileName, name.c_str(), name.size() + 1);
        context->entries.push_back(entry);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    // In name order, whatever order the file system keeps, so that the first match is the
    // same on every volume.
    std::stable_sort(context->entries.begin(), context->entries.end(),
                     [](const WIN32_FIND_DATAA& a, const WIN32_FIND_DATAA& b) {
                         return std::strcmp(a.cFileName, b.cFileName) < 0;
                     });
    return StartFind(std::move(context), data);
}

HFIND FindExactFileA(const std::string& name, WIN32_FIND_DATAA* data) {
    // Without wildcards the system's search finds the one entry of that name.
    if (ExtractFileName(name).find_first_of("*?") != std::string::npos) return nullptr;
    return FindFirstFileA(name, data);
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

namespace platform::win32 {

int ErrnoOf(unsigned long error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return error <= 0xFFFF ? kWindowsErrorBase + static_cast<int>(error) : EIO;
    }
}

} // namespace platform::win32
