// Dynamic libraries on Windows: the system's LoadLibraryA, GetProcAddress, GetModuleFileNameA
// and FreeLibrary. A module handle is the system's own.
#include "platform/Library.h"

#include "platform/win32/Windows.h"

#include <cstring>

namespace platform {

namespace {

::HMODULE System(HMODULE module) {
    return reinterpret_cast<::HMODULE>(module);
}

} // namespace

HMODULE LoadLibraryA(const std::string& fileName) {
    if (fileName.empty()) return nullptr;
    // A library that cannot be loaded (damaged, a dependency missing) is a failure to report,
    // not a reason for the system to stop the program with a box of its own.
    DWORD previousMode = 0;
    const bool quiet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX,
                                            &previousMode) != FALSE;
    ::HMODULE library = ::LoadLibraryA(fileName.c_str());
    if (quiet) ::SetThreadErrorMode(previousMode, nullptr);
    return reinterpret_cast<HMODULE>(library);
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
    if (module == nullptr || procName == nullptr) return nullptr;
    const ::FARPROC proc = ::GetProcAddress(System(module), procName);
    FARPROC result = nullptr;
    static_assert(sizeof result == sizeof proc);
    std::memcpy(&result, &proc, sizeof result);
    return result;
}

uint32_t GetModuleFileNameA(HMODULE module, char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return 0;
    return ::GetModuleFileNameA(System(module), buffer, size);
}

std::string GetModuleFileNameA(HMODULE module) {
    // Paths on Windows are at most 32767 characters; grow until the name fits.
    for (DWORD size = MAX_PATH;; size *= 2) {
        std::string buffer(size, '\0');
        const DWORD n = ::GetModuleFileNameA(System(module), buffer.data(), size);
        if (n == 0) return std::string();
        if (n < size) return buffer.substr(0, n);
        if (size >= 65536) return std::string();
    }
}

bool FreeLibrary(HMODULE module) {
    return module != nullptr && ::FreeLibrary(System(module)) != FALSE;
}

} // namespace platform
