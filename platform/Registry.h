// The read-only registry: the stand-ins for RegOpenKeyExA, RegQueryValueExA and RegCloseKey
// over a plain text file, $XDG_CONFIG_HOME/pelloria/registry.ini (~/.config when the
// variable is unset, empty or not an absolute path). The current user's keys are sections
// named by their path, holding name=value lines:
//
//     [\Software\Harulet\Susie\Plug-in]
//     Path=/home/me/susie-plugins
//
// Key paths and value names compare without regard to ASCII letter case, as the registry
// does; a leading '\' in a section or key name is optional. Names and values are trimmed of
// surrounding blanks; lines starting with ';' or '#' are comments. A missing file or
// section is a key that does not open. Nothing is ever written.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

constexpr int32_t ERROR_SUCCESS = 0;
constexpr int32_t ERROR_FILE_NOT_FOUND = 2;
constexpr int32_t ERROR_INVALID_HANDLE = 6;

enum class RegistryRoot { CurrentUser };
constexpr RegistryRoot HKEY_CURRENT_USER = RegistryRoot::CurrentUser;

struct RegistryKey;
using HKEY = RegistryKey*;

// The file that holds the current user's keys.
std::string RegistryFileName();

// Opens an existing key (never creates one): ERROR_SUCCESS and a handle, or
// ERROR_FILE_NOT_FOUND when the file or its section is missing.
int32_t RegOpenKeyExA(RegistryRoot root, const std::string& subKey, HKEY* result);
// Reads a string value: ERROR_SUCCESS, or ERROR_FILE_NOT_FOUND when the key has no such value.
int32_t RegQueryValueExA(HKEY key, const std::string& valueName, std::string* value);
int32_t RegCloseKey(HKEY key);

} // namespace platform
