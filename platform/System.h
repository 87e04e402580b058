// Clock, version, environment and arithmetic stand-ins: GetSystemTime (UTC), GetVersionExA
// (from uname), GetEnvironmentVariableA and MulDiv.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// number * numerator / denominator with the product in 64 bits, rounded half away from zero;
// -1 when denominator is 0 or the result does not fit 32 bits.
int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator);

} // namespace platform
