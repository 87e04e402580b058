// The controls of the user-interface framework: the control base with its bounds, caption,
// font, colour, cursor, popup menu and message dispatch; windowed controls with handles, tab
// order and focus; and the label, image, list box, push button and popup menu the shell
// uses. With a display each control has a native window behind it, made by the window-system
// backend; without one it is a plain object that keeps its properties and runs its handlers,
// and nothing is drawn.
#pragma once

#include "platform/ui/Graphics.h"
#include "platform/ui/Win.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ui {

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;

// Pointer shapes: 0 is the default arrow; other numbers index the screen's cursor table.
// crHourGlass is the system's waiting pointer, for the screen as a whole.
using TCursor = int;
constexpr TCursor crDefault = 0;
constexpr TCursor crHourGlass = -11;

using TMessageHandler = std::function<void(TMessage& Message)>;

class TWinControl;
class TPopupMenu;
class TForm;
struct NativeControl;
struct NativeAccess;

class TControl : public TObject {
public:
    ~TControl() override;
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    TWinControl* Parent() const { return FParent; }
    void SetParent(TWinControl* parent);

    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetBounds(int left, int top, int width, int height);
    void SetLeft(int value) { SetBounds(value, FTop, FWidth, FHeight); }
    void SetTop(int value) { SetBounds(FLeft, value, FWidth, FHeight); }
    TRect ClientRect() const { return TRect{0, 0, FWidth, FHeight}; }

    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& caption);

    // Controls follow their parent's font until a font of their own is set.
    const TFont& Font() const { return FFont; }
    void SetFont(const TFont& font);
    bool ParentFont() const { return FParentFont; }

    TColor Color() const { return FColor; }
    void SetColor(TColor color);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool enabled);
    bool Visible() const { return FVisible; }
    void SetVisible(bool visible);
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor cursor);
    // The menu a right click on the control opens; null: none (the click goes to the parent).
    TPopupMenu* PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(TPopupMenu* menu);

    // Schedules a repaint; Repaint paints at once.
    void Invalidate();
    void Repaint();

    TPoint ClientToScreen(TPoint point) const;
    TPoint ScreenToClient(TPoint point) const;

    // Hands the message to the control's handler for its number, else to DefaultHandler.
    LRESULT Perform(uint32_t message, WPARAM wParam, LPARAM lParam);
    virtual void Dispatch(TMessage& message);
    virtual void DefaultHandler(TMessage& message);

    virtual void Click();
    TNotifyEvent OnClick;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;

protected:
    TControl(TWinControl* parent, TNativeKind kind);

    // Binds a handler to a message number (the message map of the control's class).
    void SetMessageHandler(uint32_t message, TMessageHandler handler);

    // Fire OnMouseDown / OnMouseUp; derived controls add their reactions.
    virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    // Draws a control that has no system look of its own (labels, images).
    virtual void Paint(TCanvas& canvas);
    // Font or parent font changed.
    virtual void FontChanged();
    // Caption changed.
    virtual void TextChanged();
    void SetVisibleState(bool visible) { FVisible = visible; }

    NativeControl* Native() const { return FNative.get(); }

private:
    friend struct NativeAccess;
    friend class TWinControl;
    void ApplyParentFont(const TFont& font);

    TWinControl* FParent = nullptr;
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    std::string FCaption;
    TFont FFont;
    bool FParentFont = true;
    TColor FColor = clSystemColor | 15;
    bool FEnabled = true;
    bool FVisible = true;
    TCursor FCursor = crDefault;
    TPopupMenu* FPopupMenu = nullptr;
    std::unordered_map<uint32_t, TMessageHandler> FHandlers;
    std::unique_ptr<NativeControl> FNative;
};

// A control with a window of its own: a handle that messages can be sent to, a place in its
// parent's tab order, and the keyboard focus.
class TWinControl : public TControl {
public:
    ~TWinControl() override;

    HWND Handle() const { return FHandle.get(); }
    const std::vector<TControl*>& Controls() const { return FControls; }

    int TabOrder() const { return FTabOrder; }
    void SetTabOrder(int order);
    bool Focused() const;
    void SetFocus();

protected:
    TWinControl(TWinControl* parent, TNativeKind kind);
    void FontChanged() override;

private:
    friend class TControl;
    friend struct NativeAccess;
    void InsertControl(TControl* control);
    void RemoveControl(TControl* control);
    void UpdateTabChain();

    std::unique_ptr<WindowRecord> FHandle;
    std::vector<TControl*> FControls; // not owned
    int FTabOrder = -1;
};

// A line or a few lines of text, drawn left-aligned from the top-left corner; "&" underlines
// the next character ("&&" is a plain "&"). With AutoSize (the default) the label takes the
// size of its text in its font, so that a font wider than the one a layout was made for
// does not cut the text off; without a display the bounds stay as set.
class TLabel : public TControl {
public:
    explicit TLabel(TWinControl* parent);
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool value);

protected:
    void Paint(TCanvas& canvas) override;
    void FontChanged() override;
    void TextChanged() override;

private:
    void AdjustBounds();
    bool FAutoSize = true;
};

// An icon drawn at its natural size from the top-left corner.
class TImage : public TControl {
public:
    explicit TImage(TWinControl* parent);
    HICON Icon() const { return FIcon; }
    void SetIcon(HICON icon);

protected:
    void Paint(TCanvas& canvas) override;

private:
    HICON FIcon = nullptr;
};

// A list of text lines with a vertical scroll bar when they do not all fit.
class TListBox : public TWinControl {
public:
    explicit TListBox(TWinControl* parent);

    class TItems {
    public:
        void Clear();
        int Add(const std::string& line);
        int Count() const { return static_cast<int>(FLines.size()); }
        const std::string& operator[](int index) const {
            return FLines.at(static_cast<size_t>(index));
        }

    private:
        friend class TListBox;
        explicit TItems(TListBox& owner) : FOwner(owner) {}
        TListBox& FOwner;
        std::vector<std::string> FLines;
    };
    TItems& Items() { return FItems; }
    const TItems& Items() const { return FItems; }

    int ItemHeight() const { return FItemHeight; }
    void SetItemHeight(int height);

protected:
    void FontChanged() override;

private:
    TItems FItems{*this};
    int FItemHeight = 13;
};

// Window styles of a push button.
constexpr uint32_t BS_PUSHBUTTON = 0x0;
constexpr uint32_t BS_OWNERDRAW = 0xB;
constexpr uint32_t BS_TYPEMASK = 0xF;
struct TCreateParams {
    uint32_t Style = BS_PUSHBUTTON;
};

// What an owner-drawn control is asked to draw: the whole item, in a state (ODS_ flags).
constexpr uint32_t ODT_BUTTON = 4;
constexpr uint32_t ODA_DRAWENTIRE = 1;
struct DRAWITEMSTRUCT {
    uint32_t CtlType = ODT_BUTTON;
    uint32_t CtlID = 0;
    uint32_t itemID = 0;
    uint32_t itemAction = ODA_DRAWENTIRE;
    uint32_t itemState = 0;
    HWND hwndItem = nullptr;
    HDC hDC = nullptr;
    RECT rcItem{};
    uintptr_t itemData = 0;
};

// A push button: clicks by mouse, Space, Enter when it is the active button of its form,
// Alt plus its "&" character; a place in the tab order. The active button is the focused
// button, or the default button while the focus is on a control that is not a button; the
// form tells each button through SetButtonStyle whenever the focus moves. A button whose
// CreateParams asks for BS_OWNERDRAW is asked to draw itself: CN_DRAWITEM with a
// DRAWITEMSTRUCT (lParam) whose item state carries ODS_SELECTED while it is held down and
// ODS_FOCUS while it has the focus. A left double click arrives as WM_LBUTTONDBLCLK, which
// the system's own button takes as no press at all.
class TButton : public TWinControl {
public:
    explicit TButton(TWinControl* parent);

    bool Default() const { return FDefault; }
    void SetDefault(bool value);
    bool Cancel() const { return FCancel; }
    void SetCancel(bool value) { FCancel = value; }
    bool Active() const { return FActive; }

    void Click() override;
    void DefaultHandler(TMessage& message) override;
    // The framework's focus handling calls this with the button's new active state.
    virtual void SetButtonStyle(bool active);

protected:
    virtual void CreateParams(TCreateParams& params);

private:
    friend struct NativeAccess;
    friend class TForm;
    bool FDefault = false;
    bool FCancel = false;
    bool FActive = false;
};

class TMenuItem : public TObject {
public:
    TMenuItem();
    ~TMenuItem() override;
    TMenuItem(const TMenuItem&) = delete;
    TMenuItem& operator=(const TMenuItem&) = delete;

    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& caption); // "&" marks the accelerator
    virtual void Click();
    TNotifyEvent OnClick;

private:
    friend class TPopupMenu;
    friend struct NativeAccess;
    std::string FCaption;
    TPopupMenu* FMenu = nullptr;
    struct NativeItem;
    std::unique_ptr<NativeItem> FNative;
};

class TPopupMenu : public TObject {
public:
    TPopupMenu();
    ~TPopupMenu() override;
    TPopupMenu(const TPopupMenu&) = delete;
    TPopupMenu& operator=(const TPopupMenu&) = delete;

    // The menu lists the items, not owned, in the order added.
    void Add(TMenuItem* item);
    void Remove(TMenuItem* item);
    const std::vector<TMenuItem*>& Items() const { return FItems; }
    // Opens the menu at a screen position and returns; a chosen item gets Click.
    void Popup(int x, int y);

private:
    friend struct NativeAccess;
    std::vector<TMenuItem*> FItems;
    struct NativeMenu;
    std::unique_ptr<NativeMenu> FNative;
};

// The screen: its table of pointer shapes by cursor number.
class TScreen {
public:
    HCURSOR Cursors(TCursor index) const;
    // Registers (or replaces) a shape; controls showing that number take the new one.
    void SetCursors(TCursor index, HCURSOR cursor);
    // The pointer over every window of the program: crHourGlass while it is busy, crDefault
    // for each control's own.
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor cursor);

private:
    std::unordered_map<TCursor, HCURSOR> FCursors;
    TCursor FCursor = crDefault;
};
extern TScreen* const Screen;

} // namespace ui
