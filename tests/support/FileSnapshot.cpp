/*
 * Records what a name holds without following links: its type bits, inode and owner, the bytes of
 * a regular file, or a link's target. A whole folder can be captured by entry name.
 */
#include "FileSnapshot.h"

#include "TestFiles.h"

#include <sys/stat.h>
#include <unistd.h>

FileSnapshot TakeSnapshot(const std::string& name) {
    FileSnapshot s;
    struct stat st;
    // A name that cannot be lstat'ed yields the default snapshot, with exists false.
    if (lstat(name.c_str(), &st) != 0) return s;
    s = {true, st.st_mode, st.st_ino, st.st_uid, {}, {}};
    if (S_ISREG(st.st_mode)) s.bytes = ReadFile(name);
    if (S_ISLNK(st.st_mode)) {
        char buffer[4096];
        const ssize_t n = readlink(name.c_str(), buffer, sizeof buffer);
        // Only a positive count is kept, so the link text holds at most the buffer's 4096 bytes.
        if (n > 0) s.link.assign(buffer, static_cast<size_t>(n));
    }
    return s;
}

std::map<std::string, FileSnapshot> TakeFolderSnapshot(const std::string& dir) {
    std::map<std::string, FileSnapshot> all;
    for (const std::string& name : FolderEntries(dir))
        all[name] = TakeSnapshot(dir + "/" + name);
    return all;
}
