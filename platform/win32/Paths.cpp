// The path rule on Windows: a component ends at the last '\' or ':' (and at '/', which the
// system takes as '\'), counted in characters of the ANSI code page, so that the second byte
// of a double-byte character that has the value of '\' (Shift_JIS has many) never splits.
#include "platform/Paths.h"

#include "platform/win32/Windows.h"

namespace platform {

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The index of the last character of `path` that is one of `characters`, in characters of
// the code page; npos when there is none.
size_t LastOf(std::string_view path, std::string_view characters) {
    size_t last = std::string_view::npos;
    for (size_t i = 0; i < path.size(); ++i) {
        if (::IsDBCSLeadByte(static_cast<BYTE>(path[i])) && i + 1 < path.size()) {
            ++i; // the trail byte is part of the character, whatever its value
            continue;
        }
        if (characters.find(path[i]) != std::string_view::npos) last = i;
    }
    return last;
}

} // namespace

size_t LastPathDelimiter(std::string_view path) {
    return LastOf(path, "\\/:");
}

std::string IncludeTrailingDelimiter(std::string_view folder) {
    std::string result(folder);
    if (!result.empty() && LastOf(result, "\\/") != result.size() - 1) result += kPathDelimiter;
    return result;
}

bool IsPathRoot(std::string_view folder) {
    // "\\", "\\server\" and "\\server\share\": a share and the ways to it.
    if (folder.size() >= 2 && IsSeparator(folder[0]) && IsSeparator(folder[1])) {
        int separators = 0;
        for (size_t i = 2; i < folder.size(); ++i)
            if (IsSeparator(folder[i])) ++separators;
        return separators <= 2 && (folder.size() == 2 || IsSeparator(folder.back()));
    }
    if (folder.size() == 1) return IsSeparator(folder[0]);
    // "C:" and "C:\".
    const bool drive =
        folder.size() >= 2 && folder[1] == ':' &&
        ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z'));
    return drive && (folder.size() == 2 || (folder.size() == 3 && IsSeparator(folder[2])));
}

} // namespace platform
