// The two command lines that ask about the program instead of converting: `pelloria --help`
// (or -h) prints a short usage, `pelloria --version` the version with the zlib linked and
// the plug-ins found. Each counts only as the one and only argument, so any other command
// line keeps its meaning (a file named "--help" is still converted when named so that it
// does not stand alone, as ./--help). Neither looks for a display.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The exit status when `arguments` (without the program's name) ask for the usage or the
// version, which is then printed on standard output; nothing when they ask for neither.
std::optional<int> RunInfoCommand(const std::vector<std::string>& arguments);
