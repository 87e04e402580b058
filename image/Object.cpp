/*
 * Defines the root class record and builds messages from templates with placeholders.
 */
#include "image/Object.h"
#include "image/Exceptions.h"

const TClassInfo TObject::ClassInfo{"TObject", nullptr, nullptr};

std::string FormatMessage(const char* format, std::initializer_list<std::string> args) {
    std::string result;
    auto next = args.begin();
    for (const char* p = format; *p != '\0'; ++p) {
        // Each %s or %d takes the next argument in order, always as text; once the arguments run
        // out, a marker stays as it is. For example, "Cannot open %s" with {"a.png"} gives "Cannot
        // open a.png".
        if (p[0] == '%' && (p[1] == 's' || p[1] == 'd') && next != args.end()) {
            result += *next++;
            ++p;
        } else {
            result += *p;
        }
    }
    return result;
}
