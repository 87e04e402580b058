/*
 * Handles the command lines that print something and end instead of converting. RunInfoCommand
 * parses the arguments with ParseCommandLine and acts on the resulting action. Help prints the
 * fixed usage text, with the switch and option lines built from the parser's tables, and then the
 * plug-in folders. Version prints the version numbers and the plug-ins loaded with the form's own
 * search options. An error prints its line and a hint. The exit status also becomes 1 when
 * standard output cannot be flushed.
 */
#include "app/CommandInfo.h"

#include "app/CommandLine.h"
#include "app/Main.h"
#include "app/Texts.h"
#include "app/Version.h"
#include "image/Exceptions.h"
#include "platform/Registry.h"
#include "platform/System.h"
#include "png/ZlibMemoryChecksums.h"
#include "spi/SPIs.h"

#include <cstdio>

namespace {

// The usage; the switches' and the options' lines come from their tables.
void PrintUsage() {
    platform::Puts(stdout, R"(Usage: pelloria [OPTION]... [SWITCH]... FILE...
       pelloria
       pelloria --help | --version

Converts image files to PNG files beside them: photo.bmp becomes photo.png.
The PNG keeps what the file says about its colours (an ICC profile, sRGB, code
points) and its EXIF and XMP metadata.

With arguments (batch mode) the named files are converted in order and the
program ends without showing a window. Without arguments (drop mode) it opens a
small window; files dropped on it are converted with the defaults.

Switches (in any letter case, anywhere, only as a whole argument; a later one
overrides an earlier one; any other / and a name without a further / is an
unknown switch, ignored when it names no file):
)");
    // Built from the same table the parser reads, so a switch added there shows up here too.
    platform::Puts(stdout, SwitchesUsage());
    platform::Puts(stdout, R"(
Options (before the files; -- ends them, and - is a name like any other):
)");
    platform::Puts(stdout, OptionsUsage());
    platform::Puts(stdout, R"(
An existing PNG is replaced, except with --no-clobber; when the program is
started with files and a display (as a desktop opens files), it asks first.
In batch mode a folder, a file dated before 1980, and a wildcard that matches
several files (only the first is converted) are each named on standard error.
When standard error is a terminal, a run of more than a second shows its
progress there.

Exit status: 0 when every named file was converted or skipped; 1 when a file
could not be converted, a source was incomplete (and kept), an argument named
nothing that exists, the plug-ins could not be loaded, or drop mode found no
display; 2 when the command line is wrong.

)");
}

void PrintPluginFolders() {
    platform::Printf(stdout, "Plug-ins (*.spi) are loaded from these folders, in this order:\n");
    // The order of this list is the printed order; a folder kind missing from kFormSearchOptions
    // is skipped, so only the folders actually searched are shown.
    for (const TSPISearchOption option :
         {spsSusieDir, spsAppDir, spsCurrentDir, spsSystemDir, spsWindowsDir}) {
        if (!kFormSearchOptions.Contains(option)) continue;
        const std::string folder = SPISearchFolder(option);
        switch (option) {
        case spsSusieDir:
            // Only this folder can come back empty, and an empty result is printed as "none".
            platform::Printf(stdout,
                             "  the folder the registry names (%s,\n"
                             "    value %s of [%s]): %s\n",
                             platform::RegistryFileName().c_str(), kSusieRegistryValue,
                             kSusieRegistryKey, folder.empty() ? "none" : folder.c_str());
            break;
        case spsAppDir:
            platform::Printf(stdout, "  the program's folder: %s\n", folder.c_str());
            break;
        case spsCurrentDir:
            platform::Printf(stdout, "  the current folder: %s\n", folder.c_str());
            break;
        case spsSystemDir:
            platform::Printf(stdout, "  the system plug-in folder: %s\n", folder.c_str());
            break;
        case spsWindowsDir:
            platform::Printf(stdout, "  the shared data folder: %s\n", folder.c_str());
            break;
        }
    }
    platform::Printf(
        stdout, "\nSee the manual page pelloria(1), or docs/using.md where there is none, for\n"
                "the naming and target rules, the failures and the environment.\n");
}

int PrintVersion() {
    platform::Printf(stdout, "Pelloria %s\nzlib %s\n", PELLORIA_VERSION, zlibVersion());
    int status = 0;
    // The plug-ins as the program loads them; nothing is registered for loading pictures.
    TSPIs plugins(nullptr);
    // Uses the same search options as the form, so the list shows the plug-ins a conversion would
    // find.
    plugins.SearchOptions = kFormSearchOptions;
    try {
        plugins.Loaded();
    } catch (const Exception& e) {
        // Standard output is flushed first, so the lines already printed appear before the error
        // on a terminal that shows both streams. A failed load still lists whatever Count reports,
        // and it makes the status 1.
        std::fflush(stdout);
        platform::Printf(stderr, "pelloria: %s\n", ExceptionText(e).c_str());
        status = 1;
    }
    if (plugins.Count() == 0)
        platform::Printf(stdout, "Plug-ins: none found\n");
    else
        platform::Printf(stdout, "Plug-ins:\n");
    for (int i = 0; i < plugins.Count(); ++i) {
        const TSPI* plugin = plugins.Items(i);
        if (plugin->PluginInfo().empty())
            platform::Printf(stdout, "  %s\n", plugin->FileName().c_str());
        else
            platform::Printf(stdout, "  %s: %s\n", plugin->FileName().c_str(),
                             plugin->PluginInfo().c_str());
        // What a picture plug-in reads: its pattern lists with their format names.
        if (dynamic_cast<const TInSPI*>(plugin) == nullptr) continue;
        // Entry i of the extension list is printed together with entry i of the description list,
        // as one pair.
        for (size_t entry = 0; entry < plugin->Extensions().size(); ++entry)
            platform::Printf(stdout, "    %s (%s)\n", plugin->Extensions()[entry].c_str(),
                             plugin->Descriptions()[entry].c_str());
    }
    return status;
}

} // namespace

std::optional<int> RunInfoCommand(const std::vector<std::string>& arguments) {
    const CommandLine line = ParseCommandLine(arguments);
    switch (line.action) {
    case CommandLine::Action::Help:
        PrintUsage();
        PrintPluginFolders();
        // A failed flush, such as output to a closed pipe or a full disk, makes the run fail even
        // though every line was handed over.
        return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLine::Action::Version: {
        const int status = PrintVersion();
        // The plug-in status is kept unless the flush fails.
        return std::fflush(stdout) == 0 ? status : 1;
    }
    case CommandLine::Action::Error:
        // Exit status 2 is kept for a wrong command line, and its text goes only to standard
        // error.
        platform::Printf(stderr, "%s\n%s\n", line.error.c_str(), Text(TextId::TryHelp));
        std::fflush(stderr);
        return 2;
    default:
        // DropWindow and Convert are left to the caller, which runs the window or the conversion.
        return std::nullopt;
    }
}
