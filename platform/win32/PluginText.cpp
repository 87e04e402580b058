// Texts at the plug-ins' edge on Windows: plug-ins speak the ANSI code page.
#include "platform/PluginText.h"

#include "platform/win32/Unicode.h"
#include "platform/win32/Windows.h"

#include <vector>

namespace platform {

std::string TextFromPlugin(std::string_view text) {
    return win32::AnsiToUtf8(text);
}

std::string PluginFileName(const std::string& fileName) {
    const std::wstring wide = win32::Widen(fileName);
    std::string ansi;
    if (win32::ToAnsiExactly(wide, &ansi)) return ansi;
    // The short name is made of characters every code page has, where the volume keeps one;
    // the system gives the long name back when it has none.
    const DWORD needed = ::GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (needed > 0) {
        std::vector<wchar_t> shortName(needed, L'\0');
        const DWORD n = ::GetShortPathNameW(wide.c_str(), shortName.data(), needed);
        if (n > 0 && n < needed &&
            win32::ToAnsiExactly(std::wstring_view(shortName.data(), n), &ansi))
            return ansi;
    }
    return win32::ToAnsiLossy(wide);
}

} // namespace platform
