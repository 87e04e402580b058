#include "platform/ui/Native.h"

#include "platform/Display.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>

#include <cstdlib>
#include <dlfcn.h>

namespace ui {

// ---- TForm

TForm::TForm() : TWinControl(nullptr, TNativeKind::Form) {
    SetVisibleState(false);
    SetColor(clSystemColor | 15);
    ApplyWindowFlags();
}

TForm::~TForm() = default;

void TForm::SetClientWidth(int value) {
    SetBounds(Left(), Top(), value, Height());
}

void TForm::SetClientHeight(int value) {
    SetBounds(Left(), Top(), Width(), value);
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
    FBorderStyle = style;
    ApplyWindowFlags();
}

void TForm::SetBorderIcons(TBorderIcons icons) {
    FBorderIcons = icons;
    ApplyWindowFlags();
}

void TForm::SetIcon(HICON icon) {
    FIcon = icon;
    if (QWidget* widget = NativeWidget(this)) widget->setWindowIcon(ToQIcon(icon));
}

void TForm::SetTopMost(bool value) {
    if (FTopMost == value) return;
    FTopMost = value;
    ApplyWindowFlags();
}

void TForm::ApplyWindowFlags() {
    QWidget* widget = NativeWidget(this);
    if (widget == nullptr) return;
    const bool tool = FBorderStyle == TFormBorderStyle::bsToolWindow ||
                      FBorderStyle == TFormBorderStyle::bsSizeToolWin;
    Qt::WindowFlags flags = tool                                         ? Qt::Tool
                            : FBorderStyle == TFormBorderStyle::bsDialog ? Qt::Dialog
                                                                         : Qt::Window;
    if (FBorderStyle == TFormBorderStyle::bsNone) {
        flags |= Qt::FramelessWindowHint;
    } else {
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (FBorderIcons & biSystemMenu)
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (!tool && (FBorderIcons & biMinimize)) flags |= Qt::WindowMinimizeButtonHint;
        if (!tool && (FBorderIcons & biMaximize)) flags |= Qt::WindowMaximizeButtonHint;
    }
    if (FTopMost) flags |= Qt::WindowStaysOnTopHint;
    if (widget->windowFlags() == flags) return;
    // Changing the flags of a shown window hides it; it comes back with the new ones.
    const bool visible = widget->isVisible();
    widget->setWindowFlags(flags);
    if (visible) widget->show();
}

void TForm::Show() {
    QWidget* widget = NativeWidget(this);
    if (FShowing) {
        if (widget != nullptr) {
            widget->raise();
            widget->activateWindow();
        }
        return;
    }
    FShowing = true;
    SetVisibleState(true);
    Handle()->visible = true;
    // As the system does: the show event runs before the window appears, so that what it
    // changes (size, z-order) is what appears.
    if (OnShow) OnShow(this);
    if (!FShowing) return;
    FocusChanged(nullptr);
    if (widget != nullptr) {
        widget->show();
        widget->activateWindow();
    }
}

void TForm::Hide() {
    FShowing = false;
    SetVisibleState(false);
    Handle()->visible = false;
    if (QWidget* widget = NativeWidget(this)) widget->hide();
}

void TForm::Close() {
    QWidget* widget = NativeWidget(this);
    if (widget != nullptr && widget->isVisible()) {
        widget->close(); // the close event comes back to HandleClose
        return;
    }
    if (HandleClose()) Hide();
}

bool TForm::CloseQuery() {
    bool canClose = true;
    if (OnCloseQuery) OnCloseQuery(this, canClose);
    return canClose;
}

bool TForm::HandleClose() {
    if (!CloseQuery()) return false;
    TCloseAction action = TCloseAction::caHide;
    if (OnClose) OnClose(this, action);
    if (action == TCloseAction::caNone) return false;
    if (Application->MainForm() == this) Application->Terminate();
    FShowing = false;
    SetVisibleState(false);
    Handle()->visible = false;
    return true;
}

void TForm::DoCreate() {
    if (OnCreate) OnCreate(this);
}

void TForm::DoDestroy() {
    if (FDestroyed) return;
    FDestroyed = true;
    if (OnDestroy) OnDestroy(this);
}

void TForm::DefaultHandler(TMessage& message) {
    // A drop no handler took is still released.
    if (message.Msg == WM_DROPFILES)
        platform::DragFinish(reinterpret_cast<platform::HDROP>(message.WParam));
    TWinControl::DefaultHandler(message);
}

void TForm::CollectButtons(TWinControl* control, std::vector<TButton*>& buttons) {
    for (TControl* child : control->Controls()) {
        if (auto* button = dynamic_cast<TButton*>(child)) buttons.push_back(button);
        if (auto* windowed = dynamic_cast<TWinControl*>(child)) CollectButtons(windowed, buttons);
    }
}

void TForm::FocusChanged(TControl* focused) {
    std::vector<TButton*> buttons;
    CollectButtons(this, buttons);
    auto* focusedButton = dynamic_cast<TButton*>(focused);
    for (TButton* button : buttons) {
        const bool active = focusedButton != nullptr ? button == focusedButton : button->Default();
        button->FActive = active;
        button->SetButtonStyle(active);
    }
}

bool TForm::DialogKey(bool enter) {
    std::vector<TButton*> buttons;
    CollectButtons(this, buttons);
    for (TButton* button : buttons) {
        const bool takes = enter ? button->FActive : button->Cancel();
        if (takes && button->Enabled() && button->Visible()) {
            button->Click();
            return true;
        }
    }
    return false;
}

// ---- TApplication

namespace {

TApplication theApplication;

LRESULT ApplicationWindowProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// A connection to the X server at `display`, or none. Qt ends the process when it cannot
// connect, so the server is asked first, through the X client library Qt itself uses. The
// connection stays open until Qt has its own: an X server that loses its last client resets,
// and would refuse Qt's connection while it does.
class XServerProbe {
public:
    explicit XServerProbe(const char* display) {
        if (display == nullptr || *display == '\0') return;
        library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return;
        auto connect = reinterpret_cast<Connect>(dlsym(library, "xcb_connect"));
        auto hasError = reinterpret_cast<HasError>(dlsym(library, "xcb_connection_has_error"));
        disconnect = reinterpret_cast<Disconnect>(dlsym(library, "xcb_disconnect"));
        if (connect == nullptr || hasError == nullptr || disconnect == nullptr) return;
        // xcb_connect never returns null; a failed connection is an error object.
        connection = connect(display, nullptr);
        accepted = connection != nullptr && hasError(connection) == 0;
    }
    ~XServerProbe() {
        if (connection != nullptr) disconnect(connection);
        if (library != nullptr) dlclose(library);
    }
    XServerProbe(const XServerProbe&) = delete;
    XServerProbe& operator=(const XServerProbe&) = delete;
    bool accepted = false;

private:
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    void* library = nullptr;
    void* connection = nullptr;
    Disconnect disconnect = nullptr;
};

// Whether a display can be used; `probe` keeps an X connection open when one was made.
bool DisplayAvailable(std::unique_ptr<XServerProbe>& probe) {
    const char* platformName = std::getenv("QT_QPA_PLATFORM");
    if (platformName != nullptr && *platformName != '\0') {
        const std::string name = platformName;
        if (name.rfind("xcb", 0) != 0) return true;
    } else {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if (wayland != nullptr && *wayland != '\0') return true;
    }
    probe = std::make_unique<XServerProbe>(std::getenv("DISPLAY"));
    return probe->accepted;
}

void FillScreenProperties() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    platform::ScreenProperties properties;
    properties.width = screen->geometry().width();
    properties.height = screen->geometry().height();
    properties.bitsPerPixel = screen->depth();
    properties.refreshRate = static_cast<int>(screen->refreshRate() + 0.5);
    platform::SetScreenProperties(properties);
}

void ShowMessageBox(const std::string& text) {
    QMessageBox box;
    box.setWindowTitle(QString::fromStdString(Application->Title()));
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

// The focus moved: the form that holds the new focus tells its buttons.
void OnFocusChanged(QWidget*, QWidget* now) {
    if (now == nullptr) return;
    auto* form = dynamic_cast<TForm*>(NativeAccess::ControlOf(now->window()));
    if (form == nullptr) return;
    TControl* focused = nullptr;
    for (QWidget* w = now; w != nullptr && focused == nullptr; w = w->parentWidget())
        focused = NativeAccess::ControlOf(w);
    form->FocusChanged(focused == form ? nullptr : focused);
}

} // namespace

TApplication* const Application = &theApplication;

struct TApplication::NativeApp {
    int argc = 1;
    std::string name;
    char* argv[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> app;
    platform::DialogHooks previousHooks;
};

TApplication::TApplication() : FHandle(std::make_unique<WindowRecord>()) {
    FHandle->procedure = ApplicationWindowProc;
    FHandle->visible = true;
    FParams.emplace_back();
}

TApplication::~TApplication() {
    Shutdown();
}

void TApplication::Initialize(int argc, char** argv) {
    if (FInitialized) return;
    FInitialized = true;
    FParams.clear();
    FParams.emplace_back(argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "");
    for (int i = 1; i < argc && argv != nullptr; ++i)
        if (argv[i] != nullptr && *argv[i] != '\0') FParams.emplace_back(argv[i]);

    std::unique_ptr<XServerProbe> probe;
    FHasDisplay = DisplayAvailable(probe);
    if (!FHasDisplay) return;
    FNative = std::make_unique<NativeApp>();
    // Qt sees only the program's name: the command line is the program's own (a file named
    // like a Qt option must still be a file).
    FNative->name = FParams[0].empty() ? "pelloria" : FParams[0];
    FNative->argv[0] = FNative->name.data();
    FNative->app = std::make_unique<QApplication>(FNative->argc, FNative->argv);
    probe.reset();
    // Only Terminate ends the loop, as closing the main form does through its handlers.
    QApplication::setQuitOnLastWindowClosed(false);
    QFont::insertSubstitution(QStringLiteral("MS UI Gothic"), QStringLiteral("IPAGothic"));
    FillScreenProperties();
    FNative->previousHooks = platform::SetDialogHooks(
        platform::DialogHooks{ShowMessageBox, [](uint32_t) { QApplication::beep(); }});
    QObject::connect(FNative->app.get(), &QApplication::focusChanged, OnFocusChanged);
}

std::string TApplication::ParamStr(int index) const {
    if (index < 0 || index >= static_cast<int>(FParams.size())) return std::string();
    return FParams[static_cast<size_t>(index)];
}

void TApplication::SetTitle(const std::string& title) {
    FTitle = title;
}

void TApplication::AddForm(std::unique_ptr<TForm> form) {
    if (FMainForm == nullptr) FMainForm = form.get();
    FForms.push_back(std::move(form));
}

void TApplication::Run() {
    if (FMainForm != nullptr && ShowMainForm && !FTerminated) FMainForm->Show();
    if (FTerminated || !FNative) return;
    FNative->app->exec();
}

void TApplication::Terminate() {
    FTerminated = true;
    if (FNative)
        QMetaObject::invokeMethod(
            FNative->app.get(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

void TApplication::ProcessMessages() {
    if (FNative) QApplication::processEvents();
}

void TApplication::DestroyForms() {
    while (!FForms.empty()) {
        FForms.back()->DoDestroy();
        if (FForms.back().get() == FMainForm) FMainForm = nullptr;
        FForms.pop_back();
    }
}

void TApplication::Shutdown() {
    DestroyForms();
    if (!FNative) return;
    platform::SetDialogHooks(FNative->previousHooks);
    FNative.reset();
    FHasDisplay = false;
}

HICON TApplication::Icon() const {
    return LoadIconA(HInstance, "MAINICON");
}

} // namespace ui
