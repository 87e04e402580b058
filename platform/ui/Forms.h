// Forms and the application object. A form is a top-level window with its creation, show,
// close-query, close and destroy events; its size is given as the client area. The
// application object decides once, at Initialize, whether a display can be used, runs the
// message loop, and owns the forms and its own hidden application window (the window whose
// procedure can be replaced and whose class icon is the program's icon).
#pragma once

#include "platform/ui/Controls.h"

#include <memory>
#include <string>
#include <vector>

namespace ui {

enum class TPosition { poDesigned, poDefault, poScreenCenter };
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

class TForm : public TWinControl {
public:
    TForm();
    ~TForm() override;

    int ClientWidth() const { return Width(); }
    int ClientHeight() const { return Height(); }
    void SetClientWidth(int value);
    void SetClientHeight(int value);

    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle style);
    TBorderIcons BorderIcons() const { return FBorderIcons; }
    void SetBorderIcons(TBorderIcons icons);
    TPosition Position() const { return FPosition; }
    void SetPosition(TPosition position) { FPosition = position; }
    HICON Icon() const { return FIcon; }
    void SetIcon(HICON icon);
    // Set by SetWindowPos with HWND_TOPMOST / HWND_NOTOPMOST.
    bool TopMost() const { return FTopMost; }

    // Show runs OnShow first, then makes the window visible. Close asks OnCloseQuery, then
    // OnClose; closing the main form terminates the application, closing another hides it.
    void Show();
    void Hide();
    void Close();
    bool CloseQuery();
    bool Showing() const { return FShowing; }

    // Runs OnCreate; the application calls it once the form and its components exist.
    void DoCreate();
    // Runs OnDestroy once; the application calls it before it frees the form, and a derived
    // form's destructor may call it first so that its handler sees its components.
    void DoDestroy();

    TNotifyEvent OnCreate;
    TNotifyEvent OnShow;
    TNotifyEvent OnDestroy;
    TCloseQueryEvent OnCloseQuery;
    TCloseEvent OnClose;

    void DefaultHandler(TMessage& message) override;

    // The focus moved to `focused` (null: to no control): each button learns whether it is
    // the form's active button now.
    void FocusChanged(TControl* focused);
    // Enter and Escape with no modifier: the active button, or the cancel button, is
    // clicked. Returns whether a button took the key.
    bool DialogKey(bool enter);

private:
    friend struct NativeAccess;
    friend bool SetWindowPos(HWND, HWND, int, int, int, int, uint32_t);
    void SetTopMost(bool value);
    bool HandleClose();
    void ApplyWindowFlags();
    void CollectButtons(TWinControl* control, std::vector<class TButton*>& buttons);

    TFormBorderStyle FBorderStyle = TFormBorderStyle::bsSizeable;
    TBorderIcons FBorderIcons = biSystemMenu | biMinimize | biMaximize;
    TPosition FPosition = TPosition::poDesigned;
    HICON FIcon = nullptr;
    bool FTopMost = false;
    bool FShowing = false;
    bool FDestroyed = false;
};

class TApplication : public TObject {
public:
    TApplication();
    ~TApplication() override;
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Keeps the command line (as platform::CommandLineArguments reads it: UTF-8, and on
    // Windows the system's own wide command line rather than `argv`) and decides whether a
    // display can be used: QT_QPA_PLATFORM set (for instance "offscreen"), else
    // WAYLAND_DISPLAY, else an X display that accepts a connection. Only with one is the
    // window-system backend loaded (pelloria-qt.so from the program's folder) and started, and
    // the real dialog and beep installed; without one, nothing of Qt is ever loaded. A backend
    // that cannot be loaded is said once on standard error, and the run goes on as without a
    // display. Only the first call does anything.
    void Initialize(int argc, char** argv);
    bool HasDisplay() const { return FHasDisplay; }

    // The arguments after the program's name; empty ones are skipped, as the system's own
    // command-line splitting drops an empty pair of quotes.
    int ParamCount() const { return static_cast<int>(FParams.size()) - 1; }
    // 0 is the program's name; out of range: empty.
    std::string ParamStr(int index) const;

    // The caption of message boxes and the application window's text.
    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& title);

    // Makes a form, sets `reference` to it, and only then runs its OnCreate, so that the
    // creation handler can use the reference. The first form made is the main form.
    template <class T> void CreateForm(T*& reference) {
        auto form = std::make_unique<T>();
        reference = form.get();
        AddForm(std::move(form));
        reference->DoCreate();
    }
    TForm* MainForm() const { return FMainForm; }
    bool ShowMainForm = true;

    // Shows the main form when ShowMainForm says so and runs the message loop until
    // Terminate. Returns at once when Terminate was called before, and without a display.
    void Run();
    // Posts a quit request; the loop ends when it reaches it.
    void Terminate();
    bool Terminated() const { return FTerminated; }
    // Handles what is waiting in the queue and returns.
    void ProcessMessages();
    // Runs OnDestroy of every form, newest first, and frees them.
    void DestroyForms();
    // DestroyForms, then the backend is shut down and the display-less dialog comes back.
    // The program body calls it before it returns; a process that ends without it (exit()
    // from a plug-in) leaves the forms and the backend to the system, untouched.
    void Shutdown();

    // The hidden application window.
    HWND Handle() const { return FHandle.get(); }
    // The program's main icon resource ("MAINICON").
    HICON Icon() const;

    // The program's exit status when it is not otherwise decided.
    int ExitCode = 0;

private:
    void AddForm(std::unique_ptr<TForm> form);

    bool FInitialized = false;
    bool FHasDisplay = false;
    bool FTerminated = false;
    std::string FTitle;
    std::vector<std::string> FParams;
    std::vector<std::unique_ptr<TForm>> FForms;
    TForm* FMainForm = nullptr;
    std::unique_ptr<WindowRecord> FHandle;
    struct NativeApp;
    std::unique_ptr<NativeApp> FNative;
};
extern TApplication* const Application;

} // namespace ui
