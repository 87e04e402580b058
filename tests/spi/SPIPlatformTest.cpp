// The platform stand-ins the plug-in host needs: the registry file, the dynamic-library
// calls, the local memory that plug-ins take from the program, and the fixed folders.
#include "SpiTestSupport.h"
#include "TestBmp.h"

#include "platform/Folders.h"
#include "platform/Library.h"
#include "platform/LocalMemory.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

class RegistryFile : public SpiTest {
protected:
    // The "Path" value of the Susie key, or "<closed>" when the key does not open, or
    // "<none>" when it has no such value.
    std::string ReadPath() {
        platform::HKEY key = nullptr;
        if (platform::RegOpenKeyExA(platform::HKEY_CURRENT_USER, kSusieRegistryKey, &key) !=
            platform::ERROR_SUCCESS)
            return "<closed>";
        std::string value;
        const int32_t result = platform::RegQueryValueExA(key, "Path", &value);
        EXPECT_EQ(platform::RegCloseKey(key), platform::ERROR_SUCCESS);
        return result == platform::ERROR_SUCCESS ? value : "<none>";
    }
};

TEST_F(RegistryFile, LivesInTheConfigurationFolder) {
    // The name is the configuration folder plus pelloria/registry.ini; in this test the folder
    // resolves to dir/config, and a relative XDG_CONFIG_HOME makes the code fall back to
    // $HOME/.config.
    EXPECT_EQ(platform::RegistryFileName(), dir + "/config/pelloria/registry.ini");
    // Without an absolute $XDG_CONFIG_HOME, the file is under ~/.config.
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    // HOME is saved because setenv changes it for the whole process; a missing HOME is saved as an
    // empty string, and the original value is put back at the end of the test.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", dir.c_str(), 1);
    EXPECT_EQ(platform::RegistryFileName(), dir + "/.config/pelloria/registry.ini");
    ::setenv("HOME", home.c_str(), 1);
}

TEST_F(RegistryFile, SectionsAreKeysAndLinesAreValues) {
    EXPECT_EQ(ReadPath(), "<closed>"); // no file at all
    // The cases show the parsing rules. Section names match the key without regard to ASCII case.
    // Spaces around names and values are trimmed, and CRLF endings are accepted. Lines starting
    // with ';' or '#' are skipped. The first Path in a section wins. An empty value is found but
    // empty, unlike a missing one. A parent key's section, or a value outside any section, leaves
    // the key closed.
    struct Case {
        const char* contents;
        const char* expected;
    } cases[] = {
        {"[\\Software\\Harulet\\Susie\\Plug-in]\nPath=/opt/spi\n", "/opt/spi"},
        {"[software\\harulet\\susie\\plug-in]\r\n  path = /opt/my spi  \r\n", "/opt/my spi"},
        {"; comment\n[Other]\nPath=/no\n[\\Software\\Harulet\\Susie\\Plug-in]\n# x=y\n"
         "Path=/yes\nPath=/second\n",
         "/yes"},
        {"[\\Software\\Harulet\\Susie\\Plug-in]\nPathname=/no\n", "<none>"},
        {"[\\Software\\Harulet\\Susie\\Plug-in]\nPath=\n", ""},
        {"[\\Software\\Harulet\\Susie]\nPath=/parent\n", "<closed>"},
        {"Path=/outside\n", "<closed>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        // Each case writes the whole file again, so no section from an earlier case remains.
        WriteRegistry(c.contents);
        EXPECT_EQ(ReadPath(), c.expected);
    }
}

TEST(Library, LoadsFindsExportsAndReportsThePath) {
    EXPECT_EQ(platform::LoadLibraryA("/nonexistent/x.spi"), nullptr);
    EXPECT_EQ(platform::LoadLibraryA(""), nullptr);

    const std::string path = TestPlugin("recorder");
    platform::HMODULE module = platform::LoadLibraryA(path);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(platform::GetProcAddress(module, "GetPicture"), nullptr);
    EXPECT_EQ(platform::GetProcAddress(module, "NoSuchExport"), nullptr);
    // The module reports the canonical form of the path it was loaded from, not the string it was
    // given.
    EXPECT_EQ(platform::GetModuleFileNameA(module), Canonical(path));

    // The Windows buffer rules: the length copied, or the buffer's size when the path was
    // cut (NUL-terminated all the same).
    char buffer[PATH_MAX];
    // With room to spare, the return value is the path length without the NUL, so it equals
    // Canonical(path).size().
    EXPECT_EQ(platform::GetModuleFileNameA(module, buffer, sizeof buffer), Canonical(path).size());
    EXPECT_EQ(buffer, Canonical(path));
    char small[8];
    // An 8-byte buffer gets the first 7 characters plus a NUL, and the call returns 8, the buffer
    // size, to signal the cut.
    EXPECT_EQ(platform::GetModuleFileNameA(module, small, sizeof small), sizeof small);
    EXPECT_EQ(std::string(small), Canonical(path).substr(0, 7));
    EXPECT_TRUE(platform::FreeLibrary(module));
    // A null module cannot be freed, so FreeLibrary reports false.
    EXPECT_FALSE(platform::FreeLibrary(nullptr));
}

TEST(Library, TheNullModuleIsTheRunningProgram) {
    char self[PATH_MAX] = {};
    // readlink writes no NUL; the zeroed array and the size minus one keep the last byte as the
    // terminator.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(platform::GetModuleFileNameA(nullptr), self);
}

TEST(LocalMemory, AnythingButALiveBlockIsRefusedUntouched) {
    // The count is taken as a baseline so that the later checks hold whatever blocks other code
    // already holds.
    const size_t before = platform::LiveLocalBlockCount();
    HLOCAL live = LocalAlloc(LMEM_FIXED, 32);
    ASSERT_NE(live, nullptr);
    HLOCAL freed = LocalAlloc(LPTR, 8);
    // The freed block's address is kept to check that a stale handle is recognised as dead.
    ASSERT_EQ(LocalFree(freed), nullptr);
    void* mallocked = std::malloc(16);
    static char staticBytes[16];
    char stackBytes[16];
    struct Case {
        const char* name;
        HLOCAL handle;
    } cases[] = {
        {"malloc pointer", mallocked},
        {"static array", staticBytes},
        {"stack array", stackBytes},
        {"pointer into a live block", static_cast<char*>(live) + 16},
        {"block already freed", freed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every call on a handle that is not a live block refuses: lock gives null, size gives 0,
        // unlock gives 0, and free hands the handle back.
        EXPECT_EQ(LocalLock(c.handle), nullptr);
        EXPECT_EQ(LocalSize(c.handle), 0u);
        EXPECT_EQ(LocalUnlock(c.handle), 0);
        EXPECT_EQ(LocalFree(c.handle), c.handle);
    }
    std::free(mallocked);
    // The live block is untouched by all of that, and freed once.
    EXPECT_EQ(LocalSize(live), 32u);
    EXPECT_EQ(LocalLock(live), live);
    EXPECT_EQ(platform::LiveLocalBlockCount(), before + 1);
    EXPECT_EQ(LocalFree(live), nullptr);
    // A second free of the same block fails by returning the handle, and the live count drops only
    // once.
    EXPECT_EQ(LocalFree(live), live);
    EXPECT_EQ(platform::LiveLocalBlockCount(), before);
}

TEST(LocalMemory, BlocksComeAndGoFromManyThreadsAtOnce) {
    const size_t before = platform::LiveLocalBlockCount();
    std::vector<std::thread> threads;
    std::atomic<int> faults{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &faults] {
            std::vector<HLOCAL> blocks;
            for (int i = 0; i < 2000; ++i) {
                // Sizes are t*7 + i%13, so thread 3 at i=12 asks for 33 bytes; thread 0 also asks
                // for zero bytes whenever i%13 is 0.
                const auto size = static_cast<size_t>(t * 7 + i % 13);
                blocks.push_back(LocalAlloc(LPTR, size));
                if (LocalSize(blocks.back()) != size) ++faults;
                // Every third round frees the oldest block, so frees interleave with allocations
                // on all four threads.
                if (i % 3 == 0) {
                    if (LocalFree(blocks.front()) != nullptr) ++faults;
                    blocks.erase(blocks.begin());
                }
            }
            for (HLOCAL block : blocks)
                if (LocalFree(block) != nullptr) ++faults;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(faults, 0);
    EXPECT_EQ(platform::LiveLocalBlockCount(), before);
}

TEST(Folders, TheSystemFoldersAreFixedByTheBuild) {
    char buffer[4096];
    const uint32_t length = platform::GetSystemDirectoryA(buffer, sizeof buffer);
    // The returned length excludes the NUL, and the folder matches the value fixed by the build.
    EXPECT_EQ(std::string(buffer, length), PELLORIA_SYSTEM_PLUGIN_DIR);
    const uint32_t shareLength = platform::GetWindowsDirectoryA(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, shareLength), PELLORIA_SHARE_DIR);
    // Too small a buffer gets nothing and the size it would need.
    char tiny[2] = {'x', 'y'};
    // A 2-byte buffer is too small: the call returns the length plus one for the NUL and writes
    // nothing, so tiny[0] is still 'x'.
    EXPECT_EQ(platform::GetSystemDirectoryA(tiny, sizeof tiny), length + 1);
    EXPECT_EQ(tiny[0], 'x');

    // The current folder must match what std::filesystem reports.
    EXPECT_EQ(platform::GetCurrentDir(), std::filesystem::current_path().string());
}

} // namespace
