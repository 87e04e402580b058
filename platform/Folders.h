// The folders the plug-in search visits: GetSystemDirectoryA and GetWindowsDirectoryA stand
// for the system-wide plug-in folder and the shared data folder under the install prefix,
// GetCurrentDir for the process's current folder. The program's own file comes from
// GetModuleFileNameA (Library.h).
//
// The build fixes where an install puts these folders, as paths under the install prefix.
// An installed program finds them from where it runs, not from the prefix the build was
// configured for: it counts as installed when it runs from <root>/bin and <root>/lib/pelloria
// is a folder, and then a folder configured under the prefix is taken under <root>. So a
// staged install (DESTDIR), a package built for another prefix and a moved tree all find
// their own plug-ins and window module. A program that is not installed (in the build
// folder) uses the configured paths; so does a folder configured outside the prefix.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Copy the folder (UTF-8), NUL-terminated, into `buffer` and return its length in bytes;
// when it does not fit, return the size needed (with the NUL) and copy nothing, as the
// Windows calls do.
uint32_t GetSystemDirectoryA(char* buffer, uint32_t size);
uint32_t GetWindowsDirectoryA(char* buffer, uint32_t size);

// The current folder (getcwd); empty when it cannot be told.
std::string GetCurrentDir();

// The root of the installed tree the program runs from (the folder above its bin folder),
// or empty when the program is not installed.
std::string InstalledRoot();

// The installed tree's folder of the program's own libraries (the window module),
// <root>/lib/pelloria; empty when the program is not installed.
std::string InstalledLibraryDir();

} // namespace platform
