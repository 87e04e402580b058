// Texts at the plug-ins' edge. Inside the program every text and file name is UTF-8, on every
// system. A plug-in for Windows speaks the system's ANSI code page, as the interface was made
// before Unicode: its descriptions and format names come in that code page, and the name
// IsSupported is given must be one it can open with the ANSI calls. On Linux plug-ins speak
// UTF-8 like the program, and both conversions leave the text as it is.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// A text a plug-in gave, as UTF-8.
std::string TextFromPlugin(std::string_view text);

// The name of a file as a plug-in is told it. On Windows: the name's ANSI form when every
// character has one; otherwise its short (8.3) name when the volume keeps short names and
// that converts; otherwise the ANSI form with the code page's default character for what it
// lacks. Plug-ins always get the file's bytes as well, so one that reads only those works
// whatever name it is told.
std::string PluginFileName(const std::string& fileName);

} // namespace platform
