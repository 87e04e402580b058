// The Win32 backend of the user-interface framework: the system's own windows behind the
// controls (a window class of ours for forms, labels and images, the system's BUTTON and
// LISTBOX for buttons and list boxes), GDI drawing for the canvas, popup menus, the message
// box, the beep, and the hidden application window the shell sends its app-bar notifications
// to. It is linked into the Windows program: there is no Qt and no module on Windows.
#pragma once

#include "platform/ui/NativeBackend.h"

#include "platform/win32/Windows.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ui {

// Fonts, icons and cursors made from the framework's values, kept for the whole run.
HFONT FontHandle(const TFont& font);
::HICON IconHandle(const std::vector<TIconImage>& images, int size);
::HCURSOR CursorHandle(const TCursorImage& cursor);

// The canvas's drawing on a device context.
class Win32Painter final : public NativePainter {
public:
    explicit Win32Painter(::HDC context) : dc(context) {}
    void FillRect(int x, int y, int width, int height, TColor rgb) override;
    void InvertPixels(const std::vector<TPoint>& pixels) override;
    void DrawIcon(int x, int y, const std::vector<TIconImage>& images, int size) override;
    int DrawText(const std::string& text, const RECT& box, uint32_t format, const TFont& font,
                 TColor textRgb, bool opaque, TColor backgroundRgb) override;

private:
    ::HDC dc;
};

// One control's window.
class Win32Window final : public NativeWindow {
public:
    Win32Window(TNativeKind windowKind, NativeEvents* linked);
    ~Win32Window() override;
    ::HWND Handle() const { return hwnd; }
    NativeEvents* Events() const { return events; }
    TNativeKind Kind() const { return kind; }
    // The window behind a handle of ours; null for any other window.
    static Win32Window* Of(::HWND window);
    // The window's handle, from the first message of its creation on.
    void Attach(::HWND window) { hwnd = window; }

    void SetParent(NativeWindow* parent) override;
    void SetGeometry(int left, int top, int width, int height) override;
    void SetBounds(int left, int top, int width, int height) override;
    void SetText(const std::string& text) override;
    void SetFont(const TFont& font) override;
    void SetColor(TColor rgb) override;
    void SetEnabled(bool enabled) override;
    void SetVisible(bool visible) override;
    bool IsVisible() const override;
    void SetCursor(const TCursorImage* cursor) override;
    void Update() override;
    void Repaint() override;
    bool MapToGlobal(TPoint& point) const override;
    bool MapFromGlobal(TPoint& point) const override;
    bool HasFocus() const override;
    void SetFocus() override;
    void SetAcceptDrops(bool accept) override;
    void SetWindowIcon(const std::vector<TIconImage>* images) override;
    void SetWindowFlags(TFormBorderStyle style, TBorderIcons icons, bool topMost) override;
    void Show() override;
    void Hide() override;
    void Raise() override;
    void Activate() override;
    void Close() override;
    void ClearLines() override;
    void AddLine(const std::string& line, int itemHeight) override;
    void SetItemHeight(int itemHeight) override;
    void SystemPress(int x, int y) override;

    // The window procedures: ours for forms and plain windows, a subclass of the system's for
    // buttons and list boxes.
    ::LRESULT WindowProc(UINT message, ::WPARAM wParam, ::LPARAM lParam);
    ::LRESULT SystemProc(UINT message, ::WPARAM wParam, ::LPARAM lParam);
    // The form of an owner-drawn button was asked to draw it.
    void DrawButton(const ::DRAWITEMSTRUCT& item);

private:
    bool Common(UINT message, ::WPARAM wParam, ::LPARAM lParam, ::LRESULT& result);
    void ApplyClientSize();
    void NotifyFocus();

    TNativeKind kind;
    NativeEvents* events;
    ::HWND hwnd = nullptr;
    TColor color = 0xFFFFFF;
    HBRUSH background = nullptr;
    ::HCURSOR cursor = nullptr;
    int clientWidth = 0;
    int clientHeight = 0;
    bool tracking = false;
    bool pressed = false;
    bool acceptsDrops = false; // kept through every change of the window's styles
};

// The backend's hidden windows: the parking place of windows without a parent, and the
// application window, which owns the forms and hears the shell.
::HWND ParkingWindow();
::HWND ApplicationWindow();
// Whether the program is busy: its windows then show the waiting pointer.
bool BusyCursor();

// The backend with its hidden application window; null when the system gives the program no
// window (no desktop to show one on).
std::unique_ptr<NativeBackend> OpenWin32Backend();

// Registers the window classes once.
void RegisterWindowClasses();
extern const wchar_t* const kFormClass;
extern const wchar_t* const kPlainClass;

} // namespace ui
