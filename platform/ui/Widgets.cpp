// The Qt widgets behind the controls. Each one forwards what the control must see (mouse
// presses and releases, the pointer entering and leaving, painting, the context-menu click,
// keys the form handles, closing, dropped files) and leaves everything else to Qt.
#include "platform/ui/Native.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFile>
#include <QKeyEvent>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QUrl>

namespace ui {

namespace {

// What ties a widget to its control. The control cuts the tie before it goes, so that no
// event reaches a control that is being destroyed.
class ControlLink {
public:
    // owner is the widget's only way back to its control; every handler below checks it for null,
    // because ~NativeControl sets it to null before deleting the widget.
    explicit ControlLink(TControl* owner) : owner(owner) {}
    virtual ~ControlLink() = default;
    TControl* owner;
};

// Any button other than right or middle maps to mbLeft; the forwarders filter with IsControlButton
// first, so extra buttons such as back and forward never reach this mapping through them.
TMouseButton ToButton(Qt::MouseButton button) {
    switch (button) {
    case Qt::RightButton:
        return TMouseButton::mbRight;
    case Qt::MiddleButton:
        return TMouseButton::mbMiddle;
    default:
        return TMouseButton::mbLeft;
    }
}

// Joins the keyboard modifiers with the buttons held during the event, so a right press while left
// is held gives ssLeft | ssRight. On a release Qt leaves the released button out of buttons().
// ssDouble is never set here.
TShiftState ToShift(const QMouseEvent& e) {
    TShiftState s = 0;
    if (e.modifiers() & Qt::ShiftModifier) s |= ssShift;
    if (e.modifiers() & Qt::AltModifier) s |= ssAlt;
    if (e.modifiers() & Qt::ControlModifier) s |= ssCtrl;
    if (e.buttons() & Qt::LeftButton) s |= ssLeft;
    if (e.buttons() & Qt::RightButton) s |= ssRight;
    if (e.buttons() & Qt::MiddleButton) s |= ssMiddle;
    return s;
}

// Extra mouse buttons are left to Qt and never reach the control's MouseDown or MouseUp.
bool IsControlButton(Qt::MouseButton b) {
    return b == Qt::LeftButton || b == Qt::RightButton || b == Qt::MiddleButton;
}

// The position is widget-local, rounded from Qt's floating-point position by toPoint.
void ForwardPress(TControl* owner, QMouseEvent* e) {
    if (owner == nullptr || !IsControlButton(e->button())) return;
    const QPoint p = e->position().toPoint();
    NativeAccess::MouseDown(owner, ToButton(e->button()), ToShift(*e), p.x(), p.y());
}

void ForwardRelease(TControl* owner, QMouseEvent* e) {
    if (owner == nullptr || !IsControlButton(e->button())) return;
    const QPoint p = e->position().toPoint();
    NativeAccess::MouseUp(owner, ToButton(e->button()), ToShift(*e), p.x(), p.y());
}

// A right click opens the control's popup menu; a control without one passes the click to
// its parent.
void ForwardContextMenu(TControl* owner, QContextMenuEvent* e) {
    // Ignoring the event lets Qt propagate it to the parent widget, which is how a control without
    // a menu hands the click on.
    if (owner == nullptr || owner->PopupMenu() == nullptr) {
        e->ignore();
        return;
    }
    e->accept();
    // globalPos gives screen coordinates, so the menu opens at the pointer wherever the widget
    // sits.
    owner->PopupMenu()->Popup(e->globalPos().x(), e->globalPos().y());
}

// Wraps a QPainter on the widget in a DeviceContext, hands it to a fresh canvas carrying the
// control's font, and lets the control paint. The painter, the context and the canvas all end with
// this call, so nothing may keep the handle past it.
void PaintThrough(TControl* owner, QWidget* widget) {
    if (owner == nullptr) return;
    QPainter painter(widget);
    std::unique_ptr<DeviceContext> dc = MakeDeviceContext(painter);
    TCanvas canvas;
    canvas.SetHandle(dc.get());
    canvas.Font = owner->Font();
    NativeAccess::Paint(owner, canvas);
}

// Labels and images: drawn by their control, transparent elsewhere.
class PlainWidget final : public QWidget, public ControlLink {
public:
    explicit PlainWidget(TControl* owner) : ControlLink(owner) {}

protected:
    void paintEvent(QPaintEvent*) override { PaintThrough(owner, this); }
    void mousePressEvent(QMouseEvent* e) override {
        // pressed records that the left press began inside this widget; a click needs the release
        // to end inside as well.
        if (e->button() == Qt::LeftButton) pressed = true;
        ForwardPress(owner, e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // control holds owner as it was on entry, and the click below uses that pointer even if
        // MouseUp clears owner.
        TControl* control = owner;
        ForwardRelease(control, e);
        if (e->button() != Qt::LeftButton) return;
        // Example: press at (5,5) on a 100-pixel-wide widget, drag to (200,5) and release: rect()
        // does not contain the point, so there is no click, but pressed is still reset.
        const bool click = pressed && rect().contains(e->position().toPoint());
        pressed = false;
        if (click && control != nullptr) control->Click();
    }
    void enterEvent(QEnterEvent*) override {
        // Entering and leaving reach the control as CM_MOUSEENTER and CM_MOUSELEAVE messages
        // through Perform, not as direct calls.
        if (owner != nullptr) owner->Perform(CM_MOUSEENTER, 0, 0);
    }
    void leaveEvent(QEvent*) override {
        if (owner != nullptr) owner->Perform(CM_MOUSELEAVE, 0, 0);
    }
    void contextMenuEvent(QContextMenuEvent* e) override { ForwardContextMenu(owner, e); }

private:
    bool pressed = false;
};

class FormWidget final : public QWidget, public ControlLink {
public:
    // The form fills its background from its palette before its children draw, unlike PlainWidget.
    explicit FormWidget(TControl* owner) : ControlLink(owner) { setAutoFillBackground(true); }

protected:
    // A form whose control has gone closes at once; otherwise HandleClose decides, and false keeps
    // the window open.
    void closeEvent(QCloseEvent* e) override {
        auto* form = static_cast<TForm*>(owner);
        if (form == nullptr || NativeAccess::HandleClose(form))
            e->accept();
        else
            e->ignore();
    }
    void keyPressEvent(QKeyEvent* e) override {
        auto* form = static_cast<TForm*>(owner);
        // The keypad modifier is masked off so that the keypad's Enter (Qt::Key_Enter) counts the
        // same as Return. Any Shift, Ctrl or Alt keeps the key away from the form.
        const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
        const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
        const bool escape = e->key() == Qt::Key_Escape;
        if (form != nullptr && mods == Qt::NoModifier && (enter || escape) &&
            form->DialogKey(enter)) {
            // The event is consumed only when DialogKey reports it handled the key; otherwise the
            // base class passes it on.
            e->accept();
            return;
        }
        QWidget::keyPressEvent(e);
    }
    void mousePressEvent(QMouseEvent* e) override { ForwardPress(owner, e); }
    void mouseReleaseEvent(QMouseEvent* e) override { ForwardRelease(owner, e); }
    void contextMenuEvent(QContextMenuEvent* e) override { ForwardContextMenu(owner, e); }

    // Qt allows a drop only when both enter and move accept it. A drag with no local file URLs is
    // refused, so the pointer shows no-drop.
    void dragEnterEvent(QDragEnterEvent* e) override {
        if (!LocalFiles(e->mimeData()).empty()) e->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* e) override {
        if (!LocalFiles(e->mimeData()).empty()) e->acceptProposedAction();
    }
    void dropEvent(QDropEvent* e) override {
        std::vector<std::string> files = LocalFiles(e->mimeData());
        auto* form = static_cast<TForm*>(owner);
        // Only a form whose window record has acceptFiles set (see DragAcceptFiles) gets the drop.
        // It arrives as WM_DROPFILES with an HDROP carrying the paths in wParam.
        if (files.empty() || form == nullptr || !form->Handle()->acceptFiles) return;
        e->acceptProposedAction();
        const platform::HDROP drop = platform::MakeDropHandle(std::move(files));
        SendMessageA(form->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
    }

private:
    // The file: URLs of a drop, in its order, as the file system's byte strings.
    static std::vector<std::string> LocalFiles(const QMimeData* data) {
        std::vector<std::string> files;
        // URLs that are not local files, such as http ones, are skipped; encodeName turns each
        // path into the local 8-bit file-name encoding.
        if (data == nullptr || !data->hasUrls()) return files;
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                files.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
        return files;
    }
};

class ButtonWidget final : public QPushButton, public ControlLink {
public:
    explicit ButtonWidget(TControl* owner) : ControlLink(owner) {
        // Enter is the form's business (the active button), not the focused widget's.
        setAutoDefault(false);
        setDefault(false);
        // StrongFocus lets the button take focus both by Tab and by click.
        setFocusPolicy(Qt::StrongFocus);
        // Qt emits clicked after its own press and release handling, and also on keyboard
        // activation, so each of these reaches the control's Click.
        connect(this, &QAbstractButton::clicked, this, [this] {
            if (this->owner != nullptr) this->owner->Click();
        });
    }

    // The system button's own reaction to a left press at (x, y).
    void SystemPress(int x, int y) {
        // Builds a synthetic left press at local (x, y) and runs only QPushButton's handler: the
        // button goes down, but ForwardPress never tells the control of a MouseDown.
        const QPointF local(x, y);
        QMouseEvent press(QEvent::MouseButtonPress, local, mapToGlobal(local), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QPushButton::mousePressEvent(&press);
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        auto* button = static_cast<TButton*>(owner);
        if (button == nullptr) return;
        // The control's CreateParams are read on every paint, so a style change takes effect at
        // the next paint; any style but BS_OWNERDRAW gets Qt's ordinary button.
        TCreateParams params;
        NativeAccess::CreateParams(button, params);
        if ((params.Style & BS_TYPEMASK) != BS_OWNERDRAW) {
            QPushButton::paintEvent(e);
            return;
        }
        QPainter painter(this);
        std::unique_ptr<DeviceContext> dc = MakeDeviceContext(painter);
        DRAWITEMSTRUCT item;
        // Example: a pressed, focused, enabled button gives ODS_SELECTED | ODS_FOCUS = 0x0011;
        // when disabled, ODS_DISABLED (0x0004) is added.
        item.itemState = (isDown() ? ODS_SELECTED : 0u) | (hasFocus() ? ODS_FOCUS : 0u) |
                         (isEnabled() ? 0u : ODS_DISABLED);
        item.hwndItem = button->Handle();
        item.hDC = dc.get();
        item.rcItem = RECT{0, 0, width(), height()};
        // The control gets the draw request as CN_DRAWITEM with the struct's address in lParam;
        // both item and the context live only for this call.
        button->Perform(CN_DRAWITEM, 0, reinterpret_cast<LPARAM>(&item));
    }
    void mousePressEvent(QMouseEvent* e) override {
        // Qt's handler runs first, so the button is already down when the control's MouseDown
        // runs.
        QPushButton::mousePressEvent(e);
        ForwardPress(owner, e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // owner is read before the base handler, which may emit clicked and so run the control's
        // Click; the release goes to the control read here.
        TControl* control = owner;
        QPushButton::mouseReleaseEvent(e);
        ForwardRelease(control, e);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        // A double click that is not a left one, or one on a widget whose control has gone, gets
        // Qt's handling. A left one becomes WM_LBUTTONDBLCLK with MK_LBUTTON and packed
        // coordinates, and Qt's own double-click handling is skipped.
        if (owner == nullptr || e->button() != Qt::LeftButton) {
            QPushButton::mouseDoubleClickEvent(e);
            return;
        }
        const QPoint p = e->position().toPoint();
        owner->Perform(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(p.x(), p.y()));
    }
    void contextMenuEvent(QContextMenuEvent* e) override { ForwardContextMenu(owner, e); }
};

class ListWidget final : public QListWidget, public ControlLink {
public:
    explicit ListWidget(TControl* owner) : ControlLink(owner) {
        // Uniform item sizes let Qt lay out rows without measuring each item.
        setUniformItemSizes(true);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }

protected:
    // Only the context menu is forwarded; the list's control sees no MouseDown or MouseUp.
    void contextMenuEvent(QContextMenuEvent* e) override { ForwardContextMenu(owner, e); }
};

} // namespace

NativeControl::~NativeControl() {
    // An empty widget means there is nothing to tear down.
    if (widget == nullptr) return;
    // The link is cleared before the delete, so any event Qt delivers while the widget is torn
    // down finds owner null.
    if (auto* link = dynamic_cast<ControlLink*>(widget.data())) link->owner = nullptr;
    delete widget.data();
}

// Each kind maps to one widget class. The widgets are made without a Qt parent.
std::unique_ptr<NativeControl> CreateNative(TControl* owner, TNativeKind kind) {
    auto native = std::make_unique<NativeControl>();
    native->kind = kind;
    switch (kind) {
    case TNativeKind::Form:
        native->widget = new FormWidget(owner);
        break;
    case TNativeKind::Button:
        native->widget = new ButtonWidget(owner);
        break;
    case TNativeKind::ListBox:
        native->widget = new ListWidget(owner);
        break;
    case TNativeKind::Plain:
        native->widget = new PlainWidget(owner);
        break;
    }
    return native;
}

// Gives null for widgets not made here and for widgets whose control has gone.
TControl* NativeAccess::ControlOf(const QWidget* widget) {
    const auto* link = dynamic_cast<const ControlLink*>(widget);
    return link == nullptr ? nullptr : link->owner;
}

// Does nothing for a control without a native control, or for one whose widget is not a
// ButtonWidget.
void NativeAccess::SystemPress(TControl* button, int x, int y) {
    NativeControl* native = Native(button);
    if (native == nullptr) return;
    if (auto* widget = dynamic_cast<ButtonWidget*>(native->widget.data()))
        widget->SystemPress(x, y);
}

} // namespace ui
