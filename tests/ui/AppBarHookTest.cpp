// The window-arrangement guard: the application window hides while an arrangement runs and
// shows when it ends; everything goes on to the procedure it replaced; a failed
// registration beeps; removal puts everything back.
#include "UiTestSupport.h"

#include "app/AppBarHook.h"
#include "app/Resources.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each message that reaches the replaced procedure, as message:wParam:lParam in decimal; SetUp
// clears it so every test sees only its own messages.
std::vector<std::string> seen;
ui::LRESULT Recording(ui::HWND, uint32_t message, ui::WPARAM wParam, ui::LPARAM lParam) {
    seen.push_back(std::to_string(message) + ":" + std::to_string(wParam) + ":" +
                   std::to_string(lParam));
    // A fixed result that no real procedure would need, so a test can see that the guard hands
    // back what the replaced procedure returned.
    return 7;
}

class AppBarHook : public ::testing::Test {
protected:
    void SetUp() override {
        seen.clear();
        app = ui::Application->Handle();
        // SetWindowLongA returns the procedure it replaced; it is kept so that TearDown can put it
        // back even when a test leaves the guard installed.
        original = ui::SetWindowLongA(app, ui::GWL_WNDPROC, ui::ToLongPtr(Recording));
        ui::ShowWindow(app, ui::SW_SHOW);
    }
    void TearDown() override {
        RemoveAppBarHook();
        ui::SetWindowLongA(app, ui::GWL_WNDPROC, original);
        // Drops any registration a test made by hand, as the failed-registration test does, so the
        // next test can register the window again.
        ui::APPBARDATA data;
        data.hWnd = app;
        ui::SHAppBarMessage(ui::ABM_REMOVE, &data);
        ui::ShowWindow(app, ui::SW_SHOW);
    }
    ui::HWND app = nullptr;
    ui::LONG_PTR original = 0;
};

TEST_F(AppBarHook, InstallingRegistersTheApplicationWindowAndGivesItTheProgramIcon) {
    InstallAppBarHook();
    EXPECT_EQ(ui::GetWindowLongA(app, ui::GWL_WNDPROC), ui::ToLongPtr(AppBarWindowProc));
    EXPECT_EQ(ui::RegisteredAppBars(), std::vector<ui::HWND>{app});
    RegisterProgramResources();
    EXPECT_EQ(app->classIcon,
              reinterpret_cast<ui::LONG_PTR>(ui::LoadIconA(ui::HInstance, "MAINICON")));
    EXPECT_FALSE(QApplication::windowIcon().isNull());
}

TEST_F(AppBarHook, ArrangementsHideTheApplicationWindowForTheirDurationOnly) {
    ui::TForm dropWindow;
    dropWindow.Show();
    InstallAppBarHook();
    struct Step {
        uint32_t notification;
        ui::LPARAM lParam;
        bool visibleAfter;
    } steps[] = {
        {ui::ABN_WINDOWARRANGE, 1, false}, // cascade or tile begins
        {ui::ABN_STATECHANGE, 0, false},   // other notifications change nothing
        {ui::ABN_POSCHANGED, 0, false},
        {ui::ABN_FULLSCREENAPP, 1, false},
        {ui::ABN_WINDOWARRANGE, 0, true}, // it ends
        {ui::ABN_FULLSCREENAPP, 0, true},
        {ui::ABN_WINDOWARRANGE, 0, true}, // an end shows it even when it was not hidden
    };
    // After every notification the drop window must stay shown: only the application window is
    // hidden.
    for (const Step& s : steps) {
        ui::NotifyAppBars(s.notification, s.lParam);
        EXPECT_EQ(ui::IsWindowVisible(app), s.visibleAfter) << s.notification << "/" << s.lParam;
        EXPECT_TRUE(dropWindow.Showing());
        EXPECT_TRUE(ui::NativeWidget(&dropWindow)->isVisible());
    }
    // Each notification, handled or not, went on to the replaced procedure unchanged.
    ASSERT_EQ(seen.size(), std::size(steps));
    // The first and fourth steps, both with lParam 1; the message number is the callback
    // message's, as the next test shows by sending that message directly.
    EXPECT_EQ(seen[0], "18920:3:1");
    EXPECT_EQ(seen[3], "18920:2:1");
}

TEST_F(AppBarHook, OtherMessagesPassStraightToTheReplacedProcedure) {
    InstallAppBarHook();
    // WM_USER carrying the arrangement code in lParam is no notification, while the callback
    // message sent directly is one; both return the recording procedure's 7.
    EXPECT_EQ(ui::SendMessageA(app, ui::WM_USER, 3, ui::ABN_WINDOWARRANGE), 7);
    EXPECT_EQ(ui::SendMessageA(app, AppBarCallbackMessage, ui::ABN_WINDOWARRANGE, 1), 7);
    EXPECT_EQ(seen, (std::vector<std::string>{"1024:3:3", "18920:3:1"}));
    // The directly sent start of an arrangement was acted on, so the window is hidden afterwards.
    EXPECT_FALSE(ui::IsWindowVisible(app));
}

TEST_F(AppBarHook, AFailedRegistrationBeepsAndLeavesTheProcedureReplaced) {
    ui::APPBARDATA taken;
    taken.hWnd = app;
    // Registering the window first makes the guard's own registration fail as a duplicate.
    ASSERT_EQ(ui::SHAppBarMessage(ui::ABM_NEW, &taken), 1u);
    std::vector<uint32_t> beeps;
    const platform::DialogHooks previous =
        platform::SetDialogHooks({nullptr, [&](uint32_t type) { beeps.push_back(type); }});
    InstallAppBarHook();
    platform::SetDialogHooks(previous);
    EXPECT_EQ(beeps, std::vector<uint32_t>{0});
    EXPECT_EQ(ui::GetWindowLongA(app, ui::GWL_WNDPROC), ui::ToLongPtr(AppBarWindowProc));
}

TEST_F(AppBarHook, RemovingPutsTheProcedureBackAndUnregistersOnce) {
    InstallAppBarHook();
    InstallAppBarHook(); // a second install must not chain the guard to itself
    EXPECT_EQ(ui::SendMessageA(app, ui::WM_USER, 0, 0), 7);
    RemoveAppBarHook();
    // One removal restores the recording procedure, not the guard left by the first install.
    EXPECT_EQ(ui::GetWindowLongA(app, ui::GWL_WNDPROC), ui::ToLongPtr(Recording));
    EXPECT_TRUE(ui::RegisteredAppBars().empty());
    // A second removal changes nothing and unregisters nothing more.
    RemoveAppBarHook();
    EXPECT_EQ(ui::GetWindowLongA(app, ui::GWL_WNDPROC), ui::ToLongPtr(Recording));
    // With the guard gone, the start of an arrangement no longer hides the window.
    ui::NotifyAppBars(ui::ABN_WINDOWARRANGE, 1);
    EXPECT_TRUE(ui::IsWindowVisible(app));
}

} // namespace
