// The registry on Windows: the system's RegOpenKeyExW, RegQueryValueExW and RegCloseKey on
// the current user's keys, read only; key paths, value names and texts are UTF-8 on our side,
// so that a folder of any name comes through.
#include "platform/Registry.h"

#include "platform/win32/Unicode.h"
#include "platform/win32/Windows.h"

#include <vector>

namespace {
// Outside our namespace, where the system's macro finds the system's HKEY.
::HKEY CurrentUserRoot() {
    return HKEY_CURRENT_USER;
}
} // namespace

namespace platform {

using win32::Widen;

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
    const LONG status = ::RegOpenKeyExW(CurrentUserRoot(), Widen(path).c_str(), 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) return status;
    *result = reinterpret_cast<HKEY>(key);
    return ERROR_SUCCESS;
}

int32_t RegQueryValueExA(HKEY key, const std::string& valueName, std::string* value) {
    if (key == nullptr || value == nullptr) return ERROR_INVALID_HANDLE;
    ::HKEY system = reinterpret_cast<::HKEY>(key);
    const std::wstring name = Widen(valueName);
    DWORD type = 0;
    DWORD size = 0;
    LONG status = ::RegQueryValueExW(system, name.c_str(), nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) return status;
    // Only texts are strings; any other type is read as a failure, as a string read refuses it.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    // A byte count that is odd, or lacks the terminating zero, still reads whole.
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 2, L'\0');
    status = ::RegQueryValueExW(system, name.c_str(), nullptr, &type,
                                reinterpret_cast<BYTE*>(data.data()), &size);
    if (status != ERROR_SUCCESS) return status;
    // Stored without its terminating zero, or with several: the text ends at the first one.
    std::wstring text(data.data());
    if (type == REG_EXPAND_SZ) {
        const DWORD needed = ::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
        if (needed > 0) {
            std::vector<wchar_t> expanded(needed + 1, L'\0');
            if (::ExpandEnvironmentStringsW(text.c_str(), expanded.data(), needed) > 0)
                text = expanded.data();
        }
    }
    *value = win32::Narrow(text);
    return ERROR_SUCCESS;
}

int32_t RegCloseKey(HKEY key) {
    if (key == nullptr) return ERROR_INVALID_HANDLE;
    return ::RegCloseKey(reinterpret_cast<::HKEY>(key));
}

} // namespace platform
