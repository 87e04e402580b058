// The command lines that do not convert: `pelloria --help` (or -h) prints the usage,
// `pelloria --version` the version with the zlib linked and the plug-ins found, and a wrong
// command line (an unknown option, a value missing) is said on standard error. Each is an
// option, so it counts before the files only (a file named "--help" is still converted
// when named after "--" or as ./--help). None looks for a display.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The exit status when `arguments` (without the program's name) ask for the usage or the
// version, which is then printed on standard output, or are wrong (2); nothing when they ask
// for a conversion or the drop window.
std::optional<int> RunInfoCommand(const std::vector<std::string>& arguments);
