/*
 * Wraps dlopen, dlsym and dlclose behind module handles that remember the resolved path of the
 * library loaded. A null module stands for the program itself, whose path is read from
 * /proc/self/exe. LoadLibraryA makes a handle, GetProcAddress and GetModuleFileNameA read it, and
 * FreeLibrary closes the library and deletes the handle.
 */
#include "platform/Library.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace platform {

struct ModuleObject {
    void* library = nullptr;
    std::string path;
};

namespace {

std::string CanonicalPath(const std::string& name) {
    char resolved[PATH_MAX];
    if (::realpath(name.c_str(), resolved) == nullptr) return name;
    return resolved;
}

std::string ProgramPath() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::string();
    return std::string(buffer, static_cast<size_t>(n));
}

} // namespace

HMODULE LoadLibraryA(const std::string& fileName) {
    if (fileName.empty()) return nullptr;
    // A name without a slash gets "./", so dlopen opens it in the current folder instead of
    // searching the library paths.
    const std::string path = fileName.find('/') == std::string::npos ? "./" + fileName : fileName;
    // The path is resolved before loading: the file dlopen opens is the one it names now.
    std::string canonical = CanonicalPath(path);
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    return new ModuleObject{library, std::move(canonical)};
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
    if (module == nullptr || procName == nullptr) return nullptr;
    void* symbol = ::dlsym(module->library, procName);
    FARPROC proc = nullptr;
    static_assert(sizeof proc == sizeof symbol);
    // The bits are copied because a data pointer cannot be cast to a function pointer directly.
    std::memcpy(&proc, &symbol, sizeof proc);
    return proc;
}

std::string GetModuleFileNameA(HMODULE module) {
    return module != nullptr ? module->path : ProgramPath();
}

uint32_t GetModuleFileNameA(HMODULE module, char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return 0;
    const std::string path = GetModuleFileNameA(module);
    if (path.empty()) return 0;
    // A path that is cut returns size rather than the count copied. For example, a path of 20
    // characters and a size of 8 copies 7 characters and returns 8.
    if (path.size() >= size) {
        std::memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = '\0';
        return size;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<uint32_t>(path.size());
}

bool FreeLibrary(HMODULE module) {
    if (module == nullptr) return false;
    const bool ok = ::dlclose(module->library) == 0;
    delete module;
    return ok;
}

} // namespace platform
