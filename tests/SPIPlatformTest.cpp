// The platform stand-ins the plug-in host needs: the registry file, the dynamic-library
// calls and the fixed folders.
#include "SpiTestSupport.h"
#include "TestBmp.h"

#include "platform/Folders.h"
#include "platform/Library.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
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
    EXPECT_EQ(platform::RegistryFileName(), dir + "/config/pelloria/registry.ini");
    // Without an absolute $XDG_CONFIG_HOME, the file is under ~/.config.
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", dir.c_str(), 1);
    EXPECT_EQ(platform::RegistryFileName(), dir + "/.config/pelloria/registry.ini");
    ::setenv("HOME", home.c_str(), 1);
}

TEST_F(RegistryFile, SectionsAreKeysAndLinesAreValues) {
    EXPECT_EQ(ReadPath(), "<closed>"); // no file at all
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
    EXPECT_EQ(platform::GetModuleFileNameA(module), Canonical(path));

    // The Windows buffer rules: the length copied, or the buffer's size when the path was
    // cut (NUL-terminated all the same).
    char buffer[PATH_MAX];
    EXPECT_EQ(platform::GetModuleFileNameA(module, buffer, sizeof buffer), Canonical(path).size());
    EXPECT_EQ(buffer, Canonical(path));
    char small[8];
    EXPECT_EQ(platform::GetModuleFileNameA(module, small, sizeof small), sizeof small);
    EXPECT_EQ(std::string(small), Canonical(path).substr(0, 7));
    EXPECT_TRUE(platform::FreeLibrary(module));
    EXPECT_FALSE(platform::FreeLibrary(nullptr));
}

TEST(Library, TheNullModuleIsTheRunningProgram) {
    char self[PATH_MAX] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(platform::GetModuleFileNameA(nullptr), self);
}

TEST(Folders, TheSystemFoldersAreFixedByTheBuild) {
    char buffer[4096];
    const uint32_t length = platform::GetSystemDirectoryA(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, length), PELLORIA_SYSTEM_PLUGIN_DIR);
    const uint32_t shareLength = platform::GetWindowsDirectoryA(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, shareLength), PELLORIA_SHARE_DIR);
    // Too small a buffer gets nothing and the size it would need.
    char tiny[2] = {'x', 'y'};
    EXPECT_EQ(platform::GetSystemDirectoryA(tiny, sizeof tiny), length + 1);
    EXPECT_EQ(tiny[0], 'x');

    EXPECT_EQ(platform::GetCurrentDir(), std::filesystem::current_path().string());
}

} // namespace
