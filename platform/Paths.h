// Path and text rules shared by every layer. Paths are UTF-8 on every system. A path
// component ends at the last '/': on Linux ':' and '\' are ordinary file-name characters, and
// there are no drive letters. On Windows it ends at the last '\', ':' or '/', and new
// separators are '\'. Lower-casing for switches and extensions touches the ASCII letters A-Z
// only.
#pragma once

#include <string>
#include <string_view>

namespace platform {

#if defined(_WIN32)
constexpr char kPathDelimiter = '\\';
#else
constexpr char kPathDelimiter = '/';
#endif

// Index of the last separator, or npos when the path has none.
size_t LastPathDelimiter(std::string_view path);

// The folder part up to and including the last separator ("" when there is none).
std::string ExtractFilePath(std::string_view path);
// The part after the last separator.
std::string ExtractFileName(std::string_view path);
// From the last '.' of the name part to the end, with the dot; "" when the name has none.
std::string ExtractFileExt(std::string_view path);
// `path` with its extension replaced by `ext` (appended when there is none).
std::string ChangeFileExt(std::string_view path, std::string_view ext);
// `folder` with a trailing separator, unless it is empty or already ends in one.
std::string IncludeTrailingDelimiter(std::string_view folder);
// Whether a folder part names no component of its own: "/"; on Windows also a drive ("C:\",
// or "C:" for the drive's current folder) and a network share ("\\server\share\").
bool IsPathRoot(std::string_view folder);

std::string LowerCaseAscii(std::string_view text);
bool SameTextAscii(std::string_view a, std::string_view b);

} // namespace platform
