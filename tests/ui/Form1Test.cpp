// The drop window on Qt's offscreen platform: icon mode after showing, the popup menu on a
// right click on the icon, the about panel with its plug-in list, the OK button by click,
// Enter and Alt+O, closing, files dropped in either mode converted by the form's
// dropped-files handler under the busy pointer, the window's texts in English and Japanese,
// and the question a batch run with a display asks before it replaces a PNG.
#include "TestBmp.h"
#include "UiTestSupport.h"

#include "app/Driver.h"
#include "app/Main.h"
#include "app/Texts.h"
#include "platform/Dialogs.h"
#include "platform/Library.h"
#include "platform/Paths.h"
#include "spi/PluginCall.h"

#include <QApplication>
#include <QDropEvent>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class DropWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The texts are taken when the form is made.
        SetTextLanguage(language);
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        // The plug-ins found beside the test program are not this test's business.
        form->SPI->Clear();
    }
    void TearDown() override {
        form.reset();
        Form1 = nullptr;
        SetTextLanguage(Language::Japanese);
    }

    QWidget* Window() const { return ui::NativeWidget(form.get()); }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (int i = 0; i < form->ListBox1->Items().Count(); ++i)
            lines.push_back(form->ListBox1->Items()[i]);
        return lines;
    }
    // A right click on the icon as the window system delivers it; the menu, if one opened.
    QMenu* RightClickIcon() {
        const QPoint at(form->Image1->Left() + 10, form->Image1->Top() + 10);
        QTest::mouseClick(Window()->windowHandle(), Qt::RightButton, {}, at);
        Settle();
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    // The text of the menu's one item, as a right click on the icon shows it.
    std::string MenuItem() {
        QMenu* menu = RightClickIcon();
        if (menu == nullptr || menu->actions().empty()) return "(no menu)";
        const std::string text = menu->actions()[0]->text().toStdString();
        menu->close();
        Settle();
        return text;
    }
    void OpenAbout() {
        QMenu* menu = RightClickIcon();
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->actions().size(), 1);
        QTest::mouseClick(menu, Qt::LeftButton, {},
                          menu->actionGeometry(menu->actions()[0]).center());
        Settle();
    }
    void ExpectIconMode() {
        EXPECT_EQ(form->ClientWidth(), 32);
        EXPECT_EQ(form->ClientHeight(), 32);
        EXPECT_EQ(Window()->size(), QSize(32, 32));
        EXPECT_EQ(form->Caption(), "");
        EXPECT_EQ(Window()->windowTitle(), "");
        EXPECT_EQ(form->Image1->Left(), 0);
        EXPECT_EQ(form->Image1->Top(), 0);
        EXPECT_EQ(form->Image1->PopupMenu(), form->PopupMenu1.get());
    }
    void ExpectAboutMode() {
        EXPECT_EQ(Window()->size(), QSize(393, 120));
        EXPECT_EQ(Window()->windowTitle(), "Pelloria!");
        EXPECT_EQ(form->Image1->Left(), 8);
        EXPECT_EQ(form->Image1->Top(), 8);
        EXPECT_EQ(form->Image1->PopupMenu(), nullptr);
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(Window()->windowHandle(), key, mods);
        Settle();
    }

    Language language = Language::Japanese;
    std::unique_ptr<TForm1> form;
};

TEST_F(DropWindow, AfterShowItIsATopmostToolWindowShowingOnlyTheIcon) {
    ASSERT_TRUE(ShowActive(*form));
    EXPECT_EQ(Window()->windowType(), Qt::Tool);
    EXPECT_TRUE(Window()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(Window()->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(Window()->windowFlags() &
                 (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    ExpectIconMode();
    EXPECT_EQ(Window()->geometry().size(), Window()->minimumSize()) << "not resizable";
    // Every other control lies outside the 32 by 32 area, neither hidden nor disabled.
    EXPECT_GE(form->SimpleButton1->Left(), 32);
    EXPECT_TRUE(form->SimpleButton1->Visible());
    EXPECT_TRUE(form->SimpleButton1->Enabled());
}

TEST_F(DropWindow, TheMenuItemOpensTheAboutPanelAndOKReturnsToTheIcon) {
    ASSERT_TRUE(ShowActive(*form));
    EXPECT_EQ(MenuItem(), "バージョン情報(&A)...");

    OpenAbout();
    ExpectAboutMode();
    EXPECT_EQ(form->Label1->Caption(), "Pelloria! Version 1.01");
    EXPECT_EQ(Lines(), std::vector<std::string>{"SUSIEプラグインは見つかりませんでした."});
    auto* list = qobject_cast<QListWidget*>(ui::NativeWidget(form->ListBox1.get()));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 1);
    // In about mode the icon carries no menu.
    EXPECT_EQ(RightClickIcon(), nullptr);

    QTest::mouseClick(ui::NativeWidget(form->SimpleButton1.get()), Qt::LeftButton);
    Settle();
    ExpectIconMode();
    EXPECT_EQ(Lines().size(), 1u) << "the list keeps its lines";

    // About, OK, about: the list is emptied first.
    OpenAbout();
    EXPECT_EQ(Lines().size(), 1u);
    EXPECT_EQ(list->count(), 1);
}

TEST_F(DropWindow, EnterAndAltOPressTheDefaultOKButton) {
    ASSERT_TRUE(ShowActive(*form));
    OpenAbout();
    ExpectAboutMode();
    Key(Qt::Key_Return);
    ExpectIconMode();

    OpenAbout();
    form->ListBox1->SetFocus(); // Enter on the list still presses the default button
    Settle();
    Key(Qt::Key_Enter);
    ExpectIconMode();

    OpenAbout();
    Key(Qt::Key_O, Qt::AltModifier);
    QTRY_COMPARE_WITH_TIMEOUT(form->ClientWidth(), 32, 2000);
    ExpectIconMode();
}

TEST_F(DropWindow, TheListCountsThePluginsThenGivesEachDescriptionInCollectionOrder) {
    const std::string dir = PELLORIA_UI_PLUGIN_DIR;
    for (const char* name : {"about_alpha", "about_blank", "about_beta"})
        form->SPI->Add(std::make_unique<TSPI>(dir + "/" + name + ".spi"));
    form->Show();
    form->About1Click(nullptr);
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"3個のSUSIEプラグインが見つかっています.",
                                        "Alpha picture plug-in", "", "Beta picture plug-in"}));
    ExpectAboutMode();
}

TEST_F(DropWindow, TheAboutPanelListsOurOwnPluginsFoundBesideTheProgram) {
    form->SPI->Search("*.spi"); // the form's own folders, the program's among them
    form->Show();
    form->About1Click(nullptr);
    const std::vector<std::string> lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0],
              std::to_string(lines.size() - 1) + "個のSUSIEプラグインが見つかっています.");
    for (const char* library : {"giflib", "libjpeg-turbo", "libwebp", "libheif", "libtiff"})
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) {
                                    return line.find(library) != std::string::npos;
                                }),
                  1)
            << library;
}

TEST_F(DropWindow, MadeWithoutArgumentsTheFormShowsTheIconAndClosingItEndsTheProgram) {
    form.reset(); // the running program's form is made by the application
    ui::Application->CreateForm(Form1);
    ASSERT_NE(Form1, nullptr);
    EXPECT_TRUE(Form1->Showing());
    EXPECT_EQ(ui::NativeWidget(Form1)->size(), QSize(32, 32));
    EXPECT_EQ(ui::RegisteredAppBars(), std::vector<ui::HWND>{ui::Application->Handle()});
    EXPECT_FALSE(ui::Application->Terminated());
    Form1->Close();
    EXPECT_TRUE(ui::Application->Terminated());
    EXPECT_FALSE(Form1->Showing());
    ui::Application->DestroyForms(); // the destroy handler removes the guard
    EXPECT_TRUE(ui::RegisteredAppBars().empty());
}

// A dropped file's conversion, end to end through the form's handler.
class DropConversion : public DropWindow {
protected:
    void SetUp() override {
        DropWindow::SetUp();
        dir =
            fs::temp_directory_path() /
            ("pelloria-drop-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "folder.bmp");
        Write("good.bmp", MakeBmp(BmpLayout{.width = 2,
                                            .height = 2,
                                            .pixels = PadRows({{0, 0, 255, 0, 255, 0},
                                                               {255, 0, 0, 255, 255, 255}})}));
        Write("bad1.bmp", {'n', 'o', 't', ' ', 'a', ' ', 'b', 'm', 'p'});
        Write("bad2.bmp", {'B', 'M', 0, 0});
        Write("old.PNG", {'x'});
        hooks = platform::SetDialogHooks(
            {[this](const std::string& text) {
                 messages.push_back(text);
                 const QCursor* pointer = QApplication::overrideCursor();
                 pointers.push_back(pointer == nullptr ? Qt::ArrowCursor : pointer->shape());
             },
             [this](uint32_t type) { beeps.push_back(type); },
             [this](const std::string& text, const std::vector<std::string>& offered) {
                 questions.push_back(text);
                 answersOffered = offered;
                 const int answer = answers.empty() ? 0 : answers.front();
                 if (!answers.empty()) answers.erase(answers.begin());
                 return answer;
             }});
        ui::DragAcceptFiles(form->Handle(), true);
        form->Show();
        Settle();
    }
    void TearDown() override {
        platform::SetDialogHooks(hooks);
        fs::remove_all(dir);
        DropWindow::TearDown();
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    void DropOnIcon(const std::vector<std::string>& names) {
        QList<QUrl> urls;
        for (const std::string& n : names)
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString((dir / n).string())));
        QMimeData data;
        data.setUrls(urls);
        QWidget* target = ui::NativeWidget(form->Image1.get());
        QDragEnterEvent enter(QPoint(4, 4), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(QPointF(4, 4), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        Settle();
    }

    std::string Path(const std::string& name) const { return (dir / name).string(); }

    fs::path dir;
    platform::DialogHooks hooks;
    std::vector<std::string> messages;
    std::vector<Qt::CursorShape> pointers; // the pointer while each message showed
    std::vector<uint32_t> beeps;
    // The questions asked, the answers they offered, and the answers to give in turn (Yes
    // once they are used up).
    std::vector<std::string> questions;
    std::vector<std::string> answersOffered;
    std::vector<int> answers;
};

TEST_F(DropConversion, DroppedFilesAreConvertedInOrderFoldersAndPNGsSkippedFailuresReported) {
    DropOnIcon({"bad1.bmp", "folder.bmp", "good.bmp", "old.PNG", "missing.bmp", "bad2.bmp"});
    EXPECT_TRUE(fs::exists(dir / "good.png"));
    EXPECT_FALSE(fs::exists(dir / "folder.png"));
    EXPECT_FALSE(fs::exists(dir / "bad1.png"));
    EXPECT_EQ(fs::file_size(dir / "old.PNG"), 1u);
    // The reason is the box's second line: no reader's for what is no picture, the BMP
    // reader's own for a BMP it refused.
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  Path("bad1.bmp") + " は処理できませんでした.\nnot a picture that the BMP "
                                     "reader or any plug-in can read",
                  Path("bad2.bmp") + " は処理できませんでした.\nthe BMP file ends within its "
                                     "headers (4 bytes)"}));
    EXPECT_EQ(beeps,
              (std::vector<uint32_t>{platform::MB_ICONEXCLAMATION, platform::MB_ICONEXCLAMATION}));
    // Busy while it converted, and no more.
    EXPECT_EQ(pointers, (std::vector<Qt::CursorShape>{Qt::WaitCursor, Qt::WaitCursor}));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ExpectIconMode();
}

class EnglishDropConversion : public DropConversion {
protected:
    void SetUp() override {
        language = Language::English;
        DropConversion::SetUp();
    }
};

// Outside a Japanese locale the menu, the about panel and the failure box are English.
TEST_F(EnglishDropConversion, TheMenuTheAboutPanelAndTheFailureBoxSpeakEnglish) {
    ASSERT_TRUE(ShowActive(*form));
    EXPECT_EQ(MenuItem(), "&About...");
    form->About1Click(nullptr);
    EXPECT_EQ(Lines(), std::vector<std::string>{"No Susie plug-ins were found."});
    EXPECT_EQ(form->SimpleButton1->Caption(), "&OK");
    for (const char* name : {"about_alpha", "about_beta"})
        form->SPI->Add(
            std::make_unique<TSPI>(std::string(PELLORIA_UI_PLUGIN_DIR) + "/" + name + ".spi"));
    form->About1Click(nullptr);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Susie plug-ins found: 2", "Alpha picture plug-in",
                                                 "Beta picture plug-in"}));
    DropOnIcon({"bad2.bmp"});
    EXPECT_EQ(messages, std::vector<std::string>{Path("bad2.bmp") +
                                                 " could not be converted.\nthe BMP file ends "
                                                 "within its headers (4 bytes)"});
}

// Started with files and a display, as a desktop opens files with it, the program asks
// before it replaces a PNG: Yes replaces, No keeps it, Yes to all stops the asking, Cancel
// ends the run. --no-clobber keeps every PNG without a question.
TEST_F(DropConversion, WithADisplayABatchRunAsksBeforeReplacingAPng) {
    const std::vector<uint8_t> bmp = ReadFile(Path("good.bmp"));
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) {
        Write(std::string(name) + ".bmp", bmp);
        Write(std::string(name) + ".png", {'o', 'l', 'd'});
    }
    auto kept = [&](const char* name) { return fs::file_size(dir / name) == 3; };
    answers = {0, 2, 1}; // a: Yes, b: No, c: Yes to all
    {
        ConversionRun run(ConversionRun::Mode::Batch, {});
        run.ConvertNames({Path("a.bmp"), Path("b.bmp"), Path("c.bmp"), Path("d.bmp")});
        EXPECT_EQ(questions,
                  (std::vector<std::string>{Path("a.png") + " は既にあります. 置き換えますか?",
                                            Path("b.png") + " は既にあります. 置き換えますか?",
                                            Path("c.png") + " は既にあります. 置き換えますか?"}));
        EXPECT_EQ(answersOffered, (std::vector<std::string>{"はい(&Y)", "すべてはい(&A)",
                                                            "いいえ(&N)", "キャンセル"}));
        EXPECT_FALSE(kept("a.png"));
        EXPECT_TRUE(kept("b.png"));
        EXPECT_FALSE(kept("c.png"));
        EXPECT_FALSE(kept("d.png"));
        EXPECT_EQ((std::array{run.Converted(), run.Failed(), run.Skipped()}),
                  (std::array{3, 0, 1}));
    }
    questions.clear();
    answers = {3}; // e: Cancel
    {
        ConversionRun run(ConversionRun::Mode::Batch, {});
        run.ConvertNames({Path("e.bmp"), Path("f.bmp")});
        EXPECT_EQ(questions.size(), 1u);
        EXPECT_TRUE(run.Cancelled());
        EXPECT_TRUE(kept("e.png"));
        EXPECT_TRUE(kept("f.png"));
        EXPECT_EQ(run.Skipped(), 2);
    }
    questions.clear();
    ConversionSettings noClobber;
    noClobber.noClobber = true;
    ConversionRun(ConversionRun::Mode::Batch, noClobber).ConvertNames({Path("g.bmp")});
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(kept("g.png"));
    EXPECT_TRUE(messages.empty());
}

// The chunks of a PNG file by type (the last of each), read without any check.
std::map<std::string, std::vector<uint8_t>> PngChunks(const fs::path& file) {
    const std::vector<uint8_t> b = ReadFile(file.string());
    std::map<std::string, std::vector<uint8_t>> chunks;
    for (size_t pos = 8; pos + 12 <= b.size();) {
        const size_t length =
            (size_t{b[pos]} << 24) | (b[pos + 1] << 16) | (b[pos + 2] << 8) | b[pos + 3];
        if (pos + 12 + length > b.size()) break;
        chunks[std::string(b.begin() + pos + 4, b.begin() + pos + 8)].assign(
            b.begin() + pos + 8, b.begin() + pos + 8 + length);
        pos += 12 + length;
    }
    return chunks;
}

TEST_F(DropConversion, ADroppedGifKeepsItsTransparentEntry) {
    // Entries 0 and 2 are alike; the control block makes entry 2 transparent.
    const std::vector<GifColorType> colors = {{255, 0, 0}, {0, 255, 0}, {255, 0, 0}, {0, 0, 255}};
    const GifPixelType rows[2][4] = {{0, 1, 2, 3}, {2, 2, 0, 1}};
    int error = 0;
    GifFileType* gif = EGifOpenFileName((dir / "logo.gif").c_str(), false, &error);
    ASSERT_NE(gif, nullptr);
    EGifSetGifVersion(gif, true);
    ColorMapObject* map = GifMakeMapObject(4, colors.data());
    EGifPutScreenDesc(gif, 4, 2, 8, 0, map);
    GraphicsControlBlock control{};
    control.TransparentColor = 2;
    GifByteType block[4];
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE,
                     static_cast<int>(EGifGCBToExtension(&control, block)), block);
    EGifPutImageDesc(gif, 0, 0, 4, 2, false, nullptr);
    for (const auto& row : rows)
        EGifPutLine(gif, const_cast<GifPixelType*>(row), 4);
    GifFreeMapObject(map);
    ASSERT_EQ(EGifCloseFile(gif, &error), GIF_OK);

    // Our GIF plug-in, as the program finds it beside itself.
    form->SPI->Add(
        CreateSPI(platform::ExtractFilePath(platform::GetModuleFileNameA(nullptr)) + "ifgif.spi"));
    DropOnIcon({"logo.gif"});
    EXPECT_TRUE(messages.empty());
    auto chunks = PngChunks(dir / "logo.png");
    ASSERT_EQ(chunks["IHDR"].size(), 13u);
    EXPECT_EQ(chunks["IHDR"][9], 3); // palette
    EXPECT_EQ(chunks["PLTE"], (std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255}));
    EXPECT_EQ(chunks["tRNS"], (std::vector<uint8_t>{255, 255, 0}));
    EXPECT_TRUE(fs::exists(dir / "logo.gif")); // the window deletes nothing
}

// Plug-ins run apart as in the program: a plug-in that crashes, ends the process or tries
// what the sandbox forbids costs its file, said in the box, and the drop goes on.
TEST_F(DropConversion, AMisbehavingPluginCostsOnlyItsFile) {
    SetPluginsApart(true);
    form->SPI->Add(CreateSPI(ROGUE_PLUGIN));
    ASSERT_EQ(form->SPI->Count(), 1);
    ASSERT_GE(form->SPI->Items(0)->RemoteId(), 0);
    const std::pair<char, std::string> cases[] = {
        {'G', "crashed (segmentation fault)"},
        {'X', "ended the decoder process (exit status 0)"},
        {'W', "tried something the decoder sandbox forbids"},
    };
    for (const auto& [mode, what] : cases) {
        SCOPED_TRACE(mode);
        messages.clear();
        for (const char* name : {"a.png", "z.png", "x.rogue.written"})
            fs::remove(dir / name);
        fs::copy_file(dir / "good.bmp", dir / "a.bmp", fs::copy_options::overwrite_existing);
        fs::copy_file(dir / "good.bmp", dir / "z.bmp", fs::copy_options::overwrite_existing);
        Write("x.rogue", {'R', 'O', 'G', 'U', 'E', static_cast<uint8_t>(mode)});
        DropOnIcon({"a.bmp", "x.rogue", "z.bmp"});
        EXPECT_TRUE(fs::exists(dir / "a.png"));
        EXPECT_TRUE(fs::exists(dir / "z.png"));
        EXPECT_FALSE(fs::exists(dir / "x.png"));
        EXPECT_FALSE(fs::exists(dir / "x.rogue.written"));
        ASSERT_EQ(messages.size(), 1u);
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer reports a segmentation fault itself, and ends the process with 1.
        if (mode == 'G') continue;
#endif
        EXPECT_EQ(messages[0],
                  Path("x.rogue") + " は処理できませんでした.\nrogue.spi " + what);
    }
    form->SPI->Clear();
    SetPluginsApart(false);
}

TEST_F(DropConversion, FilesDroppedOnTheAboutPanelAreConvertedToo) {
    form->About1Click(nullptr);
    DropOnIcon({"good.bmp"});
    EXPECT_TRUE(fs::exists(dir / "good.png"));
    EXPECT_TRUE(messages.empty());
    ExpectAboutMode();
}

} // namespace
