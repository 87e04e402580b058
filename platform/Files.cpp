/*
 * Implements the file layer on POSIX calls: descriptors opened with close-on-exec, read and write
 * loops that retry interrupted and short transfers, a temporary file beside a target that is
 * renamed over it, and a directory search that snapshots the matching entries, sorted, into a
 * FindContext that FindFirstFileA allocates, FindNextFileA steps through and FindClose frees.
 */
#include "platform/Files.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {
// A folder opens for reading on Linux; as a file stream it must not.
FileHandle RefuseFolder(FileHandle fd) {
    struct stat st;
    // When fstat shows a folder, the handle is closed and the caller gets kInvalidFile with errno
    // EISDIR; a failed open's -1 passes through unchanged.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return kInvalidFile;
    }
    return fd;
}
} // namespace

FileHandle FileOpenRead(const std::string& name) {
    return RefuseFolder(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
}

FileHandle FileOpenReadWrite(const std::string& name) {
    return ::open(name.c_str(), O_RDWR | O_CLOEXEC);
}

FileHandle FileCreate(const std::string& name) {
    return ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

int64_t FileRead(FileHandle file, void* buffer, int64_t count) {
    auto* p = static_cast<char*>(buffer);
    int64_t done = 0;
    // An interrupted read is retried. An error after some bytes returns those bytes, so -1 means
    // nothing was read, and a read of 0 ends the loop at the end of the file.
    while (done < count) {
        const ssize_t n = ::read(file, p + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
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
        const ssize_t n = ::write(file, p + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? done : -1;
        }
        // A write that accepts nothing ends the loop, so the count returned can be short without
        // any error.
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t FileSeek(FileHandle file, int64_t offset, int origin) {
    const int whence = origin == kSeekCurrent ? SEEK_CUR : origin == kSeekEnd ? SEEK_END : SEEK_SET;
    return ::lseek(file, static_cast<off_t>(offset), whence);
}

bool FileClose(FileHandle file) {
    // A negative handle is never passed to close and reports false.
    return file >= 0 && ::close(file) == 0;
}

namespace {

std::string ResolveLinks(const std::string& target) {
    std::string path = target;
    // Follows a chain of symbolic links at most 40 deep and stops at the first name that is not a
    // link or cannot be read.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::vector<char> buf(static_cast<size_t>(PATH_MAX) + 1);
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size() - 1);
        if (n <= 0) break;
        std::string link(buf.data(), static_cast<size_t>(n));
        // An absolute link replaces the path, and a relative one is taken from the folder that
        // holds the link.
        path = (!link.empty() && link[0] == kPathDelimiter) ? link : ExtractFilePath(path) + link;
    }
    return path;
}

mode_t CurrentUmask() {
    // The umask can be read only by setting it, so it is set to 022 and put back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

} // namespace

TempFile CreateTempFileBeside(const std::string& target) {
    TempFile temp;
    const std::string resolved = ResolveLinks(target);
    // The name is a dot, the resolved leaf and six X's that mkostemp replaces, in the folder of
    // the file the links lead to.
    std::string pattern = ExtractFilePath(resolved) + "." + ExtractFileName(resolved) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return temp;
    temp.handle = fd;
    temp.name = name.data();
    temp.target = resolved;
    return temp;
}

bool ReplaceWithTempFile(const TempFile& temp) {
    struct stat st;
    mode_t mode = 0666 & ~CurrentUmask();
    // An existing regular target lends its permission bits, set-id and sticky bits included;
    // otherwise the mode is 0666 under the umask, so umask 022 gives 0644.
    if (::stat(temp.target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
    ::chmod(temp.name.c_str(), mode);
    // rename replaces the target in one step, so readers see either the old file or the complete
    // new one.
    return ::rename(temp.name.c_str(), temp.target.c_str()) == 0;
}

bool DeleteFileA(const std::string& name) {
    return ::unlink(name.c_str()) == 0;
}

bool FileExists(const std::string& name) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& name) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MatchesMask(const std::string& name, const std::string& pattern) {
    // "*.*" matches every name, dots or not, as it does on the system this design came from.
    const std::string mask = pattern == "*.*" ? std::string("*") : pattern;
    // starM and starN record the last '*' and where its match began, and on a mismatch that star
    // takes one more character. For "a*c" against "abbc", the star takes "", then "b", then "bb"
    // before 'c' matches.
    size_t n = 0, m = 0, starM = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == '*') {
            starM = m++;
            starN = n;
        } else if (starM != std::string::npos) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "ab*" matches "ab".
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

struct FindContext {
    std::vector<WIN32_FIND_DATAA> entries;
    size_t next = 0;
};

namespace {

bool FillEntry(const std::string& folder, const std::string& name, WIN32_FIND_DATAA* data) {
    struct stat st;
    const std::string path = folder.empty() ? name : folder + name;
    // stat follows links; lstat is the fallback, so a link that leads nowhere is still listed.
    if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0) return false;
    // A name that would not fit cFileName together with its zero drops the entry.
    if (name.size() >= sizeof(data->cFileName)) return false;
    *data = WIN32_FIND_DATAA{};
    if (S_ISDIR(st.st_mode))
        data->dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
    else
        data->dwFileAttributes |= FILE_ATTRIBUTE_ARCHIVE;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..")
        data->dwFileAttributes |= FILE_ATTRIBUTE_HIDDEN;
    // The entry is read-only only when access denies writing and the owner's write bit is clear.
    if (::access(path.c_str(), W_OK) != 0 && (st.st_mode & S_IWUSR) == 0)
        data->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    data->ftLastWriteTime = static_cast<int64_t>(st.st_mtime);
    std::memcpy(data->cFileName, name.c_str(), name.size() + 1);
    return true;
}

bool HasWildcards(const std::string& s) {
    return s.find_first_of("*?") != std::string::npos;
}

} // namespace

HFIND FindFirstFileA(const std::string& pattern, WIN32_FIND_DATAA* data) {
    const std::string folder = ExtractFilePath(pattern);
    const std::string mask = ExtractFileName(pattern);
    if (mask.empty() || data == nullptr) return nullptr;
    auto context = std::make_unique<FindContext>();
    if (!HasWildcards(mask)) {
        WIN32_FIND_DATAA entry;
        if (FillEntry(folder, mask, &entry)) context->entries.push_back(entry);
    } else {
        DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
        if (dir == nullptr) return nullptr;
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            if (MatchesMask(name, mask)) names.push_back(name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            WIN32_FIND_DATAA entry;
            if (FillEntry(folder, name, &entry)) context->entries.push_back(entry);
        }
    }
    // An empty result frees the context and returns null; otherwise the caller owns the context
    // until FindClose.
    if (context->entries.empty()) return nullptr;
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
    const time_t t = static_cast<time_t>(fileTime);
    struct tm local;
    if (::localtime_r(&t, &local) == nullptr) return false;
    const int year = local.tm_year + 1900;
    // The DOS date keeps the year as a seven-bit offset from 1980 (0 to 127). The time keeps
    // seconds halved, because its field has five bits.
    if (year < 1980 || year > 2107) return false;
    if (dosDate)
        *dosDate =
            static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    if (dosTime)
        *dosTime =
            static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return true;
}

bool SetFileLastWriteTime(const std::string& name, int64_t fileTime) {
    struct timeval times[2];
    times[0].tv_sec = static_cast<time_t>(fileTime);
    times[0].tv_usec = 0;
    // The access time is set to the same value as the modification time.
    times[1] = times[0];
    return ::utimes(name.c_str(), times) == 0;
}

} // namespace platform
