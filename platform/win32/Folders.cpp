// The folders the plug-in search visits, on Windows: the system's own system and Windows
// folders and the process's current folder, read with the wide calls and given as UTF-8. A
// Windows program is not installed into a tree of our making, so there is no installed root.
#include "platform/Folders.h"

#include "platform/win32/Unicode.h"
#include "platform/win32/Windows.h"

namespace platform {

namespace {

// A folder from one of the system's calls that fill a buffer and say the size needed.
std::string SystemFolder(UINT(WINAPI* get)(LPWSTR, UINT)) {
    const UINT needed = get(nullptr, 0);
    if (needed == 0) return std::string();
    std::wstring folder(needed, L'\0');
    const UINT n = get(folder.data(), needed);
    if (n == 0 || n >= needed) return std::string();
    folder.resize(n);
    return win32::Narrow(folder);
}

} // namespace

uint32_t GetSystemDirectoryA(char* buffer, uint32_t size) {
    const std::string folder = SystemFolder(::GetSystemDirectoryW);
    return folder.empty() ? 0 : win32::CopyOrSizeNeeded(folder, buffer, size);
}

uint32_t GetWindowsDirectoryA(char* buffer, uint32_t size) {
    const std::string folder = SystemFolder(::GetWindowsDirectoryW);
    return folder.empty() ? 0 : win32::CopyOrSizeNeeded(folder, buffer, size);
}

std::string GetCurrentDir() {
    const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return std::string();
    std::wstring folder(needed, L'\0');
    const DWORD n = ::GetCurrentDirectoryW(needed, folder.data());
    if (n == 0 || n >= needed) return std::string();
    folder.resize(n);
    return win32::Narrow(folder);
}

std::string InstalledRoot() {
    return std::string();
}

std::string InstalledLibraryDir() {
    return std::string();
}

} // namespace platform
