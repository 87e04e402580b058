// Clock and version on Windows: the system's GetSystemTime and GetVersionExA.
#include "platform/System.h"

#include "platform/win32/Windows.h"

#include <cstring>

namespace platform {

void GetSystemTime(SYSTEMTIME* utc) {
    ::SYSTEMTIME now;
    ::GetSystemTime(&now);
    static_assert(sizeof now == sizeof *utc);
    std::memcpy(utc, &now, sizeof now);
}

bool GetVersionExA(OSVERSIONINFOA* info) {
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) return false;
    ::OSVERSIONINFOA system{};
    system.dwOSVersionInfoSize = sizeof system;
    static_assert(sizeof system == sizeof *info);
    if (!::GetVersionExA(&system)) return false;
    std::memcpy(info, &system, sizeof system);
    return true;
}

} // namespace platform
