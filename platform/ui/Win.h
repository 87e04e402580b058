// The window-system calls the shell makes, in their Windows names so that the shell reads
// like the Windows program it was first written as: window handles and messages, window
// procedures, show and z-order, dropped files, the app-bar registry, the shell's "open",
// cursors, icons and the program's compiled-in resources. Behind them is the window-system backend
// (NativeBackend.h), loaded only with a display; without one every call works on plain state and
// nothing is shown.
#pragma once

#include "platform/Dialogs.h"
#include "platform/DragDrop.h"
#include "platform/ui/Values.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ui {

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using LONG_PTR = intptr_t;

struct WindowRecord;
using HWND = WindowRecord*;
using WNDPROC = LRESULT (*)(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);

struct IconRecord;
using HICON = IconRecord*;
struct CursorRecord;
using HCURSOR = CursorRecord*;
struct ModuleRecord;
using HINSTANCE = ModuleRecord*;
// The program's own module: where LoadIconA and LoadCursorA find its resources.
extern HINSTANCE const HInstance;

bool InflateRect(RECT* rect, int32_t dx, int32_t dy);
bool OffsetRect(RECT* rect, int32_t dx, int32_t dy);

// A message as the framework's handlers see it.
struct TMessage {
    uint32_t Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

// Message numbers: the system's, and the framework's own notifications (CM_ for control
// messages, CN_ for notifications reflected back to the control they concern).
constexpr uint32_t WM_DRAWITEM = 0x002B;
constexpr uint32_t WM_DROPFILES = platform::WM_DROPFILES;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t CM_BASE = 0xB000;
constexpr uint32_t CM_MOUSEENTER = CM_BASE + 19;
constexpr uint32_t CM_MOUSELEAVE = CM_BASE + 20;
constexpr uint32_t CN_BASE = 0xBC00;
constexpr uint32_t CN_DRAWITEM = CN_BASE + WM_DRAWITEM;

constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr LPARAM MAKELPARAM(int32_t low, int32_t high) {
    return static_cast<LPARAM>(static_cast<uint32_t>(low & 0xFFFF) |
                               (static_cast<uint32_t>(high & 0xFFFF) << 16));
}

// Sends a message to a window: runs its current window procedure and returns the result.
LRESULT SendMessageA(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcA(WNDPROC procedure, HWND window, uint32_t message, WPARAM wParam,
                        LPARAM lParam);
// What the system does with a message no one handled: nothing, 0.
LRESULT DefWindowProcA(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);

constexpr int GWL_WNDPROC = -4;
constexpr int GCL_HICON = -14;
// GWL_WNDPROC only: the window procedure as a value, to be saved and put back.
LONG_PTR GetWindowLongA(HWND window, int index);
// Sets it and returns the previous value.
LONG_PTR SetWindowLongA(HWND window, int index, LONG_PTR value);
// GCL_HICON only: the icon of the window's class. For the application window this is the
// icon every window of the program shows. Returns the previous icon.
LONG_PTR SetClassLongA(HWND window, int index, LONG_PTR value);
inline LONG_PTR ToLongPtr(WNDPROC procedure) {
    return reinterpret_cast<LONG_PTR>(procedure);
}
inline WNDPROC ToWindowProc(LONG_PTR value) {
    return reinterpret_cast<WNDPROC>(value);
}

constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;
// Shows or hides the window; returns whether it was visible before.
bool ShowWindow(HWND window, int command);
bool IsWindowVisible(HWND window);

// Z-order: HWND_TOPMOST keeps the window above all others (a stays-on-top hint on the
// window; position and size are left alone with SWP_NOMOVE | SWP_NOSIZE).
extern HWND const HWND_TOPMOST;
extern HWND const HWND_NOTOPMOST;
constexpr uint32_t SWP_NOSIZE = 0x0001;
constexpr uint32_t SWP_NOMOVE = 0x0002;
constexpr uint32_t SWP_NOACTIVATE = 0x0010;
bool SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, uint32_t flags);

// Dropped files: a window that accepts them receives WM_DROPFILES with a drop handle
// (platform::HDROP) in wParam for every drop of local files on it; the handler releases the
// handle with platform::DragFinish.
void DragAcceptFiles(HWND window, bool accept);

// The app-bar registry (SHAppBarMessage). Linux desktops send no window-arrangement
// notifications, so there the registry is the program's own list; on Windows the application
// window is registered with the shell as well, which sends the notifications. NotifyAppBars
// plays the shell's part and sends a notification to every registered bar.
struct APPBARDATA {
    uint32_t cbSize = sizeof(APPBARDATA);
    HWND hWnd = nullptr;
    uint32_t uCallbackMessage = 0;
    uint32_t uEdge = 0;
    RECT rc{};
    LPARAM lParam = 0;
};
constexpr uint32_t ABM_NEW = 0;
constexpr uint32_t ABM_REMOVE = 1;
constexpr uint32_t ABN_STATECHANGE = 0;
constexpr uint32_t ABN_POSCHANGED = 1;
constexpr uint32_t ABN_FULLSCREENAPP = 2;
constexpr uint32_t ABN_WINDOWARRANGE = 3;
// ABM_NEW registers the window (false when it is registered already); ABM_REMOVE removes it
// (false when it was not registered). Other requests: 0.
uintptr_t SHAppBarMessage(uint32_t message, APPBARDATA* data);
void NotifyAppBars(uint32_t notification, LPARAM lParam);
std::vector<HWND> RegisteredAppBars();

// The shell's "open": the file or web address goes to the desktop's handler for it. Returns
// a value above 32 on success, as the system does. Without a display nothing is opened.
intptr_t ShellExecuteA(HWND owner, const char* operation, const char* file, const char* parameters,
                       const char* directory, int showCommand);
// Lets tests see what would be opened instead of starting a browser; returns the old one.
using TShellOpenHook = std::function<bool(const std::string& target)>;
TShellOpenHook SetShellOpenHook(TShellOpenHook hook);

// The pointer's position on the screen ((0, 0) without a display).
bool GetCursorPos(POINT* point);

// Compiled-in resources: icons and cursors, their pictures as Values.h describes them.
void RegisterIconResource(const std::string& name, std::vector<TIconImage> images);
void RegisterCursorResource(const std::string& name, TCursorImage cursor);
// The same, drawn by `draw` only when the pixels are first asked for (IconImages,
// CursorImage), which happens only when something is shown: loading the resource and handing
// its handle around draws nothing.
void RegisterIconDrawing(const std::string& name, std::function<std::vector<TIconImage>()> draw);
void RegisterCursorDrawing(const std::string& name, std::function<TCursorImage()> draw);
// Null when the module has no resource of that name. Handles stay valid for the whole run.
HICON LoadIconA(HINSTANCE module, const char* name);
HCURSOR LoadCursorA(HINSTANCE module, const char* name);
const std::vector<TIconImage>* IconImages(HICON icon);
const TCursorImage* CursorImage(HCURSOR cursor);

using platform::MB_ICONEXCLAMATION;
using platform::MB_OK;
using platform::MessageBeep;
using platform::ShowMessage;

} // namespace ui
