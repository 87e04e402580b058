#include "platform/PluginText.h"

// Windows has code pages to convert from and to (win32/PluginText.cpp).
#if !defined(_WIN32)

namespace platform {

std::string TextFromPlugin(std::string_view text) {
    return std::string(text);
}

std::string PluginFileName(const std::string& fileName) {
    return fileName;
}

} // namespace platform

#endif
