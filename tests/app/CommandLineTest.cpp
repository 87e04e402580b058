// The command line as a table of cases: the slash switches wherever they stand, the options
// before the files in their long, short and grouped forms, "--" and "-", and every way a
// command line can be wrong, with the line that says so.
#include "app/CommandLine.h"
#include "app/Texts.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using Action = CommandLine::Action;

// What a case expects, with the settings as one line of text so that a table row stays short:
// "g d c<compression> i<interlace> s opt first 8 o=<folder> n v|q" for what differs from the
// defaults.
struct Case {
    std::vector<std::string> arguments;
    Action action;
    std::string settings;
    std::vector<std::string> names;
    std::string error;
};

std::string Describe(const ConversionSettings& s) {
    std::ostringstream out;
    if (s.DeleteGifSource) out << " g";
    if (s.DeleteAnySource) out << " d";
    if (s.CompressionOption != 1) out << " c" << int{s.CompressionOption};
    if (s.InterlaceOption != 0) out << " i" << int{s.InterlaceOption};
    if (s.StripMetadata) out << " s";
    if (s.OptimizeOption) out << " opt";
    if (s.FirstFrameOnly) out << " first";
    if (s.EightBitOption) out << " 8";
    if (!s.outputDir.empty()) out << " o=" << s.outputDir;
    if (s.noClobber) out << " n";
    if (s.verbosity == Verbosity::Verbose) out << " v";
    if (s.verbosity == Verbosity::Quiet) out << " q";
    return out.str().empty() ? "" : out.str().substr(1);
}

std::string Joined(const std::vector<std::string>& arguments) {
    std::string out;
    for (const std::string& a : arguments)
        out += "[" + a + "]";
    return out;
}

TEST(CommandLine, Table) {
    SetTextLanguage(Language::English);
    const Action drop = Action::DropWindow, convert = Action::Convert, error = Action::Error;
    const Case cases[] = {
        // No argument but empty ones: the drop window.
        {{}, drop, "", {}, ""},
        {{"", ""}, drop, "", {}, ""},
        {{"", "a.bmp"}, convert, "", {"a.bmp"}, ""},
        // The slash switches, in any letter case, only whole, anywhere; a later one wins.
        {{"/g", "/D", "/c0", "/I", "a"}, convert, "g d c0 i1", {"a"}, ""},
        {{"a", "/S"}, convert, "s", {"a"}, ""},
        {{"/c1"}, convert, "c2", {}, ""},
        {{"/C2"}, convert, "", {}, ""},
        {{"a", "/c3", "b"}, convert, "c3", {"a", "b"}, ""},
        {{"/c3", "/c0"}, convert, "c0", {}, ""},
        {{"/c4", "/c1x", "c1", "/"}, convert, "", {"/c4", "/c1x", "c1", "/"}, ""},
        // /o (the smallest PNG) is a switch of its own, not -o, and takes no value.
        {{"/O", "-o", "out", "a"}, convert, "opt o=out", {"a"}, ""},
        {{"/o2", "/o"}, convert, "opt", {"/o2"}, ""},
        // /1 keeps an animation's first frame; /10 and /2 are names.
        {{"/1", "/10", "/2", "a"}, convert, "first", {"/10", "/2", "a"}, ""},
        {{"a", "/8", "/o"}, convert, "opt 8", {"a"}, ""},
        {{"/16", "/8x"}, convert, "", {"/16", "/8x"}, ""},
        // Options before the files, in their forms.
        {{"--output-dir=out", "a"}, convert, "o=out", {"a"}, ""},
        {{"--output-dir", "out", "a"}, convert, "o=out", {"a"}, ""},
        {{"-o", "out", "a"}, convert, "o=out", {"a"}, ""},
        {{"-oout", "a"}, convert, "o=out", {"a"}, ""},
        {{"-no", "out", "a"}, convert, "o=out n", {"a"}, ""},
        {{"--out=x", "--no", "--verb"}, convert, "o=x n v", {}, ""},
        {{"-o", "-v", "a"}, convert, "o=-v", {"a"}, ""},
        {{"-nv", "a"}, convert, "n v", {"a"}, ""},
        {{"-v", "-q"}, convert, "q", {}, ""},
        {{"--quiet", "--verbose"}, convert, "v", {}, ""},
        {{"/c3", "-n", "a"}, convert, "c3 n", {"a"}, ""}, // a switch does not end the options
        // The options end at "--" and at the first name; "-" is a name.
        {{"--", "-v", "--help"}, convert, "", {"-v", "--help"}, ""},
        {{"a", "-v", "--", "-x"}, convert, "", {"a", "-v", "--", "-x"}, ""},
        {{"-", "-v"}, convert, "", {"-", "-v"}, ""},
        {{"-v", "-"}, convert, "v", {"-"}, ""},
        {{"--", "/d"}, convert, "d", {}, ""}, // a switch even so: never a name
        // Help and the version stop the reading where they stand.
        {{"--help", "--bogus"}, Action::Help, "", {}, ""},
        {{"-vh"}, Action::Help, "v", {}, ""},
        {{"--version"}, Action::Version, "", {}, ""},
        {{"--vers"}, Action::Version, "", {}, ""},
        // Wrong command lines.
        {{"--bogus", "a"}, error, "", {}, "pelloria: unrecognized option '--bogus'"},
        {{"-x"}, error, "", {}, "pelloria: invalid option -- 'x'"},
        {{"-c1", "a"}, error, "", {}, "pelloria: invalid option -- 'c'"},
        {{"-vx"}, error, "v", {}, "pelloria: invalid option -- 'x'"},
        {{"--ver"},
         error,
         "",
         {},
         "pelloria: option '--ver' is ambiguous; possibilities: '--verbose' '--version'"},
        {{"--output-dir"}, error, "", {}, "pelloria: option '--output-dir' requires an argument"},
        {{"a", "-o"}, convert, "", {"a", "-o"}, ""},
        {{"-o"}, error, "", {}, "pelloria: option requires an argument -- 'o'"},
        {{"--verbose=yes"},
         error,
         "",
         {},
         "pelloria: option '--verbose' doesn't allow an argument"},
        {{"--output-dir=", "a"},
         error,
         "",
         {},
         "pelloria: option '--output-dir' needs a name that is not empty"},
        {{"-o", "", "a"}, error, "", {}, "pelloria: option '-o' needs a name that is not empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.arguments));
        const CommandLine line = ParseCommandLine(c.arguments);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(Describe(line.settings), c.settings);
        EXPECT_EQ(line.names, c.names);
        EXPECT_EQ(line.error, c.error);
    }
}

} // namespace
