/*
 * Converts text between UTF-8, UTF-16 and the ANSI code page through the system's
 * MultiByteToWideChar and WideCharToMultiByte. Each conversion first asks the system for the size
 * it needs, then converts into a buffer of exactly that size. An empty input, or a failed size
 * query, gives an empty result. ToAnsiExactly converts to ANSI and back again to check that the
 * text survives the round trip.
 */
#include "platform/win32/Unicode.h"

#include "platform/win32/Windows.h"

#include <climits>
#include <cstring>

namespace platform::win32 {

namespace {

// The system's calls take an int count, so a longer text is cut to INT_MAX units rather than
// wrapping to a negative length.
int Length(size_t size) {
    return size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

std::wstring ToWide(UINT codePage, std::string_view text) {
    if (text.empty()) return std::wstring();
    const int needed =
        ::MultiByteToWideChar(codePage, 0, text.data(), Length(text.size()), nullptr, 0);
    // A failed conversion returns an empty string, which callers cannot tell from an empty input.
    if (needed <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    ::MultiByteToWideChar(codePage, 0, text.data(), Length(text.size()), wide.data(), needed);
    return wide;
}

std::string FromWide(UINT codePage, DWORD flags, std::wstring_view text, BOOL* usedDefault) {
    if (text.empty()) return std::string();
    const int needed = ::WideCharToMultiByte(codePage, flags, text.data(), Length(text.size()),
                                             nullptr, 0, nullptr, usedDefault);
    if (needed <= 0) return std::string();
    std::string bytes(static_cast<size_t>(needed), '\0');
    ::WideCharToMultiByte(codePage, flags, text.data(), Length(text.size()), bytes.data(), needed,
                          nullptr, usedDefault);
    return bytes;
}

} // namespace

std::wstring Widen(std::string_view utf8) {
    return ToWide(CP_UTF8, utf8);
}

std::string Narrow(std::wstring_view utf16) {
    return FromWide(CP_UTF8, 0, utf16, nullptr);
}

std::string AnsiToUtf8(std::string_view ansi) {
    return Narrow(ToWide(CP_ACP, ansi));
}

bool ToAnsiExactly(std::wstring_view text, std::string* ansi) {
    // No best fit: "ü" must not pass as "u" on a code page that lacks it. The form is read
    // back as well, since the system does not flag every substitution.
    BOOL usedDefault = FALSE;
    std::string bytes = FromWide(CP_ACP, WC_NO_BEST_FIT_CHARS, text, &usedDefault);
    if (usedDefault || ToWide(CP_ACP, bytes) != text) return false;
    if (ansi != nullptr) *ansi = std::move(bytes);
    return true;
}

std::string ToAnsiLossy(std::wstring_view text) {
    return FromWide(CP_ACP, WC_NO_BEST_FIT_CHARS, text, nullptr);
}

uint32_t CopyOrSizeNeeded(const std::string& text, char* buffer, uint32_t size) {
    // A text of 3 bytes needs 4 bytes with its zero. Size 3 copies nothing and returns 4; size 4
    // copies all 4 bytes and returns 3. A null buffer always gets the size needed.
    if (text.size() >= size || buffer == nullptr) return static_cast<uint32_t>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<uint32_t>(text.size());
}

} // namespace platform::win32
