// The driver's pieces: the switch table, the existence test, the long-name expansion over
// the directory search, and the dropped names' way into the conversion.
#include "TestBmp.h"

#include "app/Driver.h"
#include "platform/Dialogs.h"
#include "platform/Files.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Before each case the four globals go back to their defaults (no deletion, compression 1,
// interlace 0), so the expected values show only what that one argument changed. For example "/c1"
// sets compression 2 and "/C2" sets 1. "/c4", "/c1x", a name without the slash, a lone slash and
// an empty argument are not switches, and they leave every global at its default.
TEST(Driver, SwitchTable) {
    struct Case {
        const char* argument;
        bool isSwitch;
        bool gif, any;
        int compression, interlace;
    } cases[] = {
        {"/g", true, true, false, 1, 0},     {"/G", true, true, false, 1, 0},
        {"/d", true, false, true, 1, 0},     {"/D", true, false, true, 1, 0},
        {"/c0", true, false, false, 0, 0},   {"/c1", true, false, false, 2, 0},
        {"/C2", true, false, false, 1, 0},   {"/c3", true, false, false, 3, 0},
        {"/i", true, false, false, 1, 1},    {"/I", true, false, false, 1, 1},
        {"/c4", false, false, false, 1, 0},  {"-c1", false, false, false, 1, 0},
        {"/c1x", false, false, false, 1, 0}, {"c1", false, false, false, 1, 0},
        {"/", false, false, false, 1, 0},    {"", false, false, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        DeleteGifSource = DeleteAnySource = false;
        CompressionOption = 1;
        InterlaceOption = 0;
        EXPECT_EQ(ApplySwitch(c.argument), c.isSwitch);
        EXPECT_EQ(DeleteGifSource, c.gif);
        EXPECT_EQ(DeleteAnySource, c.any);
        EXPECT_EQ(CompressionOption, c.compression);
        EXPECT_EQ(InterlaceOption, c.interlace);
    }
    // The globals are shared with the other tests in this program, so they are reset after the
    // loop whatever the last case left.
    DeleteGifSource = DeleteAnySource = false;
    CompressionOption = 1;
    InterlaceOption = 0;
}

TEST(Driver, ExistenceTest) {
    const std::string dir = TempDir();
    WriteFile(dir + "/a.bmp", {1});
    WriteFile(dir + "/old.bmp", {1});
    ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0);
    // tm_year counts years from 1900 and tm_mon counts months from 0. old.bmp gets this far-past
    // write time, which PassesExistenceTest is expected to reject, while a.bmp keeps its fresh
    // time and passes.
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

TEST(Driver, ExpandLongFileName) {
    const std::string dir = TempDir();
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    WriteFile(dir + "/sub/b.gif", {1});
    WriteFile(dir + "/sub/c.gif", {1});
    // The relative cases ("sub/b.gif", "./sub/b.gif") resolve against the temporary directory only
    // because of this change. The working directory stays changed after the test.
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

TEST(Driver, ANameThatAnEntryHasExactlyIsThatEntry) {
    // Names may hold '*' and '?' here: the entry of exactly that name is the one meant, in
    // every component, and a pattern is read only when no entry has the name.
    const std::string dir = TempDir();
    // "d?" and "d1" both exist, as do "photo?.bmp" and "photo1.bmp", so each "?" name would also
    // match its "1" sibling if it were read as a pattern. The cases show that the exact entry
    // wins.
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadingOf(c.name), c.reading);
        EXPECT_TRUE(PassesExistenceTest(c.name, c.reading));
        EXPECT_EQ(ExpandLongFileName(c.name, c.reading), c.expanded);
    }

    // A dropped name is read the same way: the file of that name is converted and deleted.
    const platform::DialogHooks previous = platform::SetDialogHooks(
        {[](const std::string& text) { ADD_FAILURE() << text; }, [](uint32_t) {}});
    // Deletion of sources is switched on only around this one conversion, so that the dropped file
    // is removed once its PNG exists.
    DeleteAnySource = true;
    ConvertDroppedFiles(platform::MakeDropHandle({dir + "/photo?.bmp"}));
    DeleteAnySource = false;
    platform::SetDialogHooks(previous);
    EXPECT_TRUE(platform::FileExists(dir + "/photo?.png"));
    EXPECT_FALSE(platform::FileExists(dir + "/photo?.bmp"));
    // Only the file of exactly the dropped name was converted and deleted. photo1.bmp, which the
    // "?" would match as a pattern, is left alone and gets no PNG.
    EXPECT_TRUE(platform::FileExists(dir + "/photo1.bmp"));
    EXPECT_FALSE(platform::FileExists(dir + "/photo1.png"));
}

TEST(Driver, EachDroppedNameIsTakenWholeAndADropIsOneRun) {
    auto repeat = [](const std::string& text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += text;
        return out;
    };
    const std::string dir = TempDir();
    // The folder and file names repeat multi-byte text so that the full path exceeds 255 bytes.
    // The dropped name must come through whole for its PNG to appear next to it.
    const std::string folder = dir + "/" + repeat("写真", 20);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string longName = folder + "/" + repeat("長い名前", 10) + ".bmp";
    ASSERT_GT(longName.size(), 255u);
    const auto bmp = MakeBmp({.width = 1, .height = 1, .pixels = {1, 2, 3, 0}});
    WriteFile(longName, bmp);
    WriteFile(dir + "/p.bmp", bmp);
    // p.bmp and p both map to p.png. Within one drop the second of them is refused with the
    // message expected below, because p.bmp already wrote p.png earlier in the same run.
    WriteFile(dir + "/p", bmp); // no extension: its PNG is p.png too

    std::vector<std::string> messages;
    const platform::DialogHooks previous = platform::SetDialogHooks(
        {[&](const std::string& text) { messages.push_back(text); }, [](uint32_t) {}});
    ConvertDroppedFiles(platform::MakeDropHandle({longName, dir + "/p.bmp", dir + "/p"}));
    EXPECT_TRUE(platform::FileExists(platform::ChangeFileExt(longName, ".png")));
    EXPECT_EQ(messages, std::vector<std::string>{"p は処理できませんでした. (the target p.png was "
                                                 "written from p.bmp earlier in this run)"});
    messages.clear();
    // A second drop is a new run, so p now converts to p.png without a message even though p.png
    // exists. By then every drop handle has been released.
    ConvertDroppedFiles(platform::MakeDropHandle({dir + "/p"})); // the next drop may
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(platform::LiveDropHandles(), 0);
    platform::SetDialogHooks(previous);
    // The refusal of p in the first drop can leave ConversionFailed set, so it is cleared for the
    // tests that follow.
    ConversionFailed = false;
}

} // namespace
