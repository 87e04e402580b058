// The program end to end in batch mode: build/pelloria run on temporary folders with BMP
// and GIF sources, every switch, the skipping and failure rules, and the files it leaves.
// The PNGs it writes are decoded with libpng and compared with the sources' pixels.
#include "FileSnapshot.h"
#include "TestBmp.h"

#include "image/ScopeExit.h"
#include "platform/Paths.h"

#include <gif_lib.h>
#include <png.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

extern char** environ;

namespace {

struct RunResult {
    int status = -1;    // the exit status, or 128 + the signal that ended the program
    std::string errors; // standard error
    std::string output; // standard output
};

// A started program whose standard error is collected when it is waited for; its standard
// output goes to a file of its own.
struct Child {
    pid_t pid = -1;
    int errors = -1; // the reading end of its standard error
    std::string output;
};

// The signals the program is started with at their default actions, whatever the test
// runner ignores.
constexpr int kDefaultSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ};

bool IsVariable(const std::string& entry, const std::string& name) {
    return entry.compare(0, name.size() + 1, name + "=") == 0;
}

// Starts the program with no display, a private configuration folder (so no registry file
// of the user's is read), `cwd` as the current folder and kDefaultSignals at their default
// actions. Its texts are Japanese, the language the program's own texts were written in,
// unless `environment` ("NAME=value" entries, which replace the test's own) sets the locale.
Child StartProgram(const std::vector<std::string>& args, const std::string& cwd,
                   const std::string& configHome = "",
                   const std::vector<std::string>& environment = {}) {
    std::vector<std::string> env;
    const char* dropped[] = {
        "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME", "LC_ALL", "LC_MESSAGES",
        "LANG",    "LANGUAGE"};
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (std::none_of(std::begin(dropped), std::end(dropped),
                         [&](const char* name) { return IsVariable(entry, name); }))
            env.push_back(entry);
    }
    env.push_back("XDG_CONFIG_HOME=" + (configHome.empty() ? cwd + "/.no-config" : configHome));
    env.push_back("LANG=ja_JP.UTF-8");
    for (const std::string& entry : environment) {
        const std::string name = entry.substr(0, entry.find('='));
        std::erase_if(env, [&](const std::string& e) { return IsVariable(e, name); });
        env.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv = {PELLORIA_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp;
    for (std::string& a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);

    Child child;
    char outputName[] = "/tmp/pelloria-stdout-XXXXXX";
    const int outputFile = mkstemp(outputName);
    if (outputFile < 0) return {};
    close(outputFile);
    child.output = outputName;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputName, O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : kDefaultSignals)
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const int spawned =
        posix_spawn(&child.pid, argp[0], &actions, &attributes, argp.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        unlink(outputName);
        return {};
    }
    child.errors = pipeFds[0];
    return child;
}

// Waits for the program; one that runs longer than a minute (it waits for something it
// must not wait for) is killed and counts as status -2.
RunResult FinishProgram(const Child& child) {
    RunResult result;
    if (child.pid < 0) return result;
    bool killed = false;
    for (pollfd p{child.errors, POLLIN, 0};;) {
        const int ready = poll(&p, 1, 60000);
        if (ready == 0) {
            kill(child.pid, SIGKILL);
            killed = true;
        }
        char buffer[4096];
        const ssize_t n = ready > 0 ? read(child.errors, buffer, sizeof buffer) : 0;
        if (n <= 0 && (ready > 0 || killed)) break;
        if (n > 0) result.errors.append(buffer, static_cast<size_t>(n));
    }
    close(child.errors);
    int status = 0;
    waitpid(child.pid, &status, 0);
    result.status = killed ? -2 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const std::vector<uint8_t> output = ReadFile(child.output);
    result.output.assign(output.begin(), output.end());
    unlink(child.output.c_str());
    return result;
}

RunResult RunProgram(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& configHome = "",
                     const std::vector<std::string>& environment = {}) {
    return FinishProgram(StartProgram(args, cwd, configHome, environment));
}

bool Exists(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0;
}

// A picture as RGB triples, top row first.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb; // 0xRRGGBB
    uint32_t At(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

// A tiny asymmetric picture: a swapped channel or a flipped row shows.
Picture TestPicture(int width = 5, int height = 3) {
    Picture p{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.rgb.push_back(static_cast<uint32_t>(
                (((x * 50) & 0xFF) << 16) | (((y * 90) & 0xFF) << 8) | (x == 0 ? 0xF0 : 0x10)));
    return p;
}

void WriteBmp24(const std::string& name, const Picture& p) {
    std::vector<std::vector<uint8_t>> rows;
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

// A GIF whose palette holds the picture's colours (at most 256), with a graphic control
// block making the entry of `transparent` transparent when that colour is given.
void WriteGif(const std::string& name, const Picture& p, int64_t transparent = -1) {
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
    EGifPutScreenDesc(gif, p.width, p.height, 8, 0, cmap);
    if (transparent >= 0) {
        EGifSetGifVersion(gif, true);
        GraphicsControlBlock control{};
        control.TransparentColor = static_cast<int>(
            std::find(colors.begin(), colors.end(), static_cast<uint32_t>(transparent)) -
            colors.begin());
        GifByteType block[4];
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE,
                         static_cast<int>(EGifGCBToExtension(&control, block)), block);
    }
    EGifPutImageDesc(gif, 0, 0, p.width, p.height, false, nullptr);
    for (int y = 0; y < p.height; ++y)
        EGifPutLine(gif, indices.data() + y * p.width, p.width);
    GifFreeMapObject(cmap);
    EGifCloseFile(gif, &error);
}

// Decodes a PNG with libpng (CRC and zlib checks on, warnings are failures) to RGB and
// alpha (tRNS turned into alpha).
struct Decoded {
    bool ok = false;
    Picture picture;
    std::vector<uint8_t> alpha;
    int interlace = -1;
    int colorType = -1;
};

struct MemoryReader {
    const std::vector<uint8_t>* bytes;
    size_t position = 0;
};

Decoded DecodePng(const std::string& name) {
    const std::vector<uint8_t> bytes = ReadFile(name);
    MemoryReader reader{&bytes};
    png_structp png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
        [](png_structp p, png_const_charp) { png_longjmp(p, 1); });
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    Decoded d;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Decoded{};
    }
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, png_size_t count) {
        auto* r = static_cast<MemoryReader*>(png_get_io_ptr(p));
        if (r->position + count > r->bytes->size()) png_error(p, "truncated");
        std::memcpy(out, r->bytes->data() + r->position, count);
        r->position += count;
    });
    png_read_info(png, info);
    d.interlace = png_get_interlace_type(png, info);
    d.colorType = png_get_color_type(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int w = static_cast<int>(png_get_image_width(png, info));
    const int h = static_cast<int>(png_get_image_height(png, info));
    pixels.resize(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        rows.push_back(pixels.data() + static_cast<size_t>(y) * w * 4);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    d.picture = Picture{w, h, {}};
    for (size_t i = 0; i < pixels.size(); i += 4) {
        d.picture.rgb.push_back((pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2]);
        d.alpha.push_back(pixels[i + 3]);
    }
    d.ok = true;
    return d;
}

void ExpectPngOf(const std::string& png, const Picture& source) {
    const Decoded d = DecodePng(png);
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

DeflateFacts Inspect(const std::string& png) {
    const std::vector<uint8_t> b = ReadFile(png);
    DeflateFacts facts;
    for (size_t pos = 8; pos + 8 <= b.size();) {
        const uint32_t len = (b[pos] << 24) | (b[pos + 1] << 16) | (b[pos + 2] << 8) | b[pos + 3];
        const std::string type(b.begin() + pos + 4, b.begin() + pos + 8);
        if (type == "IHDR") facts.interlace = b[pos + 8 + 12];
        if (type == "IDAT" && len >= 3) {
            facts.flevel = b[pos + 9] >> 6;
            facts.firstBlockType = (b[pos + 10] >> 1) & 3;
            break;
        }
        pos += 12 + len;
    }
    return facts;
}

const std::string kNotAPicture = "not a picture that the BMP reader or any plug-in can read";

// A configuration folder whose registry file names a plug-in folder holding a copy of the
// plug-in `plugin`; returns the configuration folder, and the plug-in folder in `folder`.
std::string ConfigWithPlugin(const std::string& plugin, std::string* folder = nullptr) {
    const std::string config = TempDir();
    const std::string plugins = TempDir();
    mkdir((config + "/pelloria").c_str(), 0755);
    const std::string ini = "[\\Software\\Harulet\\Susie\\Plug-in]\nPath=" + plugins + "\n";
    WriteFile(config + "/pelloria/registry.ini", std::vector<uint8_t>(ini.begin(), ini.end()));
    WriteFile(plugins + "/" + platform::ExtractFileName(plugin), ReadFile(plugin));
    if (folder != nullptr) *folder = plugins;
    return config;
}

// A file-size limit (RLIMIT_FSIZE) for the programs started while the object lives. This
// process ignores SIGXFSZ meanwhile, so that a write of its own past the limit fails
// instead of ending the tests; with `signalAsItIs` it does not, and the programs it starts
// get SIGXFSZ at its default action, as from a shell.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes, bool signalAsItIs = false) {
        getrlimit(RLIMIT_FSIZE, &FSaved);
        rlimit limit = FSaved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
        FSignal = signal(SIGXFSZ, signalAsItIs ? SIG_DFL : SIG_IGN);
    }
    ~ScopedFileSizeLimit() {
        signal(SIGXFSZ, FSignal);
        setrlimit(RLIMIT_FSIZE, &FSaved);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit FSaved;
    sighandler_t FSignal;
};

class Program : public testing::Test {
protected:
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
    const RunResult r = RunProgram({"bad1.xyz", "photo.bmp", "anim.b.gif", "bad2.xyz"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "bad1.xyz は処理できませんでした. (" + kNotAPicture +
                            ")\nbad2.xyz は処理できませんでした. (" + kNotAPicture + ")\n");
    ExpectPngOf(Path("photo.png"), picture);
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
    const RunResult r = RunProgram(
        {"noext", "upper.PNG", "folder.bmp", "with space.bmp", Path("写真.bmp"), ""}, dir);
    EXPECT_EQ(r.status, 0);
    // A folder is no failure, but it is named: the user may have meant the files in it.
    EXPECT_EQ(r.errors, "folder.bmp: a folder, not a file: skipped\n");
    ExpectPngOf(Path("noext.png"), picture);
    ExpectPngOf(Path("with space.png"), picture);
    ExpectPngOf(Path("写真.png"), picture);
    EXPECT_FALSE(Exists(Path("upper.png")));
    EXPECT_EQ(FolderEntries(dir), (std::vector<std::string>{"folder.bmp", "noext", "noext.png",
                                                      "upper.PNG", "with space.bmp",
                                                      "with space.png", "写真.bmp", "写真.png"}));
}

TEST_F(Program, RelativePathsFromTheCurrentFolder) {
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
    WriteBmp24(Path("sub/a.bmp"), TestPicture());
    EXPECT_EQ(RunProgram({"sub/a.bmp"}, dir).status, 0);
    EXPECT_TRUE(Exists(Path("sub/a.png")));
    WriteBmp24(Path("b.bmp"), TestPicture());
    EXPECT_EQ(RunProgram({"../b.bmp"}, Path("sub")).status, 0);
    EXPECT_TRUE(Exists(Path("b.png")));
}

TEST_F(Program, SwitchesSetCompressionAndInterlace) {
    struct Case {
        std::vector<std::string> switches;
        int flevel;  // zlib's level field: 0 for levels 0-1, 2 for 6, 3 for 9
        bool stored; // level 0: stored blocks
        int interlace;
    } cases[] = {
        {{}, 2, false, 0},       {{"/c0"}, 0, true, 0},        {{"/C0"}, 0, true, 0},
        {{"/c1"}, 0, false, 0}, // fastest
        {{"/c2"}, 2, false, 0}, // the default level
        {{"/c3"}, 3, false, 0},  {{"/C3"}, 3, false, 0},       {{"/i"}, 2, false, 1},
        {{"/I"}, 2, false, 1},   {{"/c3", "/c0"}, 0, true, 0}, // the later switch wins
        {{"/c4"}, 2, false, 0},                                // look-alikes set nothing
        {{"/c1x"}, 2, false, 0}, {{"/ i"}, 2, false, 0},
        {{"/o"}, 3, false, 0}, // the strongest level, whatever the compression switch
        {{"/c0", "/O", "/i"}, 3, false, 1},
    };
    Picture large = TestPicture(64, 64);
    WriteBmp24(Path("s.bmp"), large);
    for (const Case& c : cases) {
        std::string label;
        for (const auto& s : c.switches)
            label += s + " ";
        SCOPED_TRACE(label);
        std::vector<std::string> args = c.switches;
        args.push_back("s.bmp");
        const RunResult r = RunProgram(args, dir);
        ASSERT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(r.errors, "");
        const DeflateFacts facts = Inspect(Path("s.png"));
        EXPECT_EQ(facts.flevel, c.flevel);
        EXPECT_EQ(facts.firstBlockType == 0, c.stored);
        EXPECT_EQ(facts.interlace, c.interlace);
        ExpectPngOf(Path("s.png"), large);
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

TEST_F(Program, AGifsTransparentColourStaysTransparentWhateverTheSwitches) {
    const Picture picture = TestPicture(6, 4);
    const uint32_t transparent = picture.At(2, 1);
    struct Case {
        std::vector<std::string> switches;
        bool deleted, interlaced;
    } cases[] = {
        {{}, false, false},
        {{"/g"}, true, false},
        {{"/i", "/c3"}, false, true},
        {{"/d", "/c0"}, true, false},
        {{"/c1", "/i", "/g"}, true, true},
        {{"/o", "/g"}, true, false},
        {{"/i", "/o"}, false, true},
    };
    for (const Case& c : cases) {
        const std::string sub = TempDir();
        WriteGif(sub + "/t.gif", picture, transparent);
        std::vector<std::string> args = c.switches;
        args.push_back("t.gif");
        ASSERT_EQ(RunProgram(args, sub).status, 0);
        EXPECT_EQ(Exists(sub + "/t.gif"), !c.deleted);
        const Decoded d = DecodePng(sub + "/t.png");
        ASSERT_TRUE(d.ok);
        // /o may write the same pixels in another layout.
        if (std::find(args.begin(), args.end(), "/o") == args.end()) {
            EXPECT_EQ(d.colorType, PNG_COLOR_TYPE_PALETTE);
        }
        EXPECT_EQ(d.interlace, c.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE);
        EXPECT_EQ(d.picture.rgb, picture.rgb);
        for (size_t i = 0; i < picture.rgb.size(); ++i)
            EXPECT_EQ(d.alpha[i], picture.rgb[i] == transparent ? 0 : 255) << i;
    }
}

TEST_F(Program, OnlySwitchesConvertNothing) {
    const RunResult r = RunProgram({"/c3", "/i", "/g"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_TRUE(FolderEntries(dir).empty());
}

TEST_F(Program, AnExistingTargetIsReplacedAndAFailedOneKept) {
    WriteFile(Path("a.png"), {'o', 'l', 'd'});
    WriteBmp24(Path("a.bmp"), TestPicture());
    EXPECT_EQ(RunProgram({"a.bmp"}, dir).status, 0);
    ExpectPngOf(Path("a.png"), TestPicture());

    WriteFile(Path("b.png"), {'o', 'l', 'd'});
    auto broken = MakeBmp({.width = 2, .height = 2, .planes = 7});
    WriteFile(Path("b.bmp"), broken);
    const RunResult r = RunProgram({"b.bmp"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.errors,
        "b.bmp は処理できませんでした. (the BMP header gives 7 colour planes instead of 1)\n");
    EXPECT_EQ(ReadFile(Path("b.png")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(FolderEntries(dir), (std::vector<std::string>{"a.bmp", "a.png", "b.bmp", "b.png"}));
}

TEST_F(Program, ATargetThatCannotBeReplacedIsReportedAndTheSourceKept) {
    // The target's name is taken by a folder: the file fails, the next one goes on, and
    // neither a temporary file nor a deleted source is left.
    WriteBmp24(Path("a.bmp"), TestPicture());
    ASSERT_EQ(mkdir(Path("a.png").c_str(), 0755), 0);
    WriteBmp24(Path("b.bmp"), TestPicture());
    const RunResult r = RunProgram({"/d", "a.bmp", "b.bmp"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "a.bmp は処理できませんでした. (the target a.png is a folder)\n");
    EXPECT_EQ(FolderEntries(dir), (std::vector<std::string>{"a.bmp", "a.png", "b.png"}));
    EXPECT_TRUE(FolderEntries(Path("a.png")).empty());
}

TEST_F(Program, AWildcardConvertsExactlyTheFirstMatch) {
    WriteBmp24(Path("b.bmp"), TestPicture());
    WriteBmp24(Path("a.bmp"), TestPicture());
    const RunResult r = RunProgram({dir + "/*.bmp"}, dir);
    EXPECT_EQ(r.status, 0);
    // Quoted, so that no shell expanded it: the user may have meant every file.
    EXPECT_EQ(r.errors, Path("*.bmp") + " matches 2 files: only the first, " + Path("a.bmp") +
                            ", is converted\n");
    EXPECT_TRUE(Exists(Path("a.png")));
    EXPECT_FALSE(Exists(Path("b.png")));
    EXPECT_FALSE(Exists(Path("*.png")));
}

// Skipped as the existence test demands, and said, since the file is there to be seen.
TEST_F(Program, AFileDatedBefore1980IsSkipped) {
    WriteBmp24(Path("old.bmp"), TestPicture());
    struct tm t = {};
    t.tm_year = 79;
    t.tm_mon = 5;
    t.tm_mday = 1;
    ASSERT_TRUE(platform::SetFileLastWriteTime(Path("old.bmp"), mktime(&t)));
    const RunResult r = RunProgram({"old.bmp"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "old.bmp: dated before 1980 or after 2107: skipped\n");
    EXPECT_FALSE(Exists(Path("old.png")));
}

TEST_F(Program, APluginThatCannotBeUsedEndsTheRunBeforeAnyConversion) {
    // The user's plug-in folder (the registry file's Path) holds a library that claims to be
    // an archive plug-in but lacks an export such plug-ins need.
    std::string plugins;
    const std::string config = ConfigWithPlugin(BROKEN_PLUGIN, &plugins);
    WriteBmp24(Path("a.bmp"), TestPicture());
    // The plug-in host's own message in Japanese; its English words elsewhere.
    const std::string plugin = plugins + "/" + platform::ExtractFileName(BROKEN_PLUGIN);
    for (const auto& [locale, says] :
         {std::pair<std::string, std::string>{"LANG=ja_JP.UTF-8", "GetFileは[" + plugin + "]で"},
          {"LANG=C.UTF-8", plugin + " lacks GetFile, which a Susie plug-in of its kind"}}) {
        SCOPED_TRACE(locale);
        const RunResult r = RunProgram({"a.bmp"}, dir, config, {locale});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors.rfind("pelloria: ESPIInvalidAPI: ", 0), 0u) << r.errors;
        EXPECT_NE(r.errors.find(says), std::string::npos) << r.errors;
        EXPECT_FALSE(Exists(Path("a.png")));
    }
}

bool MakeSocket(const std::string& name) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || name.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    const bool made = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return made;
}

const bool kRoot = geteuid() == 0;
constexpr uid_t kOtherUser = 4321;

TEST_F(Program, ATargetThatIsNotAPlainFileOfItsOwnIsLeftAlone) {
    // Each case: "/d a.bmp" in a folder of its own, with "a.png" made as the case says; a
    // second folder stands for the rest of the system, where links may lead.
    struct Case {
        const char* what; // the reason's end
        std::function<bool(const std::string& target, const std::string& elsewhere)> make;
        bool needsRoot = false;
    } cases[] = {
        {"is a symbolic link",
         [](const std::string& t, const std::string& e) {
             WriteFile(e + "/victim.txt", {'v'});
             return symlink((e + "/victim.txt").c_str(), t.c_str()) == 0;
         }},
        {"is a symbolic link", // leading nowhere: nothing may appear where it points
         [](const std::string& t, const std::string& e) {
             return symlink((e + "/new.png").c_str(), t.c_str()) == 0;
         }},
        {"is a symbolic link",
         [](const std::string& t, const std::string& e) {
             return mknod((e + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                    symlink((e + "/null").c_str(), t.c_str()) == 0;
         },
         true},
        {"is a symbolic link", // to the source, which "/d" would then delete
         [](const std::string& t, const std::string&) { return symlink("a.bmp", t.c_str()) == 0; }},
        {"is the source itself under another name",
         [](const std::string& t, const std::string&) {
             return link((platform::ExtractFilePath(t) + "a.bmp").c_str(), t.c_str()) == 0;
         }},
        {"is a folder",
         [](const std::string& t, const std::string&) { return mkdir(t.c_str(), 0755) == 0; }},
        {"is a FIFO",
         [](const std::string& t, const std::string&) { return mkfifo(t.c_str(), 0666) == 0; }},
        {"is a socket", [](const std::string& t, const std::string&) { return MakeSocket(t); }},
        {"is a device",
         [](const std::string& t, const std::string&) {
             return mknod(t.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
         },
         true},
        {"is read-only",
         [](const std::string& t, const std::string&) {
             WriteFile(t, {'o', 'l', 'd'});
             return chmod(t.c_str(), 0444) == 0;
         }},
        {"is read-only", // another user's, writable only by that user
         [](const std::string& t, const std::string&) {
             WriteFile(t, {'o', 'l', 'd'});
             return chown(t.c_str(), kOtherUser, kOtherUser) == 0 && chmod(t.c_str(), 0644) == 0;
         },
         true},
    };
    const Picture picture = TestPicture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !kRoot) continue;
        const std::string sub = TempDir();
        const std::string elsewhere = TempDir();
        WriteBmp24(sub + "/a.bmp", picture);
        ASSERT_TRUE(c.make(sub + "/a.png", elsewhere));
        const FileSnapshot source = TakeSnapshot(sub + "/a.bmp");
        const FileSnapshot target = TakeSnapshot(sub + "/a.png");
        const auto rest = TakeFolderSnapshot(elsewhere);
        const RunResult r = RunProgram({"/d", "a.bmp"}, sub);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors,
                  std::string("a.bmp は処理できませんでした. (the target a.png ") + c.what + ")\n");
        EXPECT_EQ(TakeSnapshot(sub + "/a.bmp"), source);
        EXPECT_EQ(TakeSnapshot(sub + "/a.png"), target);
        EXPECT_EQ(FolderEntries(sub), (std::vector<std::string>{"a.bmp", "a.png"}));
        EXPECT_EQ(TakeFolderSnapshot(elsewhere), rest);
    }
}

TEST_F(Program, AReplacedTargetKeepsOnlyThePermissionBitsAndTheOwnerOfTheOldOne) {
    struct Case {
        const char* what;
        bool exists;
        mode_t mode; // of the old target, or the umask for a new one
        uid_t owner; // of the old target; -1: the process's
        mode_t expected;
        bool needsRoot = false;
    } cases[] = {
        {"set-ID bits are not handed on", true, 06755, static_cast<uid_t>(-1), 0755},
        {"the permission bits are", true, 0640, static_cast<uid_t>(-1), 0640},
        {"another user's file keeps its owner and group", true, 0666, kOtherUser, 0666, true},
        {"a new file gets the usual mode under the umask", false, 027, static_cast<uid_t>(-1),
         0640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !kRoot) continue;
        const std::string sub = TempDir();
        WriteBmp24(sub + "/a.bmp", TestPicture());
        const std::string target = sub + "/a.png";
        mode_t umaskBefore = umask(022);
        if (c.exists) {
            WriteFile(target, {'o', 'l', 'd'});
            if (c.owner != static_cast<uid_t>(-1)) {
                ASSERT_EQ(chown(target.c_str(), c.owner, c.owner), 0);
            }
            ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
        } else {
            umask(c.mode);
        }
        const RunResult r = RunProgram({"a.bmp"}, sub);
        umask(umaskBefore);
        EXPECT_EQ(r.status, 0) << r.errors;
        ExpectPngOf(target, TestPicture());
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected);
        EXPECT_EQ(st.st_uid, c.owner == static_cast<uid_t>(-1) ? geteuid() : c.owner);
        if (c.owner != static_cast<uid_t>(-1)) {
            EXPECT_EQ(st.st_gid, c.owner);
        }
    }
}

TEST_F(Program, ARunNeverOverwritesATargetItWroteEarlier) {
    // The first source's picture must survive in the PNG; the later source fails and stays.
    struct Case {
        std::vector<std::string> args;
        const char* first;
        const char* later;
        bool firstDeleted;
        const char* laterAsGiven; // the names of the failure line, as the arguments give them
        const char* target;
    } cases[] = {
        {{"/g", "p.gif", "p.bmp"}, "p.gif", "p.bmp", true, "p.bmp", "p.png"},
        // One folder, spelt two ways.
        {{"/d", "p.bmp", "./p.gif"}, "p.bmp", "p.gif", true, "./p.gif", "./p.png"},
        {{"p", "p.bmp"}, "p", "p.bmp", false, "p.bmp", "p.png"}, // no extension: also p.png
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        const std::string sub = TempDir();
        const Picture gif = TestPicture(5, 3), bmp = TestPicture(4, 2), plain = TestPicture(3, 3);
        WriteGif(sub + "/p.gif", gif);
        WriteBmp24(sub + "/p.bmp", bmp);
        WriteBmp24(sub + "/p", plain);
        const std::string first = c.first;
        const Picture& expected = first == "p.gif" ? gif : first == "p.bmp" ? bmp : plain;
        const RunResult r = RunProgram(c.args, sub);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, std::string(c.laterAsGiven) + " は処理できませんでした. (the target " +
                                c.target + " was written from " + c.first +
                                " earlier in this run)\n");
        ExpectPngOf(sub + "/p.png", expected);
        EXPECT_EQ(Exists(sub + "/" + c.first), !c.firstDeleted);
        EXPECT_TRUE(Exists(sub + "/" + c.later));
    }
    // A new run may replace what an earlier run wrote.
    const std::string sub = TempDir();
    WriteBmp24(sub + "/p.bmp", TestPicture(4, 2));
    WriteBmp24(sub + "/p", TestPicture(3, 3));
    EXPECT_EQ(RunProgram({"p.bmp"}, sub).status, 0);
    EXPECT_EQ(RunProgram({"p"}, sub).status, 0);
    ExpectPngOf(sub + "/p.png", TestPicture(3, 3));
}

TEST_F(Program, OnlyRegularFilesAreSources) {
    // A FIFO, named or the first match of a wildcard, and a socket are passed over like
    // folders, without waiting on them.
    ASSERT_EQ(mkfifo(Path("p.bmp").c_str(), 0666), 0);
    ASSERT_EQ(mkfifo(Path("a.bmp").c_str(), 0666), 0);
    ASSERT_TRUE(MakeSocket(Path("s.bmp")));
    WriteBmp24(Path("b.bmp"), TestPicture());
    ASSERT_EQ(symlink("b.bmp", Path("link.bmp").c_str()), 0); // a link to a file is one
    const RunResult r = RunProgram({"p.bmp", Path("*.bmp"), "s.bmp", "link.bmp"}, dir);
    EXPECT_EQ(r.status, 0);
    const std::string skipped = ": not a regular file (a device, FIFO or socket): skipped\n";
    EXPECT_EQ(r.errors, "p.bmp" + skipped + Path("a.bmp") + skipped + "s.bmp" + skipped);
    ExpectPngOf(Path("link.png"), TestPicture());
    EXPECT_EQ(FolderEntries(dir), (std::vector<std::string>{"a.bmp", "b.bmp", "link.bmp", "link.png",
                                                      "p.bmp", "s.bmp"}));
}

TEST_F(Program, ASourceWhosePixelsWereNotAllReadIsConvertedButKept) {
    const std::vector<uint8_t> rows = PadRows({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}});
    auto bmp24 = [&](size_t pixelBytes) {
        return MakeBmp({.width = 2,
                        .height = 2,
                        .pixels = std::vector<uint8_t>(rows.begin(), rows.begin() + pixelBytes)});
    };
    auto rle8 = [](std::vector<uint8_t> data) {
        return MakeBmp({.width = 4,
                        .height = 2,
                        .bitCount = 8,
                        .compression = BI_RLE8,
                        .colorsUsed = 2,
                        .colors = {0xFF0000, 0x00FF00},
                        .pixels = std::move(data)});
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool incomplete;
    } cases[] = {
        {"every pixel", bmp24(rows.size()), false},
        {"all but the last row's padding", bmp24(rows.size() - 2), false},
        {"a row cut short", bmp24(rows.size() - 3), true},
        {"run-length rows to the end-of-bitmap code", rle8({4, 1, 0, 0, 4, 0, 0, 1}), false},
        {"run-length data ending a row early", rle8({4, 1, 0, 0}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sub = TempDir();
        WriteFile(sub + "/x.bmp", c.file);
        const RunResult r = RunProgram({"/d", "x.bmp"}, sub);
        EXPECT_TRUE(DecodePng(sub + "/x.png").ok);
        EXPECT_EQ(Exists(sub + "/x.bmp"), c.incomplete);
        EXPECT_EQ(r.status, c.incomplete ? 1 : 0);
        EXPECT_EQ(r.errors, c.incomplete ? "x.bmp は処理できませんでした. (the source is "
                                           "incomplete (its pixel data ends early): the PNG "
                                           "holds what could be read, and the source was kept)\n"
                                         : "");
    }
}

TEST_F(Program, NamesUpToTheSystemsLimitAreConverted) {
    // The temporary file's name must not be longer than the target's.
    for (const size_t length : {248u, 255u}) {
        const std::string name = std::string(length - 4, 'n') + ".bmp";
        SCOPED_TRACE(length);
        WriteBmp24(Path(name), TestPicture());
        const RunResult r = RunProgram({name}, dir);
        EXPECT_EQ(r.status, 0) << r.errors;
        ExpectPngOf(Path(platform::ChangeFileExt(name, ".png")), TestPicture());
    }
}

TEST_F(Program, AnInterruptedSaveLeavesNoTemporaryFile) {
    // A picture of noise that the best compression takes a while to write; the signal comes
    // as soon as a hidden file shows up in the folder.
    Picture noise{2400, 2400, {}};
    uint32_t x = 12345;
    for (int i = 0; i < noise.width * noise.height; ++i) {
        x = x * 1664525u + 1013904223u;
        noise.rgb.push_back(x >> 8);
    }
    WriteBmp24(Path("big.bmp"), noise);
    // SIGQUIT's default action dumps core: none is wanted in the folder.
    rlimit core;
    getrlimit(RLIMIT_CORE, &core);
    const rlimit savedCore = core;
    core.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &core);
    const ScopeExit restoreCore{[&] { setrlimit(RLIMIT_CORE, &savedCore); }};
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal);
        const Child child = StartProgram({"/c3", "/i", "big.bmp"}, dir);
        bool seen = false;
        for (int i = 0; i < 60000 && !seen; ++i) {
            for (const std::string& name : FolderEntries(dir))
                seen = seen || name[0] == '.';
            if (!seen) usleep(1000);
        }
        ASSERT_TRUE(seen) << "no temporary file showed up";
        kill(child.pid, signal);
        const RunResult r = FinishProgram(child);
        EXPECT_EQ(r.status, 128 + signal);
        EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"big.bmp"});
    }

    // Two files written at once, on two threads: both temporary files go.
    WriteBmp24(Path("big2.bmp"), noise);
    const Child child = StartProgram({"/c3", "/i", "big.bmp", "big2.bmp"}, dir, "",
                                     {"PELLORIA_THREADS=2"});
    size_t hidden = 0;
    for (int i = 0; i < 60000 && hidden < 2; ++i) {
        const std::vector<std::string> entries = FolderEntries(dir);
        hidden = static_cast<size_t>(std::count_if(entries.begin(), entries.end(),
                                                   [](const std::string& e) { return e[0] == '.'; }));
        if (hidden < 2) usleep(1000);
    }
    ASSERT_EQ(hidden, 2u) << "the two files were not written at once";
    kill(child.pid, SIGTERM);
    EXPECT_EQ(FinishProgram(child).status, 128 + SIGTERM);
    EXPECT_EQ(FolderEntries(dir), (std::vector<std::string>{"big.bmp", "big2.bmp"}));
}

TEST_F(Program, AFileSizeLimitFailsTheLargeFileAndTheRunGoesOn) {
    WriteBmp24(Path("big.bmp"), TestPicture(300, 300));
    WriteBmp24(Path("small.bmp"), TestPicture());
    RunResult r;
    {
        const ScopedFileSizeLimit limit(4096);
        r = RunProgram({"/d", "big.bmp", "small.bmp"}, dir);
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "big.bmp は処理できませんでした. (the PNG cannot be written: File too "
                        "large)\n");
    ExpectPngOf(Path("small.png"), TestPicture());
    EXPECT_EQ(FolderEntries(dir), (std::vector<std::string>{"big.bmp", "small.png"}));
}

TEST_F(Program, AFileSizeLimitDoesNotEndTheRunThroughTheDecodersSharedMemory) {
    // The memory the program shares with its decoder process is a file to the kernel, which
    // raises SIGXFSZ when it would grow past the limit; at its default action that ended the
    // whole run. Growth that fits the limit is still had.
    const Picture picture = TestPicture();
    WriteBmp24(Path("a.bmp"), picture);
    WriteGif(Path("x.gif"), picture);
    WriteBmp24(Path("z.bmp"), picture);
    RunResult r;
    {
        const ScopedFileSizeLimit limit(4096, true);
        r = RunProgram({"/d", "a.bmp", "x.gif", "z.bmp"}, dir);
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    ExpectPngOf(Path("a.png"), picture);
    ExpectPngOf(Path("x.png"), picture);
    ExpectPngOf(Path("z.png"), picture);
    EXPECT_EQ(FolderEntries(dir), (std::vector<std::string>{"a.png", "x.png", "z.png"}));
}

// Plug-ins in the program itself, as PELLORIA_PLUGINS_IN_PROCESS=1 runs them: nothing keeps
// them from changing files or ending the program, and the program's own checks still hold.
const std::vector<std::string> kInProcess = {"PELLORIA_PLUGINS_IN_PROCESS=1"};

TEST_F(Program, ASourceThatChangedWhileItWasConvertedIsKept) {
    // The meddling plug-in changes its own source from inside GetPicture, after the program
    // has read it; then hands back a sound picture, which is written.
    const std::string config = ConfigWithPlugin(MEDDLER_PLUGIN);
    struct Case {
        const char* what;
        char mode;
        bool changed;
    } cases[] = {
        {"left alone", 'g', false},
        {"a new version renamed over it", 'r', true},
        {"a byte appended", 'a', true},
        {"written in place, its modification time put back", 'w', true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sub = TempDir();
        const std::string text = std::string("MEDDLE") + c.mode + ": the picture as it was read";
        WriteFile(sub + "/x.meddle", std::vector<uint8_t>(text.begin(), text.end()));
        const RunResult r = RunProgram({"/d", "x.meddle"}, sub, config, kInProcess);
        EXPECT_EQ(r.status, c.changed ? 1 : 0);
        EXPECT_EQ(r.errors, c.changed ? "x.meddle は処理できませんでした. (the source changed "
                                        "while it was converted: it was kept)\n"
                                      : "");
        EXPECT_TRUE(DecodePng(sub + "/x.png").ok);
        EXPECT_EQ(Exists(sub + "/x.meddle"), c.changed);
        EXPECT_EQ(FolderEntries(sub).size(), c.changed ? 2u : 1u); // nothing else left
    }
}

// A run of many files on several threads: every line in file order, plug-ins called one
// file at a time in file order, each source deleted only once its own PNG is whole, the
// one-run rule: the lines and files that one thread gives.
TEST_F(Program, ABatchOnSeveralThreadsIsTheBatchOfOneThread) {
    const std::string config = ConfigWithPlugin(MEDDLER_PLUGIN);
    const std::string meddle = "MEDDLEs: a picture of the serial plug-in";
    enum class Kind { Bmp, Gif, Meddle, Large, Broken, Empty };
    struct Source {
        std::string name;
        Kind kind;
        int width;
    };
    std::vector<Source> sources;
    for (int i = 0; i < 36; ++i) {
        const Kind kind = i % 7 == 5   ? Kind::Broken
                          : i == 11    ? Kind::Empty
                          : i % 9 == 4 ? Kind::Large // above the size that keeps its slot
                                       : std::array{Kind::Bmp, Kind::Gif, Kind::Meddle}[i % 3];
        const char* ext = kind == Kind::Gif ? ".gif" : kind == Kind::Meddle ? ".meddle" : ".bmp";
        sources.push_back({"f" + std::to_string(100 + i) + ext, kind, kind == Kind::Large ? 640 : 3 + i});
    }
    // The one-run rule among them: p.gif and p.bmp are both p.png, and a.bmp, named twice,
    // is deleted by the first.
    sources.insert(sources.begin() + 10, {"p.gif", Kind::Gif, 7});
    sources.insert(sources.begin() + 12, {"p.bmp", Kind::Bmp, 8});
    sources.insert(sources.begin() + 20, {"a.bmp", Kind::Bmp, 9});
    std::vector<std::string> args = {"/d"};
    for (const Source& s : sources)
        args.push_back(s.name);
    args.insert(args.begin() + 26, "a.bmp");
    auto pictureOf = [](const Source& s) {
        return TestPicture(s.width, s.kind == Kind::Large ? 600 : s.kind == Kind::Gif ? 3 : 2);
    };
    auto pngOf = [](const std::string& name) { return name.substr(0, name.rfind('.')) + ".png"; };

    // What one thread says and leaves, in file order.
    std::string errors, calls;
    std::vector<std::string> entries = {"calls.log"};
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const Source& s = *std::find_if(sources.begin(), sources.end(),
                                        [&](const Source& x) { return x.name == arg; });
        const std::string failed = arg + " は処理できませんでした. (";
        if (arg == "a.bmp" && i > 21) {
            errors += "a.bmp: no such file\n";
        } else if (arg == "p.bmp") {
            errors += failed + "the target p.png was written from p.gif earlier in this run)\n";
            entries.push_back(arg);
        } else if (s.kind == Kind::Broken) {
            errors += failed + "the BMP file ends within its headers (4 bytes))\n";
            entries.push_back(arg);
        } else if (s.kind == Kind::Empty) {
            errors += failed + "the file is empty)\n";
            entries.push_back(arg);
        } else {
            if (s.kind == Kind::Meddle) calls += "IsSupported " + arg + "\nGetPicture " + arg + "\n";
            entries.push_back(pngOf(arg));
        }
    }
    std::sort(entries.begin(), entries.end());

    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        const std::string sub = TempDir();
        for (const Source& s : sources) {
            const std::string path = sub + "/" + s.name;
            if (s.kind == Kind::Bmp || s.kind == Kind::Large) WriteBmp24(path, pictureOf(s));
            if (s.kind == Kind::Gif) WriteGif(path, pictureOf(s));
            if (s.kind == Kind::Meddle) WriteFile(path, {meddle.begin(), meddle.end()});
            if (s.kind == Kind::Broken) WriteFile(path, {'B', 'M', 0, 0});
            if (s.kind == Kind::Empty) WriteFile(path, {});
        }
        // The serial plug-in logs its calls to a file, which the decoder's sandbox forbids:
        // here plug-ins run in the program, as the threads that call them do.
        const RunResult r = RunProgram(
            args, sub, config, {std::string("PELLORIA_THREADS=") + threads, kInProcess[0]});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, errors);
        const std::vector<uint8_t> log = ReadFile(sub + "/calls.log");
        EXPECT_EQ(std::string(log.begin(), log.end()), calls);
        // Nothing else is left: no temporary file, no source whose PNG was written.
        EXPECT_EQ(FolderEntries(sub), entries);
        for (const Source& s : sources)
            if (s.kind != Kind::Meddle && Exists(sub + "/" + pngOf(s.name)) && s.name != "p.bmp")
                ExpectPngOf(sub + "/" + pngOf(s.name), pictureOf(s));
    }
}

TEST_F(Program, APluginThatCallsExitEndsTheProgramWithoutACrash) {
    // Our own plug-ins beside the program are loaded too (ifheif among them, whose library
    // must not be unloaded from the exit handlers).
    const std::string config = ConfigWithPlugin(MEDDLER_PLUGIN);
    const std::string text = "MEDDLEx: the plug-in exits";
    WriteFile(Path("x.meddle"), std::vector<uint8_t>(text.begin(), text.end()));
    const RunResult r = RunProgram({"/d", "x.meddle"}, dir, config, kInProcess);
    EXPECT_EQ(r.status, 7) << r.errors;
    EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"x.meddle"});
}

// By default plug-ins run in a decoder process: whatever one does costs the file it reads.
// The files around it are converted and their sources deleted, the one it read is kept with
// its reason on one line, and nothing it tried to make is there.
TEST_F(Program, AMisbehavingPluginCostsOnlyItsFile) {
    const std::string config = ConfigWithPlugin(ROGUE_PLUGIN);
    const std::string forbidden = "tried something the decoder sandbox forbids";
    const std::pair<char, std::string> cases[] = {
        {'S', "crashed (segmentation fault)"},   // in IsSupported
        {'G', "crashed (segmentation fault)"},   // in GetPicture
        {'I', "crashed (segmentation fault)"},   // in GetFrameInfo, after the picture
        {'F', "crashed (segmentation fault)"},   // in GetFrame, after the picture
        {'A', "crashed (aborted)"},
        {'X', "ended the decoder process (exit status 0)"},
        {'L', "took longer than 1 s"},           // an endless loop
        {'P', "took longer than 1 s"},           // reports progress, never stops when asked
        {'M', "needed more than the memory limit"},
        {'H', "needed more than the memory limit"}, // in the shared memory, unmapped again
        {'W', forbidden},                        // opens a file for writing
        {'N', forbidden},                        // a socket
        {'E', forbidden},                        // /bin/sh
    };
    for (const auto& [mode, what] : cases) {
        SCOPED_TRACE(mode);
        const std::string sub = TempDir();
        WriteBmp24(sub + "/a.bmp", TestPicture());
        WriteFile(sub + "/x.rogue", {'R', 'O', 'G', 'U', 'E', static_cast<uint8_t>(mode)});
        WriteBmp24(sub + "/z.bmp", TestPicture(3, 2));
        const RunResult r =
            RunProgram({"/d", "a.bmp", "x.rogue", "z.bmp"}, sub, config,
                       {"PELLORIA_DECODE_TIMEOUT=1", "PELLORIA_DECODE_MEMORY=64"});
        EXPECT_EQ(r.status, 1);
        const std::string line = "x.rogue は処理できませんでした. (rogue.spi " + what + ")\n";
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer reports a segmentation fault on standard error and ends the process
        // with status 1 itself.
        if (mode == 'S' || mode == 'G' || mode == 'I' || mode == 'F')
            EXPECT_NE(r.errors.find("x.rogue は処理できませんでした. (rogue.spi ended the "
                                    "decoder process (exit status 1))\n"),
                      std::string::npos)
                << r.errors;
        else
            EXPECT_EQ(r.errors, line);
#else
        EXPECT_EQ(r.errors, line);
#endif
        ExpectPngOf(sub + "/a.png", TestPicture());
        ExpectPngOf(sub + "/z.png", TestPicture(3, 2));
        EXPECT_EQ(FolderEntries(sub), (std::vector<std::string>{"a.png", "x.rogue", "z.png"}));
    }
}

// The decoder process restarted after a fault has the same plug-ins: the next file of the
// same plug-in is read.
TEST_F(Program, AfterAFaultTheNextFileOfThePluginIsRead) {
    const std::string config = ConfigWithPlugin(ROGUE_PLUGIN);
    WriteFile(Path("1.rogue"), {'R', 'O', 'G', 'U', 'E', 'A'});
    WriteFile(Path("2.rogue"), {'R', 'O', 'G', 'U', 'E', 'g'});
    const RunResult r = RunProgram({"1.rogue", "2.rogue"}, dir, config);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "1.rogue は処理できませんでした. (rogue.spi crashed (aborted))\n");
    EXPECT_TRUE(DecodePng(Path("2.png")).ok);
    EXPECT_FALSE(Exists(Path("1.png")));
}

TEST_F(Program, AnArgumentThatNamesAFileExactlyIsThatFile) {
    // Names may hold '*' and '?': an argument that an entry has exactly is that entry, never
    // the first match of the pattern it also is, which /d would delete.
    struct Case {
        const char* argument;
        std::vector<std::string> files; // the first is the one meant
        const char* png;
    } cases[] = {
        {"photo?.bmp", {"photo?.bmp", "photo1.bmp"}, "photo?.png"},
        {"*.bmp", {"*.bmp", "a.bmp"}, "*.png"},
        {"d?/x.bmp", {"d?/x.bmp", "d1/x.bmp"}, "d?/x.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        const std::string sub = TempDir();
        mkdir((sub + "/d?").c_str(), 0755);
        mkdir((sub + "/d1").c_str(), 0755);
        for (size_t i = 0; i < c.files.size(); ++i)
            WriteBmp24(sub + "/" + c.files[i], TestPicture(3 + static_cast<int>(i), 2));
        const RunResult r = RunProgram({"/d", c.argument}, sub);
        EXPECT_EQ(r.status, 0) << r.errors;
        ExpectPngOf(sub + "/" + c.png, TestPicture(3, 2));
        EXPECT_FALSE(Exists(sub + "/" + c.files[0]));
        EXPECT_TRUE(Exists(sub + "/" + c.files[1]));
        EXPECT_FALSE(Exists(sub + "/" + platform::ChangeFileExt(c.files[1], ".png")));
    }
}

TEST_F(Program, EveryFailureSaysWhyOnOneLine) {
    struct Case {
        const char* what;
        std::string name; // as given, and as the line shows it
        std::string shown;
        std::function<void(const std::string& path)> make;
        std::string reason;
        bool needsUser = false; // root may read and write anything
        rlim_t fileSizeLimit = RLIM_INFINITY;
    } cases[] = {
        {"not a picture", "junk.bmp", "junk.bmp",
         [](const std::string& p) {
             WriteFile(p, {'J', 'U', 'N', 'K'});
         },
         kNotAPicture},
        // A BMP that the reader refused says why, under any name no plug-in reads.
        {"a BMP cut within its headers", "cut.bmp", "cut.bmp",
         [](const std::string& p) {
             WriteFile(p, {'B', 'M', 1, 2});
         },
         "the BMP file ends within its headers (4 bytes)"},
        {"a BMP far larger than its file", "bomb.jpg", "bomb.jpg",
         [](const std::string& p) { WriteFile(p, MakeBmp({.width = 20000, .height = 20000})); },
         "the picture's size (20000x20000) is far more than its 54 bytes of data can fill"},
        // A file the GIF plug-in took but could not read: its reason, its error code.
        {"a GIF cut within its pixels", "cut.gif", "cut.gif",
         [](const std::string& p) {
             Picture stripes{64, 64, {}};
             for (int i = 0; i < 64 * 64; ++i)
                 stripes.rgb.push_back(static_cast<uint32_t>(i * 7 % 5) * 0x303030u);
             WriteGif(p, stripes);
             std::vector<uint8_t> bytes = ReadFile(p);
             bytes.resize(bytes.size() / 2);
             WriteFile(p, bytes);
         },
         "ifgif.spi could not read it: the data is broken (error 3)"},
        {"a GIF of 65535x65535 in 35 bytes", "bomb.gif", "bomb.gif",
         [](const std::string& p) {
             WriteFile(p, {'G', 'I',  'F',  '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0,
                           0,   ',',  0,    0,   0,   0,   0xFF, 0xFF, 0xFF, 0xFF, 0, 2,
                           2,   0x4C, 0x01, 0,   ';', 0,   0,    0,    0,    0,    0});
         },
         "ifgif.spi could not read it: out of memory, or more pixels than the data or "
         "PELLORIA_MAX_PIXELS allow (error 4)"},
        {"a lossless JPEG", "lossless.jpg", "lossless.jpg",
         [](const std::string& p) {
             WriteFile(p,
                       {0xFF, 0xD8, 0xFF, 0xC3, 0, 11, 8, 0, 1, 0, 1, 1, 1, 0x11, 0, 0xFF, 0xD9});
         },
         "ifjpeg.spi could not read it: a variant of the format it does not read (error 2)"},
        {"control characters in the name", "a\nb\x01\x7f.xyz", "a\\nb\\x01\\x7F.xyz",
         [](const std::string& p) { WriteFile(p, {1}); }, kNotAPicture},
        {"a PNG name the system cannot hold", std::string(254, 'n'), std::string(254, 'n'),
         [](const std::string& p) { WriteBmp24(p, TestPicture()); },
         "the PNG cannot be written: File name too long"},
        {"a link that leads nowhere", "gone.bmp", "gone.bmp",
         [](const std::string& p) { ASSERT_EQ(symlink("nowhere.bmp", p.c_str()), 0); },
         "the source cannot be read: No such file or directory"},
        {"a source that may not be read", "secret.bmp", "secret.bmp",
         [](const std::string& p) {
             WriteBmp24(p, TestPicture());
             chmod(p.c_str(), 0);
         },
         "the source cannot be read: Permission denied", true},
        {"a folder the PNG may not be written in", "locked/a.bmp", "locked/a.bmp",
         [](const std::string& p) {
             mkdir(platform::ExtractFilePath(p).c_str(), 0755);
             WriteBmp24(p, TestPicture());
             chmod(platform::ExtractFilePath(p).c_str(), 0555);
         },
         "the PNG cannot be written: Permission denied", true},
        {"a write the system refuses", "big.bmp", "big.bmp",
         [](const std::string& p) { WriteBmp24(p, TestPicture(300, 300)); },
         "the PNG cannot be written: File too large", false, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsUser && kRoot) continue;
        const std::string sub = TempDir();
        c.make(sub + "/" + c.name);
        const auto before = FolderEntries(sub);
        // The limit passes on to the program, SIGXFSZ at its default action: a write past
        // the limit fails there as on a full disk.
        RunResult r;
        {
            const ScopedFileSizeLimit limit(c.fileSizeLimit);
            r = RunProgram({c.name}, sub);
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, c.shown + " は処理できませんでした. (" + c.reason + ")\n");
        EXPECT_EQ(FolderEntries(sub), before);
    }
}

TEST_F(Program, AnArgumentThatNamesNothingIsReported) {
    WriteBmp24(Path("good.bmp"), TestPicture());
    ASSERT_EQ(mkdir(Path("folder.bmp").c_str(), 0755), 0);
    // An unknown switch ("/x", "/C4": a slash and no other) is no name and passes silently.
    const RunResult r = RunProgram({"missing.bmp", "good.bmp", "nothing*.bmp", "folder.bmp", "/C4",
                                    "/x", "a\nb", Path("gone/x.bmp"), "-c1"},
                                   dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors,
              "missing.bmp: no such file\nnothing*.bmp: no such file\nfolder.bmp: a folder, "
              "not a file: skipped\na\\nb: no such file\n" +
                  Path("gone/x.bmp") + ": no such file\n-c1: no such file\n");
    ExpectPngOf(Path("good.png"), TestPicture());
}

// The texts follow the locale's messages category: Japanese where it is Japanese, English
// otherwise; the reason stays English.
TEST_F(Program, TheFailureLineSpeaksTheLocalesLanguage) {
    WriteFile(Path("junk.bmp"), {'J', 'U', 'N', 'K'});
    const std::string japanese = "junk.bmp は処理できませんでした. (" + kNotAPicture + ")\n";
    const std::string english = "junk.bmp could not be converted. (" + kNotAPicture + ")\n";
    const struct {
        std::vector<std::string> environment;
        std::string line;
    } cases[] = {
        {{"LANG=ja_JP.UTF-8"}, japanese},
        {{"LANG=C.UTF-8"}, english},
        {{"LANG=de_DE.UTF-8"}, english},
        {{"LANG="}, english},
        {{"LANG=C", "LC_MESSAGES=ja_JP.UTF-8"}, japanese},
        {{"LANG=ja_JP.UTF-8", "LC_ALL=C"}, english},
        {{"LANG=C", "LC_ALL=ja_JP.eucJP"}, japanese},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment.back());
        const RunResult r = RunProgram({"junk.bmp"}, dir, "", c.environment);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, c.line);
    }
}

// The PNG's size and the time taken in --verbose lines vary from run to run; the rest of
// each line does not. "# B, # s)" stands for them.
std::string SizeAndTimeMasked(std::string text) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (size_t at = 0; (at = text.find(" B, ", at)) != std::string::npos;) {
        size_t from = at, to = at + 4;
        while (from > 0 && digit(text[from - 1]))
            --from;
        while (to < text.size() && (digit(text[to]) || text[to] == '.'))
            ++to;
        if (from == at || text.compare(to, 3, " s)") != 0) {
            at += 4;
            continue;
        }
        text.replace(from, to - from, "# B, #");
        at = from + 6;
    }
    return text;
}

// The options through the program itself, each case in a folder of its own with a.bmp in it.
TEST_F(Program, OptionsComeBeforeTheFiles) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string errors;
        std::string output;               // '#' stands for the PNG's size and the time taken
        std::vector<std::string> entries; // the folder's afterwards
        std::function<void(const std::string& folder)> make = nullptr;
    } cases[] = {
        {"-o makes the folder and writes there; -v gives a line per file and the sum",
         {"-v", "-o", "out/png", "a.bmp", "b.bmp"},
         1,
         "b.bmp: no such file\n",
         "a.bmp -> out/png/a.png (5x3, # B, # s)\n1 converted, 1 failed, 0 skipped\n",
         {"a.bmp", "out"}},
        {"--output-dir= and a long option's unique beginning",
         {"--output=out", "--verb", "a.bmp"},
         0,
         "",
         "a.bmp -> out/a.png (5x3, # B, # s)\n1 converted, 0 failed, 0 skipped\n",
         {"a.bmp", "out"}},
        {"-n keeps an existing PNG, and that is no failure",
         {"-n", "a.bmp"},
         0,
         "a.bmp: skipped, as a.png exists\n",
         "",
         {"a.bmp", "a.png"},
         [](const std::string& folder) { WriteFile(folder + "/a.png", {'x'}); }},
        {"-q says nothing, not even a failure; the status tells",
         {"-q", "missing.bmp", "a.bmp"},
         1,
         "",
         "",
         {"a.bmp", "a.png"}},
        {"after -- and after the first name, -v is a name",
         {"--", "-v", "a.bmp", "-q"},
         0,
         "",
         "",
         {"-q", "-q.png", "-v", "-v.png", "a.bmp", "a.png"},
         [](const std::string& folder) {
             WriteBmp24(folder + "/-v", TestPicture());
             WriteBmp24(folder + "/-q", TestPicture());
         }},
        {"- is a name, never standard input",
         {"-"},
         0,
         "",
         "",
         {"-", "-.png", "a.bmp"},
         [](const std::string& folder) { WriteBmp24(folder + "/-", TestPicture()); }},
        {"a look-alike of a switch is an unknown option before the files",
         {"-c1", "a.bmp"},
         2,
         "pelloria: invalid option -- 'c'\nTry 'pelloria --help' for more information.\n",
         "",
         {"a.bmp"}},
        {"an unknown option ends the program before anything is converted",
         {"--bogus", "a.bmp"},
         2,
         "pelloria: unrecognized option '--bogus'\nTry 'pelloria --help' for more information.\n",
         "",
         {"a.bmp"}},
        {"an option without its value",
         {"a.bmp", "/c3", "-o"},
         1,
         "-o: no such file\n",
         "",
         {"a.bmp", "a.png"}},
        {"-o with no value",
         {"-v", "-o"},
         2,
         "pelloria: option requires an argument -- 'o'\nTry 'pelloria --help' for more "
         "information.\n",
         "",
         {"a.bmp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sub = TempDir();
        WriteBmp24(sub + "/a.bmp", TestPicture());
        if (c.make) c.make(sub);
        const RunResult r = RunProgram(c.args, sub);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.errors, c.errors);
        EXPECT_EQ(SizeAndTimeMasked(r.output), c.output);
        EXPECT_EQ(FolderEntries(sub), c.entries);
    }
}

} // namespace
