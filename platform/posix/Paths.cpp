// Path rules on POSIX systems: one delimiter, one root.
#include "platform/Paths.h"

namespace platform {

size_t LastPathDelimiter(std::string_view path) {
    return path.rfind(kPathDelimiter);
}

std::string IncludeTrailingDelimiter(std::string_view folder) {
    std::string result(folder);
    if (!result.empty() && result.back() != kPathDelimiter) result += kPathDelimiter;
    return result;
}

bool IsPathRoot(std::string_view folder) {
    return folder.size() == 1 && folder[0] == kPathDelimiter;
}

} // namespace platform
