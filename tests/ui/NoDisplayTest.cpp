// Without a display the framework makes no Qt object at all: forms and controls are plain
// objects that keep their properties and run their handlers, the loop never blocks,
// messages go to standard error, and resources registered as drawings are never drawn.
#include "app/SimpleBt.h"
#include "app/URLLabel.h"
#include "platform/Dialogs.h"
#include "platform/ui/Forms.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(NoDisplay, NothingOfQtExistsAndFormsWorkAsPlainObjects) {
    ASSERT_FALSE(ui::Application->HasDisplay());
    ui::TForm form;
    ui::TLabel label(&form);
    TURLLabel link(&form);
    TSimpleButton button(&form);
    ui::TListBox list(&form);
    ui::TPopupMenu menu;
    ui::TMenuItem item;
    menu.Add(&item);
    label.SetPopupMenu(&menu);
    std::vector<std::string> calls;
    form.OnShow = [&](ui::TObject*) { calls.push_back("show"); };
    form.OnCloseQuery = [&](ui::TObject*, bool&) { calls.push_back("query"); };
    form.OnClose = [&](ui::TObject*, ui::TCloseAction&) { calls.push_back("close"); };
    button.OnClick = [&](ui::TObject*) { calls.push_back("click"); };

    form.SetClientWidth(32);
    form.SetCaption("Pelloria!");
    ui::DragAcceptFiles(form.Handle(), true);
    form.Show();
    ui::SetWindowPos(form.Handle(), ui::HWND_TOPMOST, 0, 0, 0, 0,
                     ui::SWP_NOSIZE | ui::SWP_NOMOVE | ui::SWP_NOACTIVATE);
    list.Items().Add("a line");
    button.SetButtonStyle(true);
    button.Repaint();
    button.Click();
    form.Close();

    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(form.ClientWidth(), 32);
    EXPECT_EQ(form.Caption(), "Pelloria!");
    EXPECT_TRUE(form.TopMost());
    EXPECT_EQ(list.Items().Count(), 1);
    EXPECT_FALSE(form.Showing());
    EXPECT_EQ(calls, (std::vector<std::string>{"show", "click", "query", "close"}));
    ui::POINT p{5, 5};
    EXPECT_TRUE(ui::GetCursorPos(&p));
    EXPECT_EQ(p, (ui::POINT{0, 0}));
    EXPECT_LE(ui::ShellExecuteA(nullptr, "OPEN", "https://pelloria.example/", "", "", 5), 32);
}

TEST(NoDisplay, TheLoopReturnsAtOnceAndMessagesGoToStandardError) {
    ui::Application->Run(); // no Terminate yet: must not block
    ui::Application->Terminate();
    ui::Application->Run();
    EXPECT_TRUE(ui::Application->Terminated());
    testing::internal::CaptureStderr();
    ui::ShowMessage("a.gif は処理できませんでした.");
    ui::MessageBeep(ui::MB_ICONEXCLAMATION);
    // No one to ask, and no pointer to show busy.
    EXPECT_EQ(platform::AskQuestion("a.png exists: replace it?", {"&Yes", "&No"}), -1);
    ui::Screen->SetCursor(ui::crHourGlass);
    ui::Screen->SetCursor(ui::crDefault);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "a.gif は処理できませんでした.\n");
}

TEST(NoDisplay, ResourcesRegisteredAsDrawingsAreDrawnOnlyWhenTheirPixelsAreAskedFor) {
    int iconDrawings = 0, cursorDrawings = 0;
    ui::RegisterIconDrawing("LAZYICON", [&] {
        ++iconDrawings;
        return std::vector<ui::TIconImage>{{2, 1, {0xFF0000FFu, 0xFF00FF00u}}};
    });
    ui::RegisterCursorDrawing("LAZYHAND", [&] {
        ++cursorDrawings;
        ui::TCursorImage cursor;
        cursor.Width = cursor.Height = 8;
        cursor.HotX = 3;
        cursor.AndMask.assign(8, 0xFF);
        cursor.XorMask.assign(8, 0x00);
        return cursor;
    });
    const ui::HICON icon = ui::LoadIconA(ui::HInstance, "LAZYICON");
    const ui::HCURSOR cursor = ui::LoadCursorA(ui::HInstance, "LAZYHAND");
    ASSERT_NE(icon, nullptr);
    ASSERT_NE(cursor, nullptr);
    {
        // Everything the program does with them on its way to a window, without a display.
        ui::TForm form;
        form.SetIcon(icon);
        ui::TImage image(&form);
        image.SetIcon(icon);
        image.Repaint();
        ui::TLabel label(&form);
        ui::Screen->SetCursors(32700, cursor);
        label.SetCursor(32700);
        const ui::HWND app = ui::Application->Handle();
        const ui::LONG_PTR before =
            ui::SetClassLongA(app, ui::GCL_HICON, reinterpret_cast<ui::LONG_PTR>(icon));
        ui::SetClassLongA(app, ui::GCL_HICON, before);
        form.Show();
    }
    EXPECT_EQ(iconDrawings, 0);
    EXPECT_EQ(cursorDrawings, 0);

    // Asked for, each is drawn once, behind the handle it had.
    for (int i = 0; i < 2; ++i) {
        const std::vector<ui::TIconImage>* images = ui::IconImages(icon);
        ASSERT_NE(images, nullptr);
        ASSERT_EQ(images->size(), 1u);
        EXPECT_EQ((*images)[0].Pixels, (std::vector<uint32_t>{0xFF0000FFu, 0xFF00FF00u}));
        ASSERT_NE(ui::CursorImage(cursor), nullptr);
        EXPECT_EQ(ui::CursorImage(cursor)->HotX, 3);
    }
    EXPECT_EQ(iconDrawings, 1);
    EXPECT_EQ(cursorDrawings, 1);

    // Pictures registered under the name later replace the drawing behind the same handle,
    // and a drawing registered later replaces the pictures.
    ui::RegisterIconResource("LAZYICON", {{1, 1, {0xFFFFFFFFu}}});
    EXPECT_EQ(ui::LoadIconA(ui::HInstance, "LAZYICON"), icon);
    EXPECT_EQ(ui::IconImages(icon)->at(0).Width, 1);
    ui::RegisterIconDrawing("LAZYICON", [&] {
        ++iconDrawings;
        return std::vector<ui::TIconImage>{};
    });
    EXPECT_TRUE(ui::IconImages(icon)->empty());
    EXPECT_EQ(iconDrawings, 2);
}

} // namespace
