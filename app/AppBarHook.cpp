/*
 * Subclasses the application window and registers it as an app bar, so that ABN_WINDOWARRANGE
 * notifications reach AppBarWindowProc. AppBarWindowProc hides the window while a cascade or tile
 * runs and shows it again when the notification's lParam is zero. SavedWindowProc is the state all
 * three functions share: installing fills it before the procedures are swapped, the hook forwards
 * every message to it, and removing restores it and clears it.
 */
#include "app/AppBarHook.h"

#include "app/Resources.h"
#include "platform/ui/Forms.h"

namespace {
// The application window's procedure from before installation; null while not installed.
ui::WNDPROC SavedWindowProc = nullptr;
} // namespace

void InstallAppBarHook() {
    // Installing over ourselves would make AppBarWindowProc call itself for ever.
    if (SavedWindowProc != nullptr) return;
    RegisterProgramResources();
    ui::HWND window = ui::Application->Handle();
    ui::SetClassLongA(window, ui::GCL_HICON,
                      reinterpret_cast<ui::LONG_PTR>(ui::Application->Icon()));
    // Read before the swap, so that the hook has a procedure to forward to from its very first
    // message.
    SavedWindowProc = ui::ToWindowProc(ui::GetWindowLongA(window, ui::GWL_WNDPROC));
    ui::SetWindowLongA(window, ui::GWL_WNDPROC, ui::ToLongPtr(AppBarWindowProc));
    ui::APPBARDATA data;
    data.hWnd = window;
    data.uCallbackMessage = AppBarCallbackMessage;
    if (ui::SHAppBarMessage(ui::ABM_NEW, &data) == 0) ui::MessageBeep(0);
}

void RemoveAppBarHook() {
    if (SavedWindowProc == nullptr) return;
    ui::HWND window = ui::Application->Handle();
    ui::SetWindowLongA(window, ui::GWL_WNDPROC, ui::ToLongPtr(SavedWindowProc));
    SavedWindowProc = nullptr;
    ui::APPBARDATA data;
    data.hWnd = window;
    ui::SHAppBarMessage(ui::ABM_REMOVE, &data);
}

ui::LRESULT AppBarWindowProc(ui::HWND window, uint32_t message, ui::WPARAM wParam,
                             ui::LPARAM lParam) {
    if (message == AppBarCallbackMessage && wParam == ui::ABN_WINDOWARRANGE)
        ui::ShowWindow(ui::Application->Handle(), lParam != 0 ? ui::SW_HIDE : ui::SW_SHOW);
    return ui::CallWindowProcA(SavedWindowProc, window, message, wParam, lParam);
}
