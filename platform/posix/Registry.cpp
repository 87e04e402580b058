/*
 * Reads registry-style keys and values from one INI file in the user's configuration folder.
 * RegOpenKeyExA scans the file for the wanted section, copies its name=value lines into a heap
 * RegistryKey and hands that out as the HKEY. RegQueryValueExA looks values up in it, and
 * RegCloseKey deletes it. Key and value names are compared with ASCII case ignored.
 */
#include "platform/Registry.h"
#include "platform/Paths.h"

#include <cstdlib>
#include <fstream>
#include <map>

namespace platform {

struct RegistryKey {
    std::map<std::string, std::string> values; // by lower-cased name
};

namespace {

// Strips spaces, tabs and carriage returns from both ends, so " a\r" gives "a"; an all-blank line
// gives an empty string.
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The key path as compared: lower-cased, without a leading '\'.
std::string KeyName(const std::string& path) {
    std::string name = LowerCaseAscii(Trim(path));
    if (!name.empty() && name[0] == '\\') name.erase(0, 1);
    return name;
}

} // namespace

// XDG_CONFIG_HOME counts only as an absolute path; otherwise HOME=/home/u gives
// /home/u/.config/pelloria/registry.ini. Without HOME the name is empty.
std::string RegistryFileName() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    if (config != nullptr && config[0] == '/') {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') return std::string();
        folder = IncludeTrailingDelimiter(home) + ".config";
    }
    return IncludeTrailingDelimiter(folder) + "pelloria/registry.ini";
}

// The root argument is ignored. *result is reset first, so every failure leaves a null handle.
int32_t RegOpenKeyExA(RegistryRoot, const std::string& subKey, HKEY* result) {
    if (result == nullptr) return ERROR_INVALID_HANDLE;
    *result = nullptr;
    const std::string fileName = RegistryFileName();
    if (fileName.empty()) return ERROR_FILE_NOT_FOUND;
    std::ifstream file(fileName);
    if (!file) return ERROR_FILE_NOT_FOUND;

    const std::string wanted = KeyName(subKey);
    bool found = false;
    bool inKey = false;
    RegistryKey key;
    std::string line;
    while (std::getline(file, line)) {
        const std::string text = Trim(line);
        if (text.empty() || text[0] == ';' || text[0] == '#') continue;
        // Each header ends the previous section; values from every section of the wanted name are
        // merged.
        if (text[0] == '[' && text.back() == ']') {
            inKey = KeyName(text.substr(1, text.size() - 2)) == wanted;
            found = found || inKey;
            continue;
        }
        const size_t equals = text.find('=');
        // Only the first '=' splits, so a value may contain '='.
        if (!inKey || equals == std::string::npos) continue;
        const std::string name = LowerCaseAscii(Trim(text.substr(0, equals)));
        // The first line of a name counts, as a key holds each value once.
        key.values.emplace(name, Trim(text.substr(equals + 1)));
    }
    // A matching section with no values still opens.
    if (!found) return ERROR_FILE_NOT_FOUND;
    *result = new RegistryKey(std::move(key));
    return ERROR_SUCCESS;
}

int32_t RegQueryValueExA(HKEY key, const std::string& valueName, std::string* value) {
    if (key == nullptr || value == nullptr) return ERROR_INVALID_HANDLE;
    const auto it = key->values.find(LowerCaseAscii(valueName));
    if (it == key->values.end()) return ERROR_FILE_NOT_FOUND;
    *value = it->second;
    return ERROR_SUCCESS;
}

int32_t RegCloseKey(HKEY key) {
    if (key == nullptr) return ERROR_INVALID_HANDLE;
    delete key;
    return ERROR_SUCCESS;
}

} // namespace platform
