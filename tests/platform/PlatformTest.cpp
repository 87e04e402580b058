// The platform stand-ins and the graphic helpers: path rules, the directory search, DOS
// dates, MulDiv, palette conversions and the system information record.
#include "TestBmp.h"

#include "image/GraphicHelpers.h"
#include "platform/Display.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(Paths, SplitAtTheLastSlashOnly) {
    // Each row gives a path, the folder part with its trailing slash, the name, the extension with
    // its dot, and the path after its extension is changed to ".png".
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
        const char* ext;
        const char* png;
    } cases[] = {
        {"/a/b/c.gif", "/a/b/", "c.gif", ".gif", "/a/b/c.png"},
        {"a.b.gif", "", "a.b.gif", ".gif", "a.b.png"},
        {"noext", "", "noext", "", "noext.png"},
        {"dir.x/noext", "dir.x/", "noext", "", "dir.x/noext.png"},
        {"c:\\x.bmp", "", "c:\\x.bmp", ".bmp", "c:\\x.png"}, // ':' and '\' are plain characters
        {"/a/", "/a/", "", "", "/a/.png"},
    };
    // For example "dir.x/noext": the dot lies in the folder part, so the extension is empty and
    // ".png" is appended, not swapped in.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform::ExtractFilePath(c.path), c.folder);
        EXPECT_EQ(platform::ExtractFileName(c.path), c.name);
        EXPECT_EQ(platform::ExtractFileExt(c.path), c.ext);
        EXPECT_EQ(platform::ChangeFileExt(c.path, ".png"), c.png);
    }
    EXPECT_EQ(platform::IncludeTrailingDelimiter("/x"), "/x/");
    EXPECT_EQ(platform::IncludeTrailingDelimiter("/x/"), "/x/");
    // An empty path stays empty and gets no delimiter.
    EXPECT_EQ(platform::IncludeTrailingDelimiter(""), "");
    // Only ASCII letters are lowered; "Ä" passes through unchanged.
    EXPECT_EQ(platform::LowerCaseAscii("/C0 ÄB.GIF"), "/c0 Äb.gif");
}

// Matching is case-sensitive ("A.SPI" fails "*.spi"), "*" also matches nothing (".spi", ""), and
// "*.*" matches a name with no dot at all.
TEST(Files, MasksMatchLikeTheDirectorySearch) {
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    } cases[] = {
        {"a.spi", "*.spi", true},  {"a.spix", "*.spi", false},
        {"A.SPI", "*.spi", false}, {".spi", "*.spi", true},
        {"abc", "a?c", true},      {"ac", "a?c", false},
        {"noext", "*.*", true},    {"x.y.z", "*.z", true},
        {"abc", "abc", true},      {"abc", "*", true},
        {"", "*", true},           {"ab", "*b*", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::MatchesMask(c.name, c.mask), c.match) << c.name << " " << c.mask;
}

TEST(Files, SearchIsSortedAndDescribesEntries) {
    const std::string dir = TempDir();
    // A hidden name, a non-matching extension and, below, a folder whose name matches the mask.
    for (const char* name : {"b.spi", "a.spi", "c.txt", ".hidden.spi"})
        WriteFile(dir + "/" + name, {1});
    ASSERT_EQ(mkdir((dir + "/d.spi").c_str(), 0755), 0);
    platform::WIN32_FIND_DATAA data;
    // The mask selects ".spi" names: c.txt is left out, and the folder d.spi is found along with
    // the files.
    platform::HFIND find = platform::FindFirstFileA(dir + "/*.spi", &data);
    ASSERT_NE(find, nullptr);
    std::vector<std::string> names;
    std::vector<uint32_t> attributes;
    do {
        names.push_back(data.cFileName);
        attributes.push_back(data.dwFileAttributes);
    } while (platform::FindNextFileA(find, &data));
    platform::FindClose(find);
    // Results come back sorted by name, not in directory order.
    EXPECT_EQ(names, (std::vector<std::string>{".hidden.spi", "a.spi", "b.spi", "d.spi"}));
    // Index 0 is ".hidden.spi", whose leading dot makes it hidden; index 1 is a.spi, a plain file;
    // index 3 is the folder d.spi.
    EXPECT_TRUE(attributes[0] & platform::FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(attributes[1] & platform::FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_TRUE(attributes[3] & platform::FILE_ATTRIBUTE_DIRECTORY);

    // No match gives a null handle, not a handle with no entries.
    EXPECT_EQ(platform::FindFirstFileA(dir + "/*.none", &data), nullptr);
    // A mask without wildcards finds the one file of that name.
    find = platform::FindFirstFileA(dir + "/a.spi", &data); // a literal name
    ASSERT_NE(find, nullptr);
    EXPECT_STREQ(data.cFileName, "a.spi");
    EXPECT_GT(data.ftLastWriteTime, 0);
    platform::FindClose(find);
}

TEST(Files, OnlyRegularFilesOpenForReadingAndNothingWaits) {
    const std::string dir = TempDir();
    WriteFile(dir + "/file", {1});
    ASSERT_EQ(symlink("file", (dir + "/link").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0);
    // With no writer, a plain open of the FIFO would block the test.
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0666), 0); // no writer: an open would wait
    struct Case {
        const char* name;
        int error; // 0: opens
    } cases[] = {{"file", 0}, {"link", 0}, {"folder", EISDIR}, {"fifo", EINVAL}, {"none", ENOENT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so a stale errno from an earlier call cannot pass the check.
        errno = 0;
        const platform::FileHandle file = platform::FileOpenRead(dir + "/" + c.name);
        // errno is compared only when the open failed; a successful open counts as 0.
        EXPECT_EQ(file == platform::kInvalidFile ? errno : 0, c.error);
        if (file != platform::kInvalidFile) platform::FileClose(file);
    }
    // The directory search tells what is not a regular file, links followed.
    platform::WIN32_FIND_DATAA data;
    for (const char* name : {"fifo", "file", "link"}) {
        platform::HFIND find = platform::FindFirstFileA(dir + "/" + name, &data);
        ASSERT_NE(find, nullptr);
        // Only the FIFO is marked as a device; the link is followed and reported like its regular
        // file.
        EXPECT_EQ((data.dwFileAttributes & platform::FILE_ATTRIBUTE_DEVICE) != 0,
                  std::string(name) == "fifo")
            << name;
        platform::FindClose(find);
    }
}

TEST(Files, DosDatesCoverTheYears1980To2107) {
    // Local noon on 15 June of the given year; tm_mon counts from 0, and tm_isdst -1 lets mktime
    // decide daylight saving.
    auto local = [](int year) {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = 5;
        t.tm_mday = 15;
        t.tm_hour = 12;
        t.tm_isdst = -1;
        return static_cast<int64_t>(std::mktime(&t));
    };
    uint16_t date = 0, time = 0;
    // The DOS year field counts from 1980 in 7 bits, so 1979 and 2108 fall outside the range 1980
    // to 2107.
    EXPECT_FALSE(platform::FileTimeToDosDateTime(local(1979), &date, &time));
    EXPECT_TRUE(platform::FileTimeToDosDateTime(local(1980), &date, &time));
    // The year sits in the top 7 bits of the date, so 1980 gives 0.
    EXPECT_EQ(date >> 9, 0);
    EXPECT_TRUE(platform::FileTimeToDosDateTime(local(2107), &date, &time));
    EXPECT_FALSE(platform::FileTimeToDosDateTime(local(2108), &date, &time));
}

TEST(System, MulDivRoundsHalfAwayFromZero) {
    EXPECT_EQ(platform::MulDiv(0, 98, 200), 0);
    EXPECT_EQ(platform::MulDiv(200, 98, 200), 98);
    // 1 × 98 / 196 is exactly 0.5, which rounds to 1.
    EXPECT_EQ(platform::MulDiv(1, 98, 196), 1);   // 0.5 rounds up
    EXPECT_EQ(platform::MulDiv(-1, 98, 196), -1); // and away from zero
    // Division by zero and a result past the 32-bit range, here 0x7FFFFFFF × 4, both give -1.
    EXPECT_EQ(platform::MulDiv(1, 2, 0), -1);
    EXPECT_EQ(platform::MulDiv(0x7FFFFFFF, 4, 1), -1);
}

// The messages category of the locale: LC_ALL before LC_MESSAGES before LANG, an empty
// variable as if unset, the language part alone.
TEST(System, TheUsersLanguageIsTheLocalesMessagesLanguage) {
    struct Case {
        const char* all;
        const char* messages;
        const char* lang;
        const char* language;
    } cases[] = {
        {nullptr, nullptr, nullptr, ""},
        {nullptr, nullptr, "ja_JP.UTF-8", "ja"},
        {nullptr, nullptr, "ja", "ja"},
        {nullptr, nullptr, "de_DE@euro", "de"},
        {nullptr, nullptr, "C.UTF-8", ""},
        {nullptr, nullptr, "POSIX", ""},
        {nullptr, "en_GB.UTF-8", "ja_JP.UTF-8", "en"},
        {"ja_JP.eucJP", "en_US.UTF-8", "en_US.UTF-8", "ja"},
        {"C", nullptr, "ja_JP.UTF-8", ""},
        {"", "", "ja_JP.UTF-8", "ja"},
    };
    // The three variables are saved first and restored after the loop, so the test leaves the
    // environment as it found it.
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::optional<std::string> saved[3];
    for (int i = 0; i < 3; ++i)
        saved[i] = platform::GetEnvironmentVariableA(names[i]);
    for (const Case& c : cases) {
        const char* values[] = {c.all, c.messages, c.lang};
        for (int i = 0; i < 3; ++i) {
            if (values[i] != nullptr)
                setenv(names[i], values[i], 1);
            else
                unsetenv(names[i]);
        }
        // The rows show LC_ALL "C" overriding LANG to give "", and empty LC_ALL and LC_MESSAGES
        // falling through to LANG.
        EXPECT_EQ(platform::UserLanguage(), c.language)
            << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
    for (int i = 0; i < 3; ++i) {
        if (saved[i])
            setenv(names[i], saved[i]->c_str(), 1);
        else
            unsetenv(names[i]);
    }
}

TEST(GraphicHelpers, GrayRampsAndFormatMaps) {
    TRGBQuad entries[256];
    // n bits give 2^n grays spread evenly from 0 to 255: 1 bit gives 0 and 255, 2 bits step by 85,
    // 4 bits by 17.
    EXPECT_EQ(FillGrayPalette(entries, 1), 2);
    EXPECT_EQ(entries[1].rgbRed, 255);
    EXPECT_EQ(FillGrayPalette(entries, 2), 4);
    EXPECT_EQ(entries[1].rgbGreen, 85);
    EXPECT_EQ(entries[3].rgbBlue, 255);
    EXPECT_EQ(FillGrayPalette(entries, 4), 16);
    EXPECT_EQ(entries[1].rgbRed, 17);
    // 8 and 16 bits both give 256 entries, with entry i equal to i in each channel and a reserved
    // byte of 0.
    for (int bits : {8, 16}) {
        EXPECT_EQ(FillGrayPalette(entries, bits), 256);
        EXPECT_EQ(entries[200].rgbRed, 200);
        EXPECT_EQ(entries[200].rgbReserved, 0);
    }
    // Bit counts with no format of their own, such as 2, map to pf24bit.
    const std::pair<int, TPixelFormat> toFormat[] = {
        {1, TPixelFormat::pf1bit},   {4, TPixelFormat::pf4bit},   {8, TPixelFormat::pf8bit},
        {15, TPixelFormat::pf15bit}, {16, TPixelFormat::pf16bit}, {32, TPixelFormat::pf32bit},
        {24, TPixelFormat::pf24bit}, {2, TPixelFormat::pf24bit}};
    for (auto [bits, format] : toFormat)
        EXPECT_EQ(BitsToPixelFormat(bits), format) << bits;
    // pfDevice maps to 24 bits and pfCustom to 15.
    const std::pair<TPixelFormat, int> toBits[] = {
        {TPixelFormat::pfDevice, 24}, {TPixelFormat::pf1bit, 1},   {TPixelFormat::pf4bit, 4},
        {TPixelFormat::pf8bit, 8},    {TPixelFormat::pf15bit, 15}, {TPixelFormat::pf16bit, 16},
        {TPixelFormat::pf24bit, 24},  {TPixelFormat::pf32bit, 32}, {TPixelFormat::pfCustom, 15}};
    for (auto [format, bits] : toBits)
        EXPECT_EQ(PixelFormatToBits(format), bits);
    // Rows are padded to 4 bytes: 33 × 1 bits take 5 bytes, padded to 8; 3 × 24 bits take 9,
    // padded to 12; 5 × 8 bits take 5, padded to 8.
    EXPECT_EQ(DibRowBytes(1, 1), 4);
    EXPECT_EQ(DibRowBytes(33, 1), 8);
    EXPECT_EQ(DibRowBytes(3, 24), 12);
    EXPECT_EQ(DibRowBytes(5, 8), 8);
}

TEST(GraphicHelpers, PaletteEntriesRoundTripAndNearestIndex) {
    const TRGBQuad entries[] = {
        {0, 0, 0, 0}, {0x10, 0x20, 0x30, 0}, {0x10, 0x20, 0x30, 0}, {255, 255, 255, 0}};
    HPALETTE palette = CreatePaletteFromEntries(entries, 4);
    TRGBQuad back[256];
    ASSERT_EQ(PaletteToEntries(palette, back), 4);
    EXPECT_EQ(back[1], entries[1]);
    // The quad lists blue before red, so RGB with red 0x30 and blue 0x10 matches entry 1 exactly.
    EXPECT_EQ(NearestPaletteIndex(palette, RGB(0x30, 0x20, 0x10)), 1); // first exact match
    EXPECT_EQ(NearestPaletteIndex(palette, RGB(0x31, 0x20, 0x10)), 1); // first nearest
    EXPECT_EQ(NearestPaletteIndex(palette, RGB(250, 250, 250)), 3);
    // A null palette gives index -1 and, below, 0 entries.
    EXPECT_EQ(NearestPaletteIndex(nullptr, 0), -1);
    EXPECT_EQ(PaletteToEntries(nullptr, back), 0);
    platform::DeletePalette(palette);
}

TEST(SystemInfo, ReadsTheScreenAndRestoresOnlyWhenAsked) {
    // The current screen is saved and restored at the end, so later tests see it unchanged.
    const platform::ScreenProperties saved = platform::GetScreenProperties();
    platform::ScreenProperties truecolor{
        .width = 1920, .height = 1080, .bitsPerPixel = 32, .planes = 1, .refreshRate = 60};
    platform::SetScreenProperties(truecolor);
    // The call count shows whether destroying TZIZSystemInfo changed the display mode back.
    const int calls = platform::ChangeDisplaySettingsCallCount();
    {
        TZIZSystemInfo info;
        EXPECT_EQ(info.ScreenWidth, 1920);
        EXPECT_EQ(info.ScreenHeight, 1080);
        EXPECT_EQ(info.ColorDepth, 32);
        EXPECT_EQ(info.DisplayFrequency, 60);
        EXPECT_GT(info.VersionInfo.dwMajorVersion, 0u);
    }
    // Without DisplayModeChanged, destruction makes no display-settings call.
    EXPECT_EQ(platform::ChangeDisplaySettingsCallCount(), calls);

    platform::ScreenProperties paletted{
        .width = 640, .height = 480, .bitsPerPixel = 8, .planes = 1, .paletteSize = 256};
    platform::SetScreenProperties(paletted);
    {
        TZIZSystemInfo info;
        EXPECT_EQ(info.ColorDepth, 8);
        // Setting the flag makes the destructor make exactly one display-settings call, as the
        // next check counts.
        info.DisplayModeChanged = true;
    }
    EXPECT_EQ(platform::ChangeDisplaySettingsCallCount(), calls + 1);

    // Default-constructed properties stand for no display, so the record reads zeros.
    platform::SetScreenProperties(platform::ScreenProperties{}); // no display
    TZIZSystemInfo none;
    EXPECT_EQ(none.ScreenWidth, 0);
    EXPECT_EQ(none.ColorDepth, 0);
    platform::SetScreenProperties(saved);
}

} // namespace
