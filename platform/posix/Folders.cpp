#include "platform/Folders.h"

#include "platform/Library.h"
#include "platform/Paths.h"

#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// Set by the build: each folder as configured, and as a path under the install prefix
// (empty when it was configured outside the prefix).
#if !defined(PELLORIA_SYSTEM_PLUGIN_DIR) || !defined(PELLORIA_SYSTEM_PLUGIN_SUBDIR) ||             \
    !defined(PELLORIA_SHARE_DIR) || !defined(PELLORIA_SHARE_SUBDIR) ||                             \
    !defined(PELLORIA_BIN_SUBDIR) || !defined(PELLORIA_LIBRARY_SUBDIR)
#error "the install folders are set by the build"
#endif

namespace platform {

namespace {

uint32_t CopyFolder(const std::string& folder, char* buffer, uint32_t size) {
    const size_t length = folder.size();
    if (buffer == nullptr || length + 1 > size) return static_cast<uint32_t>(length + 1);
    std::memcpy(buffer, folder.c_str(), length + 1);
    return static_cast<uint32_t>(length);
}

std::string UnderRoot(const std::string& root, const char* subdir) {
    return IncludeTrailingDelimiter(root) + subdir;
}

// The configured folder, or its place in the installed tree the program runs from.
std::string InstalledFolder(const char* configured, const char* subdir) {
    if (*subdir == '\0') return configured;
    const std::string root = InstalledRoot();
    return root.empty() ? std::string(configured) : UnderRoot(root, subdir);
}

} // namespace

uint32_t GetSystemDirectoryA(char* buffer, uint32_t size) {
    return CopyFolder(InstalledFolder(PELLORIA_SYSTEM_PLUGIN_DIR, PELLORIA_SYSTEM_PLUGIN_SUBDIR),
                      buffer, size);
}

uint32_t GetWindowsDirectoryA(char* buffer, uint32_t size) {
    return CopyFolder(InstalledFolder(PELLORIA_SHARE_DIR, PELLORIA_SHARE_SUBDIR), buffer, size);
}

std::string GetCurrentDir() {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return std::string();
    return buffer;
}

std::string InstalledRoot() {
    const std::string program = GetModuleFileNameA(nullptr);
    const size_t slash = program.rfind('/');
    if (slash == std::string::npos) return std::string();
    const std::string folder = program.substr(0, slash);
    const std::string bin = "/" PELLORIA_BIN_SUBDIR;
    if (folder.size() < bin.size() ||
        folder.compare(folder.size() - bin.size(), bin.size(), bin) != 0)
        return std::string();
    const size_t rootLength = folder.size() - bin.size();
    const std::string root = rootLength == 0 ? std::string(1, '/') : folder.substr(0, rootLength);
    // A program that only happens to lie in a folder named bin (a copy, a build folder of
    // that name) is not an installed one: the install always makes the library folder.
    struct stat st;
    if (::stat(UnderRoot(root, PELLORIA_LIBRARY_SUBDIR).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::string();
    return root;
}

std::string InstalledLibraryDir() {
    const std::string root = InstalledRoot();
    return root.empty() ? std::string() : UnderRoot(root, PELLORIA_LIBRARY_SUBDIR);
}

} // namespace platform
