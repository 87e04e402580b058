#include "platform/Files.h"
#include "platform/FindList.h"
#include "platform/Paths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

FileHandle FileOpenRead(const std::string& name) {
    // Without O_NONBLOCK, opening a FIFO for reading waits for a writer, possibly forever.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return kInvalidFile;
    struct stat st;
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (error != 0) {
        ::close(fd);
        errno = error;
        return kInvalidFile;
    }
    // A regular file's reads never wait anyway; the flag goes so that no reader sees it.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

FileHandle FileOpenReadWrite(const std::string& name) {
    return ::open(name.c_str(), O_RDWR | O_CLOEXEC);
}

FileHandle FileCreate(const std::string& name) {
    return ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

namespace {

// Moves `count` bytes with `step(done, left)` (read or write from `done` on), which may move
// fewer at a time: repeats it until all are moved, the end is reached (a step of 0) or it
// fails. An interrupted step is tried again. Returns the bytes moved, or -1 when the first
// step failed.
template <class Step> int64_t MoveAll(int64_t count, Step step) {
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = step(done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? done : -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

} // namespace

int64_t FileRead(FileHandle file, void* buffer, int64_t count) {
    auto* p = static_cast<char*>(buffer);
    return MoveAll(count, [&](int64_t done, size_t left) { return ::read(file, p + done, left); });
}

int64_t FileWrite(FileHandle file, const void* buffer, int64_t count) {
    const auto* p = static_cast<const char*>(buffer);
    return MoveAll(count, [&](int64_t done, size_t left) { return ::write(file, p + done, left); });
}

int64_t FileSeek(FileHandle file, int64_t offset, int origin) {
    const int whence = origin == kSeekCurrent ? SEEK_CUR : origin == kSeekEnd ? SEEK_END : SEEK_SET;
    return ::lseek(file, static_cast<off_t>(offset), whence);
}

bool FileClose(FileHandle file) {
    return file >= 0 && ::close(file) == 0;
}

namespace {

// The process's umask, read once: reading it by setting it would, for a moment, give
// another thread's new file the wrong one (files are written on several threads), and two
// such reads at once could leave the wrong one set for good. Linux says it in
// /proc/self/status; where that cannot be read, the first caller sets and puts it back
// (under the static's own lock). Nothing in the program changes it while it runs.
mode_t CurrentUmask() {
    static const mode_t mask = [] {
        if (FILE* status = std::fopen("/proc/self/status", "re")) {
            char line[256];
            unsigned value = 0;
            bool found = false;
            while (!found && std::fgets(line, sizeof line, status) != nullptr)
                found = std::sscanf(line, "Umask: %o", &value) == 1;
            std::fclose(status);
            if (found) return static_cast<mode_t>(value & 0777);
        }
        const mode_t previous = ::umask(022);
        ::umask(previous);
        return previous;
    }();
    return mask;
}

bool InGroup(gid_t group) {
    if (group == ::getegid()) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = ::getgroups(count, groups.data());
    return got > 0 &&
           std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

// The write bit of the class the process falls in: owner, else group, else others. Root is
// judged by the same bits, as a read-only file stays read-only for an administrator too on
// the system this program was designed for; root's power to write anyway is not used here.
bool WriteBitSet(const struct stat& st) {
    if (st.st_uid == ::geteuid()) return (st.st_mode & S_IWUSR) != 0;
    if (InGroup(st.st_gid)) return (st.st_mode & S_IWGRP) != 0;
    return (st.st_mode & S_IWOTH) != 0;
}

// Why the existing entry `st`, named `leaf`, may not be replaced; empty when it may.
std::string RefusalOf(const struct stat& st, const std::string& leaf, const FileIdentity* keep) {
    const char* what = nullptr;
    if (S_ISLNK(st.st_mode))
        what = "is a symbolic link";
    else if (S_ISDIR(st.st_mode))
        what = "is a folder";
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        what = "is a device";
    else if (S_ISFIFO(st.st_mode))
        what = "is a FIFO";
    else if (S_ISSOCK(st.st_mode))
        what = "is a socket";
    else if (!S_ISREG(st.st_mode))
        what = "is not a regular file";
    else if (keep != nullptr && keep->device == static_cast<uint64_t>(st.st_dev) &&
             keep->inode == static_cast<uint64_t>(st.st_ino))
        what = "is the source itself under another name";
    else if (!WriteBitSet(st))
        what = "is read-only";
    return what == nullptr ? std::string() : "the target " + leaf + " " + what;
}

// ---- the temporary file a signal must not leave behind ----
//
// Every temporary file being written is kept where the handler of the signals that end a
// process (an interrupt, a kill, a closed terminal, a quit) reaches it: a slot of its own
// (a run writes several files at once, one a thread) with the folder's descriptor and the
// name in it, published by the slot's `armed` once both are in place. The handler removes
// the files, then raises the signal again; SA_RESETHAND has put the default action back, so
// the process ends by the signal, as it would have without us. The handler is installed
// while any file is armed.
//
// A thread that makes a file blocks the signals meanwhile, but a signal may be taken by
// another thread: `tempMaking` counts the files between their creation and their slot, and
// the handler waits for them, so that no file is made and left unseen.
//
// While a file is written, SIGXFSZ is ignored: a write past the file-size limit (ulimit -f)
// would otherwise end the whole run at its first large file and leave the file behind.
// Ignored, the write fails with EFBIG, "File too large", that file fails, and the run goes on.

constexpr size_t kTempNameRandom = 10;
constexpr char kTempNamePrefix[] = ".pelloria-";
constexpr size_t kTempNameSize = sizeof kTempNamePrefix - 1 + kTempNameRandom;
constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kArmedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ};
// More files at once than a run has threads; a file beyond them is written unguarded.
constexpr size_t kTempSlots = 128;

struct TempSlot {
    std::atomic<bool> armed{false};
    std::atomic<int> folder{-1};
    char leaf[kTempNameSize + 1] = {};
    const void* owner = nullptr; // under tempLock
};
TempSlot tempSlots[kTempSlots];
std::atomic<int> tempMaking{0};
std::mutex tempLock; // arming, disarming and the actions below
size_t tempArmedCount = 0;
struct sigaction previousActions[std::size(kArmedSignals)];
bool installedActions[std::size(kArmedSignals)];

void RemoveTempFileAndReraise(int signal) {
    while (tempMaking.load() != 0) {
    }
    for (const TempSlot& slot : tempSlots)
        if (slot.armed.load()) ::unlinkat(slot.folder.load(), slot.leaf, 0);
    ::raise(signal);
}

// Blocks the cleaned signals for the life of the object, so that a temporary file and its
// record come into being together, and counts the object in `tempMaking`.
class CleanedSignalsBlocked {
public:
    CleanedSignalsBlocked() {
        sigset_t set;
        ::sigemptyset(&set);
        for (int signal : kCleanedSignals)
            ::sigaddset(&set, signal);
        ::pthread_sigmask(SIG_BLOCK, &set, &FPrevious);
        ++tempMaking;
    }
    ~CleanedSignalsBlocked() {
        --tempMaking;
        ::pthread_sigmask(SIG_SETMASK, &FPrevious, nullptr);
    }
    CleanedSignalsBlocked(const CleanedSignalsBlocked&) = delete;
    CleanedSignalsBlocked& operator=(const CleanedSignalsBlocked&) = delete;

private:
    sigset_t FPrevious;
};

// Records the file for the handler; with the first file, installs the handler for the
// cleaned signals and ignores SIGXFSZ, each only where the signal has its default action (a
// signal the process ignores stays ignored; one somebody else handles stays theirs).
void ArmTempFile(const void* owner, int folder, const std::string& leaf) {
    if (leaf.size() > kTempNameSize) return;
    const std::lock_guard lock(tempLock);
    const auto free = std::find_if(std::begin(tempSlots), std::end(tempSlots),
                                   [](const TempSlot& slot) { return slot.owner == nullptr; });
    if (free == std::end(tempSlots)) return;
    free->owner = owner;
    std::memcpy(free->leaf, leaf.c_str(), leaf.size() + 1);
    free->folder.store(folder);
    free->armed.store(true);
    if (tempArmedCount++ > 0) return;
    for (size_t i = 0; i < std::size(kArmedSignals); ++i) {
        installedActions[i] = false;
        if (::sigaction(kArmedSignals[i], nullptr, &previousActions[i]) != 0) continue;
        if ((previousActions[i].sa_flags & SA_SIGINFO) != 0 ||
            previousActions[i].sa_handler != SIG_DFL)
            continue;
        struct sigaction action = {};
        if (kArmedSignals[i] == SIGXFSZ) {
            action.sa_handler = SIG_IGN;
        } else {
            action.sa_handler = RemoveTempFileAndReraise;
            action.sa_flags = SA_RESETHAND;
        }
        ::sigemptyset(&action.sa_mask);
        installedActions[i] = ::sigaction(kArmedSignals[i], &action, nullptr) == 0;
    }
}

void DisarmTempFile(const void* owner) {
    const std::lock_guard lock(tempLock);
    const auto slot = std::find_if(std::begin(tempSlots), std::end(tempSlots),
                                   [owner](const TempSlot& s) { return s.owner == owner; });
    if (slot == std::end(tempSlots)) return;
    slot->armed.store(false);
    slot->owner = nullptr;
    if (--tempArmedCount > 0) return;
    for (size_t i = 0; i < std::size(kArmedSignals); ++i)
        if (installedActions[i]) ::sigaction(kArmedSignals[i], &previousActions[i], nullptr);
}

// A short random name: the temporary file's name must not grow with the target's, or a
// target name near the system's limit could never be written.
std::string RandomTempName() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t bytes[kTempNameRandom];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static std::atomic<uint64_t> counter{0};
        struct timespec now = {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^
                     (static_cast<uint64_t>(::getpid()) << 32) ^
                     (++counter * 0x9E3779B97F4A7C15ull);
        for (uint8_t& b : bytes) {
            x ^= x >> 29;
            x *= 0xBF58476D1CE4E5B9ull;
            b = static_cast<uint8_t>(x >> 56);
        }
    }
    std::string name = kTempNamePrefix;
    for (uint8_t b : bytes)
        name += kLetters[b % (sizeof kLetters - 1)];
    return name;
}

} // namespace

bool GetFileState(const std::string& name, FileState* state) {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) return false;
    auto nanoseconds = [](const struct timespec& t) {
        return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    if (state != nullptr)
        *state = {{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)},
                  static_cast<uint64_t>(st.st_size),
                  nanoseconds(st.st_mtim),
                  nanoseconds(st.st_ctim)};
    return true;
}

std::string TargetRefusal(const std::string& target, const FileIdentity* keep) {
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0) return RefusalOf(st, ExtractFileName(target), keep);
    return errno == ENOENT ? std::string() : SystemErrorText(errno);
}

TempFile::TempFile(const std::string& target) : FTargetLeaf(ExtractFileName(target)) {
    const std::string folder = ExtractFilePath(target);
    // O_PATH: a folder the process may write in but not list still takes the file.
    FFolder = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (FFolder < 0) {
        FError = SystemErrorText(errno);
        return;
    }
    const CleanedSignalsBlocked blocked;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = RandomTempName();
        FHandle = ::openat(FFolder, name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (FHandle >= 0) {
            FName = name;
            ArmTempFile(this, FFolder, FName);
            return;
        }
        if (errno != EEXIST) break;
    }
    FError = SystemErrorText(errno);
}

TempFile::~TempFile() {
    Discard();
    if (FFolder >= 0) ::close(FFolder);
}

void TempFile::Discard() {
    if (FHandle != kInvalidFile) {
        ::close(FHandle);
        FHandle = kInvalidFile;
    }
    if (!FName.empty() && !FReplaced) ::unlinkat(FFolder, FName.c_str(), 0);
    DisarmTempFile(this);
}

FileHandle TempFile::DuplicateHandle() const {
    return FHandle == kInvalidFile ? kInvalidFile : ::fcntl(FHandle, F_DUPFD_CLOEXEC, 0);
}

bool TempFile::Replace() {
    if (!Valid()) return false;
    // Checked as close to the rename as the system allows, on the folder held open and
    // without following a link.
    struct stat st;
    mode_t mode = 0;
    if (::fstatat(FFolder, FTargetLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            FError = SystemErrorText(errno);
            return false;
        }
        mode = 0666 & ~CurrentUmask(); // a new file, as any program would make it
    } else {
        FError = RefusalOf(st, FTargetLeaf, nullptr);
        if (!FError.empty()) return false;
        // Only the permission bits: a set-user-ID or set-group-ID bit is never handed on
        // to a file this program wrote. Owner and group stay where the process may keep them.
        mode = st.st_mode & 0777;
        if (::fchown(FHandle, st.st_uid, st.st_gid) != 0)
            ::fchown(FHandle, static_cast<uid_t>(-1), st.st_gid);
    }
    if (::fchmod(FHandle, mode) != 0 ||
        ::renameat(FFolder, FName.c_str(), FFolder, FTargetLeaf.c_str()) != 0) {
        FError = SystemErrorText(errno);
        return false;
    }
    FReplaced = true;
    Discard();
    return true;
}

std::string SystemErrorText(int error) {
    // The English text whatever the locale: the reason sits in a line of English.
    const char* text = ::strerrordesc_np(error);
    return text != nullptr ? text : "system error " + std::to_string(error);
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

int64_t FileSizeOf(const std::string& name) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool ForceDirectories(const std::string& folder, std::string* error) {
    if (folder.empty() || DirectoryExists(folder)) return true;
    std::string parent = ExtractFilePath(folder);
    while (parent.size() > 1 && parent.back() == kPathDelimiter)
        parent.pop_back();
    if (!parent.empty() && parent != folder && !ForceDirectories(parent, error)) return false;
    if (::mkdir(folder.c_str(), 0777) == 0) return true;
    int cause = errno;
    if (cause == EEXIST) {
        // Made meanwhile by another program is as good as made here; a file is in the way.
        if (DirectoryExists(folder)) return true;
        cause = ENOTDIR;
    }
    if (error != nullptr) *error = folder + ": " + SystemErrorText(cause);
    return false;
}

bool MatchesMask(const std::string& name, const std::string& pattern) {
    // "*.*" matches every name, dots or not, as it does on the system this design came from.
    const std::string mask = pattern == "*.*" ? std::string("*") : pattern;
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
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

namespace {

bool FillEntry(const std::string& folder, const std::string& name, WIN32_FIND_DATAA* data) {
    struct stat st;
    const std::string path = folder.empty() ? name : folder + name;
    // A link that leads nowhere is still an entry, described by the link itself.
    const bool followed = ::stat(path.c_str(), &st) == 0;
    if (!followed && ::lstat(path.c_str(), &st) != 0) return false;
    if (name.size() >= sizeof(data->cFileName)) return false;
    *data = WIN32_FIND_DATAA{};
    if (S_ISDIR(st.st_mode))
        data->dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
    else
        data->dwFileAttributes |= FILE_ATTRIBUTE_ARCHIVE;
    if (followed && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        data->dwFileAttributes |= FILE_ATTRIBUTE_DEVICE;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..")
        data->dwFileAttributes |= FILE_ATTRIBUTE_HIDDEN;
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

HFIND FindExactFileA(const std::string& name, WIN32_FIND_DATAA* data) {
    const std::string leaf = ExtractFileName(name);
    if (leaf.empty() || data == nullptr) return nullptr;
    auto context = std::make_unique<FindContext>();
    WIN32_FIND_DATAA entry;
    if (FillEntry(ExtractFilePath(name), leaf, &entry)) context->entries.push_back(entry);
    return StartFind(std::move(context), data);
}

HFIND FindFirstFileA(const std::string& pattern, WIN32_FIND_DATAA* data) {
    const std::string folder = ExtractFilePath(pattern);
    const std::string mask = ExtractFileName(pattern);
    if (!HasWildcards(mask)) return FindExactFileA(pattern, data);
    if (data == nullptr) return nullptr;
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
    auto context = std::make_unique<FindContext>();
    for (const std::string& name : names) {
        WIN32_FIND_DATAA entry;
        if (FillEntry(folder, name, &entry)) context->entries.push_back(entry);
    }
    return StartFind(std::move(context), data);
}

bool FileTimeToDosDateTime(int64_t fileTime, uint16_t* dosDate, uint16_t* dosTime) {
    const time_t t = static_cast<time_t>(fileTime);
    struct tm local;
    if (::localtime_r(&t, &local) == nullptr) return false;
    const int year = local.tm_year + 1900;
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
    times[1] = times[0];
    return ::utimes(name.c_str(), times) == 0;
}

} // namespace platform
