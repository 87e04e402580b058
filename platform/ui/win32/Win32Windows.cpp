// The windows behind the controls. Forms, labels and images are windows of our own classes;
// buttons are the system's BUTTON, always owner-drawn (BS_OWNERDRAW), so that their form
// gets WM_DRAWITEM and lets the control draw itself, or draws the system's push button for a
// control that does not; list boxes are the system's LISTBOX. Each forwards what the control
// must see (mouse presses and releases, the pointer entering and leaving, painting, the
// context-menu click, closing, dropped files, the focus) to the control's events. Every
// window is a Unicode one: texts are UTF-8 on our side and UTF-16 in the system's wide calls,
// so that captions and list lines in any language show on any code page.
#include "platform/ui/win32/Win32Backend.h"

#include "platform/win32/Unicode.h"

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

namespace {
// The system's z-order places, spelled where its macros find its HWND, not the framework's.
const ::HWND kTop = HWND_TOP;
const ::HWND kTopMost = HWND_TOPMOST;
const ::HWND kNotTopMost = HWND_NOTOPMOST;
} // namespace

namespace ui {

// Of accepts windows of these two classes, compared case-insensitively, alongside BUTTON and
// LISTBOX.
const wchar_t* const kFormClass = L"PelloriaForm";
const wchar_t* const kPlainClass = L"PelloriaPlain";

namespace {

// The same id is used to install and to remove the subclass.
constexpr UINT_PTR kSubclassId = 1;

// Shift, Ctrl and button states come from the message's key flags. Alt is not among those flags,
// so its state is read from the keyboard: a negative GetKeyState means the key is down.
TShiftState ShiftState(::WPARAM keys) {
    TShiftState s = 0;
    if (keys & MK_SHIFT) s |= ssShift;
    if (keys & MK_CONTROL) s |= ssCtrl;
    if (::GetKeyState(VK_MENU) < 0) s |= ssAlt;
    if (keys & MK_LBUTTON) s |= ssLeft;
    if (keys & MK_RBUTTON) s |= ssRight;
    if (keys & MK_MBUTTON) s |= ssMiddle;
    return s;
}

// The mouse button of a press or release message; false for other messages.
bool MouseButton(UINT message, TMouseButton& button, bool& down) {
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        button = TMouseButton::mbLeft;
        break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
        button = TMouseButton::mbRight;
        break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        button = TMouseButton::mbMiddle;
        break;
    default:
        return false;
    }
    // Only the three DOWN messages count as presses; double-click messages are not in the switch,
    // so they return false.
    down = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN;
    return true;
}

::LRESULT CALLBACK OurWindowProc(::HWND hwnd, UINT message, ::WPARAM wParam, ::LPARAM lParam) {
    // WM_NCCREATE carries the `this` given to CreateWindowExW. Storing it here lets Of find it for
    // every later message, while messages that arrive before this one go to DefWindowProcW.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        auto* window = static_cast<Win32Window*>(create->lpCreateParams);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
        // Sets hwnd from inside creation, before CreateWindowExW returns, so the handlers can use
        // it straight away.
        if (window != nullptr) window->Attach(hwnd);
    }
    if (Win32Window* window = Win32Window::Of(hwnd))
        return window->WindowProc(message, wParam, lParam);
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

::LRESULT CALLBACK OurSubclassProc(::HWND hwnd, UINT message, ::WPARAM wParam, ::LPARAM lParam,
                                   UINT_PTR, DWORD_PTR data) {
    // `data` is the window passed to SetWindowSubclass. Once hwnd has been cleared it no longer
    // matches, and messages pass straight to the system's button or list box.
    auto* window = reinterpret_cast<Win32Window*>(data);
    if (window == nullptr || window->Handle() != hwnd)
        return ::DefSubclassProc(hwnd, message, wParam, lParam);
    return window->SystemProc(message, wParam, lParam);
}

} // namespace

void RegisterWindowClasses() {
    // Registration happens once per run, and later calls return at once.
    static bool registered = false;
    if (registered) return;
    registered = true;
    WNDCLASSEXW form{};
    form.cbSize = sizeof form;
    // CS_DBLCLKS makes the system send double-click messages to forms and plain windows.
    form.style = CS_DBLCLKS;
    form.lpfnWndProc = OurWindowProc;
    form.hInstance = ::GetModuleHandleW(nullptr);
    form.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    form.lpszClassName = kFormClass;
    ::RegisterClassExW(&form);
    // The plain class is the form class under another name, with the same window procedure.
    WNDCLASSEXW plain = form;
    plain.lpszClassName = kPlainClass;
    ::RegisterClassExW(&plain);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
}

Win32Window* Win32Window::Of(::HWND window) {
    if (window == nullptr) return nullptr;
    wchar_t name[32] = {};
    ::GetClassNameW(window, name, 32);
    // The class name is checked before GWLP_USERDATA is read, because windows of other classes may
    // keep something else there. A name is read into 32 characters at most.
    if (lstrcmpiW(name, kFormClass) != 0 && lstrcmpiW(name, kPlainClass) != 0 &&
        lstrcmpiW(name, L"BUTTON") != 0 && lstrcmpiW(name, L"LISTBOX") != 0)
        return nullptr;
    return reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

Win32Window::Win32Window(TNativeKind windowKind, NativeEvents* linked)
    : kind(windowKind), events(linked) {
    RegisterWindowClasses();
    ::HINSTANCE instance = ::GetModuleHandleW(nullptr);
    switch (kind) {
    // The system picks the form's position; its size is set later through SetBounds as a client
    // size.
    case TNativeKind::Form:
        // Owned by the application window, as the program's forms are; placed by the system.
        hwnd = ::CreateWindowExW(
            0, kFormClass, L"", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN,
            CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, ApplicationWindow(), nullptr, instance, this);
        break;
    // Plain windows start as children of the parking window until SetParent moves them.
    case TNativeKind::Plain:
        hwnd = ::CreateWindowExW(0, kPlainClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                                 ParkingWindow(), nullptr, instance, this);
        break;
    // Buttons and list boxes are created with no creation parameter; their pointer and subclass
    // are set below, so messages sent during creation do not reach SystemProc.
    case TNativeKind::Button:
        hwnd =
            ::CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW,
                              0, 0, 0, 0, ParkingWindow(), nullptr, instance, nullptr);
        break;
    case TNativeKind::ListBox:
        hwnd = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"LISTBOX", L"",
                                 WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY |
                                     LBS_NOINTEGRALHEIGHT,
                                 0, 0, 0, 0, ParkingWindow(), nullptr, instance, nullptr);
        break;
    }
    if (hwnd != nullptr && (kind == TNativeKind::Button || kind == TNativeKind::ListBox)) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        ::SetWindowSubclass(hwnd, OurSubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
    }
}

Win32Window::~Win32Window() {
    // Clearing events first means messages sent while the window is destroyed call nothing on the
    // control. Clearing USERDATA and hwnd before DestroyWindow makes Of and OurSubclassProc skip
    // this object from then on.
    events = nullptr;
    if (hwnd != nullptr) {
        ::HWND window = hwnd;
        if (kind == TNativeKind::Button || kind == TNativeKind::ListBox)
            ::RemoveWindowSubclass(window, OurSubclassProc, kSubclassId);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        hwnd = nullptr;
        ::DestroyWindow(window);
    }
    // The background brush belongs to this window and outlives the handle until here.
    if (background != nullptr) ::DeleteObject(background);
}

void Win32Window::SetParent(NativeWindow* parent) {
    // Forms keep their owner, the application window. A null parent, or one without a window,
    // parks the control instead.
    if (hwnd == nullptr || kind == TNativeKind::Form) return;
    auto* owner = static_cast<Win32Window*>(parent);
    ::SetParent(hwnd, owner != nullptr && owner->hwnd != nullptr ? owner->hwnd : ParkingWindow());
}

void Win32Window::SetGeometry(int left, int top, int width, int height) {
    SetBounds(left, top, width, height);
}

void Win32Window::SetBounds(int left, int top, int width, int height) {
    if (hwnd == nullptr) return;
    // A form ignores left and top; its width and height are the client area, kept so that
    // ApplyClientSize can apply them again after a style change.
    if (kind == TNativeKind::Form) {
        clientWidth = width;
        clientHeight = height;
        ApplyClientSize();
        return;
    }
    ::SetWindowPos(hwnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// A form's size is its client area: the frame around it is the system's.
void Win32Window::ApplyClientSize() {
    // The outer size is the client rectangle grown by the frame that the current styles give, with
    // no menu, so the client area keeps the size that was asked for.
    const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    ::RECT r{0, 0, clientWidth, clientHeight};
    ::AdjustWindowRectEx(&r, style, FALSE, exStyle);
    ::SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Window::SetText(const std::string& text) {
    if (hwnd == nullptr) return;
    // Only forms and buttons show a window text; labels and images draw their text in their own
    // Paint, so they are only repainted.
    if (kind == TNativeKind::Form || kind == TNativeKind::Button)
        ::SetWindowTextW(hwnd, platform::win32::Widen(text).c_str());
    else
        ::InvalidateRect(hwnd, nullptr, TRUE);
}

void Win32Window::SetFont(const TFont& font) {
    if (hwnd != nullptr)
        ::SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<::WPARAM>(FontHandle(font)), TRUE);
}

void Win32Window::SetColor(TColor rgb) {
    // The brush built here is what forms erase with and what they give their children in the
    // colour messages.
    color = rgb & 0xFFFFFF;
    if (background != nullptr) ::DeleteObject(background);
    background = ::CreateSolidBrush(static_cast<COLORREF>(color));
    if (hwnd != nullptr) ::InvalidateRect(hwnd, nullptr, TRUE);
}

void Win32Window::SetEnabled(bool enabled) {
    if (hwnd != nullptr) ::EnableWindow(hwnd, enabled);
}

void Win32Window::SetVisible(bool visible) {
    // SW_SHOWNA shows the window without activating it, unlike Show.
    if (hwnd != nullptr) ::ShowWindow(hwnd, visible ? SW_SHOWNA : SW_HIDE);
}

bool Win32Window::IsVisible() const {
    return hwnd != nullptr && ::IsWindowVisible(hwnd);
}

void Win32Window::SetCursor(const TCursorImage* image) {
    // A null image clears the cursor, so the class cursor is used again.
    cursor = image == nullptr ? nullptr : CursorHandle(*image);
}

void Win32Window::Update() {
    // Update only marks the window for painting later; Repaint paints at once through
    // RDW_UPDATENOW.
    if (hwnd != nullptr) ::InvalidateRect(hwnd, nullptr, TRUE);
}

void Win32Window::Repaint() {
    if (hwnd != nullptr)
        ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

bool Win32Window::MapToGlobal(TPoint& point) const {
    // Without a window the point is left as it was and false is returned.
    if (hwnd == nullptr) return false;
    ::POINT p{point.X, point.Y};
    ::ClientToScreen(hwnd, &p);
    point = TPoint{p.x, p.y};
    return true;
}

bool Win32Window::MapFromGlobal(TPoint& point) const {
    if (hwnd == nullptr) return false;
    ::POINT p{point.X, point.Y};
    ::ScreenToClient(hwnd, &p);
    point = TPoint{p.x, p.y};
    return true;
}

bool Win32Window::HasFocus() const {
    return hwnd != nullptr && ::GetFocus() == hwnd;
}

void Win32Window::SetFocus() {
    if (hwnd != nullptr) ::SetFocus(hwnd);
}

void Win32Window::SetAcceptDrops(bool accept) {
    // The flag is kept even without a window or for a non-form, so that SetWindowFlags can add
    // WS_EX_ACCEPTFILES again.
    acceptsDrops = accept;
    if (hwnd != nullptr && kind == TNativeKind::Form) ::DragAcceptFiles(hwnd, accept);
}

void Win32Window::SetWindowIcon(const std::vector<TIconImage>* images) {
    // The big and small icons are made at the system's two icon sizes, each cached separately.
    if (hwnd == nullptr || images == nullptr) return;
    ::SendMessageW(hwnd, WM_SETICON, ICON_BIG,
                   reinterpret_cast<::LPARAM>(IconHandle(*images, ::GetSystemMetrics(SM_CXICON))));
    ::SendMessageW(
        hwnd, WM_SETICON, ICON_SMALL,
        reinterpret_cast<::LPARAM>(IconHandle(*images, ::GetSystemMetrics(SM_CXSMICON))));
}

void Win32Window::SetWindowFlags(TFormBorderStyle style, TBorderIcons icons, bool topMost) {
    if (hwnd == nullptr || kind != TNativeKind::Form) return;
    const bool tool =
        style == TFormBorderStyle::bsToolWindow || style == TFormBorderStyle::bsSizeToolWin;
    const bool sizeable =
        style == TFormBorderStyle::bsSizeable || style == TFormBorderStyle::bsSizeToolWin;
    // The styles are rebuilt from scratch, keeping only the window's current visibility.
    DWORD windowStyle = WS_CLIPCHILDREN | (::IsWindowVisible(hwnd) ? WS_VISIBLE : 0);
    DWORD exStyle = tool ? WS_EX_TOOLWINDOW : 0;
    // A borderless form is a popup with no caption, and `icons` are ignored.
    if (style == TFormBorderStyle::bsNone) {
        windowStyle |= WS_POPUP;
    } else {
        windowStyle |= WS_CAPTION | (sizeable ? WS_THICKFRAME : WS_BORDER);
        if (style == TFormBorderStyle::bsDialog) exStyle |= WS_EX_DLGMODALFRAME;
        if (icons & biSystemMenu) windowStyle |= WS_SYSMENU;
        // Tool windows never get minimise or maximise boxes.
        if (!tool && (icons & biMinimize)) windowStyle |= WS_MINIMIZEBOX;
        if (!tool && (icons & biMaximize)) windowStyle |= WS_MAXIMIZEBOX;
    }
    if (topMost) exStyle |= WS_EX_TOPMOST;
    // Whether the window takes dropped files is the shell's flag in the same extended style:
    // a new style without it would turn every drop away.
    if (acceptsDrops) exStyle |= WS_EX_ACCEPTFILES;
    ::SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(windowStyle));
    ::SetWindowLongPtrW(hwnd, GWL_EXSTYLE, static_cast<LONG_PTR>(exStyle));
    ::SetWindowPos(hwnd, topMost ? kTopMost : kNotTopMost, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    // A new frame changes the frame's size, so the stored client size is applied again.
    ApplyClientSize();
}

void Win32Window::Show() {
    if (hwnd != nullptr) ::ShowWindow(hwnd, SW_SHOW);
}

void Win32Window::Hide() {
    if (hwnd != nullptr) ::ShowWindow(hwnd, SW_HIDE);
}

void Win32Window::Raise() {
    if (hwnd != nullptr)
        ::SetWindowPos(hwnd, kTop, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void Win32Window::Activate() {
    if (hwnd != nullptr) ::SetForegroundWindow(hwnd);
}

void Win32Window::Close() {
    // WM_CLOSE goes through WindowProc, which hides the form when the control allows it.
    if (hwnd != nullptr) ::SendMessageW(hwnd, WM_CLOSE, 0, 0);
}

void Win32Window::ClearLines() {
    if (hwnd != nullptr && kind == TNativeKind::ListBox)
        ::SendMessageW(hwnd, LB_RESETCONTENT, 0, 0);
}

void Win32Window::AddLine(const std::string& line, int itemHeight) {
    if (hwnd == nullptr || kind != TNativeKind::ListBox) return;
    const std::wstring wide = platform::win32::Widen(line);
    ::SendMessageW(hwnd, LB_ADDSTRING, 0, reinterpret_cast<::LPARAM>(wide.c_str()));
    // After every added line the item height is set again; a list box that is not owner-drawn
    // keeps a single height for all its items.
    SetItemHeight(itemHeight);
}

void Win32Window::SetItemHeight(int itemHeight) {
    if (hwnd != nullptr && kind == TNativeKind::ListBox)
        ::SendMessageW(hwnd, LB_SETITEMHEIGHT, 0, MAKELPARAM(itemHeight, 0));
}

void Win32Window::SystemPress(int x, int y) {
    // The press goes straight to the system's button procedure, bypassing SystemProc, so no
    // MouseDown is reported for it.
    if (hwnd != nullptr && kind == TNativeKind::Button)
        ::DefSubclassProc(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
}

void Win32Window::NotifyFocus() {
    ::HWND top = ::GetAncestor(hwnd, GA_ROOT);
    // Focus is reported to the top-level form: with null when the form itself took focus,
    // otherwise with the focused control's events.
    Win32Window* form = Of(top);
    if (form == nullptr || form->events == nullptr) return;
    form->events->FocusMoved(form == this ? nullptr : events);
}

// What every window of ours reports the same way; true when the message was taken.
bool Win32Window::Common(UINT message, ::WPARAM wParam, ::LPARAM lParam, ::LRESULT& result) {
    TMouseButton button;
    bool down = false;
    if (MouseButton(message, button, down)) {
        if (events != nullptr) {
            const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
            if (down)
                events->MouseDown(button, ShiftState(wParam), x, y);
            else
                events->MouseUp(button, ShiftState(wParam), x, y);
        }
        // A press or release is only reported, so the window still handles it: plain windows
        // capture the mouse, and buttons press.
        return false; // the window's own handling goes on
    }
    switch (message) {
    case WM_CONTEXTMENU: {
        // A control without a menu lets the click go on to its parent.
        const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
        // ContextMenu returns true when the control showed a menu; otherwise DefWindowProc passes
        // the message on to the parent.
        if (events != nullptr && events->ContextMenu(x, y)) {
            result = 0;
            return true;
        }
        return false;
    }
    case WM_SETFOCUS:
        NotifyFocus();
        return false;
    case WM_SETCURSOR:
        // The busy pointer comes before a control's own cursor. Both apply only over the client
        // area, so the frame keeps its sizing pointers.
        if (BusyCursor() && LOWORD(lParam) == HTCLIENT) {
            ::SetCursor(::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT)));
            result = TRUE;
            return true;
        }
        if (cursor != nullptr && LOWORD(lParam) == HTCLIENT) {
            ::SetCursor(cursor);
            result = TRUE;
            return true;
        }
        return false;
    default:
        return false;
    }
}

::LRESULT Win32Window::WindowProc(UINT message, ::WPARAM wParam, ::LPARAM lParam) {
    ::LRESULT result = 0;
    // WM_NCDESTROY is a window's last message: clearing the pointer and hwnd makes Of miss this
    // object from here on.
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        ::HWND window = hwnd;
        hwnd = nullptr;
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    ::HWND window = hwnd;
    if (Common(message, wParam, lParam, result)) return result;
    switch (message) {
    case WM_ERASEBKGND: {
        ::RECT r;
        ::GetClientRect(window, &r);
        ::HDC dc = reinterpret_cast<::HDC>(wParam);
        // A form fills with its own brush, or the button-face colour when none was set.
        if (kind == TNativeKind::Form) {
            ::FillRect(dc, &r,
                       background != nullptr ? background : ::GetSysColorBrush(COLOR_BTNFACE));
        } else {
            // Labels and images are transparent: the parent's background shows through.
            auto brush = reinterpret_cast<HBRUSH>(
                ::SendMessageW(::GetParent(window), WM_CTLCOLORSTATIC, wParam,
                               reinterpret_cast<::LPARAM>(window)));
            ::FillRect(dc, &r, brush != nullptr ? brush : ::GetSysColorBrush(COLOR_BTNFACE));
        }
        return TRUE;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
        return reinterpret_cast<::LRESULT>(
            background != nullptr ? background : ::GetSysColorBrush(COLOR_BTNFACE));
    case WM_PAINT: {
        PAINTSTRUCT paint;
        ::HDC dc = ::BeginPaint(window, &paint);
        // Only plain windows paint through their control; forms are only validated, since their
        // controls draw themselves.
        if (kind == TNativeKind::Plain && events != nullptr) {
            Win32Painter painter(dc);
            events->Paint(painter);
        }
        ::EndPaint(window, &paint);
        return 0;
    }
    case WM_LBUTTONDOWN:
        // Capturing the mouse makes the release arrive even outside the window; a click is counted
        // only when the release lands inside it.
        if (kind == TNativeKind::Plain) {
            pressed = true;
            ::SetCapture(window);
        }
        break;
    case WM_LBUTTONUP:
        if (kind == TNativeKind::Plain) {
            const ::POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ::RECT r;
            ::GetClientRect(window, &r);
            const bool click = pressed && ::PtInRect(&r, p);
            pressed = false;
            if (::GetCapture() == window) ::ReleaseCapture();
            if (click && events != nullptr) events->Click();
            return 0;
        }
        break;
    case WM_MOUSEMOVE:
        if (!tracking) {
            // Leave tracking is armed once per entry, so MouseEnter fires on the first move and
            // WM_MOUSELEAVE ends the entry; SystemProc has no such handling, so buttons and list
            // boxes do not report entering or leaving.
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
            tracking = ::TrackMouseEvent(&track) != FALSE;
            if (events != nullptr) events->MouseEnter();
        }
        break;
    case WM_MOUSELEAVE:
        tracking = false;
        if (events != nullptr) events->MouseLeave();
        return 0;
    case WM_COMMAND:
        // A button of this form was clicked.
        if (HIWORD(wParam) == BN_CLICKED) {
            // For BN_CLICKED, lParam is the button's own handle, so the click goes to that
            // button's control.
            Win32Window* child = Of(reinterpret_cast<::HWND>(lParam));
            if (child != nullptr && child->events != nullptr) child->events->Click();
            return 0;
        }
        break;
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const ::DRAWITEMSTRUCT*>(lParam);
        // Only buttons are owner-drawn here, so the item is drawn by the child button's
        // DrawButton.
        Win32Window* child = item != nullptr ? Of(item->hwndItem) : nullptr;
        if (child != nullptr) {
            child->DrawButton(*item);
            return TRUE;
        }
        break;
    }
    case WM_GETMINMAXINFO:
        // A form is as small as its client area says (the icon mode is 32 by 32): the system
        // would keep a captioned window wide enough for its caption buttons.
        if (kind == TNativeKind::Form) {
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            // A minimum of 1 by 1 lets SetBounds shrink a form to any client size.
            info->ptMinTrackSize = ::POINT{1, 1};
            return 0;
        }
        break;
    case WM_CLOSE:
        // The control decides; a form that may close is hidden, never destroyed here.
        if (events == nullptr || events->CloseRequested()) ::ShowWindow(window, SW_HIDE);
        return 0;
    case WM_DROPFILES: {
        const auto drop = reinterpret_cast<HDROP>(wParam);
        // With files accepted, the drop handle is passed on to the control; otherwise it is freed
        // here.
        if (events != nullptr && events->AcceptsFiles())
            events->FilesDroppedAsHandle(drop);
        else
            ::DragFinish(drop);
        return 0;
    }
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

::LRESULT Win32Window::SystemProc(UINT message, ::WPARAM wParam, ::LPARAM lParam) {
    ::LRESULT result = 0;
    ::HWND window = hwnd;
    if (message == WM_NCDESTROY) {
        ::RemoveWindowSubclass(window, OurSubclassProc, kSubclassId);
        hwnd = nullptr;
        return ::DefSubclassProc(window, message, wParam, lParam);
    }
    if (Common(message, wParam, lParam, result)) return result;
    // A left double click on an owner-drawn button is the control's to take: the system's
    // button would take it as no press at all.
    if (message == WM_LBUTTONDBLCLK && kind == TNativeKind::Button && events != nullptr) {
        // The framework receives the double click's position in client coordinates.
        events->DoubleClick(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;
    }
    return ::DefSubclassProc(window, message, wParam, lParam);
}

void Win32Window::DrawButton(const ::DRAWITEMSTRUCT& item) {
    const int width = item.rcItem.right - item.rcItem.left;
    const int height = item.rcItem.bottom - item.rcItem.top;
    // The system's item state bits are the framework's (ODS_SELECTED, ODS_DISABLED, ODS_FOCUS).
    const uint32_t state = item.itemState & (ODS_SELECTED | ODS_DISABLED | ODS_FOCUS);
    // An owner-drawn control paints the whole item itself through a painter on the item's DC.
    if (events != nullptr && events->OwnerDrawn()) {
        Win32Painter painter(item.hDC);
        events->DrawItem(painter, state, width, height);
        return;
    }
    // A plain push button: the system's look.
    ::RECT r = item.rcItem;
    ::DrawFrameControl(item.hDC, &r, DFC_BUTTON,
                       DFCS_BUTTONPUSH | ((state & ODS_SELECTED) ? DFCS_PUSHED : 0u));
    // Captions longer than 255 characters are cut at 255 here.
    wchar_t text[256] = {};
    ::GetWindowTextW(hwnd, text, 256);
    const auto font = reinterpret_cast<HFONT>(::SendMessageW(hwnd, WM_GETFONT, 0, 0));
    // The button's font is selected only when one was set, and the DC's previous font is restored
    // after the text is drawn.
    const HGDIOBJ previous = font != nullptr ? ::SelectObject(item.hDC, font) : nullptr;
    ::SetBkMode(item.hDC, TRANSPARENT);
    ::SetTextColor(item.hDC,
                   ::GetSysColor((state & ODS_DISABLED) ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
    // Moving a pressed button's text by one pixel makes it look pushed in.
    if (state & ODS_SELECTED) ::OffsetRect(&r, 1, 1);
    ::DrawTextW(item.hDC, text, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (previous != nullptr) ::SelectObject(item.hDC, previous);
    // The focus rectangle sits 4 pixels inside the button's edge.
    if (state & ODS_FOCUS) {
        ::RECT focus = item.rcItem;
        ::InflateRect(&focus, -4, -4);
        ::DrawFocusRect(item.hDC, &focus);
    }
}

} // namespace ui
