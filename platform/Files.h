// Files and folders: the stand-ins for the kernel's file calls (open, create, read, write,
// seek), the directory search (FindFirstFileA / FindNextFileA / FindClose), DeleteFileA, and
// the safe replacement of a file through a temporary file beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

using FileHandle = int;
constexpr FileHandle kInvalidFile = -1;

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

// A new, empty file in the folder of `target` under a hidden temporary name, opened for
// writing. Symbolic links in `target` are followed, so the replacement lands where the
// link points. Returns kInvalidFile (and sets no name) when no file can be made there.
struct TempFile {
    FileHandle handle = kInvalidFile;
    std::string name;   // the temporary file
    std::string target; // the file it is meant to replace (links resolved)
};
TempFile CreateTempFileBeside(const std::string& target);
// Gives the temporary file the permissions the target has (or a new file would get) and
// renames it over the target in one step. False when the rename fails.
bool ReplaceWithTempFile(const TempFile& temp);

bool DeleteFileA(const std::string& name);
bool FileExists(const std::string& name);
bool DirectoryExists(const std::string& name);

// Directory search. The last component of the pattern may hold '*' and '?'; entries come
// sorted by name (byte order) so the first match is deterministic. "." and ".." are
// returned only when named literally.
constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x04;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;

struct WIN32_FIND_DATAA {
    uint32_t dwFileAttributes = 0;
    int64_t ftLastWriteTime = 0; // seconds since 1970-01-01 UTC
    char cFileName[260] = {};
};

struct FindContext;
using HFIND = FindContext*;
HFIND FindFirstFileA(const std::string& pattern, WIN32_FIND_DATAA* data); // null: nothing found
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
