// The test programs of the user interface start the application object on Qt's offscreen
// platform, so that they never need a display server, and shut it down at the end. Like the
// program, each is its own decoder process when it runs plug-ins apart.
#include "platform/Worker.h"
#include "platform/ui/Forms.h"
#include "spi/DecoderProcess.h"
#ifndef PELLORIA_NO_DISPLAY
#include "platform/ui/qt/Native.h"
#endif

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (platform::IsDecoderProcess(argc, argv)) return RunDecoderProcess();
    ::testing::InitGoogleTest(&argc, argv);
#ifdef PELLORIA_NO_DISPLAY
    // The display-less programs: nothing in the environment may point at a display.
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("DISPLAY");
#else
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The widgets these programs look at are the ones of the Qt backend linked into them.
    ui::UseLinkedQtBackend();
#endif
    // Google Test has taken its own arguments; the rest is the program's command line.
    ui::Application->Initialize(argc, argv);
    const int result = RUN_ALL_TESTS();
    ui::Application->Shutdown();
    return result;
}
