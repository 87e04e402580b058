// Texts at the edge of the system on Windows. Inside the program every text and file name is
// UTF-8, as on Linux; the system's wide calls take and give UTF-16. These convert between the
// two at the edge, and nowhere else. Text that is not well formed (a name with a lone
// surrogate, bytes that are no UTF-8) comes through with U+FFFD for what could not be read,
// never with a character the file system would read as a wildcard.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// Text in the system's ANSI code page (what plug-ins and other programs of the old
// interface give) as UTF-8.
std::string AnsiToUtf8(std::string_view ansi);

// The ANSI form of a text: true when every character has one in the code page and the
// form reads back as the same text (no look-alike, no '?' standing in for a character).
bool ToAnsiExactly(std::wstring_view text, std::string* ansi);
// The ANSI form with the code page's default character for what it lacks.
std::string ToAnsiLossy(std::wstring_view text);

// Copies `text` with its terminating zero into `buffer` of `size` bytes and returns its
// length; when it does not fit, copies nothing and returns the size needed (with the zero),
// as the system's calls that fill a caller's buffer do.
uint32_t CopyOrSizeNeeded(const std::string& text, char* buffer, uint32_t size);

} // namespace platform::win32
