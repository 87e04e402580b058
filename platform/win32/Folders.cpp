// The folders the plug-in search visits, on Windows: the system's own system and Windows
// folders and the process's current folder. A Windows program is not installed into a tree
// of our making, so there is no installed root.
#include "platform/Folders.h"

#include "platform/win32/Windows.h"

namespace platform {

uint32_t GetSystemDirectoryA(char* buffer, uint32_t size) {
    return ::GetSystemDirectoryA(buffer, size);
}

uint32_t GetWindowsDirectoryA(char* buffer, uint32_t size) {
    return ::GetWindowsDirectoryA(buffer, size);
}

std::string GetCurrentDir() {
    const DWORD needed = ::GetCurrentDirectoryA(0, nullptr);
    if (needed == 0) return std::string();
    std::string folder(needed, '\0');
    const DWORD n = ::GetCurrentDirectoryA(needed, folder.data());
    if (n == 0 || n >= needed) return std::string();
    folder.resize(n);
    return folder;
}

std::string InstalledRoot() {
    return std::string();
}

std::string InstalledLibraryDir() {
    return std::string();
}

} // namespace platform
