/*
 * Keeps each control's properties in its own fields and mirrors every change onto its native
 * window when the active backend made one, so the same calls work with or without a display.
 * Parents list their children without owning them; SetParent and the destructors keep both sides
 * of that link in step, and a windowed control detaches its children before it goes. Perform sends
 * a message to the handler bound to its number, or else to DefaultHandler, which TButton overrides
 * to press its system button. Popup menus and their items are linked the same two-way way, and a
 * set of controls with numbered cursors lets a change to the screen's cursor table reach them.
 */
#include "platform/ui/NativeControl.h"

#include <algorithm>
#include <unordered_set>

namespace ui {

namespace {

// The object behind the Screen pointer, holding the cursor table for the life of the program.
TScreen theScreen;

// Controls that show a numbered cursor, so that a new shape registered under that number
// reaches them.
std::unordered_set<TControl*>& CursorUsers() {
    // A function-local static, so the set already exists when any control's constructor or
    // destructor uses it, whatever order static objects start in.
    static std::unordered_set<TControl*> users;
    return users;
}

// crDefault, or a number with no registered shape, gives the window a null cursor. Example: cursor
// 5 with nothing registered under 5 makes Cursors return null, so SetCursor(nullptr) is called.
// Any other number's shape goes through CursorImage.
void ApplyCursor(TControl* control, NativeWindow* window) {
    if (window == nullptr) return;
    const HCURSOR shape =
        control->Cursor() == crDefault ? nullptr : Screen->Cursors(control->Cursor());
    window->SetCursor(shape == nullptr ? nullptr : CursorImage(shape));
}

} // namespace

TScreen* const Screen = &theScreen;

// Returns null for a null control and for a control built while no backend was active.
NativeWindow* NativeWindowOf(const TControl* control) {
    if (control == nullptr) return nullptr;
    NativeControl* native = NativeAccess::Native(control);
    return native == nullptr ? nullptr : native->window.get();
}

// ---- TControl

TControl::TControl(TWinControl* parent, TNativeKind kind) {
    // The backend is read only here. A control made before SetActiveBackend never gets a native
    // window and stays a plain object.
    if (NativeBackend* backend = ActiveBackend()) {
        FNative = std::make_unique<NativeControl>(this, kind, *backend);
        FNative->window->SetFont(FFont);
    }
    // The parent is set after the native window exists, so SetParent can move that window under
    // the parent's window as well.
    if (parent != nullptr) SetParent(parent);
}

TControl::~TControl() {
    // Leaves the cursor set and the parent's child list first, so neither keeps a pointer to this
    // control.
    CursorUsers().erase(this);
    if (FParent != nullptr) FParent->RemoveControl(this);
    FParent = nullptr;
    FNative.reset(); // the window goes before the events it reports to
}

void TControl::SetParent(TWinControl* parent) {
    // Setting the same parent again does nothing, so a child is never listed twice.
    if (parent == FParent) return;
    if (FParent != nullptr) FParent->RemoveControl(this);
    FParent = parent;
    if (parent != nullptr) {
        parent->InsertControl(this);
        if (FParentFont) ApplyParentFont(parent->Font());
    }
    if (NativeWindow* window = NativeWindowOf(this)) {
        window->SetParent(NativeWindowOf(parent));
        // The geometry is sent again because the position is relative to the new parent.
        window->SetGeometry(FLeft, FTop, FWidth, FHeight);
        // A new parent hides the window; it shows again with its parent.
        if (parent != nullptr) window->SetVisible(FVisible);
    }
}

// Negative sizes are clamped to zero: SetBounds(5, 5, -3, 10) stores a width of 0 and a height of
// 10. Left and top may be negative.
void TControl::SetBounds(int left, int top, int width, int height) {
    FLeft = left;
    FTop = top;
    FWidth = std::max(0, width);
    FHeight = std::max(0, height);
    // A form's size is its client area; it is not resizable by the user.
    if (NativeWindow* window = NativeWindowOf(this))
        window->SetBounds(FLeft, FTop, FWidth, FHeight);
}

void TControl::SetCaption(const std::string& caption) {
    FCaption = caption;
    // TextChanged runs before the window gets the text, so a TLabel has already resized itself to
    // the new caption.
    TextChanged();
    if (NativeWindow* window = NativeWindowOf(this)) window->SetText(caption);
}

void TControl::SetFont(const TFont& font) {
    // A font of its own ends following the parent, so later parent font changes skip this control.
    FParentFont = false;
    FFont = font;
    FontChanged();
}

void TControl::ApplyParentFont(const TFont& font) {
    // Unlike SetFont, this leaves FParentFont set, so the control keeps following its parent.
    FFont = font;
    FontChanged();
}

void TControl::FontChanged() {
    if (NativeWindow* window = NativeWindowOf(this)) {
        window->SetFont(FFont);
        window->Update();
    }
}

void TControl::SetColor(TColor color) {
    FColor = color;
    if (NativeWindow* window = NativeWindowOf(this)) window->SetColor(ColorToRGB(color));
}

void TControl::SetEnabled(bool enabled) {
    FEnabled = enabled;
    if (NativeWindow* window = NativeWindowOf(this)) window->SetEnabled(enabled);
}

void TControl::SetVisible(bool visible) {
    // A form's visibility always goes through Show or Hide, which decide its state; FVisible is
    // not touched here.
    if (auto* form = dynamic_cast<TForm*>(this)) {
        if (visible)
            form->Show();
        else
            form->Hide();
        return;
    }
    FVisible = visible;
    if (NativeWindow* window = NativeWindowOf(this)) window->SetVisible(visible);
}

void TControl::SetCursor(TCursor cursor) {
    FCursor = cursor;
    // Only controls with a non-default cursor are kept in the set, so SetCursors visits just
    // those.
    if (cursor == crDefault)
        CursorUsers().erase(this);
    else
        CursorUsers().insert(this);
    ApplyCursor(this, NativeWindowOf(this));
}

void TControl::SetPopupMenu(TPopupMenu* menu) {
    // Stores only the pointer; the control does not own the menu.
    FPopupMenu = menu;
}

void TControl::Invalidate() {
    if (NativeWindow* window = NativeWindowOf(this)) window->Update();
}

void TControl::Repaint() {
    if (NativeWindow* window = NativeWindowOf(this)) window->Repaint();
}

TPoint TControl::ClientToScreen(TPoint point) const {
    // Uses the window's mapping when there is one and it succeeds. Otherwise it adds the offsets
    // of this control and of each parent. Example: a control at (10,20) in a form at (100,50) maps
    // (1,1) to (111,71).
    if (NativeWindow* window = NativeWindowOf(this);
        window != nullptr && window->MapToGlobal(point))
        return point;
    for (const TControl* c = this; c != nullptr; c = c->Parent()) {
        point.X += c->Left();
        point.Y += c->Top();
    }
    return point;
}

TPoint TControl::ScreenToClient(TPoint point) const {
    // The inverse of ClientToScreen: the same offsets are subtracted when the window cannot map
    // the point.
    if (NativeWindow* window = NativeWindowOf(this);
        window != nullptr && window->MapFromGlobal(point))
        return point;
    for (const TControl* c = this; c != nullptr; c = c->Parent()) {
        point.X -= c->Left();
        point.Y -= c->Top();
    }
    return point;
}

LRESULT TControl::Perform(uint32_t message, WPARAM wParam, LPARAM lParam) {
    // Result starts at 0 and returns whatever the handler or DefaultHandler leaves in it.
    TMessage m{message, wParam, lParam, 0};
    Dispatch(m);
    return m.Result;
}

void TControl::Dispatch(TMessage& message) {
    // A bound handler replaces DefaultHandler for its message number; DefaultHandler is not called
    // after it.
    auto found = FHandlers.find(message.Msg);
    if (found != FHandlers.end())
        found->second(message);
    else
        DefaultHandler(message);
}

void TControl::DefaultHandler(TMessage& message) {
    message.Result = 0;
}

void TControl::SetMessageHandler(uint32_t message, TMessageHandler handler) {
    // An empty handler unbinds the number, so that message goes back to DefaultHandler.
    if (handler)
        FHandlers[message] = std::move(handler);
    else
        FHandlers.erase(message);
}

void TControl::Click() {
    if (OnClick) OnClick(this);
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

void TControl::Paint(TCanvas&) {}

void TControl::TextChanged() {}

// ---- TWinControl

TWinControl::TWinControl(TWinControl* parent, TNativeKind kind)
    : TControl(parent, kind), FHandle(std::make_unique<WindowRecord>()) {
    // The record points back to this control and carries ControlWindowProc, so messages sent to
    // Handle() reach this control.
    FHandle->control = this;
    FHandle->procedure = ControlWindowProc;
    // Forms start hidden; other windowed controls start visible.
    FHandle->visible = kind != TNativeKind::Form;
}

TWinControl::~TWinControl() {
    // Children that outlive their parent become parentless; their widgets are taken out
    // first, so that deleting this widget does not delete theirs.
    const std::vector<TControl*> children = FControls;
    for (TControl* child : children)
        child->SetParent(nullptr);
}

void TWinControl::InsertControl(TControl* control) {
    FControls.push_back(control);
}

void TWinControl::RemoveControl(TControl* control) {
    // Erases every occurrence of the control; removing one that is not listed does nothing.
    FControls.erase(std::remove(FControls.begin(), FControls.end(), control), FControls.end());
}

void TWinControl::FontChanged() {
    TControl::FontChanged();
    // Only children that follow the parent font take the new one, and their own FontChanged passes
    // it further down.
    for (TControl* child : FControls)
        if (child->ParentFont()) child->ApplyParentFont(Font());
}

void TWinControl::SetTabOrder(int order) {
    FTabOrder = order;
    // Changing one control's number rebuilds the whole tab chain of its parent.
    if (auto* parent = Parent()) parent->UpdateTabChain();
}

void TWinControl::UpdateTabChain() {
    // Children with a negative order (the default is -1) stay out of the chain. The stable sort
    // keeps insertion order among equal numbers: A=2, B=0, C=2 sort to B, A, C.
    std::vector<TWinControl*> chain;
    for (TControl* child : FControls)
        if (auto* w = dynamic_cast<TWinControl*>(child); w != nullptr && w->TabOrder() >= 0)
            chain.push_back(w);
    std::stable_sort(chain.begin(), chain.end(), [](const TWinControl* a, const TWinControl* b) {
        return a->TabOrder() < b->TabOrder();
    });
    NativeBackend* backend = ActiveBackend();
    if (backend == nullptr) return;
    // Links each adjacent pair, B to A and then A to C. A pair with a missing window is skipped,
    // which leaves a gap in the chain.
    for (size_t i = 1; i < chain.size(); ++i) {
        NativeWindow* first = NativeWindowOf(chain[i - 1]);
        NativeWindow* second = NativeWindowOf(chain[i]);
        if (first != nullptr && second != nullptr) backend->SetTabOrder(first, second);
    }
}

bool TWinControl::Focused() const {
    NativeWindow* window = NativeWindowOf(this);
    return window != nullptr && window->HasFocus();
}

void TWinControl::SetFocus() {
    if (NativeWindow* window = NativeWindowOf(this)) window->SetFocus();
}

// ---- TLabel, TImage

TLabel::TLabel(TWinControl* parent) : TControl(parent, TNativeKind::Plain) {}

void TLabel::SetAutoSize(bool value) {
    FAutoSize = value;
    AdjustBounds();
}

void TLabel::FontChanged() {
    TControl::FontChanged();
    AdjustBounds();
}

void TLabel::TextChanged() {
    AdjustBounds();
}

void TLabel::AdjustBounds() {
    NativeBackend* backend = ActiveBackend();
    // Resizes only with AutoSize on, an active backend and a window; without a display the bounds
    // stay as set.
    if (!FAutoSize || backend == nullptr || NativeWindowOf(this) == nullptr) return;
    const TPoint extent = backend->TextExtent(Font(), Caption());
    // Keeps left and top and takes only the size from the text's measured extent.
    SetBounds(Left(), Top(), extent.X, extent.Y);
}

void TLabel::Paint(TCanvas& canvas) {
    // A clear brush lets the background behind the label show around the text.
    canvas.Brush.Style = TBrushStyle::bsClear;
    canvas.Font = Font();
    TRect r = ClientRect();
    canvas.DrawText(Caption(), r, DT_LEFT);
}

TImage::TImage(TWinControl* parent) : TControl(parent, TNativeKind::Plain) {}

void TImage::SetIcon(HICON icon) {
    FIcon = icon;
    Invalidate();
}

void TImage::Paint(TCanvas& canvas) {
    canvas.Draw(0, 0, FIcon);
}

// ---- TListBox

TListBox::TListBox(TWinControl* parent) : TWinControl(parent, TNativeKind::ListBox) {
    SetColor(0xFFFFFF);
}

void TListBox::TItems::Clear() {
    FLines.clear();
    if (NativeWindow* window = NativeWindowOf(&FOwner)) window->ClearLines();
}

int TListBox::TItems::Add(const std::string& line) {
    FLines.push_back(line);
    if (NativeWindow* window = NativeWindowOf(&FOwner)) window->AddLine(line, FOwner.ItemHeight());
    // Returns the new line's index: the fourth line added returns 3.
    return Count() - 1;
}

void TListBox::SetItemHeight(int height) {
    // Heights below 1 are clamped to 1; each new line is added with the current height.
    FItemHeight = std::max(1, height);
    if (NativeWindow* window = NativeWindowOf(this)) window->SetItemHeight(FItemHeight);
}

void TListBox::FontChanged() {
    TWinControl::FontChanged();
}

// ---- TButton

TButton::TButton(TWinControl* parent) : TWinControl(parent, TNativeKind::Button) {}

void TButton::SetDefault(bool value) {
    FDefault = value;
}

void TButton::Click() {
    TControl::Click();
}

void TButton::CreateParams(TCreateParams& params) {
    params.Style = BS_PUSHBUTTON;
}

void TButton::SetButtonStyle(bool) {
    Invalidate();
}

void TButton::DefaultHandler(TMessage& message) {
    // Reads x and y from the low and high 16 bits of LParam as signed values, so negative
    // coordinates survive. Example: 0xFFFF0005 gives x 5, y -1.
    const int x = static_cast<int16_t>(message.LParam & 0xFFFF);
    const int y = static_cast<int16_t>((message.LParam >> 16) & 0xFFFF);
    switch (message.Msg) {
    case WM_LBUTTONDOWN:
        if (NativeWindow* window = NativeWindowOf(this)) window->SystemPress(x, y);
        break;
    case WM_LBUTTONDBLCLK: {
        // The system's push button takes a double click as a second press; an owner-drawn
        // one reports it as a double click instead, which presses nothing.
        TCreateParams params;
        // Calls the virtual CreateParams, so a subclass's style decides whether the double click
        // presses.
        CreateParams(params);
        NativeWindow* window = NativeWindowOf(this);
        if ((params.Style & BS_TYPEMASK) != BS_OWNERDRAW && window != nullptr)
            window->SystemPress(x, y);
        break;
    }
    default:
        // Every other message falls through to the base default, which sets Result to 0.
        TWinControl::DefaultHandler(message);
        break;
    }
}

// ---- Menus

namespace {
// A menu item's window hears it chosen.
class MenuItemEvents final : public NativeEvents {
public:
    explicit MenuItemEvents(TMenuItem* menuItem) : item(menuItem) {}
    void Click() override { item->Click(); }

private:
    TMenuItem* item;
};
} // namespace

// events is declared before item, so it is built first and its address is ready for
// CreateMenuItem. Members are destroyed in reverse order, so the native item goes before the
// events it reports to.
struct TMenuItem::NativeItem {
    explicit NativeItem(TMenuItem* owner, NativeBackend& backend)
        : events(owner), item(backend.CreateMenuItem(&events)) {}
    MenuItemEvents events;
    std::unique_ptr<NativeMenuItem> item;
};

struct TPopupMenu::NativeMenu {
    std::unique_ptr<NativePopupMenu> menu;
};

NativePopupMenu* NativeAccess::Menu(const TPopupMenu* menu) {
    if (menu == nullptr || !menu->FNative) return nullptr;
    return menu->FNative->menu.get();
}

NativePopupMenu* NativeMenuOf(const TPopupMenu* menu) {
    return NativeAccess::Menu(menu);
}

TMenuItem::TMenuItem() {
    if (NativeBackend* backend = ActiveBackend())
        FNative = std::make_unique<NativeItem>(this, *backend);
}

TMenuItem::~TMenuItem() {
    // Leaves its menu on destruction, so the menu does not list a destroyed item.
    if (FMenu != nullptr) FMenu->Remove(this);
}

void TMenuItem::SetCaption(const std::string& caption) {
    FCaption = caption;
    if (FNative) FNative->item->SetText(caption);
}

void TMenuItem::Click() {
    if (OnClick) OnClick(this);
}

TPopupMenu::TPopupMenu() {
    if (NativeBackend* backend = ActiveBackend())
        FNative = std::make_unique<NativeMenu>(NativeMenu{backend->CreatePopupMenu()});
}

TPopupMenu::~TPopupMenu() {
    // Items may outlive the menu. They forget it here, so their destructors do not call Remove on
    // a destroyed menu.
    for (TMenuItem* item : FItems)
        item->FMenu = nullptr;
}

void TPopupMenu::Add(TMenuItem* item) {
    if (item == nullptr) return;
    // An item is in at most one menu. Adding moves it from the old menu, and adding it to the same
    // menu again moves it to the end.
    if (item->FMenu != nullptr) item->FMenu->Remove(item);
    FItems.push_back(item);
    item->FMenu = this;
    // The native item is attached only when both the menu and the item have native objects.
    if (FNative && item->FNative) FNative->menu->AddItem(item->FNative->item.get());
}

void TPopupMenu::Remove(TMenuItem* item) {
    auto found = std::find(FItems.begin(), FItems.end(), item);
    // Removing an item that is not in the menu does nothing.
    if (found == FItems.end()) return;
    FItems.erase(found);
    item->FMenu = nullptr;
    if (FNative && item->FNative) FNative->menu->RemoveItem(item->FNative->item.get());
}

void TPopupMenu::Popup(int x, int y) {
    if (FNative) FNative->menu->Popup(x, y);
}

// ---- TScreen

HCURSOR TScreen::Cursors(TCursor index) const {
    auto found = FCursors.find(index);
    // A number with no registered shape gives null.
    return found == FCursors.end() ? nullptr : found->second;
}

void TScreen::SetCursor(TCursor cursor) {
    FCursor = cursor;
    // Only crHourGlass turns the busy pointer on; any other value turns it off.
    if (NativeBackend* native = ActiveBackend()) native->SetBusyCursor(cursor == crHourGlass);
}

void TScreen::SetCursors(TCursor index, HCURSOR cursor) {
    FCursors[index] = cursor;
    // Every control showing that number gets the new shape at once.
    for (TControl* control : CursorUsers())
        if (control->Cursor() == index) ApplyCursor(control, NativeWindowOf(control));
}

} // namespace ui
