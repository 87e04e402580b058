// Dynamic libraries on Windows: the system's LoadLibraryW, GetProcAddress, GetModuleFileNameW
// and FreeLibrary, with names in UTF-8 on our side, so that a plug-in in a folder of any name
// loads. A module handle is the system's own.
#include "platform/Library.h"

#include "platform/win32/Unicode.h"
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
    ::HMODULE library = ::LoadLibraryW(win32::Widen(fileName).c_str());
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
    const std::string name = GetModuleFileNameA(module);
    if (name.empty()) return 0;
    // Cut as the system cuts, at size - 1 bytes, but never inside a character.
    if (name.size() < size) {
        std::memcpy(buffer, name.c_str(), name.size() + 1);
        return static_cast<uint32_t>(name.size());
    }
    size_t n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
    return size;
}

std::string GetModuleFileNameA(HMODULE module) {
    // Paths on Windows are at most 32767 characters; grow until the name fits.
    for (DWORD size = MAX_PATH;; size *= 2) {
        std::wstring buffer(size, L'\0');
        const DWORD n = ::GetModuleFileNameW(System(module), buffer.data(), size);
        if (n == 0) return std::string();
        if (n < size) {
            buffer.resize(n);
            return win32::Narrow(buffer);
        }
        if (size >= 65536) return std::string();
    }
}

bool FreeLibrary(HMODULE module) {
    return module != nullptr && ::FreeLibrary(System(module)) != FALSE;
}

} // namespace platform
