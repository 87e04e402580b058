#include "app/CommandInfo.h"

#include "app/Main.h"
#include "app/Version.h"
#include "image/Exceptions.h"
#include "platform/Registry.h"
#include "platform/System.h"
#include "png/ZlibMemoryChecksums.h"
#include "spi/SPIs.h"

#include <cstdio>

namespace {

constexpr const char* kUsage = R"(Usage: pelloria [/c0|/c1|/c2|/c3] [/i] [/g] [/d] FILE...
       pelloria
       pelloria --help | -h | --version

Converts image files to PNG files beside them: photo.bmp becomes photo.png.

With arguments (batch mode) the named files are converted in order and the
program ends without showing a window. Without arguments (drop mode) it opens a
small window; files dropped on it are converted with the defaults.

Switches (in any letter case, only as a whole argument; a later one overrides
an earlier one; any other / and a name without a further / is an unknown switch,
ignored when it names no file):
  /c0   no compression (deflate level 0)
  /c1   fastest compression (level 1)
  /c2   the default compression (level 6), also without a switch
  /c3   best compression (level 9)
  /i    Adam7-interlaced PNG
  /g    delete each .gif source once its PNG is safely written
  /d    delete every source once its PNG is safely written

Exit status: 0 when every named file was converted; 1 when a file could not be
converted, a source was incomplete (and kept), an argument named nothing that
exists, the plug-ins could not be loaded, or drop mode found no display.

)";

void PrintPluginFolders() {
    platform::Printf(stdout, "Plug-ins (*.spi) are loaded from these folders, in this order:\n");
    for (const TSPISearchOption option :
         {spsSusieDir, spsAppDir, spsCurrentDir, spsSystemDir, spsWindowsDir}) {
        if (!kFormSearchOptions.Contains(option)) continue;
        const std::string folder = SPISearchFolder(option);
        switch (option) {
        case spsSusieDir:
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
        stdout, "\nSee the manual page pelloria(1), or the README where there is none, for the\n"
                "naming and target rules, the failures and the environment.\n");
}

int PrintVersion() {
    platform::Printf(stdout, "Pelloria %s\nzlib %s\n", PELLORIA_VERSION, zlibVersion());
    int status = 0;
    // The plug-ins as the program loads them; nothing is registered for loading pictures.
    TSPIs plugins(nullptr);
    plugins.SearchOptions = kFormSearchOptions;
    try {
        plugins.Loaded();
    } catch (const Exception& e) {
        std::fflush(stdout);
        platform::Printf(stderr, "pelloria: %s: %s\n", e.ClassName(), e.Message().c_str());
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
        for (size_t entry = 0; entry < plugin->Extensions().size(); ++entry)
            platform::Printf(stdout, "    %s (%s)\n", plugin->Extensions()[entry].c_str(),
                             plugin->Descriptions()[entry].c_str());
    }
    return status;
}

} // namespace

std::optional<int> RunInfoCommand(const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) return std::nullopt;
    const std::string& argument = arguments[0];
    if (argument == "--help" || argument == "-h") {
        platform::Puts(stdout, kUsage);
        PrintPluginFolders();
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argument == "--version") {
        const int status = PrintVersion();
        return std::fflush(stdout) == 0 ? status : 1;
    }
    return std::nullopt;
}
