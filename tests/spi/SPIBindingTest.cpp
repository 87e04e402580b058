// The plug-in objects: the class the factory builds for each API version, the exports each
// class requires (and the message naming the export and the library), the texts read from
// GetPluginInfo, the module's file name, and the local-memory functions of the interface.
#include "SpiTestSupport.h"
#include "TestBmp.h"

#include "spi/SPIBinding.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

class SPIBinding : public SpiTest {};

TEST_F(SPIBinding, TheFactoryBuildsTheClassOfTheApiVersionComparedExactly) {
    struct Case {
        const char* plugin;
        const TClassInfo* expected;
        const char* version;
        bool loader;
    } cases[] = {
        {"apiin", &TInSPI::ClassInfo, "00IN", true},
        {"apilower", &TSPI::ClassInfo, "00in", false}, // letter case counts
        {"apiam", &TAmSPI::ClassInfo, "00AM", true},
        {"apixn", &TXnSPI::ClassInfo, "00XN", false},
        {"apinoversion", &TSPI::ClassInfo, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        const std::unique_ptr<TSPI> spi = CreateSPI(TestPlugin(c.plugin));
        ASSERT_NE(spi, nullptr);
        EXPECT_EQ(spi->ClassType(), c.expected) << spi->ClassName();
        EXPECT_EQ(spi->APIVersion(), c.version);
        EXPECT_EQ(spi->Loader(), c.loader);
        EXPECT_EQ(spi->PluginInfo(), "API test plug-in");
        EXPECT_NE(spi->Handle(), nullptr);
    }
}

TEST_F(SPIBinding, AMissingRequiredExportNamesTheExportAndTheLibrarysFullPath) {
    struct Case {
        const char* plugin;
        const char* missing;
    } cases[] = {
        {"apiamnogetfile", "GetFile"},   // the archive class needs all three archive exports
        {"apinoinfo", "GetPluginInfo"},  // the probe itself fails
        {"apiinmissing", "IsSupported"}, // "00IN" with no picture exports
        // Built with its own memory functions, whose blocks the host cannot tell apart.
        {"oldheader", "SpiHostLocalMemory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        // Named through a detour: the message gives the path of the loaded file.
        const std::string given = std::string(PELLORIA_TEST_PLUGIN_DIR) + "/./" + c.plugin + ".spi";
        try {
            CreateSPI(given);
            ADD_FAILURE() << "no exception";
        } catch (const ESPIInvalidAPI& e) {
            EXPECT_EQ(e.Message(), std::string(c.missing) + "は[" + Canonical(given) +
                                       "]では使えないSusie Plugin APIです");
            EXPECT_STREQ(e.ClassName(), "ESPIInvalidAPI");
        }
    }
}

TEST_F(SPIBinding, AFileThatIsNoLibraryGivesNull) {
    EXPECT_EQ(CreateSPI(TestPlugin("notalibrary")), nullptr);
    EXPECT_EQ(CreateSPI(dir + "/missing.spi"), nullptr);
    EXPECT_EQ(CreateSPI(""), nullptr);
    // The constructor itself reports the load failure with the name it was given.
    try {
        TSPI spi(dir + "/missing.spi");
        ADD_FAILURE() << "no exception";
    } catch (const ESPIFOpenErrorSPI& e) {
        EXPECT_EQ(e.Message(), dir + "/missing.spi:Susie Pluginがロードできませんでした");
    }
}

TEST_F(SPIBinding, PatternsAndFormatNamesComeInPairs) {
    const auto unpaired = CreateSPI(TestPlugin("apiunpaired"));
    ASSERT_NE(unpaired, nullptr);
    EXPECT_EQ(unpaired->Extensions(), std::vector<std::string>{"*.one"});
    EXPECT_EQ(unpaired->Descriptions(), std::vector<std::string>{"One"});

    const auto patterns = CreateSPI(TestPlugin("apipatterns"));
    ASSERT_NE(patterns, nullptr);
    EXPECT_EQ(patterns->Extensions(),
              (std::vector<std::string>{"*.jpg;*.jpeg", "*.tgz;*.tar.gz;"}));
    EXPECT_EQ(patterns->Descriptions(), (std::vector<std::string>{"Joint", "Packed"}));

    // A plug-in that answers every entry number still gets built: the list stops at 4096.
    const auto endless = CreateSPI(TestPlugin("apiendless"));
    ASSERT_NE(endless, nullptr);
    EXPECT_EQ(endless->Extensions().size(), 4096u);
    EXPECT_EQ(endless->Descriptions().back(), "End");

    const auto silent = CreateSPI(TestPlugin("apinoversion"));
    ASSERT_NE(silent, nullptr);
    EXPECT_EQ(silent->Extensions().size(), 1u); // entries 2 and 3 answered, entry 0 not
}

TEST_F(SPIBinding, FileNameIsThePathOfTheLoadedFile) {
    // A link and a relative name both report the file itself, absolute.
    const std::string copy = CopyPlugin("apiin", dir);
    std::filesystem::create_symlink(copy, dir + "/link.spi");
    const auto linked = CreateSPI(dir + "/link.spi");
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->FileName(), Canonical(copy));

    std::filesystem::current_path(dir);
    const auto relative = CreateSPI("apiin.spi"); // a bare name is a file of the current folder
    ASSERT_NE(relative, nullptr);
    EXPECT_EQ(relative->FileName(), Canonical(copy));
}

TEST_F(SPIBinding, EmptySlotsAreReportedByTheWrappers) {
    const auto xn = CreateSPI(TestPlugin("apixn"));
    ASSERT_NE(xn, nullptr);
    EXPECT_TRUE(xn->HasEntry(TSPIEntry::GetPluginInfo));
    EXPECT_FALSE(xn->HasEntry(TSPIEntry::IsSupported));
    EXPECT_FALSE(xn->HasEntry(TSPIEntry::GetPreview));
    try {
        xn->IsSupported("", "data");
        ADD_FAILURE() << "no exception";
    } catch (const ESPIInvalidAPI& e) {
        EXPECT_EQ(e.Message(),
                  "IsSupportedは[" + xn->FileName() + "]では使えないSusie Plugin APIです");
    }
    HLOCAL info = nullptr, bits = nullptr;
    EXPECT_THROW(xn->GetPicture("", 0, 1, &info, &bits, nullptr, 0), ESPIInvalidAPI);

    const auto am = CreateSPI(TestPlugin("apiam"));
    ASSERT_NE(am, nullptr);
    EXPECT_TRUE(am->HasEntry(TSPIEntry::GetArchiveInfo));
    EXPECT_TRUE(am->HasEntry(TSPIEntry::GetFile));
    EXPECT_FALSE(am->HasEntry(TSPIEntry::GetPicture));
    // A wrapper passes the export's own result on.
    EXPECT_EQ(am->IsSupported("x", std::vector<char>(2048).data()), 0);
}

TEST_F(SPIBinding, TheTwoObjectsOfOneLibraryShareItUntilTheLastIsGone) {
    // CreateSPI loads the library twice (probe and result); the result keeps it loaded.
    auto spi = CreateSPI(TestPlugin("recorder"));
    ASSERT_NE(spi, nullptr);
    char buffer[300] = {};
    EXPECT_EQ(spi->GetPluginInfo(1, buffer, 255), 22);
    EXPECT_STREQ(buffer, "Recording test plug-in");
    spi.reset(); // unloads without trouble
}

TEST(SusiePluginHeader, PictureInfoIsPackedAndHandlesCarryTheirSize) {
    static_assert(sizeof(PictureInfo) == 22 + sizeof(void*));
    EXPECT_EQ(sizeof(PictureInfo), 30u);

    HLOCAL zeroed = LocalAlloc(LPTR, 100);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(LocalSize(zeroed), 100u);
    const auto* bytes = static_cast<const uint8_t*>(LocalLock(zeroed));
    EXPECT_EQ(bytes, zeroed);
    EXPECT_EQ(std::count(bytes, bytes + 100, 0), 100);
    EXPECT_EQ(LocalUnlock(zeroed), 0);
    EXPECT_EQ(LocalFree(zeroed), nullptr);

    HLOCAL empty = LocalAlloc(LMEM_FIXED, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(LocalSize(empty), 0u);
    EXPECT_EQ(LocalFree(empty), nullptr);

    EXPECT_EQ(LocalSize(nullptr), 0u);
    EXPECT_EQ(LocalLock(nullptr), nullptr);
    EXPECT_EQ(LocalFree(nullptr), nullptr);
    EXPECT_EQ(LocalAlloc(LMEM_FIXED, SIZE_MAX - 8), nullptr);
}

} // namespace
