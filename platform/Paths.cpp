/*
 * Splits and rewrites paths around the last separator that LastPathDelimiter finds, and compares
 * text without regard to case for the ASCII letters only.
 */
#include "platform/Paths.h"

namespace platform {

std::string ExtractFilePath(std::string_view path) {
    const size_t pos = LastPathDelimiter(path);
    // Keeps the separator, so "a/b.txt" gives "a/".
    return pos == std::string_view::npos ? std::string() : std::string(path.substr(0, pos + 1));
}

std::string ExtractFileName(std::string_view path) {
    const size_t pos = LastPathDelimiter(path);
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

namespace {
size_t ExtensionStart(std::string_view path) {
    const size_t dot = path.rfind('.');
    const size_t sep = LastPathDelimiter(path);
    if (dot == std::string_view::npos) return std::string_view::npos;
    // A dot before the last separator belongs to a folder, so "dir.d/file" has no extension.
    if (sep != std::string_view::npos && dot < sep) return std::string_view::npos;
    return dot;
}
} // namespace

std::string ExtractFileExt(std::string_view path) {
    const size_t dot = ExtensionStart(path);
    return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot));
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
    const size_t dot = ExtensionStart(path);
    // "a/b.txt" with ".png" gives "a/b.png", and "a/b" gives "a/b.png" too.
    std::string result(dot == std::string_view::npos ? path : path.substr(0, dot));
    result += ext;
    return result;
}

std::string LowerCaseAscii(std::string_view text) {
    std::string result(text);
    // Bytes outside A-Z, including UTF-8 multibyte sequences, stay as they are.
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
    // Lengths are compared first, so unequal sizes skip both lower-cased copies.
    return a.size() == b.size() && LowerCaseAscii(a) == LowerCaseAscii(b);
}

} // namespace platform
