#include "platform/ui/Native.h"

#include <QAbstractButton>
#include <QAction>
#include <QFontMetrics>
#include <QListWidget>
#include <QMenu>

#include <algorithm>
#include <unordered_set>

namespace ui {

namespace {

TScreen theScreen;

// Controls that show a numbered cursor, so that a new shape registered under that number
// reaches them.
std::unordered_set<TControl*>& CursorUsers() {
    static std::unordered_set<TControl*> users;
    return users;
}

void ApplyCursor(TControl* control, QWidget* widget) {
    if (widget == nullptr) return;
    const HCURSOR shape =
        control->Cursor() == crDefault ? nullptr : Screen->Cursors(control->Cursor());
    if (shape == nullptr)
        widget->unsetCursor();
    else
        widget->setCursor(ToQCursor(shape));
}

} // namespace

TScreen* const Screen = &theScreen;

QWidget* NativeWidget(const TControl* control) {
    if (control == nullptr) return nullptr;
    NativeControl* native = NativeAccess::Native(control);
    return native == nullptr ? nullptr : native->widget.data();
}

// ---- TControl

TControl::TControl(TWinControl* parent, TNativeKind kind) {
    if (Application->HasDisplay()) {
        FNative = CreateNative(this, kind);
        FNative->widget->setFont(ToQFont(FFont));
    }
    if (parent != nullptr) SetParent(parent);
}

TControl::~TControl() {
    CursorUsers().erase(this);
    if (FParent != nullptr) FParent->RemoveControl(this);
    FParent = nullptr;
    FNative.reset(); // cuts the widget's tie to this control, then deletes it
}

void TControl::SetParent(TWinControl* parent) {
    if (parent == FParent) return;
    if (FParent != nullptr) FParent->RemoveControl(this);
    FParent = parent;
    if (parent != nullptr) {
        parent->InsertControl(this);
        if (FParentFont) ApplyParentFont(parent->Font());
    }
    if (QWidget* widget = NativeWidget(this)) {
        widget->setParent(parent == nullptr ? nullptr : NativeWidget(parent));
        widget->setGeometry(FLeft, FTop, FWidth, FHeight);
        // A new parent hides the widget; it shows again with its parent.
        if (parent != nullptr) widget->setVisible(FVisible);
    }
}

void TControl::SetBounds(int left, int top, int width, int height) {
    FLeft = left;
    FTop = top;
    FWidth = std::max(0, width);
    FHeight = std::max(0, height);
    QWidget* widget = NativeWidget(this);
    if (widget == nullptr) return;
    if (widget->isWindow()) {
        // A form's size is its client area; it is not resizable by the user.
        widget->setFixedSize(FWidth, FHeight);
    } else {
        widget->setGeometry(FLeft, FTop, FWidth, FHeight);
    }
}

void TControl::SetCaption(const std::string& caption) {
    FCaption = caption;
    TextChanged();
    QWidget* widget = NativeWidget(this);
    if (widget == nullptr) return;
    const QString text = QString::fromStdString(caption);
    if (widget->isWindow())
        widget->setWindowTitle(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->setText(text);
    else
        widget->update();
}

void TControl::SetFont(const TFont& font) {
    FParentFont = false;
    FFont = font;
    FontChanged();
}

void TControl::ApplyParentFont(const TFont& font) {
    FFont = font;
    FontChanged();
}

void TControl::FontChanged() {
    if (QWidget* widget = NativeWidget(this)) {
        widget->setFont(ToQFont(FFont));
        widget->update();
    }
}

void TControl::SetColor(TColor color) {
    FColor = color;
    QWidget* widget = NativeWidget(this);
    if (widget == nullptr) return;
    if (widget->isWindow()) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, ToQColor(color));
        widget->setPalette(palette);
    }
    widget->update();
}

void TControl::SetEnabled(bool enabled) {
    FEnabled = enabled;
    if (QWidget* widget = NativeWidget(this)) widget->setEnabled(enabled);
}

void TControl::SetVisible(bool visible) {
    if (auto* form = dynamic_cast<TForm*>(this)) {
        if (visible)
            form->Show();
        else
            form->Hide();
        return;
    }
    FVisible = visible;
    if (QWidget* widget = NativeWidget(this)) widget->setVisible(visible);
}

void TControl::SetCursor(TCursor cursor) {
    FCursor = cursor;
    if (cursor == crDefault)
        CursorUsers().erase(this);
    else
        CursorUsers().insert(this);
    ApplyCursor(this, NativeWidget(this));
}

void TControl::SetPopupMenu(TPopupMenu* menu) {
    FPopupMenu = menu;
}

void TControl::Invalidate() {
    if (QWidget* widget = NativeWidget(this)) widget->update();
}

void TControl::Repaint() {
    if (QWidget* widget = NativeWidget(this)) widget->repaint();
}

TPoint TControl::ClientToScreen(TPoint point) const {
    if (QWidget* widget = NativeWidget(this)) {
        const QPoint p = widget->mapToGlobal(QPoint(point.X, point.Y));
        return TPoint{p.x(), p.y()};
    }
    for (const TControl* c = this; c != nullptr; c = c->Parent()) {
        point.X += c->Left();
        point.Y += c->Top();
    }
    return point;
}

TPoint TControl::ScreenToClient(TPoint point) const {
    if (QWidget* widget = NativeWidget(this)) {
        const QPoint p = widget->mapFromGlobal(QPoint(point.X, point.Y));
        return TPoint{p.x(), p.y()};
    }
    for (const TControl* c = this; c != nullptr; c = c->Parent()) {
        point.X -= c->Left();
        point.Y -= c->Top();
    }
    return point;
}

LRESULT TControl::Perform(uint32_t message, WPARAM wParam, LPARAM lParam) {
    TMessage m{message, wParam, lParam, 0};
    Dispatch(m);
    return m.Result;
}

void TControl::Dispatch(TMessage& message) {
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
    FHandle->control = this;
    FHandle->procedure = ControlWindowProc;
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
    FControls.erase(std::remove(FControls.begin(), FControls.end(), control), FControls.end());
}

void TWinControl::FontChanged() {
    TControl::FontChanged();
    for (TControl* child : FControls)
        if (child->ParentFont()) child->ApplyParentFont(Font());
}

void TWinControl::SetTabOrder(int order) {
    FTabOrder = order;
    if (auto* parent = Parent()) parent->UpdateTabChain();
}

void TWinControl::UpdateTabChain() {
    std::vector<TWinControl*> chain;
    for (TControl* child : FControls)
        if (auto* w = dynamic_cast<TWinControl*>(child); w != nullptr && w->TabOrder() >= 0)
            chain.push_back(w);
    std::stable_sort(chain.begin(), chain.end(), [](const TWinControl* a, const TWinControl* b) {
        return a->TabOrder() < b->TabOrder();
    });
    for (size_t i = 1; i < chain.size(); ++i) {
        QWidget* first = NativeWidget(chain[i - 1]);
        QWidget* second = NativeWidget(chain[i]);
        if (first != nullptr && second != nullptr) QWidget::setTabOrder(first, second);
    }
}

bool TWinControl::Focused() const {
    QWidget* widget = NativeWidget(this);
    return widget != nullptr && widget->hasFocus();
}

void TWinControl::SetFocus() {
    if (QWidget* widget = NativeWidget(this)) widget->setFocus(Qt::OtherFocusReason);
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
    if (!FAutoSize || NativeWidget(this) == nullptr) return;
    const QFontMetrics metrics(ToQFont(Font()));
    QString text = QString::fromStdString(Caption());
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    int width = 0;
    for (const QString& line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    SetBounds(Left(), Top(), width, metrics.height() * static_cast<int>(lines.size()));
}

void TLabel::Paint(TCanvas& canvas) {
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

namespace {
QListWidget* ListWidgetOf(const TControl* control) {
    return qobject_cast<QListWidget*>(NativeWidget(control));
}
} // namespace

TListBox::TListBox(TWinControl* parent) : TWinControl(parent, TNativeKind::ListBox) {
    SetColor(0xFFFFFF);
}

void TListBox::TItems::Clear() {
    FLines.clear();
    if (QListWidget* list = ListWidgetOf(&FOwner)) list->clear();
}

int TListBox::TItems::Add(const std::string& line) {
    FLines.push_back(line);
    if (QListWidget* list = ListWidgetOf(&FOwner)) {
        auto* item = new QListWidgetItem(QString::fromStdString(line));
        item->setSizeHint(QSize(0, FOwner.ItemHeight()));
        list->addItem(item);
    }
    return Count() - 1;
}

void TListBox::SetItemHeight(int height) {
    FItemHeight = std::max(1, height);
    if (QListWidget* list = ListWidgetOf(this))
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setSizeHint(QSize(0, FItemHeight));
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
    const int x = static_cast<int16_t>(message.LParam & 0xFFFF);
    const int y = static_cast<int16_t>((message.LParam >> 16) & 0xFFFF);
    switch (message.Msg) {
    case WM_LBUTTONDOWN:
        NativeAccess::SystemPress(this, x, y);
        break;
    case WM_LBUTTONDBLCLK: {
        // The system's push button takes a double click as a second press; an owner-drawn
        // one reports it as a double click instead, which presses nothing.
        TCreateParams params;
        CreateParams(params);
        if ((params.Style & BS_TYPEMASK) != BS_OWNERDRAW) NativeAccess::SystemPress(this, x, y);
        break;
    }
    default:
        TWinControl::DefaultHandler(message);
        break;
    }
}

// ---- Menus

struct TMenuItem::NativeItem {
    QPointer<QAction> action;
    ~NativeItem() { delete action.data(); }
};

struct TPopupMenu::NativeMenu {
    std::unique_ptr<QMenu> menu = std::make_unique<QMenu>();
};

QMenu* NativeAccess::Menu(const TPopupMenu* menu) {
    if (menu == nullptr || !menu->FNative) return nullptr;
    return menu->FNative->menu.get();
}

QMenu* NativeMenu(const TPopupMenu* menu) {
    return NativeAccess::Menu(menu);
}

TMenuItem::TMenuItem() {
    if (!Application->HasDisplay()) return;
    FNative = std::make_unique<NativeItem>();
    FNative->action = new QAction();
    QObject::connect(FNative->action.data(), &QAction::triggered, [this] { Click(); });
}

TMenuItem::~TMenuItem() {
    if (FMenu != nullptr) FMenu->Remove(this);
}

void TMenuItem::SetCaption(const std::string& caption) {
    FCaption = caption;
    if (FNative) FNative->action->setText(QString::fromStdString(caption));
}

void TMenuItem::Click() {
    if (OnClick) OnClick(this);
}

TPopupMenu::TPopupMenu() {
    if (Application->HasDisplay()) FNative = std::make_unique<NativeMenu>();
}

TPopupMenu::~TPopupMenu() {
    for (TMenuItem* item : FItems)
        item->FMenu = nullptr;
}

void TPopupMenu::Add(TMenuItem* item) {
    if (item == nullptr) return;
    if (item->FMenu != nullptr) item->FMenu->Remove(item);
    FItems.push_back(item);
    item->FMenu = this;
    if (FNative && item->FNative) FNative->menu->addAction(item->FNative->action.data());
}

void TPopupMenu::Remove(TMenuItem* item) {
    auto found = std::find(FItems.begin(), FItems.end(), item);
    if (found == FItems.end()) return;
    FItems.erase(found);
    item->FMenu = nullptr;
    if (FNative && item->FNative) FNative->menu->removeAction(item->FNative->action.data());
}

void TPopupMenu::Popup(int x, int y) {
    if (FNative) FNative->menu->popup(QPoint(x, y));
}

// ---- TScreen

HCURSOR TScreen::Cursors(TCursor index) const {
    auto found = FCursors.find(index);
    return found == FCursors.end() ? nullptr : found->second;
}

void TScreen::SetCursors(TCursor index, HCURSOR cursor) {
    FCursors[index] = cursor;
    for (TControl* control : CursorUsers())
        if (control->Cursor() == index) ApplyCursor(control, NativeWidget(control));
}

} // namespace ui
