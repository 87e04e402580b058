// The window-arrangement guard. The application window is registered as an app bar (with
// no screen space claimed), so that the desktop tells it when the user cascades or tiles
// the windows; while such an arrangement runs, the application window is hidden, so that the
// arrangement leaves it alone. The drop window itself is never hidden or moved here.
#pragma once

#include "platform/ui/Win.h"

#include <cstdint>

// The message number under which app-bar notifications reach the application window.
constexpr uint32_t AppBarCallbackMessage = 18920;

// Gives the application window's class the program's icon, puts AppBarWindowProc in front of
// its window procedure and registers the app bar; a failed registration beeps and changes
// nothing else. Installing twice does nothing the second time.
void InstallAppBarHook();
// Puts the saved procedure back and removes the app bar; nothing when not installed.
void RemoveAppBarHook();
ui::LRESULT AppBarWindowProc(ui::HWND window, uint32_t message, ui::WPARAM wParam,
                             ui::LPARAM lParam);
