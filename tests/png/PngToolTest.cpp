// The pelloria-png tool run on files as a user runs it: decode to PAM (compared with libpng's
// RGBA decode), the name=value report, encode with options (read back by our reader and
// checked by libpng), help, and failures that print the message and exit with status 1.
#include "DecoderSupport.h"
#include "FileSnapshot.h"
#include "LibpngReference.h"
#include "TestBmp.h"
#include "png/PNG.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

namespace {

// Holds the tool's exit status and the text it wrote to stdout and stderr. The status stays -1
// unless the process ended through a normal exit, so a crash never matches the 0 or 1 that the
// tests expect.
struct ToolRun {
    int status = -1;
    std::string out, err;
};

// Wraps a path or the tool's name in single quotes, so the shell takes spaces and other special
// characters in it literally.
std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// Runs the tool through the shell with stdout and stderr sent to two files in dir, and stdin taken
// from /dev/null so the tool can never wait for input. The arguments go to the shell as given, so
// the caller quotes whatever needs it. The same two files are overwritten on each run, so each
// run's output is read back before the next run in that folder.
ToolRun RunTool(const std::string& dir, const std::string& arguments) {
    const std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
    const std::string command = Quote(PELLORIA_PNG_TOOL) + " " + arguments + " >" + Quote(out) +
                                " 2>" + Quote(err) + " </dev/null";
    // std::system returns a wait status rather than the exit code. WIFEXITED and WEXITSTATUS
    // extract the code, which is 0 on success and 1 on a reported failure.
    const int raw = std::system(command.c_str());
    ToolRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const Bytes o = ReadFile(out), e = ReadFile(err);
    run.out.assign(o.begin(), o.end());
    run.err.assign(e.begin(), e.end());
    return run;
}

// Turns the tool's report into a map. Each line is split at its first '=', so a value may itself
// contain '='. Lines without '=' are skipped, and a name that appears twice keeps its last value.
std::map<std::string, std::string> Report(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// Reads a P7 RGB_ALPHA file; false when the header is not what the tool writes.
bool ReadPam(const Bytes& file, uint32_t& width, uint32_t& height, Bytes& rgba) {
    const std::string text(file.begin(), file.end());
    const size_t end = text.find("ENDHDR\n");
    // rfind with position 0 checks only that the text starts with "P7\n", the PAM magic line.
    if (text.rfind("P7\n", 0) != 0 || end == std::string::npos) return false;
    // The header lies between the 3-byte magic line and ENDHDR. It is read as whitespace-separated
    // key and value pairs, so the order of the fields does not matter.
    std::istringstream header(text.substr(3, end - 3));
    std::map<std::string, std::string> fields;
    for (std::string key, value; header >> key >> value;)
        fields[key] = value;
    if (fields["DEPTH"] != "4" || fields["MAXVAL"] != "255" || fields["TUPLTYPE"] != "RGB_ALPHA")
        return false;
    width = static_cast<uint32_t>(std::stoul(fields["WIDTH"]));
    height = static_cast<uint32_t>(std::stoul(fields["HEIGHT"]));
    // The pixels start right after the 7 bytes of "ENDHDR\n".
    rgba.assign(file.begin() + static_cast<long>(end + 7), file.end());
    // The pixel data must be exactly 4 bytes per pixel. A 2 x 1 image, for example, needs 8 bytes;
    // a shorter or longer body rejects the file.
    return rgba.size() == static_cast<size_t>(width) * height * 4;
}

// For each file, compares the tool's PAM pixels byte for byte with libpng's RGBA expansion, so
// palette, gray, 16-bit and tRNS inputs must all come out as 8-bit RGBA with the same alpha.
TEST(PngTool, DecodeWritesThePixelsLibpngExpandsToRgba) {
    const std::string dir = TempDir();
    // Every colour type and depth, interlaced or not, and each transparency form.
    for (const char* name :
         {"basn0g01.png", "basi0g02.png", "basn0g04.png", "basn0g16.png", "basi2c08.png",
          "basn2c16.png", "basn3p01.png", "basi3p02.png", "basn3p04.png", "basn3p08.png",
          "basi4a08.png", "basn4a16.png", "basi6a08.png", "basn6a16.png", "tbbn0g04.png",
          "tbrn2c08.png", "tbbn3p08.png", "tp1n3p08.png", "tm3n3p02.png", "s01i3p01.png",
          "s09n3p02.png"}) {
        SCOPED_TRACE(name);
        const ToolRun run =
            RunTool(dir, "decode " + Quote(PngSuiteDir() + "/" + name) + " " + dir + "/out.pam");
        ASSERT_EQ(run.status, 0) << run.err;
        uint32_t w = 0, h = 0, rw = 0, rh = 0;
        Bytes ours, reference;
        ASSERT_TRUE(ReadPam(ReadFile(dir + "/out.pam"), w, h, ours));
        std::string error;
        ASSERT_TRUE(DecodeRgbaWithLibpng(PngSuiteFile(name), rw, rh, reference, error)) << error;
        ASSERT_EQ(w, rw);
        ASSERT_EQ(h, rh);
        EXPECT_EQ(ours, reference);
        const auto report = Report(run.out);
        EXPECT_EQ(report.at("width"), std::to_string(w));
        EXPECT_EQ(report.at("height"), std::to_string(h));
    }
}

TEST(PngTool, DecodeWritesItsOutputByTheProgramsRulesForTargets) {
    // The output replaces only a regular file that may be written and is not the input, and
    // only once it is whole; whatever it refuses stays exactly as it was.
    const Bytes png = PngSuiteFile("basn2c08.png");
    const Bytes old = {'o', 'l', 'd'};
    struct Case {
        const char* what;
        // Prepares the files folder before the run, for example by creating an old output, a link
        // or a read-only file.
        std::function<void(const std::string& dir)> make; // in.png is there already
        const char* output;
        std::string error; // empty: decoded
    } cases[] = {
        {"a new file", [](const std::string&) {}, "out.pam", ""},
        {"an existing file", [&](const std::string& d) { WriteFile(d + "/out.pam", old); },
         "out.pam", ""},
        {"a link to another file",
         [&](const std::string& d) {
             WriteFile(d + "/other", old);
             // The link target is relative, so it resolves to the "other" file in the same folder.
             ASSERT_EQ(symlink("other", (d + "/out.pam").c_str()), 0);
         },
         "out.pam", "the target out.pam is a symbolic link"},
        {"a read-only file",
         [&](const std::string& d) {
             WriteFile(d + "/out.pam", old);
             ASSERT_EQ(chmod((d + "/out.pam").c_str(), 0444), 0);
         },
         "out.pam", "the target out.pam is read-only"},
        {"the input itself", [](const std::string&) {}, "in.png",
         "the target in.png is the source itself under another name"},
        {"the input under another name",
         [](const std::string& d) {
             // A hard link gives the same file a second name, which the tool must still recognise
             // as its input.
             ASSERT_EQ(link((d + "/in.png").c_str(), (d + "/out.pam").c_str()), 0);
         },
         "out.pam", "the target out.pam is the source itself under another name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // stdout.txt and stderr.txt go to a separate folder, so the snapshots of the files folder
        // see only what the tool did to it.
        const std::string dir = TempDir(), files = TempDir();
        WriteFile(files + "/in.png", png);
        c.make(files);
        const auto before = TakeFolderSnapshot(files);
        const ToolRun run = RunTool(dir, "decode " + files + "/in.png " + files + "/" + c.output);
        if (c.error.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            uint32_t w = 0, h = 0;
            Bytes rgba;
            EXPECT_TRUE(ReadPam(ReadFile(files + "/" + c.output), w, h, rgba));
            auto after = TakeFolderSnapshot(files);
            // The output is removed from both snapshots, so the comparison covers only the other
            // entries.
            after.erase(c.output);
            auto expected = before;
            expected.erase(c.output);
            EXPECT_EQ(after, expected); // no temporary file left, nothing else touched
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, c.error + "\n");
            // A refused target leaves the whole folder unchanged, including the old bytes of
            // out.pam and the file behind a link.
            EXPECT_EQ(TakeFolderSnapshot(files), before);
        }
    }
}

TEST(PngTool, DecodeReportsWhatTheReaderFound) {
    const std::string dir = TempDir();
    // Two RGB pixels, (10,20,30) and (40,50,60), plus one chunk for each report field. The second
    // pixel equals the tRNS colour.
    WriteFile(dir + "/in.png", SimplePng(2, 1, 8, 2, {{10, 20, 30, 40, 50, 60}},
                                         {{"gAMA", Be32(45455)},
                                          {"sBIT", {5, 6, 5}},
                                          {"bKGD", Concat({Be16(255), Be16(128), Be16(0)})},
                                          {"tRNS", Concat({Be16(40), Be16(50), Be16(60)})},
                                          {"pHYs", Concat({Be32(3780), Be32(3781), Bytes{1}})},
                                          {"tEXt", Text(std::string("Comment\0a\\b", 11))},
                                          {"tEXt", Text(std::string("Comment\0c", 9))}}));
    const ToolRun run = RunTool(dir, "decode " + dir + "/in.png " + dir + "/out.pam");
    ASSERT_EQ(run.status, 0) << run.err;
    // gAMA 45455 is reported as 0.45455, and bKGD's 16-bit samples 255,128,0 as FF8000. The tRNS
    // colour 40,50,60 becomes 28323C. The sBIT values gain a 0 for the absent alpha. The two
    // Comment texts are joined, each ending in CR LF, and in the report a backslash is doubled and
    // CR and LF are written as \r and \n.
    const std::map<std::string, std::string> expected = {
        {"width", "2"},
        {"height", "1"},
        {"bit_count", "24"},
        {"source_bit_count", "24"},
        {"interlaced", "0"},
        {"grayscale", "0"},
        {"alpha", "0"},
        {"background", "FF8000"},
        {"transparent_color", "28323C"},
        {"gamma", "0.45455"},
        {"pixel_unit", "1"},
        {"pixels_per_unit_x", "3780"},
        {"pixels_per_unit_y", "3781"},
        {"significant_bits", "5,6,5,0"},
        {"comment", "a\\\\b\\r\\n\\r\\nc\\r\\n"},
    };
    EXPECT_EQ(Report(run.out), expected);
    uint32_t w = 0, h = 0;
    Bytes rgba;
    ASSERT_TRUE(ReadPam(ReadFile(dir + "/out.pam"), w, h, rgba));
    // The transparent colour becomes alpha 0 in the PAM, even though the report shows alpha as 0
    // because the image has no mask.
    EXPECT_EQ(rgba, (Bytes{10, 20, 30, 255, 40, 50, 60, 0}));
}

TEST(PngTool, EncodeAppliesEveryOption) {
    const std::string dir = TempDir();
    // A 3 x 2 24-bit BMP, bottom-up rows of blue, green, red.
    WriteFile(
        dir + "/in.bmp",
        MakeBmp({.width = 3,
                 .height = 2,
                 .bitCount = 24,
                 .pixels = PadRows({{1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1}})}));
    const ToolRun run =
        RunTool(dir, "encode " + dir + "/in.bmp " + dir +
                         "/out.png --compression 3 --filter paeth --idat-size 256 "
                         "--interlace --comment 'two words' --gamma 0.5 "
                         "--background 102030 --transparent 030201 --phys 254,127,2 "
                         "--time 2021-06-07T08:09:10");
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes file = ReadFile(dir + "/out.png");
    ReferenceImage ref;
    std::string error;
    ASSERT_TRUE(DecodeWithLibpng(file, ref, error)) << error;
    EXPECT_EQ(ref.interlace, 1);
    EXPECT_EQ(ref.colorType, 2);
    // The top row is {9,8,7,...}, so pixel (0,0) has B=9, G=8, R=7 and its red sample is 7.
    EXPECT_EQ(ref.Sample(0, 0, 0), 7); // the BMP's rows are stored bottom-up
    // In the bottom row, pixel x=2 is stored as bytes 7,8,9, so its blue sample, channel 2, is 7.
    EXPECT_EQ(ref.Sample(2, 1, 2), 7);

    TPNGImage png;
    png.LoadFromFile(dir + "/out.png");
    EXPECT_TRUE(png.Interlaced);
    // The comment comes back with CR LF appended.
    EXPECT_EQ(png.Comment, "two words\r\n");
    EXPECT_DOUBLE_EQ(png.Gamma, 0.5);
    EXPECT_EQ(png.BackgroundColor, RGB(0x10, 0x20, 0x30));
    EXPECT_EQ(png.TransparentColor, RGB(3, 2, 1));
    EXPECT_EQ(png.PixelUnit, 1);
    // --phys 254,127,2 gives pixels per inch with unit 2. Dividing by 0.0254 m stores 10000 and
    // 5000 per metre, with unit 1.
    EXPECT_EQ(png.PixelsPerUnitX, 10000); // per inch, stored per metre
    EXPECT_EQ(png.PixelsPerUnitY, 5000);
    EXPECT_EQ(int{png.TimeStamp.Year}, 2021);
    EXPECT_EQ(png.TimeStamp.Second, 10);

    const ToolRun gray =
        RunTool(dir, "encode " + dir + "/in.bmp " + dir + "/gray.png --grayscale --time none");
    ASSERT_EQ(gray.status, 0) << gray.err;
    ReferenceImage grayRef;
    ASSERT_TRUE(DecodeWithLibpng(ReadFile(dir + "/gray.png"), grayRef, error)) << error;
    EXPECT_EQ(grayRef.colorType, 0);
    const Bytes grayFile = ReadFile(dir + "/gray.png");
    EXPECT_EQ(std::string(grayFile.begin(), grayFile.end()).find("tIME"), std::string::npos);
}

TEST(PngTool, EncodeReadsWhatAPlugInBesideTheProgramReads) {
    // A 5 x 3 GIF of four colours, written with giflib; the GIF plug-in sits in the
    // program's folder.
    const std::string dir = TempDir();
    const GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {250, 250, 10}};
    int error = 0;
    // Opens a new GIF file for writing; the false argument selects GIF87 output. On failure giflib
    // sets error.
    GifFileType* gif = EGifOpenFileName((dir + "/in.gif").c_str(), false, &error);
    ASSERT_NE(gif, nullptr) << error;
    ColorMapObject* map = GifMakeMapObject(4, colours);
    ASSERT_EQ(EGifPutScreenDesc(gif, 5, 3, 8, 0, map), GIF_OK);
    ASSERT_EQ(EGifPutImageDesc(gif, 0, 0, 5, 3, false, nullptr), GIF_OK);
    for (int y = 0; y < 3; ++y) {
        GifPixelType line[5];
        for (int x = 0; x < 5; ++x)
            line[x] = static_cast<GifPixelType>((x + y) % 4);
        ASSERT_EQ(EGifPutLine(gif, line, 5), GIF_OK);
    }
    ASSERT_EQ(EGifCloseFile(gif, &error), GIF_OK);
    GifFreeMapObject(map);

    const ToolRun run = RunTool(dir, "encode " + dir + "/in.gif " + dir + "/out.png");
    ASSERT_EQ(run.status, 0) << run.err;
    uint32_t w = 0, h = 0;
    Bytes rgba;
    std::string message;
    ASSERT_TRUE(DecodeRgbaWithLibpng(ReadFile(dir + "/out.png"), w, h, rgba, message)) << message;
    ASSERT_EQ(w, 5u);
    ASSERT_EQ(h, 3u);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 5; ++x) {
            const GifColorType& c = colours[(x + y) % 4];
            // RGBA rows are 5 pixels of 4 bytes each, so pixel (x, y) starts at byte (y*5 + x)*4.
            const uint8_t* p = &rgba[(y * 5 + x) * 4];
            EXPECT_EQ((Bytes{p[0], p[1], p[2]}), (Bytes{c.Red, c.Green, c.Blue})) << x << "," << y;
        }
}

TEST(PngTool, EncodeKeepsTheAlphaOfAPngInput) {
    const std::string dir = TempDir();
    const ToolRun run = RunTool(dir, "encode " + Quote(PngSuiteDir() + "/basn6a08.png") + " " +
                                         dir + "/out.png --filter adaptive");
    ASSERT_EQ(run.status, 0) << run.err;
    uint32_t w = 0, h = 0, rw = 0, rh = 0;
    Bytes ours, reference;
    std::string error;
    ASSERT_TRUE(DecodeRgbaWithLibpng(ReadFile(dir + "/out.png"), w, h, ours, error)) << error;
    ASSERT_TRUE(DecodeRgbaWithLibpng(PngSuiteFile("basn6a08.png"), rw, rh, reference, error));
    // The full RGBA bytes, alpha included, must match libpng's decode of the source, so an
    // adaptive-filter re-encode keeps the alpha channel.
    EXPECT_EQ(ours, reference);
}

TEST(PngTool, HelpAndFailures) {
    const std::string dir = TempDir();
    const ToolRun help = RunTool(dir, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("pelloria-png decode IN.png OUT.pam"), std::string::npos);
    EXPECT_NE(help.out.find("--idat-size"), std::string::npos);

    struct Case {
        std::string arguments, message;
    };
    // Each case must exit with status 1. An empty message requires only that the tool printed
    // something on stdout or stderr, and any message given must be the whole of stderr.
    const Case cases[] = {
        {"decode " + Quote(PngSuiteDir() + "/xc9n2c08.png") + " " + dir + "/x.pam", SPNGColorType},
        {"decode " + Quote(PngSuiteDir() + "/xlfn0g04.png") + " " + dir + "/x.pam", SPNGNotPNG},
        {"encode " + Quote(PngSuiteDir() + "/basn0g08.png") + " " + dir + "/x.png --idat-size 100",
         ""},
        {"encode in.bmp " + dir + "/x.png --bogus 1", "unknown option --bogus (see --help)"},
        {"frobnicate", "unknown command frobnicate (see --help)"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = RunTool(dir, c.arguments);
        EXPECT_EQ(run.status, 1);
        if (!c.message.empty())
            EXPECT_EQ(run.err, c.message + "\n");
        else
            EXPECT_FALSE(run.err.empty() && run.out.empty());
    }
    // Checks that x.png reads back as no bytes after the failed runs.
    EXPECT_TRUE(ReadFile(dir + "/x.png").empty()); // nothing written by a failed encode
}

} // namespace
