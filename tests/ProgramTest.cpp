// The program end to end in batch mode: build/pelloria run on temporary folders with BMP
// and GIF sources, every switch, the skipping and failure rules, and the files it leaves.
// The PNGs it writes are decoded with libpng and compared with the sources' pixels.
#include "TestBmp.h"

#include <gif_lib.h>
#include <png.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <sstream>

// The parent's environment, copied and edited for each spawned run.
extern char** environ;

namespace {

struct RunResult {
    // Stays -1 when the pipe or the spawn fails.
    int status = -1;
    std::string errors; // standard error
};

// Runs the program with no display, a private configuration folder (so no registry file of
// the user's is read) and `cwd` as the current folder.
RunResult RunProgram(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& configHome = "") {
    // Variables that would reach a display or the user's configuration are dropped.
    // XDG_CONFIG_HOME is then set to `configHome`, or by default to a `.no-config` path inside
    // `cwd` that nothing here creates.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            entry.rfind("QT_QPA_PLATFORM=", 0) == 0 || entry.rfind("XDG_CONFIG_HOME=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    env.push_back("XDG_CONFIG_HOME=" + (configHome.empty() ? cwd + "/.no-config" : configHome));
    // These pointers point into the strings in `env` and `argv`, so both vectors must live until
    // posix_spawn returns.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // PELLORIA_PROGRAM is both the executable path and the child's argv[0].
    std::vector<std::string> argv = {PELLORIA_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp;
    for (std::string& a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard error goes into the pipe and its copy of the read end is closed.
    // Standard input comes from /dev/null, so the program never waits for typed input. The folder
    // change applies to the child alone.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end first; otherwise `read` would never see end of file, because
    // a writer would still be open.
    close(pipeFds[1]);
    RunResult result;
    if (spawned != 0) {
        close(pipeFds[0]);
        return result;
    }
    char buffer[4096];
    ssize_t n;
    // Reading to end of file before waitpid drains the pipe while the child runs, so a child with
    // much error output cannot block on a full pipe.
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.errors.append(buffer, n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A normal exit gives its code. A signal gives 128 plus its number, as shells report it; for
    // example, signal 11 gives 139.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// True for folders as well as files.
bool Exists(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0;
}

// Returns the names other than . and .., sorted so that comparisons do not depend on the order
// readdir returns.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// A picture as RGB triples, top row first.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb; // 0xRRGGBB
    uint32_t At(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

// A tiny asymmetric picture: a swapped channel or a flipped row shows.
Picture TestPicture(int width = 5, int height = 3) {
    // Red is x × 50 and green is y × 90, each cut to a byte; blue is 0xF0 in column 0 and 0x10
    // elsewhere. Pixel (2, 1) is 0x645A10, and the default 5 × 3 picture has 15 distinct colours.
    Picture p{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.rgb.push_back(static_cast<uint32_t>(
                (((x * 50) & 0xFF) << 16) | (((y * 90) & 0xFF) << 8) | (x == 0 ? 0xF0 : 0x10)));
    return p;
}

void WriteBmp24(const std::string& name, const Picture& p) {
    std::vector<std::vector<uint8_t>> rows;
    // Rows are stored bottom row first, each pixel as blue, green, red, before PadRows and MakeBmp
    // build the file.
    for (int y = p.height - 1; y >= 0; --y) {
        std::vector<uint8_t> row;
        for (int x = 0; x < p.width; ++x) {
            const uint32_t c = p.At(x, y);
            row.insert(row.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                                   static_cast<uint8_t>(c >> 16)});
        }
        rows.push_back(row);
    }
    WriteFile(name, MakeBmp({.width = p.width, .height = p.height, .pixels = PadRows(rows)}));
}

// A GIF whose palette holds the picture's colours (at most 256).
void WriteGif(const std::string& name, const Picture& p) {
    // Each colour gets the index of its first appearance. The list is then zero-padded to 2, 16 or
    // 256 entries for giflib's map, so the default picture's 15 colours take a 16-entry table.
    std::vector<uint32_t> colors;
    std::vector<GifPixelType> indices;
    for (uint32_t c : p.rgb) {
        auto it = std::find(colors.begin(), colors.end(), c);
        if (it == colors.end()) {
            colors.push_back(c);
            it = colors.end() - 1;
        }
        indices.push_back(static_cast<GifPixelType>(it - colors.begin()));
    }
    colors.resize(colors.size() <= 2 ? 2 : colors.size() <= 16 ? 16 : 256, 0);
    std::vector<GifColorType> map;
    for (uint32_t c : colors)
        map.push_back({static_cast<GifByteType>(c >> 16), static_cast<GifByteType>(c >> 8),
                       static_cast<GifByteType>(c)});
    int error = 0;
    GifFileType* gif = EGifOpenFileName(name.c_str(), false, &error);
    ASSERT_NE(gif, nullptr);
    ColorMapObject* cmap = GifMakeMapObject(static_cast<int>(map.size()), map.data());
    // A global table with background index 0 and a frame covering the whole screen, not interlaced
    // and without a local table.
    EGifPutScreenDesc(gif, p.width, p.height, 8, 0, cmap);
    EGifPutImageDesc(gif, 0, 0, p.width, p.height, false, nullptr);
    for (int y = 0; y < p.height; ++y)
        EGifPutLine(gif, indices.data() + y * p.width, p.width);
    GifFreeMapObject(cmap);
    EGifCloseFile(gif, &error);
}

// Decodes a PNG with libpng (CRC and zlib checks on, warnings are failures) to RGB.
struct Decoded {
    bool ok = false;
    Picture picture;
    int interlace = -1;
    int colorType = -1;
};

struct MemoryReader {
    const std::vector<uint8_t>* bytes;
    size_t position = 0;
};

// libpng's error and warning handlers both jump back to the setjmp below, so a warning fails the
// decode just as an error does; the result then carries ok false.
Decoded DecodePng(const std::string& name) {
    const std::vector<uint8_t> bytes = ReadFile(name);
    MemoryReader reader{&bytes};
    png_structp png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
        [](png_structp p, png_const_charp) { png_longjmp(p, 1); });
    png_infop info = png_create_info_struct(png);
    // These are declared before setjmp, so they already exist whenever a libpng error jumps back
    // into this function.
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    Decoded d;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Decoded{};
    }
    // A read past the end raises a libpng error, so a truncated PNG returns a result with ok
    // false.
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, png_size_t count) {
        auto* r = static_cast<MemoryReader*>(png_get_io_ptr(p));
        if (r->position + count > r->bytes->size()) png_error(p, "truncated");
        std::memcpy(out, r->bytes->data() + r->position, count);
        r->position += count;
    });
    png_read_info(png, info);
    // The interlace type and colour type are read before any transform, so they are the file's own
    // values.
    d.interlace = png_get_interlace_type(png, info);
    d.colorType = png_get_color_type(png, info);
    // Palettes, low depths and tRNS are expanded, 16-bit samples cut to 8 bits, gray spread to RGB
    // and alpha dropped. Every row is therefore three bytes per pixel, and interlace handling
    // makes png_read_image return whole rows.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int w = static_cast<int>(png_get_image_width(png, info));
    const int h = static_cast<int>(png_get_image_height(png, info));
    pixels.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        rows.push_back(pixels.data() + static_cast<size_t>(y) * w * 3);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    d.picture = Picture{w, h, {}};
    // Packs each byte triple into 0xRRGGBB so pictures compare directly with the sources.
    for (size_t i = 0; i < pixels.size(); i += 3)
        d.picture.rgb.push_back((pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2]);
    d.ok = true;
    return d;
}

void ExpectPngOf(const std::string& png, const Picture& source) {
    const Decoded d = DecodePng(png);
    // These fatal assertions return only from this helper, so the calling test goes on to its next
    // check.
    ASSERT_TRUE(d.ok) << png << " does not decode";
    ASSERT_EQ(d.picture.width, source.width);
    ASSERT_EQ(d.picture.height, source.height);
    EXPECT_EQ(d.picture.rgb, source.rgb) << png;
}

// The zlib header's level field and the first deflate block's type in the first IDAT.
struct DeflateFacts {
    int flevel = -1;
    int firstBlockType = -1;
    int interlace = -1;
};

// Chunks start after the 8-byte PNG signature. Each chunk has a 4-byte big-endian length, a 4-byte
// type, its data and a 4-byte CRC, hence the step of 12 plus the length.
DeflateFacts Inspect(const std::string& png) {
    const std::vector<uint8_t> b = ReadFile(png);
    DeflateFacts facts;
    for (size_t pos = 8; pos + 8 <= b.size();) {
        const uint32_t len = (b[pos] << 24) | (b[pos + 1] << 16) | (b[pos + 2] << 8) | b[pos + 3];
        const std::string type(b.begin() + pos + 4, b.begin() + pos + 8);
        // IHDR data holds width (4 bytes), height (4), depth, colour type, compression and filter,
        // then the interlace method at offset 12.
        if (type == "IHDR") facts.interlace = b[pos + 8 + 12];
        if (type == "IDAT" && len >= 3) {
            // The IDAT data starts at pos + 8 with zlib's CMF byte. FLG follows at pos + 9, and
            // its top two bits are the level field.
            facts.flevel = b[pos + 9] >> 6;
            // The first deflate byte holds the final-block flag in bit 0 and the block type in
            // bits 1–2; type 0 is stored. `len >= 3` guarantees all three bytes exist.
            facts.firstBlockType = (b[pos + 10] >> 1) & 3;
            break;
        }
        pos += 12 + len;
    }
    return facts;
}

class Program : public testing::Test {
protected:
    // Each test gets a new temporary folder as both its data folder and the program's current
    // folder.
    void SetUp() override { dir = TempDir(); }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

TEST_F(Program, ConvertsBmpAndGifInArgumentOrder) {
    const Picture picture = TestPicture();
    WriteBmp24(Path("photo.bmp"), picture);
    WriteGif(Path("anim.b.gif"), picture);
    WriteFile(Path("bad1.xyz"), {1, 2, 3});
    WriteFile(Path("bad2.xyz"), {4, 5, 6});
    // Failures are reported in argument order, one line each, and they do not stop the good files
    // between them. Any failure makes the status 1.
    const RunResult r = RunProgram({"bad1.xyz", "photo.bmp", "anim.b.gif", "bad2.xyz"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "bad1.xyz は処理できませんでした.\nbad2.xyz は処理できませんでした.\n");
    ExpectPngOf(Path("photo.png"), picture);
    // Only the last extension is replaced: anim.b.gif becomes anim.b.png.
    ExpectPngOf(Path("anim.b.png"), picture);
    EXPECT_TRUE(Exists(Path("photo.bmp")));
    EXPECT_TRUE(Exists(Path("anim.b.gif")));
    EXPECT_FALSE(Exists(Path("bad1.png")));
}

TEST_F(Program, NamesAndWhatIsSkipped) {
    const Picture picture = TestPicture(3, 2);
    WriteBmp24(Path("noext"), picture);
    WriteBmp24(Path("upper.PNG"), picture);
    WriteBmp24(Path("with space.bmp"), picture);
    WriteBmp24(Path("写真.bmp"), picture);
    ASSERT_EQ(mkdir(Path("folder.bmp").c_str(), 0755), 0);
    // A name with an upper-case .PNG extension, a folder, a missing file, an empty argument and a
    // look-alike switch are all skipped without error and with status 0. A name with no extension,
    // one with a space, one with non-ASCII letters and an absolute path are converted.
    const RunResult r = RunProgram({"noext", "upper.PNG", "folder.bmp", "missing.bmp",
                                    "with space.bmp", Path("写真.bmp"), "", "/c4"},
                                   dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    ExpectPngOf(Path("noext.png"), picture);
    ExpectPngOf(Path("with space.png"), picture);
    ExpectPngOf(Path("写真.png"), picture);
    EXPECT_FALSE(Exists(Path("upper.png")));
    // The full listing shows that no other file appeared.
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"folder.bmp", "noext", "noext.png",
                                                      "upper.PNG", "with space.bmp",
                                                      "with space.png", "写真.bmp", "写真.png"}));
}

TEST_F(Program, RelativePathsFromTheCurrentFolder) {
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
    WriteBmp24(Path("sub/a.bmp"), TestPicture());
    EXPECT_EQ(RunProgram({"sub/a.bmp"}, dir).status, 0);
    EXPECT_TRUE(Exists(Path("sub/a.png")));
    WriteBmp24(Path("b.bmp"), TestPicture());
    // `../b.bmp` is resolved from the sub folder, and the PNG is written beside its source.
    EXPECT_EQ(RunProgram({"../b.bmp"}, Path("sub")).status, 0);
    EXPECT_TRUE(Exists(Path("b.png")));
}

TEST_F(Program, SwitchesSetCompressionAndInterlace) {
    struct Case {
        std::vector<std::string> switches;
        // Note that /c1 and /c2 map to zlib levels that give fields 0 and 2.
        int flevel;  // zlib's level field: 0 for levels 0-1, 2 for 6, 3 for 9
        bool stored; // level 0: stored blocks
        int interlace;
    } cases[] = {
        {{}, 2, false, 0},      {{"/c0"}, 0, true, 0},        {{"/C0"}, 0, true, 0},
        {{"/c1"}, 0, false, 0}, // fastest
        {{"/c2"}, 2, false, 0}, // the default level
        {{"/c3"}, 3, false, 0}, {{"/C3"}, 3, false, 0},       {{"/i"}, 2, false, 1},
        {{"/I"}, 2, false, 1},  {{"/c3", "/c0"}, 0, true, 0}, // the later switch wins
        {{"/c4"}, 2, false, 0},                               // look-alikes set nothing
        {{"-c1"}, 2, false, 0}, {{"/c1x"}, 2, false, 0},      {{"/ i"}, 2, false, 0},
    };
    // The same 64 × 64 source serves every case, and each PNG must still decode to its pixels.
    Picture large = TestPicture(64, 64);
    WriteBmp24(Path("s.bmp"), large);
    for (const Case& c : cases) {
        std::string label;
        for (const auto& s : c.switches)
            label += s + " ";
        SCOPED_TRACE(label);
        std::vector<std::string> args = c.switches;
        args.push_back("s.bmp");
        // Look-alike switches also end with status 0; they are ignored, not refused.
        ASSERT_EQ(RunProgram(args, dir).status, 0);
        const DeflateFacts facts = Inspect(Path("s.png"));
        EXPECT_EQ(facts.flevel, c.flevel);
        EXPECT_EQ(facts.firstBlockType == 0, c.stored);
        EXPECT_EQ(facts.interlace, c.interlace);
        ExpectPngOf(Path("s.png"), large);
        // Removing the output means the next case inspects a newly written file, not one left over
        // from an earlier case.
        std::remove(Path("s.png").c_str());
    }
}

TEST_F(Program, DeletionSwitches) {
    struct Case {
        std::vector<std::string> switches;
        bool gifDeleted, bmpDeleted;
    } cases[] = {
        {{}, false, false},   {{"/g"}, true, false}, {{"/G"}, true, false},
        {{"/d"}, true, true}, {{"/D"}, true, true},  {{"/g", "/d"}, true, true},
    };
    for (const Case& c : cases) {
        const std::string sub = TempDir();
        WriteGif(sub + "/a.GIF", TestPicture());
        WriteBmp24(sub + "/b.bmp", TestPicture());
        WriteFile(sub + "/c.xyz", {9});
        std::vector<std::string> args = c.switches;
        // c.xyz fails, so every case ends with status 1. /g deletes only the GIF source, /d
        // deletes both kinds, and the GIF's upper-case extension still counts.
        args.insert(args.end(), {"a.GIF", "b.bmp", "c.xyz"});
        const RunResult r = RunProgram(args, sub);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(Exists(sub + "/a.GIF"), !c.gifDeleted);
        EXPECT_EQ(Exists(sub + "/b.bmp"), !c.bmpDeleted);
        EXPECT_TRUE(Exists(sub + "/a.png"));
        EXPECT_TRUE(Exists(sub + "/b.png"));
        EXPECT_TRUE(Exists(sub + "/c.xyz")); // a failed source is never deleted
    }
}

TEST_F(Program, OnlySwitchesConvertNothing) {
    const RunResult r = RunProgram({"/c3", "/i", "/g"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    // Nothing at all is created, not even the configuration folder passed in XDG_CONFIG_HOME.
    EXPECT_TRUE(Entries(dir).empty());
}

TEST_F(Program, AnExistingTargetIsReplacedAndAFailedOneKept) {
    WriteFile(Path("a.png"), {'o', 'l', 'd'});
    WriteBmp24(Path("a.bmp"), TestPicture());
    EXPECT_EQ(RunProgram({"a.bmp"}, dir).status, 0);
    ExpectPngOf(Path("a.png"), TestPicture());

    WriteFile(Path("b.png"), {'o', 'l', 'd'});
    // A header with 7 planes makes the BMP unreadable.
    auto broken = MakeBmp({.width = 2, .height = 2, .planes = 7});
    WriteFile(Path("b.bmp"), broken);
    const RunResult r = RunProgram({"b.bmp"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "b.bmp は処理できませんでした.\n");
    // The old b.png keeps its bytes, and the listing below shows that no temporary file is left.
    EXPECT_EQ(ReadFile(Path("b.png")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"a.bmp", "a.png", "b.bmp", "b.png"}));
}

TEST_F(Program, ATargetThatCannotBeReplacedIsReportedAndTheSourceKept) {
    // The target's name is taken by a folder: the save fails after the PNG was written, and
    // neither the temporary file nor a deleted source may be left.
    WriteBmp24(Path("a.bmp"), TestPicture());
    ASSERT_EQ(mkdir(Path("a.png").c_str(), 0755), 0);
    WriteBmp24(Path("b.bmp"), TestPicture());
    const RunResult r = RunProgram({"/d", "a.bmp", "b.bmp"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "a.bmp は処理できませんでした.\n");
    // Despite /d, a.bmp stays because its save failed, while b.bmp was converted and deleted.
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"a.bmp", "a.png", "b.png"}));
    // The folder that blocked the save is left empty.
    EXPECT_TRUE(Entries(Path("a.png")).empty());
}

TEST_F(Program, AWildcardConvertsExactlyTheFirstMatch) {
    WriteBmp24(Path("b.bmp"), TestPicture());
    WriteBmp24(Path("a.bmp"), TestPicture());
    // The pattern is passed as one argument. Only a.bmp is converted although b.bmp was written
    // first, and no file named after the pattern appears.
    EXPECT_EQ(RunProgram({dir + "/*.bmp"}, dir).status, 0);
    EXPECT_TRUE(Exists(Path("a.png")));
    EXPECT_FALSE(Exists(Path("b.png")));
    EXPECT_FALSE(Exists(Path("*.png")));
}

TEST_F(Program, AFileDatedBefore1980IsSkipped) {
    WriteBmp24(Path("old.bmp"), TestPicture());
    struct tm t = {};
    // tm_year counts from 1900, so 79 falls before the limit in the test's name; mktime reads the
    // fields as local time.
    t.tm_year = 79;
    t.tm_mon = 5;
    t.tm_mday = 1;
    ASSERT_TRUE(platform::SetFileLastWriteTime(Path("old.bmp"), mktime(&t)));
    const RunResult r = RunProgram({"old.bmp"}, dir);
    // Such a file is skipped quietly: status 0, no message and no PNG.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_FALSE(Exists(Path("old.png")));
}

TEST_F(Program, APluginThatCannotBeUsedEndsTheRunBeforeAnyConversion) {
    // The user's plug-in folder (the registry file's Path) holds a library that claims to be
    // an archive plug-in but lacks an export such plug-ins need.
    const std::string config = TempDir();
    const std::string plugins = TempDir();
    ASSERT_EQ(mkdir((config + "/pelloria").c_str(), 0755), 0);
    // The plug-in folder is set through the `Path` value of the registry file that the program
    // reads under XDG_CONFIG_HOME.
    const std::string ini = "[\\Software\\Harulet\\Susie\\Plug-in]\nPath=" + plugins + "\n";
    WriteFile(config + "/pelloria/registry.ini", std::vector<uint8_t>(ini.begin(), ini.end()));
    WriteFile(plugins + "/broken.spi", ReadFile(BROKEN_PLUGIN));
    WriteBmp24(Path("a.bmp"), TestPicture());
    const RunResult r = RunProgram({"a.bmp"}, dir, config);
    EXPECT_EQ(r.status, 1);
    // The message must name the exception class and the missing GetFile export, and a.png must not
    // exist, so the check happens before any conversion.
    EXPECT_NE(r.errors.find("ESPIInvalidAPI"), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find("GetFile"), std::string::npos) << r.errors;
    EXPECT_FALSE(Exists(Path("a.png")));
}

} // namespace
