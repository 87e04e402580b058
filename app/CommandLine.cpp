/*
 * Parses the program's arguments and writes its usage lines from two tables, kSlashSwitches and
 * kOptions, so that the parser and the help cannot disagree. ParseCommandLine walks the arguments
 * once. A slash switch is tried first wherever it stands. After that come "--", long options
 * through ReadLong and FindLong, and letter groups through ReadLetters; anything else becomes a
 * name, and the first name ends option reading. Fail sets the Error action, and every loop goes on
 * only while the action is Convert, so the first error, help or version stops the reading.
 */
#include "app/CommandLine.h"

#include "app/Texts.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cstddef>

namespace {

using S = ConversionSettings;
using C = CommandLine;

// The slash switches: what each sets, and its line in the usage. "/c1" asks for the fastest
// level and "/c2" for the library's default, so the switches rise in strength from /c0 to
// /c3. A later switch overrides an earlier one.
struct SlashSwitch {
    // Must stay lower case, because ApplySlashSwitch lowers the argument before comparing.
    const char* text; // in lower case
    void (*apply)(S&);
    const char* help;
};
// clang-format off
constexpr SlashSwitch kSlashSwitches[] = {
    {"/c0", [](S& s) { s.CompressionOption = 0; }, "no compression (deflate level 0)"},
    {"/c1", [](S& s) { s.CompressionOption = 2; }, "fastest compression (level 1)"},
    {"/c2", [](S& s) { s.CompressionOption = 1; }, "the default compression (level 6)"},
    {"/c3", [](S& s) { s.CompressionOption = 3; }, "best compression (level 9)"},
    {"/i", [](S& s) { s.InterlaceOption = 1; }, "Adam7-interlaced PNG"},
    {"/s", [](S& s) { s.StripMetadata = true; }, "strip metadata: EXIF and XMP left out, colours kept"},
    {"/o", [](S& s) { s.OptimizeOption = true; }, "the smallest PNG: the same pixels and metadata (slower)"},
    {"/1", [](S& s) { s.FirstFrameOnly = true; }, "the first frame of an animation only, not an animated PNG"},
    {"/8", [](S& s) { s.EightBitOption = true; }, "8-bit samples even from a deeper source (smaller files)"},
    {"/g", [](S& s) { s.DeleteGifSource = true; }, "delete each .gif source once its PNG is whole"},
    {"/d", [](S& s) { s.DeleteAnySource = true; }, "delete every source once its PNG is whole"},
};
// clang-format on

// The options: a letter (0 for none), a long name, the name of the value an option takes
// (null for none), and its line in the usage.
struct Option {
    char letter;
    const char* name;
    const char* value;
    void (*apply)(C&, const std::string& value);
    const char* help;
};
// The order matters in three places. FindLong lists ambiguous matches in this order, ReadLetters
// takes the first entry with the given letter, and OptionsUsage prints its rows in this order.
// Letter 0 marks an option with no short form.
constexpr Option kOptions[] = {
    {'o', "output-dir", "DIR", [](C& c, const std::string& v) { c.settings.outputDir = v; },
     "write the PNGs into DIR (made if missing)"},
    {'n', "no-clobber", nullptr, [](C& c, const std::string&) { c.settings.noClobber = true; },
     "keep an existing PNG and skip its source"},
    {'v', "verbose", nullptr,
     [](C& c, const std::string&) { c.settings.verbosity = Verbosity::Verbose; },
     "a line per file converted, and the sum at the end"},
    {'q', "quiet", nullptr,
     [](C& c, const std::string&) { c.settings.verbosity = Verbosity::Quiet; },
     "no failures or notices on standard error"},
    {'h', "help", nullptr, [](C& c, const std::string&) { c.action = C::Action::Help; },
     "show this help and end"},
    {0, "version", nullptr, [](C& c, const std::string&) { c.action = C::Action::Version; },
     "show the version and the plug-ins found, and end"},
};

// Matches the whole argument after lowering it: "/C3" sets best compression, while "/c3x" matches
// nothing and returns false.
bool ApplySlashSwitch(const std::string& argument, S& settings) {
    const std::string lower = platform::LowerCaseAscii(argument);
    for (const SlashSwitch& s : kSlashSwitches) {
        if (lower == s.text) {
            s.apply(settings);
            return true;
        }
    }
    return false;
}

void Fail(C& line, TextId id, std::initializer_list<std::string> args) {
    line.action = C::Action::Error;
    line.error = FormatText(id, args);
}

// The option a long name (or the beginning of one) means; null, with the error set, when
// none or several.
const Option* FindLong(const std::string& name, C& line) {
    // An exact name wins at once; otherwise every option whose name begins with the given text is
    // collected. With the table's order, "--verb" means --verbose, while "--ver" fits both
    // --verbose and --version and fails as ambiguous, listing " '--verbose' '--version'".
    std::vector<const Option*> found;
    for (const Option& o : kOptions) {
        if (name == o.name) return &o;
        if (std::string_view(o.name).substr(0, name.size()) == name) found.push_back(&o);
    }
    if (found.size() == 1) return found[0];
    if (found.empty()) {
        Fail(line, TextId::OptionUnknown, {"--" + name});
    } else {
        std::string possible;
        for (const Option* o : found)
            possible += std::string(" '--") + o->name + "'";
        Fail(line, TextId::OptionAmbiguous, {"--" + name, possible});
    }
    return nullptr;
}

// Reads the option argument `i` (moving on past a value it takes from the next argument).
void ReadLong(const std::vector<std::string>& arguments, size_t& i, C& line) {
    // Only the first '=' splits, so in "--output-dir=a=b" the value is "a=b"; without any '=', the
    // whole body is the name.
    const std::string body = arguments[i].substr(2);
    const size_t equals = body.find('=');
    const Option* option = FindLong(body.substr(0, equals), line);
    if (option == nullptr) return;
    const std::string shown = std::string("--") + option->name;
    if (option->value == nullptr) {
        if (equals != std::string::npos) return Fail(line, TextId::OptionTakesNoValue, {shown});
        return option->apply(line, {});
    }
    std::string value;
    // A detached value is the next argument taken as it stands, even when it looks like an option
    // or a switch. i moves past it, so the caller skips it.
    if (equals != std::string::npos)
        value = body.substr(equals + 1);
    else if (i + 1 < arguments.size())
        value = arguments[++i];
    else
        return Fail(line, TextId::OptionNeedsValue, {shown});
    // "--output-dir=" fails here rather than setting an empty folder, which would mean each PNG is
    // written beside its source.
    if (value.empty()) return Fail(line, TextId::OptionValueEmpty, {shown});
    option->apply(line, value);
}

void ReadLetters(const std::vector<std::string>& arguments, size_t& i, C& line) {
    const std::string& argument = arguments[i];
    // Letters start after the '-'. A letter that sets help or version ends the group, so in "-hv"
    // the v is never applied.
    for (size_t at = 1; at < argument.size() && line.action == C::Action::Convert; ++at) {
        const char letter = argument[at];
        const auto option = std::find_if(std::begin(kOptions), std::end(kOptions),
                                         [&](const Option& o) { return o.letter == letter; });
        if (option == std::end(kOptions))
            return Fail(line, TextId::OptionLetterUnknown, {std::string(1, letter)});
        if (option->value == nullptr) {
            option->apply(line, {});
            continue;
        }
        // The rest of the argument is the value, or else the next argument.
        std::string value = argument.substr(at + 1);
        if (value.empty()) {
            if (i + 1 >= arguments.size())
                return Fail(line, TextId::OptionLetterNeedsValue, {std::string(1, letter)});
            value = arguments[++i];
        }
        if (value.empty()) return Fail(line, TextId::OptionValueEmpty, {std::string("-") + letter});
        return option->apply(line, value);
    }
}

// "  left  help" with the help texts in one column.
std::string Column(const std::vector<std::pair<std::string, std::string>>& rows) {
    // The left column is padded to its widest entry plus two spaces: with "/c0" and "/i", "/i" is
    // followed by three spaces.
    size_t width = 0;
    for (const auto& row : rows)
        width = std::max(width, row.first.size());
    std::string out;
    for (const auto& [left, help] : rows)
        out += "  " + left + std::string(width - left.size() + 2, ' ') + help + "\n";
    return out;
}

} // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    C line;
    // No arguments, or only empty ones, leave the default DropWindow action.
    if (std::all_of(arguments.begin(), arguments.end(),
                    [](const std::string& a) { return a.empty(); }))
        return line;
    line.action = C::Action::Convert;
    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size() && line.action == C::Action::Convert; ++i) {
        const std::string& argument = arguments[i];
        // Switches are tried before anything else, even after "--" or a name, so a switch is never
        // a name; empty arguments are skipped.
        if (ApplySlashSwitch(argument, line.settings) || argument.empty()) continue;
        // Only the first "--" ends options; a later one becomes a name.
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument.size() > 2 && argument.compare(0, 2, "--") == 0) {
            ReadLong(arguments, i, line);
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            ReadLetters(arguments, i, line);
        } else {
            // The first name ends options, so in "a.bmp -v" the "-v" is a file name.
            optionsEnded = true;
            line.names.push_back(argument);
        }
    }
    return line;
}

std::string SwitchesUsage() {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const SlashSwitch& s : kSlashSwitches)
        rows.emplace_back(s.text, s.help);
    return Column(rows);
}

std::string OptionsUsage() {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Option& o : kOptions) {
        // Four spaces stand in for "-x, " so that the long names line up in one column.
        std::string left = o.letter != 0 ? std::string("-") + o.letter + ", " : "    ";
        left += std::string("--") + o.name;
        if (o.value != nullptr) left += std::string("=") + o.value;
        rows.emplace_back(left, o.help);
    }
    return Column(rows);
}
