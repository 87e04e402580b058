// Clock and version on Windows: the system's GetSystemTime and GetVersionExA. And the
// console: the program is a desktop program, which gets no console of its own, so when it is
// started from one with its output going nowhere else (pelloria --help typed in a command
// prompt), it writes to that console.
#include "platform/System.h"

#include "platform/win32/Windows.h"

#include <cstdio>
#include <cstring>

namespace platform {

namespace {

bool Leads(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// Made when the program starts: every program of ours calls this file's clock.
struct ParentConsole {
    ParentConsole() {
        if (Leads(STD_OUTPUT_HANDLE) || Leads(STD_ERROR_HANDLE)) return;
        if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
        std::FILE* ignored = nullptr;
        ignored = std::freopen("CONOUT$", "w", stdout);
        ignored = std::freopen("CONOUT$", "w", stderr);
        (void)ignored;
    }
} parentConsole;

} // namespace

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
