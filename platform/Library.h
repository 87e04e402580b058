// Dynamic libraries: the stand-ins for LoadLibraryA, GetProcAddress, GetModuleFileNameA and
// FreeLibrary over dlopen. A module handle owns one dlopen reference and remembers the
// canonical path of the file it was loaded from, which GetModuleFileNameA reports.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct ModuleObject;
using HMODULE = ModuleObject*;
// An export's address; cast it to the export's own function type.
using FARPROC = void (*)();

// Loads the library (dlopen with RTLD_NOW | RTLD_LOCAL: every symbol is resolved at once, and
// none leaks into the next library). A name without '/' names a file in the current folder,
// not one of the system's library folders. Null when the file is no loadable library.
HMODULE LoadLibraryA(const std::string& fileName);
// Null when the library has no export of that name.
FARPROC GetProcAddress(HMODULE module, const char* procName);
// Copies the module's canonical absolute path (the running program's for a null module)
// into `buffer`, cut to size - 1 bytes and NUL-terminated. Returns the count copied, or
// `size` when the path was cut; 0 on failure.
uint32_t GetModuleFileNameA(HMODULE module, char* buffer, uint32_t size);
std::string GetModuleFileNameA(HMODULE module);
// Drops the handle's reference; false for a null handle or when dlclose fails.
bool FreeLibrary(HMODULE module);

// Whether the blocks a plug-in hands over are the program's own local memory (LocalMemory.h),
// so that a picture plug-in must show it allocates them there: a block from elsewhere could
// not be locked or freed. On Windows the blocks are the system's, whoever allocated them.
#if defined(_WIN32)
inline constexpr bool kPluginBlocksAreHostMemory = false;
#else
inline constexpr bool kPluginBlocksAreHostMemory = true;
#endif

} // namespace platform
