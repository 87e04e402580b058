// The seam between the user-interface framework and the window system. The framework in this
// folder keeps every control's state and runs all of its logic without naming a toolkit; a
// backend makes the native windows, draws, measures text and runs the event loop. The Qt
// backend is a module of its own (pelloria-qt.so beside the program), loaded only once a
// display is known to be there, so that a run without one never maps the toolkit's libraries.
//
// The module must not need a symbol of the program: it sees the framework only through the
// classes below, the events interfaces it is handed and the plain values of Values.h, never
// the controls above this seam. Colours reach it resolved to 0x00BBGGRR and pictures as pixel
// data, so it never asks the framework for system colours or resources.
#pragma once

#include "platform/Display.h"
#include "platform/ui/Values.h"

#include <memory>
#include <string>
#include <vector>

namespace ui {

// Both sides are built from one tree; the number only turns away a module left over from
// another build, whose classes would not match these.
constexpr int kNativeBackendVersion = 3;

// What the framework's canvas draws through: a painter on a widget or an image.
class NativePainter {
public:
    virtual ~NativePainter() = default;
    // Fills the rectangle with a colour (0x00BBGGRR).
    virtual void FillRect(int x, int y, int width, int height, TColor rgb) = 0;
    // Inverts each of the pixels (exclusive or with white).
    virtual void InvertPixels(const std::vector<TPoint>& pixels) = 0;
    // Draws the picture of `images` meant for `size` pixels, scaled to it when there is none.
    virtual void DrawIcon(int x, int y, const std::vector<TIconImage>& images, int size) = 0;
    // DrawTextA's drawing (DT_ flags): the text in `font` and the colour `textRgb`, clipped to
    // `box`; with `opaque` the part of the box the text covers is first filled with
    // `backgroundRgb`. Returns the height of the text.
    virtual int DrawText(const std::string& text, const RECT& box, uint32_t format,
                         const TFont& font, TColor textRgb, bool opaque, TColor backgroundRgb) = 0;
};

// What happens to a native window, reported back to the control behind it. The backend stops
// calling once the window is destroyed. Every reaction has a default that does nothing, so a
// caller implements only what its kind of window reports.
class NativeEvents {
public:
    virtual ~NativeEvents() = default;

    // Plain windows (labels, images) are drawn by their control.
    virtual void Paint(NativePainter&) {}
    virtual void MouseDown(TMouseButton, TShiftState, int /*x*/, int /*y*/) {}
    virtual void MouseUp(TMouseButton, TShiftState, int /*x*/, int /*y*/) {}
    // A left press and release inside a plain window, a button's click, a menu item chosen.
    virtual void Click() {}
    virtual void MouseEnter() {}
    virtual void MouseLeave() {}
    // A right click at a screen position; false when the control has no menu, so that the
    // click goes on to its parent.
    virtual bool ContextMenu(int /*screenX*/, int /*screenY*/) { return false; }

    // Buttons: whether the control draws itself, and the drawing with the item state
    // (ODS_ flags) of the moment; a left double click.
    virtual bool OwnerDrawn() { return false; }
    virtual void DrawItem(NativePainter&, uint32_t /*state*/, int /*width*/, int /*height*/) {}
    virtual void DoubleClick(int /*x*/, int /*y*/) {}

    // Forms: the window is asked to close (true: it may); Enter or Escape without modifiers
    // (true: a button took it); dropped local files, in the drop's order.
    virtual bool CloseRequested() { return true; }
    virtual bool DialogKey(bool /*enter*/) { return false; }
    virtual bool AcceptsFiles() { return false; }
    virtual void FilesDropped(std::vector<std::string> /*paths*/) {}
    // A drop as the system's own drop handle (platform::HDROP), which the form releases.
    virtual void FilesDroppedAsHandle(void* /*drop*/) {}
    // The keyboard focus moved into this form, to the control whose events are `focused`
    // (null: no control of the form's own has it).
    virtual void FocusMoved(NativeEvents* /*focused*/) {}

    // The application window: a message the shell sent it (its app-bar notifications).
    virtual void ShellMessage(uint32_t /*message*/, uintptr_t /*wParam*/, intptr_t /*lParam*/) {}
};

// The native window behind one control. Destroying it destroys the window. A window the
// toolkit has already destroyed (with a parent) takes every call as a no-op.
class NativeWindow {
public:
    virtual ~NativeWindow() = default;

    virtual void SetParent(NativeWindow* parent) = 0;
    virtual void SetGeometry(int left, int top, int width, int height) = 0;
    // A top-level window takes the size as its fixed client size; a child, the bounds.
    virtual void SetBounds(int left, int top, int width, int height) = 0;
    // A window's title, a button's text; other windows only redraw.
    virtual void SetText(const std::string& text) = 0;
    virtual void SetFont(const TFont& font) = 0;
    // A top-level window's background; others only redraw.
    virtual void SetColor(TColor rgb) = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual void SetVisible(bool visible) = 0;
    virtual bool IsVisible() const = 0;
    // Null: the default pointer.
    virtual void SetCursor(const TCursorImage* cursor) = 0;
    virtual void Update() = 0;
    virtual void Repaint() = 0;
    // False when there is no window to map through.
    virtual bool MapToGlobal(TPoint& point) const = 0;
    virtual bool MapFromGlobal(TPoint& point) const = 0;
    virtual bool HasFocus() const = 0;
    virtual void SetFocus() = 0;
    virtual void SetAcceptDrops(bool accept) = 0;

    // Top-level windows.
    virtual void SetWindowIcon(const std::vector<TIconImage>* images) = 0;
    // The frame and its buttons; the window stays shown when it was.
    virtual void SetWindowFlags(TFormBorderStyle style, TBorderIcons icons, bool topMost) = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual void Raise() = 0;
    virtual void Activate() = 0;
    // Asks the window to close as the user would; the answer comes from CloseRequested.
    virtual void Close() = 0;

    // List boxes.
    virtual void ClearLines() = 0;
    virtual void AddLine(const std::string& line, int itemHeight) = 0;
    virtual void SetItemHeight(int itemHeight) = 0;

    // Push buttons: the system button's own reaction to a left press at (x, y).
    virtual void SystemPress(int x, int y) = 0;
};

class NativeMenuItem {
public:
    virtual ~NativeMenuItem() = default;
    virtual void SetText(const std::string& text) = 0; // "&" marks the accelerator
};

class NativePopupMenu {
public:
    virtual ~NativePopupMenu() = default;
    virtual void AddItem(NativeMenuItem* item) = 0;
    virtual void RemoveItem(NativeMenuItem* item) = 0;
    // Opens the menu at a screen position and returns; the chosen item reports Click.
    virtual void Popup(int x, int y) = 0;
};

// The toolkit itself: made once a display is known to be there, destroyed when the
// application shuts down.
class NativeBackend {
public:
    virtual ~NativeBackend() = default;

    virtual std::unique_ptr<NativeWindow> CreateWindow(TNativeKind kind, NativeEvents* events) = 0;
    // `events` hears the item's Click.
    virtual std::unique_ptr<NativeMenuItem> CreateMenuItem(NativeEvents* events) = 0;
    virtual std::unique_ptr<NativePopupMenu> CreatePopupMenu() = 0;

    // Tab moves from `first` to `second`.
    virtual void SetTabOrder(NativeWindow* first, NativeWindow* second) = 0;
    // The size of a caption as a label draws it: "&" marks removed ("&&" a plain "&"), one
    // line per line break.
    virtual TPoint TextExtent(const TFont& font, const std::string& caption) = 0;

    // The primary screen; false when there is none.
    virtual bool Screen(platform::ScreenProperties& properties) = 0;
    // The icon every window of the program shows unless it has its own.
    virtual void SetApplicationIcon(const std::vector<TIconImage>* images) = 0;
    // The modal message box: the caption, the text, one OK button.
    virtual void MessageBox(const std::string& title, const std::string& text) = 0;
    // A modal box of the same kind with one button per answer ("&" marks a button's
    // accelerator): the first is the default, the last answers Escape and closing. Returns the
    // index of the answer.
    virtual int Question(const std::string& title, const std::string& text,
                         const std::vector<std::string>& answers) = 0;
    // The busy pointer over every window of the program while `busy`; the box and the
    // question show the ordinary one meanwhile.
    virtual void SetBusyCursor(bool busy) = 0;
    // MessageBeep's sound (MB_ICONEXCLAMATION and so on; 0 the default one).
    virtual void Beep(uint32_t type) = 0;
    // Hands a file or web address to the desktop's handler for it.
    virtual bool OpenUrl(const std::string& target) = 0;
    virtual TPoint CursorPos() = 0;

    // The shell's registry of application desktop toolbars (SHAppBarMessage), where the
    // window system has one: ABM_NEW registers the program's hidden application window, whose
    // notifications then come, as `callbackMessage`, to `events`; ABM_REMOVE takes it off.
    // Returns the shell's answer, or -1 when there is no such registry (the framework then
    // keeps its own list).
    virtual intptr_t AppBarMessage(uint32_t /*request*/, uint32_t /*callbackMessage*/,
                                   NativeEvents* /*events*/) {
        return -1;
    }

    // The event loop: Run returns once Quit's request, queued behind what waits, is reached.
    virtual void Run() = 0;
    virtual void ProcessEvents() = 0;
    virtual void Quit() = 0;
};

// The module's one export: a new backend, or null when `version` is not its own.
using CreateNativeBackendFunction = NativeBackend* (*)(int version, const char* programName);
inline constexpr const char* kCreateNativeBackendExport = "PelloriaCreateNativeBackend";

} // namespace ui
