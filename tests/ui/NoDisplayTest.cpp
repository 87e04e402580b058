// Without a display the framework makes no Qt object at all: forms and controls are plain
// objects that keep their properties and run their handlers, the loop never blocks, and
// messages go to standard error.
#include "app/SimpleBt.h"
#include "app/URLLabel.h"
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
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "a.gif は処理できませんでした.\n");
}

} // namespace
