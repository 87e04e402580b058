#include "platform/System.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#if !defined(_WIN32)
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

namespace platform {

// Windows has the system's own clock and version (win32/System.cpp).
#if !defined(_WIN32)

void GetSystemTime(SYSTEMTIME* utc) {
    struct timeval now;
    ::gettimeofday(&now, nullptr);
    struct tm t;
    ::gmtime_r(&now.tv_sec, &t);
    utc->wYear = static_cast<uint16_t>(t.tm_year + 1900);
    utc->wMonth = static_cast<uint16_t>(t.tm_mon + 1);
    utc->wDayOfWeek = static_cast<uint16_t>(t.tm_wday);
    utc->wDay = static_cast<uint16_t>(t.tm_mday);
    utc->wHour = static_cast<uint16_t>(t.tm_hour);
    utc->wMinute = static_cast<uint16_t>(t.tm_min);
    utc->wSecond = static_cast<uint16_t>(t.tm_sec);
    utc->wMilliseconds = static_cast<uint16_t>(now.tv_usec / 1000);
}

#endif

std::optional<std::string> GetEnvironmentVariableA(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

#if !defined(_WIN32)
std::string UserLanguage() {
    for (const char* category : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(category);
        if (value == nullptr || *value == '\0') continue;
        // language[_territory][.codeset][@modifier]
        std::string language(value, std::strcspn(value, "_.@"));
        if (language == "C" || language == "POSIX") return std::string();
        for (char& c : language)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return language;
    }
    return std::string();
}

bool StandardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

bool GetVersionExA(OSVERSIONINFOA* info) {
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) return false;
    struct utsname names;
    if (::uname(&names) != 0) return false;
    unsigned major = 0, minor = 0, build = 0;
    std::sscanf(names.release, "%u.%u.%u", &major, &minor, &build);
    info->dwMajorVersion = major;
    info->dwMinorVersion = minor;
    info->dwBuildNumber = build;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::snprintf(info->szCSDVersion, sizeof(info->szCSDVersion), "%s", names.version);
    return true;
}
#endif

int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator) {
    if (denominator == 0) return -1;
    const int64_t product = static_cast<int64_t>(number) * numerator;
    int64_t quotient = product / denominator;
    const int64_t remainder = product % denominator;
    // Round half away from zero.
    if (2 * (remainder < 0 ? -remainder : remainder) >=
        (denominator < 0 ? -static_cast<int64_t>(denominator) : denominator))
        quotient += ((product < 0) != (denominator < 0)) ? -1 : 1;
    if (quotient > INT32_MAX || quotient < INT32_MIN) return -1;
    return static_cast<int32_t>(quotient);
}

bool Printf(std::FILE* stream, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return length >= 0 && Puts(stream, text);
}

// Windows reads its own command line and knows its consoles (win32/System.cpp).
#if !defined(_WIN32)

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc && argv != nullptr; ++i)
        arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return arguments;
}

bool Puts(std::FILE* stream, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

#endif

} // namespace platform
