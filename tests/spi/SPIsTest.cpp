// The plug-in collection: one instance, the folder search (order, de-duplication, what is
// skipped, what ends it), pattern registration with OnPictureRegister, the events, and the
// candidate order of GetSPIList.
#include "SpiTestSupport.h"
#include "TestBmp.h"

#include "image/GraphicRegistry.h"
#include "platform/Paths.h"
#include "spi/SPIs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

// The class patterns are registered for in these tests, so that they can be told apart.
class TPatternPicture : public TBitmap {
    PELLORIA_CLASS(TPatternPicture)
};
PELLORIA_CLASS_INFO(TPatternPicture, TBitmap, nullptr);
class TOtherPicture : public TBitmap {
    PELLORIA_CLASS(TOtherPicture)
};
PELLORIA_CLASS_INFO(TOtherPicture, TBitmap, nullptr);

class TDesignedForm : public TComponent {
public:
    TDesignedForm() : TComponent(nullptr) { ComponentState |= csDesigning; }
};

class SPIs : public SpiTest {
protected:
    void SetUp() override {
        SpiTest::SetUp();
        TSPIs::SetPictureClass(&TPatternPicture::ClassInfo);
    }
    void TearDown() override {
        TPicture::UnregisterGraphicClass(&TOtherPicture::ClassInfo);
        TPicture::UnregisterGraphicClass(&TPatternPicture::ClassInfo);
        SpiTest::TearDown();
    }

    // "extension/description/class" of every registration made for the test classes.
    static std::vector<std::string> Registrations() {
        std::vector<std::string> result;
        for (const TFileFormat& f : TPicture::FileFormats())
            if (f.GraphicClass == &TPatternPicture::ClassInfo ||
                f.GraphicClass == &TOtherPicture::ClassInfo)
                result.push_back(f.Extension + "/" + f.Description + "/" + f.GraphicClass->Name);
        return result;
    }
    static std::vector<std::string> Names(const TSPIs& spis) {
        std::vector<std::string> names;
        for (int i = 0; i < spis.Count(); ++i)
            names.push_back(spis.Items(i)->FileName());
        return names;
    }
    std::string Folder(const std::string& name) {
        const std::string folder = dir + "/" + name;
        std::filesystem::create_directories(folder);
        return Canonical(folder);
    }
};

TEST_F(SPIs, OnlyOneCollectionExistsAtRunTime) {
    EXPECT_EQ(GlobalSPIs(), nullptr);
    {
        TSPIs first(nullptr);
        EXPECT_EQ(GlobalSPIs(), &first);
        try {
            TSPIs second(nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const ESPIDupCreateSPIs& e) {
            EXPECT_EQ(e.Message(), "TSPIs は複数生成できません");
        }
        EXPECT_EQ(GlobalSPIs(), &first); // the refused one changed nothing

        // One made for a form being designed is no instance of the running program.
        TDesignedForm form;
        TSPIs designed(&form);
        EXPECT_TRUE(designed.Designing());
        EXPECT_EQ(GlobalSPIs(), &first);
    }
    EXPECT_EQ(GlobalSPIs(), nullptr);

    TSPIs spis(nullptr);
    EXPECT_TRUE(spis.AutoSearch);
    EXPECT_EQ(spis.SearchOptions, (TSPISearchOptions{spsSusieDir, spsAppDir}));
    EXPECT_EQ(spis.Count(), 0);
}

TEST_F(SPIs, LoadedSearchesTheDefaultFoldersUnlessTurnedOff) {
    {
        TSPIs spis(nullptr);
        spis.Loaded(); // the program's folder holds our own GIF plug-in
        EXPECT_GE(spis.IndexOf(ProgramFolder() + "ifgif.spi"), 0);
    }
    {
        TSPIs spis(nullptr);
        spis.AutoSearch = false;
        spis.Loaded();
        EXPECT_EQ(spis.Count(), 0);
    }
    {
        TDesignedForm form;
        TSPIs spis(&form);
        spis.Loaded();
        EXPECT_EQ(spis.Count(), 0);
    }
}

TEST_F(SPIs, FoldersAreSearchedInOptionOrderAndEachNameIsLoadedOnce) {
    const std::string susie = Folder("susie");
    const std::string current = Folder("current");
    CopyPlugin("tiny", susie);
    CopyPlugin("recorder", susie);
    // The same name in a later folder is the same plug-in (often a second copy of it), and
    // so is a name that differs in ASCII case only: neither is offered or loaded again.
    CopyPlugin("tiny", current, "TINY.spi");
    CopyPlugin("recorder", current);
    CopyPlugin("apixn", current);
    // A "Path" ending in '/' gets no second one.
    WriteRegistry("[\\Software\\Harulet\\Susie\\Plug-in]\nPath=" + susie + "/\n");
    std::filesystem::current_path(current);

    TSPIs spis(nullptr);
    std::vector<std::string> offered;
    spis.OnSearching = [&](TObject* sender, std::string fileName, bool& accept) {
        EXPECT_EQ(sender, &spis);
        EXPECT_TRUE(accept);
        offered.push_back(fileName);
    };
    spis.SearchOptions = {spsSusieDir, spsAppDir, spsCurrentDir};
    spis.Search("*.spi");
    // The program's folder holds our own plug-ins, in name order.
    std::vector<std::string> expected = {susie + "/recorder.spi", susie + "/tiny.spi"};
    for (const char* own : {"ifgif", "ifheif", "ifjpeg", "iftiff", "ifwebp"})
        expected.push_back(ProgramFolder() + own + ".spi");
    expected.push_back(current + "/apixn.spi");
    EXPECT_EQ(offered, expected);
    EXPECT_EQ(Names(spis), expected);

    // Searching again, or reaching a folder through a second option, loads nothing twice.
    offered.clear();
    spis.Search("*.spi");
    std::filesystem::current_path(ProgramFolder());
    spis.SearchOptions = {spsAppDir, spsCurrentDir};
    spis.Search("*.spi");
    EXPECT_TRUE(offered.empty());
    EXPECT_EQ(Names(spis), expected);
    EXPECT_EQ(spis.IndexOf(susie + "/TINY.SPI"), 1); // ASCII case is ignored
}

TEST_F(SPIs, AMaskWithAFolderSearchesThatFolderOnly) {
    const std::string folder = Folder("only");
    CopyPlugin("tiny", folder);
    CopyPlugin("recorder", folder);
    TSPIs spis(nullptr);
    spis.SearchOptions = {spsAppDir, spsCurrentDir, spsSystemDir, spsWindowsDir};
    spis.Search(folder + "/t*.spi");
    EXPECT_EQ(Names(spis), std::vector<std::string>{folder + "/tiny.spi"});
}

TEST_F(SPIs, DirectoriesHiddenFilesAndNonLibrariesAreSkipped) {
    const std::string folder = Folder("mixed");
    CopyPlugin("tiny", folder, ".hidden.spi");
    CopyPlugin("notalibrary", folder);
    std::filesystem::create_directories(folder + "/directory.spi");
    CopyPlugin("recorder", folder);
    TSPIs spis(nullptr);
    std::vector<std::string> offered;
    spis.OnSearching = [&](TObject*, std::string fileName, bool&) { offered.push_back(fileName); };
    spis.Search(folder + "/*.spi");
    EXPECT_EQ(offered,
              (std::vector<std::string>{folder + "/notalibrary.spi", folder + "/recorder.spi"}));
    EXPECT_EQ(Names(spis), std::vector<std::string>{folder + "/recorder.spi"});
}

// Notes whether anything opens the FIFO for reading while it watches: opening the write
// end without waiting succeeds only while a reader holds the FIFO open, and closing it again
// gives that reader an end of file, so a search that did open it would fail, not hang.
class FifoWatch {
public:
    explicit FifoWatch(std::string path) : FPath(std::move(path)) {
        FThread = std::thread([this] {
            while (!FStop) {
                const int fd = ::open(FPath.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    FOpened = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~FifoWatch() { Stop(); }
    bool Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
        return FOpened;
    }

private:
    std::string FPath;
    std::atomic<bool> FStop{false}, FOpened{false};
    std::thread FThread;
};

TEST_F(SPIs, OnlyRegularFilesAndLinksToThemAreLoaded) {
    const std::string folder = Folder("special");
    const std::string elsewhere = Folder("elsewhere");
    ASSERT_EQ(::mkfifo((folder + "/fifo.spi").c_str(), 0600), 0);
    std::filesystem::create_symlink(folder + "/fifo.spi", folder + "/fifolink.spi");
    std::filesystem::create_symlink("/dev/null", folder + "/device.spi");
    const std::string linked = CopyPlugin("tiny", elsewhere);
    std::filesystem::create_symlink(linked, folder + "/linked.spi");
    CopyPlugin("recorder", folder);
    FifoWatch watch(folder + "/fifo.spi");
    TSPIs spis(nullptr);
    std::vector<std::string> offered;
    spis.OnSearching = [&](TObject*, std::string fileName, bool&) { offered.push_back(fileName); };
    spis.Search(folder + "/*.spi");
    EXPECT_FALSE(watch.Stop()) << "the FIFO was opened";
    EXPECT_EQ(offered,
              (std::vector<std::string>{folder + "/linked.spi", folder + "/recorder.spi"}));
    // A plug-in is known by the file it was loaded from.
    EXPECT_EQ(Names(spis), (std::vector<std::string>{linked, folder + "/recorder.spi"}));
}

TEST_F(SPIs, ALibraryLackingARequiredExportEndsTheSearch) {
    const std::string folder = Folder("broken");
    CopyPlugin("tiny", folder, "a.spi");
    CopyPlugin("apiinmissing", folder, "b.spi");
    CopyPlugin("recorder", folder, "c.spi");
    TSPIs spis(nullptr);
    EXPECT_THROW(spis.Search(folder + "/*.spi"), ESPIInvalidAPI);
    EXPECT_EQ(Names(spis), std::vector<std::string>{folder + "/a.spi"});
}

TEST_F(SPIs, TheEventsMayRefuseAndAFailingHandlerDropsOnlyItsPlugin) {
    const std::string folder = Folder("events");
    for (const char* name : {"a", "b", "c", "d"})
        CopyPlugin("tiny", folder, name + std::string(".spi"));
    TSPIs spis(nullptr);
    spis.OnSearching = [](TObject*, std::string fileName, bool& accept) {
        accept = platform::ExtractFileName(fileName) != "a.spi";
    };
    spis.OnSearch = [](TObject*, TSPI* spi, bool& accept) {
        const std::string name = platform::ExtractFileName(spi->FileName());
        if (name == "b.spi") accept = false;
        if (name == "c.spi") throw EConvertError("handler failed");
    };
    spis.OnPictureRegister = [](TObject*, TInSPI* spi, const std::string&, const std::string&,
                                TGraphicClass&) {
        if (platform::ExtractFileName(spi->FileName()) == "d.spi") throw EAbort();
    };
    spis.Search(folder + "/*.spi");
    EXPECT_EQ(spis.Count(), 0);

    spis.OnSearching = nullptr;
    spis.OnSearch = nullptr;
    spis.OnPictureRegister = nullptr;
    spis.Search(folder + "/*.spi");
    EXPECT_EQ(spis.Count(), 4); // everything dropped before was unloaded, not kept
}

TEST_F(SPIs, PatternsAreRegisteredFromTheLastOfAnEntryToItsFirst) {
    TSPIs spis(nullptr);
    spis.Add(
        CreateSPI(TestPlugin("apipatterns"))); // "*.jpg;*.jpeg" Joint, "*.tgz;*.tar.gz;" Packed
    spis.Add(CreateSPI(TestPlugin("apiam")));  // archives and others register nothing
    spis.Add(CreateSPI(TestPlugin("apixn")));
    spis.Add(CreateSPI(TestPlugin("apilower")));
    EXPECT_EQ(Registrations(), (std::vector<std::string>{
                                   "jpeg/Joint/TPatternPicture",
                                   "jpg/Joint/TPatternPicture",
                                   "/Packed/TPatternPicture", // the pattern list ends in ';'
                                   "tar.gz/Packed/TPatternPicture",
                                   "tgz/Packed/TPatternPicture",
                               }));
}

TEST_F(SPIs, OnPictureRegisterChangesCarryOverWithinOneEntry) {
    TSPIs spis(nullptr);
    std::vector<std::string> seen;
    spis.OnPictureRegister = [&](TObject* sender, TInSPI* spi, const std::string& extension,
                                 const std::string& description, TGraphicClass& graphicClass) {
        EXPECT_EQ(sender, &spis);
        EXPECT_EQ(spi->APIVersion(), "00IN");
        seen.push_back(extension + "/" + description + "/" +
                       (graphicClass ? graphicClass->Name : "nil"));
        if (extension == "jpeg") graphicClass = nullptr;                     // cancels jpg too
        if (extension == "tar.gz") graphicClass = &TOtherPicture::ClassInfo; // and for tgz
    };
    spis.Add(CreateSPI(TestPlugin("apipatterns")));
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "jpeg/Joint/TPatternPicture",
                        "jpg/Joint/nil",
                        "/Packed/TPatternPicture", // the next entry starts again
                        "tar.gz/Packed/TPatternPicture",
                        "tgz/Packed/TOtherPicture",
                    }));
    EXPECT_EQ(Registrations(), (std::vector<std::string>{
                                   "/Packed/TPatternPicture",
                                   "tar.gz/Packed/TOtherPicture",
                                   "tgz/Packed/TOtherPicture",
                               }));

    // Nothing is registered without a picture class, nor while designing.
    TSPIs::SetPictureClass(nullptr);
    spis.OnPictureRegister = nullptr;
    spis.Add(CreateSPI(TestPlugin("apiunpaired")));
    EXPECT_EQ(Registrations().size(), 3u);
}

TEST_F(SPIs, CandidatesWithTheExtensionOfTheirLastPatternComeFirst) {
    TSPIs spis(nullptr);
    for (const char* name : {"tiny", "apipatterns", "apixn", "tinyshort", "recorder", "apiam"})
        spis.Add(CreateSPI(TestPlugin(name)));
    auto names = [&](const std::vector<TSPIClass>& classes, const std::string& fileName,
                     std::vector<TSPI*> list = {}) {
        spis.GetSPIList(classes, fileName, list);
        std::vector<std::string> result;
        for (TSPI* spi : list)
            result.push_back(
                spi ? platform::ChangeFileExt(platform::ExtractFileName(spi->FileName()), "")
                    : "*");
        return result;
    };
    using V = std::vector<std::string>;
    const std::vector<TSPIClass> in = {&TInSPI::ClassInfo};
    EXPECT_EQ(names(in, "/a/b.TINY"), (V{"tinyshort", "tiny", "apipatterns", "recorder"}));
    EXPECT_EQ(names(in, "b.jpeg"), (V{"apipatterns", "tiny", "tinyshort", "recorder"}));
    // Only the last pattern of an entry counts: "*.jpg;*.jpeg" does not match jpg.
    EXPECT_EQ(names(in, "b.jpg"), (V{"tiny", "apipatterns", "tinyshort", "recorder"}));
    EXPECT_EQ(names(in, "noext"), (V{"tiny", "apipatterns", "tinyshort", "recorder"}));
    EXPECT_EQ(names(in, ".ref"), (V{"recorder", "tiny", "apipatterns", "tinyshort"}));
    // Subclasses count; the list may hold entries already.
    EXPECT_EQ(names({&TSPI::ClassInfo}, "x.ref"),
              (V{"recorder", "tiny", "apipatterns", "apixn", "tinyshort", "apiam"}));
    EXPECT_EQ(names({&TAmSPI::ClassInfo, &TXnSPI::ClassInfo}, "x.ref", {nullptr}),
              (V{"*", "apixn", "apiam"}));
}

TEST_F(SPIs, TheListOwnsItsPlugins) {
    TSPIs spis(nullptr);
    spis.Add(CreateSPI(TestPlugin("tiny")));
    spis.Insert(0, CreateSPI(TestPlugin("recorder")));
    spis.Insert(1, CreateSPI(TestPlugin("apixn")));
    spis.Add(CreateSPI(TestPlugin("notalibrary"))); // nothing to own: no entry
    ASSERT_EQ(spis.Count(), 3);
    EXPECT_EQ(spis.IndexOf(TestPlugin("RECORDER")), 0); // ASCII case is ignored
    EXPECT_EQ(spis.IndexOf(Canonical(TestPlugin("apixn"))), 1);
    EXPECT_THROW(spis.Items(3), EListError);
    EXPECT_THROW(spis.Items(-1), EListError);
    EXPECT_THROW(spis.Delete(3), EListError);
    EXPECT_THROW(spis.Insert(5, CreateSPI(TestPlugin("apiam"))), EListError);
    spis.Delete(1);
    EXPECT_EQ(spis.IndexOf(Canonical(TestPlugin("apixn"))), -1);
    spis.Clear();
    EXPECT_EQ(spis.Count(), 0);
}

TEST(AddBackslash, AddsOneTrailingSlash) {
    EXPECT_EQ(AddBackslash(""), "");
    EXPECT_EQ(AddBackslash("/"), "/");
    EXPECT_EQ(AddBackslash("/opt/spi"), "/opt/spi/");
    EXPECT_EQ(AddBackslash("/opt/spi/"), "/opt/spi/");
    EXPECT_EQ(AddBackslash("C:\\spi\\"), "C:\\spi\\/"); // '\' is a plain character here
}

} // namespace
