// Clock, version, environment and arithmetic stand-ins: GetSystemTime (UTC), GetVersionExA
// (from uname), GetEnvironmentVariableA and MulDiv; the program's command line and standard
// output, in UTF-8 on every system; the user's language, and whether standard error is a
// terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__MINGW32__)
#define PELLORIA_PRINTF(string, first) __attribute__((format(gnu_printf, string, first)))
#else
#define PELLORIA_PRINTF(string, first) __attribute__((format(printf, string, first)))
#endif

namespace platform {

struct SYSTEMTIME {
    uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};
void GetSystemTime(SYSTEMTIME* utc);

struct OSVERSIONINFOA {
    uint32_t dwOSVersionInfoSize;
    uint32_t dwMajorVersion;
    uint32_t dwMinorVersion;
    uint32_t dwBuildNumber;
    uint32_t dwPlatformId;
    char szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148);
constexpr uint32_t VER_PLATFORM_WIN32_NT = 2;
// Fills the record from the kernel's release ("6.1.0-18-amd64" gives 6, 1, 0). The caller
// sets dwOSVersionInfoSize to 148 first; any other size is refused.
bool GetVersionExA(OSVERSIONINFOA* info);

// The value of an environment variable of the process; nothing when it is not set.
std::optional<std::string> GetEnvironmentVariableA(const char* name);

// The language the user reads the program's texts in, as an ISO 639 code in lower case
// ("ja", "en"); empty for the C locale or when nothing says. On Linux the locale's messages
// category decides (LC_ALL, else LC_MESSAGES, else LANG: the first set and not empty); on
// Windows the user's user-interface language.
std::string UserLanguage();

// Whether standard error is a terminal (a console on Windows) that a person watches, so that
// a line may be rewritten in place.
bool StandardErrorIsTerminal();

// number * numerator / denominator with the product in 64 bits, rounded half away from zero;
// -1 when denominator is 0 or the result does not fit 32 bits.
int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator);

// The program's arguments, its own name first, as UTF-8. On Windows they are read from the
// system's UTF-16 command line: the ANSI one that `argv` holds has every character its code
// page lacks replaced by a look-alike or '?', which would then name another file. Elsewhere
// they are `argv` as it is.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Has the memory allocator keep freed memory for reuse, up to the amounts it reaches by
// itself once a large block was freed, rather than give it back to the system as soon as a
// little is free. A run converts file after file on several threads, each with memory of
// its own that every file frees again; given back each time, it costs every processor the
// program ran on lately an interrupt to forget the pages, and the next file faults them in
// anew. Called once, at the program's start; a system whose allocator does not give memory
// back so eagerly needs nothing.
void KeepFreedMemoryForReuse();

// Writes UTF-8 text to standard output or standard error. On Windows a console gets it
// through the console's wide call, so that every language shows whatever the console's code
// page; a pipe or a file gets the UTF-8 bytes. False when it could not be written.
bool Puts(std::FILE* stream, std::string_view text);
bool Printf(std::FILE* stream, const char* format, ...) PELLORIA_PRINTF(2, 3);

} // namespace platform
