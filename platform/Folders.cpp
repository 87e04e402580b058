/*
 * Reports the build's configured plug-in and shared data folders in the Windows copy-out style,
 * and the process's current folder through getcwd.
 */
#include "platform/Folders.h"

#include <climits>
#include <cstring>
#include <unistd.h>

#ifndef PELLORIA_SYSTEM_PLUGIN_DIR
#error "PELLORIA_SYSTEM_PLUGIN_DIR is set by the build"
#endif
#ifndef PELLORIA_SHARE_DIR
#error "PELLORIA_SHARE_DIR is set by the build"
#endif

namespace platform {

namespace {

uint32_t CopyFolder(const char* folder, char* buffer, uint32_t size) {
    const size_t length = std::strlen(folder);
    // Take a 10-byte folder: with size 10 it needs 11, so it returns 11 and copies nothing; with
    // size 11 it copies 11 bytes and returns 10.
    if (buffer == nullptr || length + 1 > size) return static_cast<uint32_t>(length + 1);
    std::memcpy(buffer, folder, length + 1);
    return static_cast<uint32_t>(length);
}

} // namespace

uint32_t GetSystemDirectoryA(char* buffer, uint32_t size) {
    return CopyFolder(PELLORIA_SYSTEM_PLUGIN_DIR, buffer, size);
}

uint32_t GetWindowsDirectoryA(char* buffer, uint32_t size) {
    return CopyFolder(PELLORIA_SHARE_DIR, buffer, size);
}

std::string GetCurrentDir() {
    char buffer[PATH_MAX];
    // A failed getcwd, such as for a path longer than PATH_MAX, gives the empty string.
    if (::getcwd(buffer, sizeof buffer) == nullptr) return std::string();
    return buffer;
}

} // namespace platform
