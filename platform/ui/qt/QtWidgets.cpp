// The Qt widgets behind the controls. Each one forwards what the control must see (mouse
// presses and releases, the pointer entering and leaving, painting, the context-menu click,
// keys the form handles, closing, dropped files) to the control's events and leaves
// everything else to Qt.
#include "platform/ui/qt/QtBackend.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFile>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QUrl>

namespace ui {

namespace {

// What ties a widget to its control's events. The window cuts the tie before the widget
// goes, so that no event reaches a control that is being destroyed.
class ControlLink {
public:
    explicit ControlLink(NativeEvents* linked) : events(linked) {}
    virtual ~ControlLink() = default;
    // Null once the window cuts the tie; the handlers below check it before forwarding.
    NativeEvents* events;
};

// Anything other than right or middle reads as left; the forwarders pass only the three buttons,
// so extra buttons never arrive here.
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

// The held buttons come from buttons(), which on a release no longer includes the released button.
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

bool IsControlButton(Qt::MouseButton b) {
    return b == Qt::LeftButton || b == Qt::RightButton || b == Qt::MiddleButton;
}

// Coordinates are widget-local, rounded to whole pixels.
void ForwardPress(NativeEvents* events, QMouseEvent* e) {
    if (events == nullptr || !IsControlButton(e->button())) return;
    const QPoint p = e->position().toPoint();
    events->MouseDown(ToButton(e->button()), ToShift(*e), p.x(), p.y());
}

void ForwardRelease(NativeEvents* events, QMouseEvent* e) {
    if (events == nullptr || !IsControlButton(e->button())) return;
    const QPoint p = e->position().toPoint();
    events->MouseUp(ToButton(e->button()), ToShift(*e), p.x(), p.y());
}

// A right click opens the control's popup menu; a control without one passes the click to
// its parent.
void ForwardContextMenu(NativeEvents* events, QContextMenuEvent* e) {
    // The position is global, as the popup needs; ignore lets Qt hand the event to the parent
    // widget.
    if (events != nullptr && events->ContextMenu(e->globalPos().x(), e->globalPos().y()))
        e->accept();
    else
        e->ignore();
}

// Labels and images: drawn by their control, transparent elsewhere.
class PlainWidget final : public QWidget, public ControlLink {
public:
    explicit PlainWidget(NativeEvents* linked) : ControlLink(linked) {}

protected:
    void paintEvent(QPaintEvent*) override {
        // An unlinked widget paints nothing.
        if (events == nullptr) return;
        QPainter painter(this);
        QtPainter native(painter);
        events->Paint(native);
    }
    void mousePressEvent(QMouseEvent* e) override {
        // Only a left press arms the click that the release below may fire.
        if (e->button() == Qt::LeftButton) pressed = true;
        ForwardPress(events, e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // The pointer is read once, so Click goes to the same control that received MouseUp.
        NativeEvents* control = events;
        ForwardRelease(control, e);
        if (e->button() != Qt::LeftButton) return;
        // A press that is dragged off and released outside gives MouseUp but no Click; any left
        // release disarms.
        const bool click = pressed && rect().contains(e->position().toPoint());
        pressed = false;
        if (click && control != nullptr) control->Click();
    }
    void enterEvent(QEnterEvent*) override {
        if (events != nullptr) events->MouseEnter();
    }
    void leaveEvent(QEvent*) override {
        if (events != nullptr) events->MouseLeave();
    }
    void contextMenuEvent(QContextMenuEvent* e) override { ForwardContextMenu(events, e); }

private:
    bool pressed = false;
};

class FormWidget final : public QWidget, public ControlLink {
public:
    // Filling the background lets the palette colour that SetColor puts on a form show.
    explicit FormWidget(NativeEvents* linked) : ControlLink(linked) { setAutoFillBackground(true); }

protected:
    void closeEvent(QCloseEvent* e) override {
        // An unlinked form always closes; a linked one closes only when the control agrees.
        if (events == nullptr || events->CloseRequested())
            e->accept();
        else
            e->ignore();
    }
    void keyPressEvent(QKeyEvent* e) override {
        // The keypad flag is stripped so keypad Enter counts as Enter; Ctrl+Enter and other
        // modified keys go on to Qt.
        const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
        const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
        const bool escape = e->key() == Qt::Key_Escape;
        if (events != nullptr && mods == Qt::NoModifier && (enter || escape) &&
            events->DialogKey(enter)) {
            e->accept();
            return;
        }
        // Keys the form did not take get Qt's default handling.
        QWidget::keyPressEvent(e);
    }
    void mousePressEvent(QMouseEvent* e) override { ForwardPress(events, e); }
    void mouseReleaseEvent(QMouseEvent* e) override { ForwardRelease(events, e); }
    void contextMenuEvent(QContextMenuEvent* e) override { ForwardContextMenu(events, e); }

    void dragEnterEvent(QDragEnterEvent* e) override {
        // A drag is shown as accepted whenever it carries local files; whether the control takes
        // files is asked only at the drop.
        if (!LocalFiles(e->mimeData()).empty()) e->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* e) override {
        if (!LocalFiles(e->mimeData()).empty()) e->acceptProposedAction();
    }
    void dropEvent(QDropEvent* e) override {
        std::vector<std::string> files = LocalFiles(e->mimeData());
        // Without a file: URL, a link, or a control that takes files, the drop is left unaccepted.
        if (files.empty() || events == nullptr || !events->AcceptsFiles()) return;
        e->acceptProposedAction();
        events->FilesDropped(std::move(files));
    }

private:
    // The file: URLs of a drop, in its order, as the file system's byte strings.
    static std::vector<std::string> LocalFiles(const QMimeData* data) {
        std::vector<std::string> files;
        // Non-file URLs are skipped, so a drop of web links alone yields an empty list.
        if (data == nullptr || !data->hasUrls()) return files;
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                files.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
        return files;
    }
};

class ButtonWidget final : public QPushButton, public ControlLink {
public:
    // With no default button, Enter reaches the form's key handler instead of clicking the focused
    // button; StrongFocus takes focus by Tab and by click.
    explicit ButtonWidget(NativeEvents* linked) : ControlLink(linked) {
        // Enter is the form's business (the active button), not the focused widget's.
        setAutoDefault(false);
        setDefault(false);
        setFocusPolicy(Qt::StrongFocus);
        connect(this, &QAbstractButton::clicked, this, [this] {
            // The link is read when the signal fires, so a cut tie silences the click.
            if (this->events != nullptr) this->events->Click();
        });
    }

    // The system button's own reaction to a left press at (x, y).
    void SystemPress(int x, int y) {
        // The synthetic press goes straight to QPushButton, bypassing the override below, so the
        // control gets no MouseDown; the button only shows as down.
        const QPointF local(x, y);
        QMouseEvent press(QEvent::MouseButtonPress, local, mapToGlobal(local), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QPushButton::mousePressEvent(&press);
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        if (events == nullptr) return;
        if (!events->OwnerDrawn()) {
            QPushButton::paintEvent(e);
            return;
        }
        QPainter painter(this);
        QtPainter native(painter);
        // Pressed, focused and enabled gives ODS_SELECTED | ODS_FOCUS; a disabled button adds
        // ODS_DISABLED.
        const uint32_t state = (isDown() ? ODS_SELECTED : 0u) | (hasFocus() ? ODS_FOCUS : 0u) |
                               (isEnabled() ? 0u : ODS_DISABLED);
        events->DrawItem(native, state, width(), height());
    }
    void mousePressEvent(QMouseEvent* e) override {
        // The base handler runs first, so isDown() already reflects the press when the control
        // sees MouseDown.
        QPushButton::mousePressEvent(e);
        ForwardPress(events, e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        NativeEvents* control = events;
        // The base release may emit clicked and run Click before MouseUp is forwarded; the pointer
        // was read before that.
        QPushButton::mouseReleaseEvent(e);
        ForwardRelease(control, e);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        // A left double click goes to DoubleClick in place of QPushButton's own handling; other
        // buttons keep it.
        if (events == nullptr || e->button() != Qt::LeftButton) {
            QPushButton::mouseDoubleClickEvent(e);
            return;
        }
        const QPoint p = e->position().toPoint();
        events->DoubleClick(p.x(), p.y());
    }
    void contextMenuEvent(QContextMenuEvent* e) override { ForwardContextMenu(events, e); }
};

class ListWidget final : public QListWidget, public ControlLink {
public:
    explicit ListWidget(NativeEvents* linked) : ControlLink(linked) {
        // Uniform sizes match SetItemHeight and AddLine, which give every row one height.
        setUniformItemSizes(true);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }

protected:
    void contextMenuEvent(QContextMenuEvent* e) override { ForwardContextMenu(events, e); }
};

QWidget* WidgetOf(NativeWindow* window) {
    // Every NativeWindow handed in is taken to be a QtWindow.
    return window == nullptr ? nullptr : static_cast<QtWindow*>(window)->Widget();
}

} // namespace

NativeEvents* EventsOf(const QWidget* widget) {
    // Widgets of other types, and unlinked ones, give null.
    const auto* link = dynamic_cast<const ControlLink*>(widget);
    return link == nullptr ? nullptr : link->events;
}

// ---- QtWindow

QtWindow::QtWindow(TNativeKind kind, NativeEvents* events) {
    // The widget is held through a QPointer; a kind not listed leaves it null, and each method
    // below checks for that.
    switch (kind) {
    case TNativeKind::Form:
        widget = new FormWidget(events);
        break;
    case TNativeKind::Button:
        widget = new ButtonWidget(events);
        break;
    case TNativeKind::ListBox:
        widget = new ListWidget(events);
        break;
    case TNativeKind::Plain:
        widget = new PlainWidget(events);
        break;
    }
}

// The link is cut before deleting, so events sent during the deletion reach no control; the
// QPointer is null if Qt has already deleted the widget with its parent.
QtWindow::~QtWindow() {
    if (widget == nullptr) return;
    if (auto* link = dynamic_cast<ControlLink*>(widget.data())) link->events = nullptr;
    delete widget.data();
}

void QtWindow::SetParent(NativeWindow* parent) {
    // A null parent makes the widget a top-level window.
    if (widget != nullptr) widget->setParent(WidgetOf(parent));
}

void QtWindow::SetGeometry(int left, int top, int width, int height) {
    if (widget != nullptr) widget->setGeometry(left, top, width, height);
}

void QtWindow::SetBounds(int left, int top, int width, int height) {
    if (widget == nullptr) return;
    // A top-level window gets a fixed size the user cannot change and keeps its position; a child
    // is placed at left and top.
    if (widget->isWindow())
        widget->setFixedSize(width, height);
    else
        widget->setGeometry(left, top, width, height);
}

void QtWindow::SetText(const std::string& text) {
    if (widget == nullptr) return;
    const QString s = QString::fromStdString(text);
    // Labels and images draw their caption through Paint, so they only need a repaint.
    if (widget->isWindow())
        widget->setWindowTitle(s);
    else if (auto* button = qobject_cast<QAbstractButton*>(widget.data()))
        button->setText(s);
    else
        widget->update();
}

void QtWindow::SetFont(const TFont& font) {
    if (widget != nullptr) widget->setFont(ToQFont(font));
}

void QtWindow::SetColor(TColor rgb) {
    if (widget == nullptr) return;
    // Only top-level windows take the colour through the palette; children just repaint and read
    // it while painting.
    if (widget->isWindow()) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, RgbToQColor(rgb));
        widget->setPalette(palette);
    }
    widget->update();
}

void QtWindow::SetEnabled(bool enabled) {
    if (widget != nullptr) widget->setEnabled(enabled);
}

void QtWindow::SetVisible(bool visible) {
    if (widget != nullptr) widget->setVisible(visible);
}

bool QtWindow::IsVisible() const {
    return widget != nullptr && widget->isVisible();
}

void QtWindow::SetCursor(const TCursorImage* cursor) {
    if (widget == nullptr) return;
    // With no cursor the widget takes its parent's again.
    if (cursor == nullptr)
        widget->unsetCursor();
    else
        widget->setCursor(ToQCursor(*cursor));
}

void QtWindow::Update() {
    if (widget != nullptr) widget->update();
}

void QtWindow::Repaint() {
    // repaint paints at once, where Update only schedules a paint.
    if (widget != nullptr) widget->repaint();
}

bool QtWindow::MapToGlobal(TPoint& point) const {
    // On failure the point is left unchanged.
    if (widget == nullptr) return false;
    const QPoint p = widget->mapToGlobal(QPoint(point.X, point.Y));
    point = TPoint{p.x(), p.y()};
    return true;
}

bool QtWindow::MapFromGlobal(TPoint& point) const {
    if (widget == nullptr) return false;
    const QPoint p = widget->mapFromGlobal(QPoint(point.X, point.Y));
    point = TPoint{p.x(), p.y()};
    return true;
}

bool QtWindow::HasFocus() const {
    return widget != nullptr && widget->hasFocus();
}

void QtWindow::SetFocus() {
    if (widget != nullptr) widget->setFocus(Qt::OtherFocusReason);
}

void QtWindow::SetAcceptDrops(bool accept) {
    if (widget != nullptr) widget->setAcceptDrops(accept);
}

void QtWindow::SetWindowIcon(const std::vector<TIconImage>* images) {
    if (widget != nullptr) widget->setWindowIcon(ToQIcon(images));
}

void QtWindow::SetWindowFlags(TFormBorderStyle style, TBorderIcons icons, bool topMost) {
    if (widget == nullptr) return;
    const bool tool =
        style == TFormBorderStyle::bsToolWindow || style == TFormBorderStyle::bsSizeToolWin;
    // bsDialog with system menu and minimize gives Dialog, CustomizeWindowHint, WindowTitleHint,
    // the system menu, close and minimize hints; tool windows never get minimize or maximize.
    Qt::WindowFlags flags = tool                                  ? Qt::Tool
                            : style == TFormBorderStyle::bsDialog ? Qt::Dialog
                                                                  : Qt::Window;
    if (style == TFormBorderStyle::bsNone) {
        flags |= Qt::FramelessWindowHint;
    } else {
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (icons & biSystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (!tool && (icons & biMinimize)) flags |= Qt::WindowMinimizeButtonHint;
        if (!tool && (icons & biMaximize)) flags |= Qt::WindowMaximizeButtonHint;
    }
    if (topMost) flags |= Qt::WindowStaysOnTopHint;
    // Equal flags return early, so an unchanged style does not hide and show the window.
    if (widget->windowFlags() == flags) return;
    // Changing the flags of a shown window hides it; it comes back with the new ones.
    const bool visible = widget->isVisible();
    widget->setWindowFlags(flags);
    if (visible) widget->show();
}

void QtWindow::Show() {
    if (widget != nullptr) widget->show();
}

void QtWindow::Hide() {
    if (widget != nullptr) widget->hide();
}

void QtWindow::Raise() {
    if (widget != nullptr) widget->raise();
}

void QtWindow::Activate() {
    if (widget != nullptr) widget->activateWindow();
}

void QtWindow::Close() {
    if (widget != nullptr) widget->close();
}

void QtWindow::ClearLines() {
    // Only list widgets have lines; on other kinds this does nothing.
    if (auto* list = qobject_cast<QListWidget*>(widget.data())) list->clear();
}

void QtWindow::AddLine(const std::string& line, int itemHeight) {
    auto* list = qobject_cast<QListWidget*>(widget.data());
    if (list == nullptr) return;
    auto* item = new QListWidgetItem(QString::fromStdString(line));
    // A width of 0 leaves the width to the view; only the height is set.
    item->setSizeHint(QSize(0, itemHeight));
    list->addItem(item);
}

void QtWindow::SetItemHeight(int itemHeight) {
    if (auto* list = qobject_cast<QListWidget*>(widget.data()))
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setSizeHint(QSize(0, itemHeight));
}

void QtWindow::SystemPress(int x, int y) {
    // Only buttons have a system press.
    if (auto* button = dynamic_cast<ButtonWidget*>(widget.data())) button->SystemPress(x, y);
}

// ---- Menus

namespace {

class QtMenuItem final : public NativeMenuItem {
public:
    // The action has no Qt parent and is owned here; adding it to a menu does not hand it over.
    explicit QtMenuItem(NativeEvents* events) : action(new QAction()) {
        QObject::connect(action.data(), &QAction::triggered, [events] { events->Click(); });
    }
    ~QtMenuItem() override { delete action.data(); }
    void SetText(const std::string& text) override {
        if (action != nullptr) action->setText(QString::fromStdString(text));
    }
    QAction* Action() const { return action.data(); }

private:
    QPointer<QAction> action;
};

} // namespace

QtPopupMenu::QtPopupMenu() : menu(std::make_unique<QMenu>()) {}

QtPopupMenu::~QtPopupMenu() = default;

void QtPopupMenu::AddItem(NativeMenuItem* item) {
    // The item is taken to have come from MakeQtMenuItem.
    if (item != nullptr) menu->addAction(static_cast<QtMenuItem*>(item)->Action());
}

void QtPopupMenu::RemoveItem(NativeMenuItem* item) {
    if (item != nullptr) menu->removeAction(static_cast<QtMenuItem*>(item)->Action());
}

void QtPopupMenu::Popup(int x, int y) {
    // popup returns at once; a choice arrives later through the action's triggered signal.
    menu->popup(QPoint(x, y));
}

std::unique_ptr<NativeMenuItem> MakeQtMenuItem(NativeEvents* events) {
    return std::make_unique<QtMenuItem>(events);
}

} // namespace ui
