// On Windows the backend is linked into the program: a test program may hand over one of
// its own, else the system's windows serve.
#include "platform/ui/NativeControl.h"

#include "platform/ui/win32/Win32Backend.h"

namespace ui {

std::unique_ptr<NativeBackend> OpenNativeBackend(const std::string& programName) {
    if (CreateNativeBackendFunction factory = LinkedNativeBackendFactory())
        return std::unique_ptr<NativeBackend>(factory(kNativeBackendVersion, programName.c_str()));
    // Without a desktop (a service, Wine without a display) no window can be made: the run
    // goes on as one without a display.
    return OpenWin32Backend();
}

} // namespace ui
