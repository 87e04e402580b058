/*
 * Looks up environment variables, does MulDiv with rounding, and formats printf text into a string
 * before handing it to Puts.
 */
#include "platform/System.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace platform {

std::optional<std::string> GetEnvironmentVariableA(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator) {
    if (denominator == 0) return -1;
    // The product of two 32-bit values always fits 64 bits, so it cannot overflow.
    const int64_t product = static_cast<int64_t>(number) * numerator;
    // MulDiv(5, 1, 2) gives quotient 2 and remainder 1; since 2*1 >= 2 it becomes 3, and -5
    // likewise becomes -3.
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
    // A first pass with no buffer measures the text. The list is copied beforehand because
    // vsnprintf uses up a va_list.
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return length >= 0 && Puts(stream, text);
}

} // namespace platform
