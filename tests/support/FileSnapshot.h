// What a name holds, to see whether a run touched it: a regular file with its bytes, a link
// with where it leads, or anything else by its type, with its permission bits, inode and
// owner. Equal snapshots mean the name was not touched.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct FileSnapshot {
    bool exists = false;
    mode_t mode = 0;
    ino_t inode = 0;
    uid_t owner = 0;
    std::vector<uint8_t> bytes;
    std::string link;
    bool operator==(const FileSnapshot&) const = default;
};

// The name itself, not what a link leads to.
FileSnapshot TakeSnapshot(const std::string& name);
// Every name in the folder.
std::map<std::string, FileSnapshot> TakeFolderSnapshot(const std::string& dir);
