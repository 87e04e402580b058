#include "platform/ui/NativeControl.h"

#include "platform/Display.h"
#include "platform/System.h"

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
    if (NativeWindow* window = NativeWindowOf(this)) window->SetWindowIcon(IconImages(icon));
}

void TForm::SetTopMost(bool value) {
    if (FTopMost == value) return;
    FTopMost = value;
    ApplyWindowFlags();
}

void TForm::ApplyWindowFlags() {
    if (NativeWindow* window = NativeWindowOf(this))
        window->SetWindowFlags(FBorderStyle, FBorderIcons, FTopMost);
}

void TForm::Show() {
    NativeWindow* window = NativeWindowOf(this);
    if (FShowing) {
        if (window != nullptr) {
            window->Raise();
            window->Activate();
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
    if (window != nullptr) {
        window->Show();
        window->Activate();
    }
}

void TForm::Hide() {
    FShowing = false;
    SetVisibleState(false);
    Handle()->visible = false;
    if (NativeWindow* window = NativeWindowOf(this)) window->Hide();
}

void TForm::Close() {
    NativeWindow* window = NativeWindowOf(this);
    if (window != nullptr && window->IsVisible()) {
        window->Close(); // the request comes back to HandleClose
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
// What the application leaves to the system when the process ends without its shutdown:
// volatile, so that the store is kept though nothing reads it again.
const void* volatile abandonedAtExit = nullptr;

LRESULT ApplicationWindowProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

TApplication* const Application = &theApplication;

struct TApplication::NativeApp {
    std::unique_ptr<NativeBackend> backend;
    platform::DialogHooks previousHooks;
};

TApplication::TApplication() : FHandle(std::make_unique<WindowRecord>()) {
    FHandle->procedure = ApplicationWindowProc;
    FHandle->visible = true;
    FParams.emplace_back();
}

TApplication::~TApplication() {
    // The program shuts down before it returns. Forms or a backend still alive here mean that
    // the process is ending without that (exit() called elsewhere: by a plug-in inside its
    // decode, say), among static objects that may already be destroyed: the forms' handlers
    // and the backend's clean-up would use them (the window-arrangement guard's list, Qt's
    // own objects), and the plug-ins' libraries would be unloaded behind their own exit
    // handlers. Everything is left to the system instead, held where a leak check sees it.
    if (FForms.empty() && !FNative) return;
    struct Abandoned {
        std::vector<std::unique_ptr<TForm>> forms;
        std::unique_ptr<NativeApp> native;
    };
    abandonedAtExit = new Abandoned{std::move(FForms), std::move(FNative)};
}

void TApplication::Initialize(int argc, char** argv) {
    if (FInitialized) return;
    FInitialized = true;
    FParams.clear();
    // UTF-8 on every system: on Windows read from the system's UTF-16 command line.
    const std::vector<std::string> arguments = platform::CommandLineArguments(argc, argv);
    FParams.emplace_back(arguments.empty() ? std::string() : arguments[0]);
    for (size_t i = 1; i < arguments.size(); ++i)
        if (!arguments[i].empty()) FParams.push_back(arguments[i]);

    // The toolkit sees only the program's name: the command line is the program's own (a file
    // named like a toolkit option must still be a file).
    std::unique_ptr<NativeBackend> backend =
        OpenNativeBackend(FParams[0].empty() ? "pelloria" : FParams[0]);
    if (!backend) return;
    FHasDisplay = true;
    FNative = std::make_unique<NativeApp>();
    FNative->backend = std::move(backend);
    NativeBackend* native = FNative->backend.get();
    SetActiveBackend(native);
    if (platform::ScreenProperties screen; native->Screen(screen))
        platform::SetScreenProperties(screen);
    FNative->previousHooks = platform::SetDialogHooks(platform::DialogHooks{
        [native](const std::string& text) { native->MessageBox(Application->Title(), text); },
        [native](uint32_t type) { native->Beep(type); },
        [native](const std::string& text, const std::vector<std::string>& answers) {
            return native->Question(Application->Title(), text, answers);
        }});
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
    FNative->backend->Run();
}

void TApplication::Terminate() {
    FTerminated = true;
    if (FNative) FNative->backend->Quit();
}

void TApplication::ProcessMessages() {
    if (FNative) FNative->backend->ProcessEvents();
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
    SetActiveBackend(nullptr);
    FNative.reset();
    FHasDisplay = false;
}

HICON TApplication::Icon() const {
    return LoadIconA(HInstance, "MAINICON");
}

} // namespace ui
