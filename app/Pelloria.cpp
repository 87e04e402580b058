// The program body. Module start registers the graphic classes and makes the system
// information; the application makes its one form, whose creation converts the command
// line's files (batch mode) or shows the drop window (drop mode); the message loop runs until
// the application terminates; module end undoes the start. A command line of --help, -h or
// --version alone only prints (app/CommandInfo.h).
//
// Exit status: 1 when a file could not be converted, or when the plug-ins could not be
// loaded at start (nothing is converted then); 0 otherwise.
#include "app/CommandInfo.h"
#include "app/Driver.h"
#include "app/Main.h"
#include "app/Texts.h"
#include "image/Exceptions.h"
#include "image/GraphicHelpers.h"
#include "platform/Dialogs.h"
#include "platform/System.h"
#include "platform/Worker.h"
#include "png/PNG.h"
#include "spi/DecoderProcess.h"
#include "spi/SPIBmp.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

// A failure while the form is made (the plug-in search) ends the run: it is named with its
// class on standard error and, with a display, shown in a box as well.
void ReportStartFailure(const std::string& text) {
    platform::Printf(stderr, "pelloria: %s\n", text.c_str());
    std::fflush(stderr);
    if (ui::Application->HasDisplay()) platform::ShowMessage(text);
}

} // namespace

int main(int argc, char** argv) {
    // The program's second self, which runs the plug-ins for the first (spi/DecoderProcess.h).
    if (platform::IsDecoderProcess(argc, argv)) return RunDecoderProcess();
    platform::KeepFreedMemoryForReuse();
    SetPluginsApart(PluginsApartByDefault());
    std::vector<std::string> arguments = platform::CommandLineArguments(argc, argv);
    if (!arguments.empty()) arguments.erase(arguments.begin()); // the program's name
    if (const auto status = RunInfoCommand(arguments)) return *status;
    RegisterPNGFormat();
    InitializeSPIBmp();
    ui::Application->Initialize(argc, argv);
    // Made once the application has looked for a display, so that it sees the real screen.
    ZIZSystemInfo = std::make_unique<TZIZSystemInfo>();
    ui::Application->SetTitle("Pelloria!");

    int status = 0;
    try {
        ui::Application->CreateForm(Form1);
        ui::Application->ShowMainForm = false;
        ui::Application->Run();
        status = ConversionFailed ? 1 : ui::Application->ExitCode;
    } catch (const Exception& e) {
        ReportStartFailure(ExceptionText(e));
        status = 1;
    } catch (const std::exception& e) {
        ReportStartFailure(std::string("std::exception: ") + e.what());
        status = 1;
    }
    ui::Application->DestroyForms();
    ui::Application->Shutdown();
    StopDecoderProcess();

    FinalizeSPIBmp();
    UnregisterPNGFormat();
    ZIZSystemInfo.reset();
    return status;
}
