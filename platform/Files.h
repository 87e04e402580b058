// Files and folders: the stand-ins for the kernel's file calls (open, create, read, write,
// seek), the directory search (FindFirstFileA / FindNextFileA / FindClose), DeleteFileA, and
// the safe replacement of a file through a temporary file beside it. Names are UTF-8 on every
// system; on Windows the system's wide calls take them, so that a name in any language
// reaches the file it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// A file descriptor; on Windows the system's file handle (INVALID_HANDLE_VALUE is -1 too).
#if defined(_WIN32)
using FileHandle = intptr_t;
#else
using FileHandle = int;
#endif
constexpr FileHandle kInvalidFile = -1;

// Opens a regular file (or a link to one) for reading. Anything else is refused (errno
// EISDIR for a folder, EINVAL otherwise) without waiting on it: a FIFO never blocks the open.
FileHandle FileOpenRead(const std::string& name);
FileHandle FileOpenReadWrite(const std::string& name);
FileHandle FileCreate(const std::string& name); // creates, or empties an existing file
// Read and write move as many bytes as they can (retrying short transfers) and return the
// count moved, or -1 on an error.
int64_t FileRead(FileHandle file, void* buffer, int64_t count);
int64_t FileWrite(FileHandle file, const void* buffer, int64_t count);
constexpr int kSeekBegin = 0;
constexpr int kSeekCurrent = 1;
constexpr int kSeekEnd = 2;
int64_t FileSeek(FileHandle file, int64_t offset, int origin); // new position or -1
bool FileClose(FileHandle file);

// ---- Replacing a file through a temporary file beside it ----

// A file as the file system tells files apart.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
// A file's identity and what changes whenever it is written: two equal states of one name
// taken at two moments mean that the same file was there and was not written in between,
// as far as the file system's clock can tell (a write of the same length within one tick of
// its timestamps leaves no trace). The times are only compared, in the system's own units:
// nanoseconds here, 100-nanosecond steps on Windows, whose file information has no change
// time (`changed` is 0 there).
struct FileState {
    FileIdentity identity;
    uint64_t size = 0;
    int64_t modified = 0;
    int64_t changed = 0;
    bool operator==(const FileState&) const = default;
};
// The state of the file `name` leads to (links followed); false when it leads to none.
bool GetFileState(const std::string& name, FileState* state);

// The identity of the file `name` leads to (links followed); false when it leads to none.
inline bool GetFileIdentity(const std::string& name, FileIdentity* identity) {
    FileState state;
    if (!GetFileState(name, &state)) return false;
    if (identity != nullptr) *identity = state.identity;
    return true;
}

// Why a new file may not take the name `target`; empty when it may. The name is looked at as
// it stands in its folder, never through a link: it must be missing, or a regular file that
// the process may write and that is not `keep` (the file being converted). Whether a file
// may be written is read from its permission bits for the process's class (owner, group or
// others), for root as for anyone: a file without the write bit is read-only and stays.
std::string TargetRefusal(const std::string& target, const FileIdentity* keep = nullptr);

// A new, empty file in the folder of `target` under a short hidden name, for writing what is
// to replace the target. The folder is held open, so the file is made, and the target later
// checked and replaced, in the very folder named, whatever happens to its path meanwhile.
// While the file exists, SIGINT, SIGTERM, SIGHUP and SIGQUIT remove it before they end the
// process, and SIGXFSZ is ignored, so that a write past the file-size limit fails ("File
// too large") instead of ending the process; on Windows the console's Ctrl+C and Ctrl+Break
// and its closing remove it. The destructor removes the file unless it replaced the target.
class TempFile {
public:
    explicit TempFile(const std::string& target);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // False when no file could be made; Error() says why.
    bool Valid() const { return FHandle != kInvalidFile; }
    // A handle of its own to the file, for the caller to write through and close.
    FileHandle DuplicateHandle() const;
    // Checks the target again by TargetRefusal's rules (the caller knows the source and has
    // checked that one), gives the file the target's permission bits and, where the process
    // may, its owner and group (a new target gets the usual mode under the umask), and
    // renames it over the target in one step. False on failure, with the reason in Error();
    // the temporary file stays until the destructor removes it.
    bool Replace();
    // Why the last step failed: the system's error text, or the rule that refused the target.
    const std::string& Error() const { return FError; }
    // The temporary file's name in the target's folder.
    const std::string& Name() const { return FName; }

private:
    void Discard();

    std::string FTargetLeaf;
    std::string FName;
    int FFolder = -1;
    FileHandle FHandle = kInvalidFile;
    bool FReplaced = false;
    std::string FError;
};

// The system's text for an error number (errno), in English. On Windows errno may also hold
// a Windows error that has no errno of its own (a sharing violation, a device that is not
// ready, a network name that is gone): its text is its own, not a general input/output error.
std::string SystemErrorText(int error);

bool DeleteFileA(const std::string& name);
bool FileExists(const std::string& name);
bool DirectoryExists(const std::string& name);
// The size in bytes of the file `name` leads to; -1 when there is none.
int64_t FileSizeOf(const std::string& name);
// Makes the folder `folder` and every missing folder above it; true when it exists at the
// end. On failure `error` says why, naming the folder that could not be made.
bool ForceDirectories(const std::string& folder, std::string* error);

// Directory search. The last component of the pattern may hold '*' and '?'; entries come
// sorted by name (byte order) so the first match is deterministic. "." and ".." are
// returned only when named literally.
constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x04;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
// Neither a folder nor a regular file, links followed: a device, a FIFO or a socket.
constexpr uint32_t FILE_ATTRIBUTE_DEVICE = 0x40;

// Room for an entry's name and its terminating zero. On Windows a name is up to 259 UTF-16
// units, each of which takes at most three bytes in UTF-8.
#if defined(_WIN32)
constexpr size_t kFindNameSize = 260 * 3;
#else
constexpr size_t kFindNameSize = 260;
#endif

struct WIN32_FIND_DATAA {
    uint32_t dwFileAttributes = 0;
    int64_t ftLastWriteTime = 0; // seconds since 1970-01-01 UTC
    char cFileName[kFindNameSize] = {};
};

struct FindContext;
using HFIND = FindContext*;
HFIND FindFirstFileA(const std::string& pattern, WIN32_FIND_DATAA* data); // null: nothing found
// The one entry of exactly this name, '*' and '?' taken as the characters they are (here a
// file may be named "photo?.bmp"; on Windows no name holds them, and such a name finds
// nothing). Null when there is none.
HFIND FindExactFileA(const std::string& name, WIN32_FIND_DATAA* data);
bool FindNextFileA(HFIND find, WIN32_FIND_DATAA* data);
void FindClose(HFIND find);

// True when `pattern` (no folder part) matches `name` as the directory search matches.
bool MatchesMask(const std::string& name, const std::string& pattern);

// Whether a file time, taken as local time, can be stored as a DOS date and time
// (the years 1980 to 2107).
bool FileTimeToDosDateTime(int64_t fileTime, uint16_t* dosDate, uint16_t* dosTime);

// Sets a file's last-write time (tests build old files with it).
bool SetFileLastWriteTime(const std::string& name, int64_t fileTime);

} // namespace platform
