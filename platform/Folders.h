// The folders the plug-in search visits: GetSystemDirectoryA and GetWindowsDirectoryA stand
// for the system-wide plug-in folder and the shared data folder under the install prefix
// (both fixed when the program is built), GetCurrentDir for the process's current folder.
// The program's own file comes from GetModuleFileNameA (Library.h).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Copy the folder, NUL-terminated, into `buffer` and return its length; when it does not
// fit, return the size needed (with the NUL) and copy nothing, as the Windows calls do.
uint32_t GetSystemDirectoryA(char* buffer, uint32_t size);
uint32_t GetWindowsDirectoryA(char* buffer, uint32_t size);

// The current folder (getcwd); empty when it cannot be told.
std::string GetCurrentDir();

} // namespace platform
