// The driver's pieces: the existence test, the long-name expansion over the directory
// search, a batch run's lines (failures, what is skipped, --verbose, --no-clobber, the output
// folder, the progress line) and the dropped names' way into the conversion.
#include "TestBmp.h"

#include "app/Driver.h"
#include "app/Texts.h"
#include "platform/Dialogs.h"
#include "platform/Files.h"
#include "image/ScopeExit.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks the existence test against real entries. A plain file and a pattern with a match pass. An
// old file, a folder, a missing name, a name ending in a separator and the empty name all fail.
TEST(Driver, ExistenceTest) {
    const std::string dir = TempDir();
    WriteFile(dir + "/a.bmp", {1});
    WriteFile(dir + "/old.bmp", {1});
    ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0);
    // Builds noon local time on 31 December 1979: tm_year counts from 1900 and tm_mon from 0. That
    // date falls just before the 1980 bound that the skip message in the Run tests names, so
    // old.bmp must fail the test while a.bmp, written just now, passes.
    std::tm t{};
    t.tm_year = 79;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 12;
    ASSERT_TRUE(platform::SetFileLastWriteTime(dir + "/old.bmp", std::mktime(&t)));
    EXPECT_TRUE(PassesExistenceTest(dir + "/a.bmp"));
    EXPECT_TRUE(PassesExistenceTest(dir + "/*.bmp")); // first match a.bmp
    EXPECT_FALSE(PassesExistenceTest(dir + "/old.bmp"));
    EXPECT_FALSE(PassesExistenceTest(dir + "/folder"));
    EXPECT_FALSE(PassesExistenceTest(dir + "/missing.bmp"));
    EXPECT_FALSE(PassesExistenceTest(dir + "/"));
    EXPECT_FALSE(PassesExistenceTest(""));
}

// Each case expands a name through the directory search and compares the result with the expected
// text.
TEST(Driver, ExpandLongFileName) {
    const std::string dir = TempDir();
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    WriteFile(dir + "/sub/b.gif", {1});
    WriteFile(dir + "/sub/c.gif", {1});
    // Makes the relative cases below resolve against the fresh folder. The process stays there
    // after the test.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    struct Case {
        std::string path, expanded;
    } cases[] = {
        {dir + "/sub/b.gif", dir + "/sub/b.gif"},
        {dir + "//sub/b.gif", dir + "/sub/b.gif"}, // doubled separators fold
        {dir + "/sub/*.gif", dir + "/sub/b.gif"},  // a pattern becomes its first match
        {dir + "/s?b/c.gif", dir + "/sub/c.gif"},
        {"sub/b.gif", "sub/b.gif"}, // relative stays relative
        {"./sub/b.gif", "./sub/b.gif"},
        {"sub/missing.gif", "sub/missing.gif"}, // nothing found: unchanged
        {dir + "/sub/", dir + "/sub/"},         // no name part
        {"/", "/"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpandLongFileName(c.path), c.expanded) << c.path;
}

// A run's two streams as text, and a clock the test moves.
class RunOutput {
public:
    // open_memstream keeps outText and outSize up to date only at each flush or close. Out and Err
    // therefore flush before they read.
    RunOutput() {
        out = open_memstream(&outText, &outSize);
        err = open_memstream(&errText, &errSize);
    }
    // The streams are closed before their buffers are freed, since a memstream may still write its
    // buffer until it is closed.
    ~RunOutput() {
        std::fclose(out);
        std::fclose(err);
        std::free(outText);
        std::free(errText);
    }
    // The clock lambda captures this, so the RunOutput must outlive every run made with its
    // console. The clock returns now, which stays at 100 unless a test moves it, so elapsed times
    // come out as zero and verbose lines read "0.00 s".
    RunConsole Console(bool terminal = false) {
        return RunConsole{out, err, terminal, [this] { return now; }};
    }
    std::string Out() {
        std::fflush(out);
        return std::string(outText, outSize);
    }
    std::string Err() {
        std::fflush(err);
        return std::string(errText, errSize);
    }
    double now = 100;

private:
    std::FILE* out;
    std::FILE* err;
    char* outText = nullptr;
    char* errText = nullptr;
    size_t outSize = 0, errSize = 0;
};

// The folders "d?" and "d1" both match "d?" as a pattern. Likewise "photo?.bmp" and "photo1.bmp"
// both match "photo?.bmp". An exact reading is the only way to pick one entry.
TEST(Driver, ANameThatAnEntryHasExactlyIsThatEntry) {
    // Names may hold '*' and '?' here: the entry of exactly that name is the one meant, in
    // every component, and a pattern is read only when no entry has the name.
    const std::string dir = TempDir();
    ASSERT_EQ(mkdir((dir + "/d?").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/d1").c_str(), 0755), 0);
    const auto bmp = MakeBmp({.width = 1, .height = 1, .pixels = {1, 2, 3, 0}});
    for (const char* name : {"/photo?.bmp", "/photo1.bmp", "/d?/x.bmp", "/d1/x.bmp"})
        WriteFile(dir + name, bmp);
    struct Case {
        std::string name;
        NameReading reading;
        std::string expanded;
    } cases[] = {
        {dir + "/photo?.bmp", NameReading::Exact, dir + "/photo?.bmp"},
        {dir + "/photo1.bmp", NameReading::Exact, dir + "/photo1.bmp"},
        {dir + "/d?/x.bmp", NameReading::Exact, dir + "/d?/x.bmp"},
        {dir + "/pho*.bmp", NameReading::Pattern, dir + "/photo1.bmp"}, // no entry has it
    };
    // For each name, ReadingOf must choose Exact whenever an entry bears the name. The existence
    // test and the expansion must then honour that reading. Only "pho*.bmp", which no entry has,
    // is read as a pattern, and its first match is photo1.bmp.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadingOf(c.name), c.reading);
        EXPECT_TRUE(PassesExistenceTest(c.name, c.reading));
        EXPECT_EQ(ExpandLongFileName(c.name, c.reading), c.expanded);
    }

    // In a batch and in a drop alike, the file of that name is converted and deleted, and
    // no other; nor is it taken for a wildcard that matches several files.
    ConversionSettings deleting;
    // With DeleteAnySource, each converted source is removed. The checks below show which file was
    // converted: the exactly named one gains a PNG and loses its BMP, while photo1.bmp and
    // d1/x.bmp stay as they were.
    deleting.DeleteAnySource = true;
    RunOutput output;
    ConversionRun(ConversionRun::Mode::Batch, deleting, output.Console())
        .ConvertNames({dir + "/photo?.bmp"});
    ConversionRun(ConversionRun::Mode::Drop, deleting, output.Console())
        .ConvertDroppedFiles(platform::MakeDropHandle({dir + "/d?/x.bmp"}));
    EXPECT_EQ(output.Err(), "");
    EXPECT_EQ(output.Out(), "");
    for (const char* name : {"/photo?.png", "/photo1.bmp", "/d?/x.png", "/d1/x.bmp"})
        EXPECT_TRUE(platform::FileExists(dir + name)) << name;
    for (const char* name : {"/photo?.bmp", "/photo1.png", "/d?/x.bmp", "/d1/x.png"})
        EXPECT_FALSE(platform::FileExists(dir + name)) << name;
    EXPECT_FALSE(ConversionFailed);
}

// Each test gets a fresh folder as its working directory, so the names it gives are relative. The
// texts are set to English because whole messages are compared. ConversionFailed is a flag shared
// across runs, so it is cleared before and after each test to keep one test's failure from leaking
// into the next.
class Run : public testing::Test {
protected:
    void SetUp() override {
        dir = TempDir();
        ASSERT_EQ(chdir(dir.c_str()), 0);
        SetTextLanguage(Language::English);
        ConversionFailed = false;
    }
    void TearDown() override { ConversionFailed = false; }
    // A 2x1 picture: two pixels of 3 bytes make 6 bytes, padded to a 4-byte row of 8 bytes, hence
    // the two trailing zeros.
    static void Bmp(const std::string& name) {
        WriteFile(name, MakeBmp({.width = 2, .height = 1, .pixels = {1, 2, 3, 4, 5, 6, 0, 0}}));
    }
    std::string dir;
    RunOutput output;
};

// d1/x.jpg and d2/x.jpg share a base name. The failure lines keep each folder as given, so the two
// can be told apart. The file of two bytes is not a picture; the empty file gets its own reason.
TEST_F(Run, TheFailureLineNamesTheFileAsGivenAndSaysWhy) {
    ASSERT_EQ(mkdir("d1", 0755), 0);
    ASSERT_EQ(mkdir("d2", 0755), 0);
    WriteFile("d1/x.jpg", {'n', 'o'});
    WriteFile("d2/x.jpg", {'n', 'o'});
    WriteFile("empty.bmp", {});
    ConversionRun run(ConversionRun::Mode::Batch, {}, output.Console());
    run.ConvertNames({"d1/x.jpg", "d2/x.jpg", "empty.bmp"});
    const std::string notAPicture = "not a picture that the BMP reader or any plug-in can read";
    EXPECT_EQ(output.Err(), "d1/x.jpg could not be converted. (" + notAPicture +
                                ")\nd2/x.jpg could not be converted. (" + notAPicture +
                                ")\nempty.bmp could not be converted. (the file is empty)\n");
    EXPECT_EQ(run.Failed(), 3);
    EXPECT_TRUE(ConversionFailed);
}

// What is not converted without failing is said on standard error, once per name, and
// counted as skipped; --quiet says nothing at all, failures included.
TEST_F(Run, WhatIsSkippedIsSaidUnlessQuiet) {
    // Five names give one conversion (s1.bmp from the pattern). There is one failure, missing.bmp,
    // which counts as failed. The three skips are the folder, the 1979 file and done.png, and
    // done.png gets no line at this default verbosity.
    ASSERT_EQ(mkdir("photos", 0755), 0);
    for (const char* name : {"s1.bmp", "s2.bmp", "s3.bmp", "old.bmp", "done.png"})
        Bmp(name);
    std::tm t{};
    t.tm_year = 79;
    t.tm_mon = 5;
    t.tm_mday = 1;
    ASSERT_TRUE(platform::SetFileLastWriteTime("old.bmp", std::mktime(&t)));
    const std::vector<std::string> names = {"photos", "old.bmp", "s*.bmp", "done.png",
                                            "missing.bmp"};
    {
        ConversionRun run(ConversionRun::Mode::Batch, {}, output.Console());
        run.ConvertNames(names);
        EXPECT_EQ(output.Err(), "photos: a folder, not a file: skipped\n"
                                "old.bmp: dated before 1980 or after 2107: skipped\n"
                                "s*.bmp matches 3 files: only the first, s1.bmp, is converted\n"
                                "missing.bmp: no such file\n");
        EXPECT_EQ(output.Out(), "");
        EXPECT_EQ((std::array{run.Converted(), run.Failed(), run.Skipped()}),
                  (std::array{1, 1, 3}));
    }
    // Removes the first run's PNG so that its reappearance proves the quiet run still converted
    // s1.bmp, though it printed nothing.
    ASSERT_EQ(unlink("s1.png"), 0);
    RunOutput quiet;
    ConversionSettings settings;
    settings.verbosity = Verbosity::Quiet;
    ConversionRun run(ConversionRun::Mode::Batch, settings, quiet.Console());
    run.ConvertNames(names);
    EXPECT_EQ(quiet.Err(), "");
    EXPECT_EQ(quiet.Out(), "");
    EXPECT_EQ((std::array{run.Converted(), run.Failed(), run.Skipped()}), (std::array{1, 1, 3}));
    EXPECT_TRUE(platform::FileExists("s1.png"));
}

// bad.bmp holds only the 4 bytes "BM\0\0", which end within the BMP headers. The sum line counts 2
// converted, bad.bmp failed and done.png skipped; the verbose setting makes the skipped PNG speak.
TEST_F(Run, VerboseGivesALinePerFileAndTheSum) {
    Bmp("a.bmp");
    Bmp("b.bmp");
    Bmp("done.png");
    WriteFile("bad.bmp", {'B', 'M', 0, 0});
    ConversionSettings settings;
    settings.verbosity = Verbosity::Verbose;
    ConversionRun run(ConversionRun::Mode::Batch, settings, output.Console());
    run.ConvertNames({"a.bmp", "bad.bmp", "done.png", "b.bmp"});
    // a.png and b.png come from the same picture, so one file size serves both expected lines.
    const std::string size = std::to_string(platform::FileSizeOf("a.png")) + " B";
    EXPECT_EQ(output.Out(), "a.bmp -> a.png (2x1, " + size + ", 0.00 s)\n" +
                                "b.bmp -> b.png (2x1, " + size + ", 0.00 s)\n" +
                                "2 converted, 1 failed, 1 skipped\n");
    EXPECT_EQ(output.Err(), "bad.bmp could not be converted. (the BMP file ends within its "
                            "headers (4 bytes))\n"
                            "done.png: a PNG already: skipped\n");
}

// a.png already exists with three bytes and must keep them. b.png is new and is written, giving
// one conversion and one skip, and no failure is flagged.
TEST_F(Run, NoClobberKeepsEveryExistingPng) {
    Bmp("a.bmp");
    Bmp("b.bmp");
    WriteFile("a.png", {'o', 'l', 'd'});
    ConversionSettings settings;
    settings.noClobber = true;
    ConversionRun run(ConversionRun::Mode::Batch, settings, output.Console());
    run.ConvertNames({"a.bmp", "b.bmp"});
    EXPECT_EQ(output.Err(), "a.bmp: skipped, as a.png exists\n");
    EXPECT_EQ(ReadFile("a.png"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_TRUE(platform::FileExists("b.png"));
    EXPECT_EQ((std::array{run.Converted(), run.Failed(), run.Skipped()}), (std::array{1, 0, 1}));
    EXPECT_FALSE(ConversionFailed);
}

// The output folder is made, with the folders above it; a second source of the same base
// name in the run fails rather than replace the first one's PNG.
TEST_F(Run, TheOutputFolderTakesEveryPngUnderItsSourcesBaseName) {
    // y has no extension, and its PNG is y.png. d2/x.bmp fails because out/pngs/x.png was written
    // from d1/x.bmp earlier in the run. Since it was not converted, /d leaves it in place.
    ASSERT_EQ(mkdir("d1", 0755), 0);
    ASSERT_EQ(mkdir("d2", 0755), 0);
    Bmp("d1/x.bmp");
    Bmp("d2/x.bmp");
    Bmp("y");
    ConversionSettings settings;
    settings.outputDir = "out/pngs";
    settings.DeleteAnySource = true;
    ConversionRun run(ConversionRun::Mode::Batch, settings, output.Console());
    run.ConvertNames({"d1/x.bmp", "d2/x.bmp", "y"});
    EXPECT_EQ(output.Err(), "d2/x.bmp could not be converted. (the target out/pngs/x.png was "
                            "written from d1/x.bmp earlier in this run)\n");
    EXPECT_TRUE(platform::FileExists("out/pngs/x.png"));
    EXPECT_TRUE(platform::FileExists("out/pngs/y.png"));
    EXPECT_FALSE(platform::FileExists("d1/x.bmp")); // converted, then deleted by /d
    EXPECT_TRUE(platform::FileExists("d2/x.bmp"));
    EXPECT_FALSE(platform::FileExists("d1/x.png"));

    // "file" is a plain file, so the folder "file/sub" cannot be made. The run reports this once,
    // with the program's name and the system's reason, converts nothing and sets ConversionFailed.
    WriteFile("file", {1});
    RunOutput second;
    settings.outputDir = "file/sub";
    ConversionRun blocked(ConversionRun::Mode::Batch, settings, second.Console());
    blocked.ConvertNames({"d2/x.bmp"});
    EXPECT_EQ(second.Err(), "pelloria: the output folder cannot be made: file: Not a "
                            "directory\n");
    EXPECT_TRUE(platform::FileExists("d2/x.bmp"));
    EXPECT_TRUE(ConversionFailed);
}

// On a terminal, a run that has taken more than a second shows one line that rewrites
// itself; it is wiped before any other line, and at the end.
TEST_F(Run, ProgressOnATerminalAfterASecond) {
    // Three good pictures and one bad one give four names for the progress line to count.
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"})
        Bmp(name);
    WriteFile("bad.bmp", {'B', 'M', 0, 0});
    struct Case {
        bool terminal;
        double step; // seconds the clock moves each time it is read
        bool shown;
    } cases[] = {{true, 0.4, true}, {true, 0.01, false}, {false, 0.4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.terminal << " " << c.step);
        // Each case converts the same sources again, so the previous case's PNGs are removed
        // first.
        for (const char* name : {"a.png", "b.png", "c.png"})
            unlink(name);
        RunOutput console;
        RunConsole with = console.Console(c.terminal);
        // Each read of the clock advances it by the case's step, so the elapsed time grows with
        // the number of times the run asks.
        with.clock = [&console, &c] { return console.now += c.step; };
        ConversionRun(ConversionRun::Mode::Batch, {}, with)
            .ConvertNames({"a.bmp", "bad.bmp", "b.bmp", "c.bmp"});
        const std::string err = console.Err();
        const std::string failure = "bad.bmp could not be converted. (the BMP file ends within "
                                    "its headers (4 bytes))\n";
        if (!c.shown) {
            EXPECT_EQ(err, failure);
            continue;
        }
        // The progress line is rewritten from a carriage return and counts the names done out of
        // four. Here the third name, b.bmp, is shown at 0%.
        EXPECT_NE(err.find("\r2/4 files, b.bmp 0%, "), std::string::npos) << err;
        EXPECT_NE(err.find("\r4/4 files, "), std::string::npos) << err;
        EXPECT_NE(err.find(" MB/s"), std::string::npos) << err;
        // Every other line begins on a wiped line, and the run ends with the line wiped.
        const size_t at = err.find(failure);
        ASSERT_NE(at, std::string::npos) << err;
        // The failure line must begin right after a carriage return that ends the wiped progress
        // line.
        EXPECT_EQ(err.substr(at - 1, 1), "\r");
        EXPECT_EQ(err.back(), '\r');
        // rfind("MB/s") + 3 is the index of the last progress line's "s". Only spaces and carriage
        // returns may follow it, which is the wipe at the end of the run.
        EXPECT_EQ(err.find_last_not_of(" \r"), err.rfind("MB/s") + 3);
    }
}

// Many files on more threads than the machine may have: the lines of each name, its
// notices, its verbose line and its failure, come in the order of the names, and /d deletes
// exactly the sources whose PNG was written.
TEST_F(Run, ManyFilesOnSeveralThreadsSayEverythingInFileOrder) {
    // Four threads are requested through the environment. ScopeExit removes the variable even when
    // an assertion ends the test early.
    setenv("PELLORIA_THREADS", "4", 1);
    const ScopeExit unset{[] { unsetenv("PELLORIA_THREADS"); }};
    ASSERT_EQ(mkdir("folder", 0755), 0);
    Bmp("done.png");
    std::vector<std::string> names;
    // Files f10 to f39 are written, where each i with i % 4 == 1 gets the 4-byte broken BMP; that
    // is eight of them. The others are 1+i pixels wide, with rows padded to 4 bytes. For example,
    // at i = 2 the width is 3 and the 9 bytes round up to 4 * ((9 + 3) / 4) = 12.
    for (int i = 0; i < 30; ++i) {
        const std::string name = "f" + std::to_string(10 + i) + ".bmp";
        if (i % 4 == 1)
            WriteFile(name, {'B', 'M', 0, 0});
        else
            WriteFile(name, MakeBmp({.width = 1 + i, .height = 1,
                                     .pixels = std::vector<uint8_t>(4 * ((3 * (1 + i) + 3) / 4))}));
        names.push_back(name);
        // The extra names sit after f17, f23 and f31, so their lines must appear between those
        // files' lines.
        if (i == 7) names.push_back("missing.bmp");
        if (i == 13) names.push_back("folder");
        if (i == 21) names.push_back("done.png");
    }
    ConversionSettings settings;
    settings.verbosity = Verbosity::Verbose;
    settings.DeleteAnySource = true;
    ConversionRun run(ConversionRun::Mode::Batch, settings, output.Console());
    run.ConvertNames(names);

    std::string out, err;
    // The expected text is built in name order from what exists afterwards. A written PNG means
    // its source was deleted and a verbose line is due, and a missing PNG means a failure line.
    for (const std::string& name : names) {
        const std::string png = name.substr(0, name.size() - 4) + ".png";
        if (name == "missing.bmp") {
            err += "missing.bmp: no such file\n";
        } else if (name == "folder") {
            err += "folder: a folder, not a file: skipped\n";
        } else if (name == "done.png") {
            err += "done.png: a PNG already: skipped\n";
        } else if (platform::FileExists(png)) {
            EXPECT_FALSE(platform::FileExists(name)) << name;
            // The width comes back from the name: f12 gives 12 - 9 = 3, which is 1 + i for i = 2.
            const int width = std::stoi(name.substr(1)) - 9;
            out += name + " -> " + png + " (" + std::to_string(width) + "x1, " +
                   std::to_string(platform::FileSizeOf(png)) + " B, 0.00 s)\n";
        } else {
            EXPECT_TRUE(platform::FileExists(name)) << name;
            err += name + " could not be converted. (the BMP file ends within its headers (4 "
                          "bytes))\n";
        }
    }
    EXPECT_EQ(output.Err(), err);
    // 30 files less the 8 broken ones give 22 conversions. The 8 broken files plus missing.bmp
    // give 9 failures. The folder and done.png give 2 skips.
    EXPECT_EQ(output.Out(), out + "22 converted, 9 failed, 2 skipped\n");
}

// Builds the long path from multi-byte UTF-8 text. "写真" is 6 bytes repeated 20 times, giving a
// 120-byte folder name, and "長い名前" is 12 bytes repeated 10 times. With ".bmp" appended, the full
// path exceeds 255 bytes.
TEST(Driver, EachDroppedNameIsTakenWholeAndADropIsOneRun) {
    auto repeat = [](const std::string& text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += text;
        return out;
    };
    const std::string dir = TempDir();
    const std::string folder = dir + "/" + repeat("写真", 20);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string longName = folder + "/" + repeat("長い名前", 10) + ".bmp";
    ASSERT_GT(longName.size(), 255u);
    const auto bmp = MakeBmp({.width = 1, .height = 1, .pixels = {1, 2, 3, 0}});
    WriteFile(longName, bmp);
    WriteFile(dir + "/p.bmp", bmp);
    // p.bmp and p both map to p.png. In one drop, the second of them fails with the Japanese
    // failure text.
    WriteFile(dir + "/p", bmp); // no extension: its PNG is p.png too

    SetTextLanguage(Language::Japanese);
    RunOutput output;
    ConversionRun(ConversionRun::Mode::Drop, {}, output.Console())
        .ConvertDroppedFiles(platform::MakeDropHandle({longName, dir + "/p.bmp", dir + "/p"}));
    EXPECT_TRUE(platform::FileExists(platform::ChangeFileExt(longName, ".png")));
    EXPECT_EQ(output.Err(), dir + "/p は処理できませんでした. (the target " + dir +
                                "/p.png was written from " + dir + "/p.bmp earlier in this run)\n");
    // A new drop is a new run with no memory of the first one's targets, so p converts now without
    // a line.
    RunOutput next;
    ConversionRun(ConversionRun::Mode::Drop, {}, next.Console())
        .ConvertDroppedFiles(platform::MakeDropHandle({dir + "/p"})); // the next drop may
    EXPECT_EQ(next.Err(), "");
    // Every drop handle made here must have been released by the runs that took them.
    EXPECT_EQ(platform::LiveDropHandles(), 0);
    // This test does not use the Run fixture, so it restores the language and clears
    // ConversionFailed itself.
    SetTextLanguage(Language::English);
    ConversionFailed = false;
}

} // namespace
