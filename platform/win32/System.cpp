// Clock and version on Windows: the system's GetSystemTime and GetVersionExA. The command
// line, read from the system's UTF-16 one. And the console: the program is a desktop program,
// which gets no console of its own, so when it is started from one with its output going
// nowhere else (pelloria --help typed in a command prompt), it writes to that console, in
// UTF-16 through the console's own call.
#include "platform/System.h"

#include "platform/win32/Unicode.h"
#include "platform/win32/Windows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <io.h>
#include <shellapi.h>

namespace platform {

namespace {

bool Leads(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// Made when the program starts: every program of ours calls this file's clock. A desktop
// program started from a console has no standard handles; it attaches to that console and
// keeps a handle to its screen, which Puts writes to for standard output and error. (The C
// run time's streams cannot be pointed at the console everywhere: reopening them on
// "CONOUT$" fails on some systems.)
struct ParentConsole {
    HANDLE screen = INVALID_HANDLE_VALUE;
    ParentConsole() {
        if (Leads(STD_OUTPUT_HANDLE) || Leads(STD_ERROR_HANDLE)) return;
        // A process the system attached to a console already (some systems give a desktop
        // program its parent's) cannot attach again, and writes to that one.
        const bool attached = ::AttachConsole(ATTACH_PARENT_PROCESS) != FALSE;
        screen =
            ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (!attached && screen == INVALID_HANDLE_VALUE) return;
        std::FILE* ignored = nullptr;
        ignored = std::freopen("CONOUT$", "w", stdout);
        ignored = std::freopen("CONOUT$", "w", stderr);
        (void)ignored;
    }
} parentConsole;

// The console `stream` writes to, or null when it writes elsewhere (a pipe, a file).
HANDLE ConsoleOf(std::FILE* stream) {
    const int descriptor = _fileno(stream);
    const HANDLE handle = descriptor >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(descriptor))
                                          : INVALID_HANDLE_VALUE;
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode)) return handle;
    // A standard stream that leads nowhere, in a program attached to its parent's console.
    if ((stream == stdout || stream == stderr) && handle == INVALID_HANDLE_VALUE &&
        parentConsole.screen != INVALID_HANDLE_VALUE)
        return parentConsole.screen;
    return nullptr;
}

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

std::vector<std::string> CommandLineArguments(int, char**) {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(win32::Narrow(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

bool Puts(std::FILE* stream, std::string_view text) {
    const HANDLE console = ConsoleOf(stream);
    if (console == nullptr) return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    // What the stream holds goes first, so that the lines keep their order.
    std::fflush(stream);
    const std::wstring wide = win32::Widen(text);
    size_t done = 0;
    while (done < wide.size()) {
        DWORD written = 0;
        // The console takes a limited amount at a time.
        const auto chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
        if (!::WriteConsoleW(console, wide.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

std::string UserLanguage() {
    char name[16] = {};
    const LCID locale = MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT);
    if (::GetLocaleInfoA(locale, LOCALE_SISO639LANGNAME, name, sizeof name) == 0)
        return std::string();
    return name;
}

// A console reached through the parent's (a desktop program started from a command prompt)
// counts too: Puts writes there.
bool StandardErrorIsTerminal() {
    return ConsoleOf(stderr) != nullptr;
}

// The system's heap keeps what it frees for reuse by itself.
void KeepFreedMemoryForReuse() {}

} // namespace platform
