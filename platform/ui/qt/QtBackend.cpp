// The backend object: the QApplication and everything that belongs to the application as a
// whole (the event loop, the screen, the message box and beep, the desktop's "open", the
// pointer, the focus that moves between controls, the measuring of captions).
#include "platform/ui/qt/QtBackend.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QMessageBox>
#include <QScreen>
#include <QUrl>

#include <algorithm>

namespace ui {

namespace {

// The focus moved: the form that holds the new focus tells its buttons.
void OnFocusChanged(QWidget*, QWidget* now) {
    if (now == nullptr) return;
    NativeEvents* form = EventsOf(now->window());
    if (form == nullptr) return;
    NativeEvents* focused = nullptr;
    for (QWidget* w = now; w != nullptr && focused == nullptr; w = w->parentWidget())
        focused = EventsOf(w);
    form->FocusMoved(focused == form ? nullptr : focused);
}

class QtBackend final : public NativeBackend {
public:
    explicit QtBackend(const char* programName) : name(programName) {
        argv[0] = name.data();
        app = std::make_unique<QApplication>(argc, argv);
        // Only the application's Terminate ends the loop, as closing the main form does
        // through its handlers.
        QApplication::setQuitOnLastWindowClosed(false);
        QFont::insertSubstitution(QStringLiteral("MS UI Gothic"), QStringLiteral("IPAGothic"));
        QObject::connect(app.get(), &QApplication::focusChanged, OnFocusChanged);
    }

    std::unique_ptr<NativeWindow> CreateWindow(TNativeKind kind, NativeEvents* events) override {
        return std::make_unique<QtWindow>(kind, events);
    }
    std::unique_ptr<NativeMenuItem> CreateMenuItem(NativeEvents* events) override {
        return MakeQtMenuItem(events);
    }
    std::unique_ptr<NativePopupMenu> CreatePopupMenu() override {
        return std::make_unique<QtPopupMenu>();
    }

    void SetTabOrder(NativeWindow* first, NativeWindow* second) override {
        QWidget* a = static_cast<QtWindow*>(first)->Widget();
        QWidget* b = static_cast<QtWindow*>(second)->Widget();
        if (a != nullptr && b != nullptr) QWidget::setTabOrder(a, b);
    }

    TPoint TextExtent(const TFont& font, const std::string& caption) override {
        const QFontMetrics metrics(ToQFont(font));
        QString text = QString::fromStdString(caption);
        text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
        text.remove(QLatin1Char('&'));
        text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
        const QStringList lines = text.split(QLatin1Char('\n'));
        int width = 0;
        for (const QString& line : lines)
            width = std::max(width, metrics.horizontalAdvance(line));
        return TPoint{width, metrics.height() * static_cast<int>(lines.size())};
    }

    bool Screen(platform::ScreenProperties& properties) override {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (screen == nullptr) return false;
        properties.width = screen->geometry().width();
        properties.height = screen->geometry().height();
        properties.bitsPerPixel = screen->depth();
        properties.refreshRate = static_cast<int>(screen->refreshRate() + 0.5);
        return true;
    }

    void SetApplicationIcon(const std::vector<TIconImage>* images) override {
        QApplication::setWindowIcon(ToQIcon(images));
    }

    void MessageBox(const std::string& title, const std::string& text) override {
        QMessageBox box;
        box.setWindowTitle(QString::fromStdString(title));
        box.setTextFormat(Qt::PlainText);
        box.setText(QString::fromStdString(text));
        box.setIcon(QMessageBox::NoIcon);
        box.setStandardButtons(QMessageBox::Ok);
        // The drop window stays on top; its messages must not appear behind it.
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.adjustSize();
        if (QScreen* screen = QGuiApplication::primaryScreen())
            box.move(screen->geometry().center() - box.rect().center());
        box.exec();
    }

    void Beep(uint32_t) override { QApplication::beep(); }

    bool OpenUrl(const std::string& target) override {
        return QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromUtf8(target.c_str())));
    }

    TPoint CursorPos() override {
        const QPoint pos = QCursor::pos();
        return TPoint{pos.x(), pos.y()};
    }

    void Run() override { app->exec(); }
    void ProcessEvents() override { QApplication::processEvents(); }
    void Quit() override {
        QMetaObject::invokeMethod(
            app.get(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    }

private:
    // QApplication keeps the count and the array: they live as long as it does.
    int argc = 1;
    std::string name;
    char* argv[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> app;
};

} // namespace

NativeBackend* CreateQtBackend(int version, const char* programName) {
    if (version != kNativeBackendVersion) return nullptr;
    return new QtBackend(programName == nullptr || *programName == '\0' ? "pelloria" : programName);
}

} // namespace ui
