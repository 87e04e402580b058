// The path rule on Windows: a component ends at the last '\' or ':' (and at '/', which the
// system takes as '\'). Names are UTF-8, in which every byte of a character beyond ASCII is
// 0x80 or above: no part of another character ever passes for a separator.
#include "platform/Paths.h"

namespace platform {

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

} // namespace

size_t LastPathDelimiter(std::string_view path) {
    return path.find_last_of("\\/:");
}

std::string IncludeTrailingDelimiter(std::string_view folder) {
    std::string result(folder);
    if (!result.empty() && !IsSeparator(result.back())) result += kPathDelimiter;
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
