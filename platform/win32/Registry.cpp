// The registry on Windows: the system's RegOpenKeyExA, RegQueryValueExA and RegCloseKey on
// the current user's keys, read only.
#include "platform/Registry.h"

#include "platform/win32/Windows.h"

#include <vector>

namespace {
// Outside our namespace, where the system's macro finds the system's HKEY.
::HKEY CurrentUserRoot() {
    return HKEY_CURRENT_USER;
}
} // namespace

namespace platform {

std::string RegistryFileName() {
    return "HKEY_CURRENT_USER";
}

int32_t RegOpenKeyExA(RegistryRoot, const std::string& subKey, HKEY* result) {
    if (result == nullptr) return ERROR_INVALID_HANDLE;
    *result = nullptr;
    // Key paths are written from the root ("\Software\..."); the system takes them without
    // the leading separator.
    const std::string path = !subKey.empty() && subKey[0] == '\\' ? subKey.substr(1) : subKey;
    ::HKEY key = nullptr;
    const LONG status = ::RegOpenKeyExA(CurrentUserRoot(), path.c_str(), 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) return status;
    *result = reinterpret_cast<HKEY>(key);
    return ERROR_SUCCESS;
}

int32_t RegQueryValueExA(HKEY key, const std::string& valueName, std::string* value) {
    if (key == nullptr || value == nullptr) return ERROR_INVALID_HANDLE;
    ::HKEY system = reinterpret_cast<::HKEY>(key);
    DWORD type = 0;
    DWORD size = 0;
    LONG status = ::RegQueryValueExA(system, valueName.c_str(), nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) return status;
    // Only texts are strings; any other type is read as a failure, as a string read refuses it.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    std::vector<char> data(size + 1, '\0');
    status = ::RegQueryValueExA(system, valueName.c_str(), nullptr, &type,
                                reinterpret_cast<BYTE*>(data.data()), &size);
    if (status != ERROR_SUCCESS) return status;
    // Stored without its terminating zero, or with several: the text ends at the first one.
    std::string text(data.data());
    if (type == REG_EXPAND_SZ) {
        const DWORD needed = ::ExpandEnvironmentStringsA(text.c_str(), nullptr, 0);
        if (needed > 0) {
            std::vector<char> expanded(needed + 1, '\0');
            if (::ExpandEnvironmentStringsA(text.c_str(), expanded.data(), needed) > 0)
                text = expanded.data();
        }
    }
    *value = text;
    return ERROR_SUCCESS;
}

int32_t RegCloseKey(HKEY key) {
    if (key == nullptr) return ERROR_INVALID_HANDLE;
    return ::RegCloseKey(reinterpret_cast<::HKEY>(key));
}

} // namespace platform
