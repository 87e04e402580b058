// A picture plug-in as third parties build them for Windows (stdcall exports named by a .def
// file, blocks from the system's LocalAlloc) through the plug-in host: found by the folder
// search beside a file that is no library, its texts read, its picture loaded by the plug-in
// bitmap with the host's stdcall progress callback called back for every row; and found in
// a folder whose name no single code page holds, with its picture of such a name.
#include "TestFiles.h"

#include "platform/Paths.h"
#include "spi/SPIBinding.h"
#include "spi/SPIBmp.h"
#include "spi/SPIs.h"

#include "platform/win32/Unicode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifndef PELLORIA_STDCALL_PLUGIN
#error "the build names the stdcall test plug-in"
#endif

// The stdcall plug-in as the host sees it: its texts, its picture through the plug-in bitmap
// with the progress callback called back, and a file that is no library.
class Win32Plugin : public ::testing::Test {
protected:
    void SetUp() override {
        plugins = std::make_unique<TSPIs>(nullptr);
        plugins->Search(folder.path + "\\*.spi");
    }
    void TearDown() override { plugins.reset(); }
    TempFolder folder;
    std::unique_ptr<TSPIs> plugins;
};

TEST_F(Win32Plugin, LoadsListsAndReadsThroughStdcallExports) {
    std::filesystem::copy_file(PELLORIA_STDCALL_PLUGIN, Utf8Path(folder.File("stdcall.spi")));
    WriteText(folder.File("not-a-library.spi"), "MZ but nothing more");
    plugins->Search(folder.path + "\\*.spi");
    ASSERT_EQ(plugins->Count(), 1);
    const TSPI* plugin = plugins->Items(0);
    EXPECT_NE(dynamic_cast<const TInSPI*>(plugin), nullptr);
    EXPECT_EQ(plugin->APIVersion(), "00IN");
    EXPECT_EQ(plugin->PluginInfo().substr(0, 20), "Stdcall test plug-in");
    EXPECT_EQ(plugin->Extensions(), std::vector<std::string>{"*.plt"});
    EXPECT_TRUE(platform::SameTextAscii(plugin->FileName(), folder.File("stdcall.spi")));

    // 3 × 2 pixels, rows top-down, RGB.
    const std::string picture = std::string("PELLORIA-TEST 3 2\n") +
                                "\x10\x20\x30\x40\x50\x60\x70\x80\x90"
                                "\xA0\xB0\xC0\xD0\xE0\xF0\x01\x02\x03";
    WriteText(folder.File("p.plt"), picture);
    TSPIBitmap bitmap;
    int progressCalls = 0;
    bitmap.OnProgress = [&](TObject*, TProgressStage, uint8_t, bool, const TRect&,
                            const std::string&) { ++progressCalls; };
    bitmap.LoadFromFile(folder.File("p.plt"));
    ASSERT_EQ(bitmap.GetWidth(), 3);
    ASSERT_EQ(bitmap.GetHeight(), 2);
    EXPECT_GT(progressCalls, 2);
    const uint8_t* top = bitmap.GetScanlineForRead(0);
    const uint8_t* bottom = bitmap.GetScanlineForRead(1);
    EXPECT_EQ(std::vector<uint8_t>(top, top + 9),
              (std::vector<uint8_t>{0x30, 0x20, 0x10, 0x60, 0x50, 0x40, 0x90, 0x80, 0x70}));
    EXPECT_EQ(std::vector<uint8_t>(bottom, bottom + 3), (std::vector<uint8_t>{0xC0, 0xB0, 0xA0}));
}

TEST_F(Win32Plugin, LoadsFromAFolderOfAnyNameAndReadsAPictureOfAnyName) {
    const std::string unicode = folder.File("プラグイン Müller 한국");
    std::filesystem::create_directory(Utf8Path(unicode));
    std::filesystem::copy_file(PELLORIA_STDCALL_PLUGIN, Utf8Path(unicode + "\\stdcall.spi"));
    plugins->Search(unicode + "\\*.spi");
    ASSERT_EQ(plugins->Count(), 1);
    EXPECT_TRUE(platform::SameTextAscii(plugins->Items(0)->FileName(), unicode + "\\stdcall.spi"))
        << plugins->Items(0)->FileName();
    // The plug-in's description is in the ANSI code page; the host's texts are UTF-8. In a
    // Japanese code page it reads as written.
    if (platform::win32::AnsiToUtf8("\x83\x65\x83\x58\x83\x67") == "テスト") {
        EXPECT_EQ(plugins->Items(0)->PluginInfo(), "Stdcall test plug-in テスト");
    }

    WriteText(unicode + "\\画像 😀.plt", std::string("PELLORIA-TEST 1 1\n") + "\x10\x20\x30");
    TSPIBitmap bitmap;
    bitmap.LoadFromFile(unicode + "\\画像 😀.plt");
    EXPECT_EQ(bitmap.GetWidth(), 1);
    EXPECT_EQ(bitmap.GetHeight(), 1);
}
