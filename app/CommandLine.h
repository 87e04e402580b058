// The command line. Options in the GNU style come before the files: long ones ("--verbose",
// "--output-dir=DIR" or "--output-dir DIR", or any unambiguous beginning of the name), short
// letters ("-v", grouped as "-nv", with a value as "-o DIR" or "-oDIR"), and "--", which ends
// them. The first argument that is neither an option nor a switch is a name, and so is every
// argument after it ("-x" as much as "-", which never means standard input). The program's
// own slash switches ("/c3", in any letter case, only as a whole argument) count wherever
// they stand and are never names: on Linux "/d" is also a valid absolute path, and a file
// there must not be converted (or, with /d, deleted) because a switch happens to name it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class Verbosity { Quiet, Normal, Verbose };

// What a run of conversions does. The switches' four values keep the names the conversion
// driver has always given them; without a switch or an option every value is the default,
// and drop mode uses nothing else.
struct ConversionSettings {
    bool DeleteGifSource = false; // /g
    bool DeleteAnySource = false; // /d
    // The PNG image's Compression: 0 none, 1 the library's default, 2 fastest, 3 best.
    uint8_t CompressionOption = 1;
    uint8_t InterlaceOption = 0; // 1: Adam7
    bool StripMetadata = false;  // /s: EXIF and XMP left out, colour information kept
    bool OptimizeOption = false; // /o: the smallest PNG that shows the same
    bool FirstFrameOnly = false; // /1: an animation's first frame, not an animated PNG
    bool EightBitOption = false; // /8: 8-bit samples even from a deeper source
    std::string outputDir;       // empty: each PNG beside its source
    bool noClobber = false;      // an existing PNG is kept and its source skipped
    Verbosity verbosity = Verbosity::Normal;
};

struct CommandLine {
    enum class Action { DropWindow, Convert, Help, Version, Error };
    // DropWindow when no argument is there but empty ones.
    Action action = Action::DropWindow;
    ConversionSettings settings;
    // The names to convert, in order; empty arguments are no names.
    std::vector<std::string> names;
    // Action::Error: the line that says what is wrong.
    std::string error;
};

// Reads `arguments` (without the program's name). Help and Version stop the reading where
// they stand; so does the first error.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The usage's lines of the switches and of the options, one of each, from their tables.
std::string SwitchesUsage();
std::string OptionsUsage();
