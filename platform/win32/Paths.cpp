// The path rule on Windows: a component ends at the last '\' or ':' (and at '/', which the
// system takes as '\'), counted in characters of the ANSI code page, so that the second byte
// of a double-byte character that has the value of '\' (Shift_JIS has many) never splits.
#include "platform/Paths.h"

#include "platform/win32/Windows.h"

namespace platform {

size_t LastPathDelimiter(std::string_view path) {
    size_t last = std::string_view::npos;
    for (size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (::IsDBCSLeadByte(static_cast<BYTE>(c)) && i + 1 < path.size()) {
            ++i; // the trail byte is part of the character, whatever its value
            continue;
        }
        if (c == '\\' || c == ':' || c == '/') last = i;
    }
    return last;
}

} // namespace platform
