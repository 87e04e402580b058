/*
 * Returns plug-in text and plug-in file names unchanged, as given.
 */
#include "platform/PluginText.h"

namespace platform {

std::string TextFromPlugin(std::string_view text) {
    return std::string(text);
}

std::string PluginFileName(const std::string& fileName) {
    return fileName;
}

} // namespace platform
