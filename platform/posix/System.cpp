// The clock, the system's version, the user's language, the command line and console output on
// POSIX systems.
#include "platform/System.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace platform {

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

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc && argv != nullptr; ++i)
        arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return arguments;
}

bool Puts(std::FILE* stream, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

void KeepFreedMemoryForReuse() {
#if defined(__GLIBC__)
    // The largest thresholds the allocator moves to by itself (blocks from 32 MiB on are
    // mapped apart, and a heap's free top is given back past twice that): set from the start,
    // as if a large block had already been freed. Without it, a thread's heap whose free top
    // passes 128 KiB is cut back at once, which a run of small files does at every file.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

} // namespace platform
