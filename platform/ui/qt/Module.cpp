// The one export of pelloria-qt.so, the module the application loads from the program's
// folder once it knows a display is there. Everything else in the module stays hidden.
#include "platform/ui/qt/QtBackend.h"

extern "C" __attribute__((visibility("default"))) ui::NativeBackend*
PelloriaCreateNativeBackend(int version, const char* programName) {
    return ui::CreateQtBackend(version, programName);
}
