// The backend object: the QApplication and everything that belongs to the application as a
// whole (the event loop, the screen, the message box, the question and the beep, the
// desktop's "open", the pointer and the busy pointer, the focus that moves between controls,
// the measuring of captions).
#include "platform/ui/qt/QtBackend.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#include <algorithm>
#include <vector>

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
        RunBox(title, text, {});
    }

    int Question(const std::string& title, const std::string& text,
                 const std::vector<std::string>& answers) override {
        return RunBox(title, text, answers);
    }

    void SetBusyCursor(bool on) override {
        if (on == busy) return;
        busy = on;
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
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
    // The box of MessageBox (no answers: one OK button) and of Question; the index of the
    // answer chosen.
    int RunBox(const std::string& title, const std::string& text,
               const std::vector<std::string>& answers) {
        QMessageBox box;
        box.setWindowTitle(QString::fromStdString(title));
        box.setTextFormat(Qt::PlainText);
        box.setText(QString::fromStdString(text));
        box.setIcon(QMessageBox::NoIcon);
        std::vector<QAbstractButton*> buttons;
        if (answers.empty()) {
            box.setStandardButtons(QMessageBox::Ok);
        } else {
            // One role for all, so that the buttons stay in the order given.
            for (const std::string& answer : answers)
                buttons.push_back(
                    box.addButton(QString::fromStdString(answer), QMessageBox::ActionRole));
            box.setDefaultButton(static_cast<QPushButton*>(buttons.front()));
            box.setEscapeButton(buttons.back());
        }
        // The drop window stays on top; its messages must not appear behind it.
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.adjustSize();
        if (QScreen* screen = QGuiApplication::primaryScreen())
            box.move(screen->geometry().center() - box.rect().center());
        // A box waits for the user, who needs the ordinary pointer for it.
        if (busy) QApplication::setOverrideCursor(Qt::ArrowCursor);
        box.exec();
        if (busy) QApplication::restoreOverrideCursor();
        const auto chosen = std::find(buttons.begin(), buttons.end(), box.clickedButton());
        if (chosen == buttons.end())
            return answers.empty() ? 0 : static_cast<int>(answers.size()) - 1;
        return static_cast<int>(chosen - buttons.begin());
    }

    bool busy = false;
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
