// The backend in use and the one a program links in. Opening a backend is the system's
// business (posix/OpenBackend.cpp, win32/OpenBackend.cpp).
#include "platform/ui/NativeControl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ui {

namespace {

NativeBackend* activeBackend = nullptr;
CreateNativeBackendFunction linkedFactory = nullptr;

} // namespace

NativeBackend* ActiveBackend() {
    return activeBackend;
}

void SetActiveBackend(NativeBackend* backend) {
    activeBackend = backend;
}

void SetNativeBackendFactory(CreateNativeBackendFunction factory) {
    linkedFactory = factory;
}

CreateNativeBackendFunction LinkedNativeBackendFactory() {
    return linkedFactory;
}

} // namespace ui
