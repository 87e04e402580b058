/*
 * Emulates a small part of the Win32 API over window records: a handle is a WindowRecord pointer,
 * and messages run through the procedure stored in the record. Changes of window state go to the
 * control behind the record or, for the application window, to the active backend. Icon and cursor
 * resources sit in maps keyed by name; their handles are pointers to the records, and a registered
 * drawing runs only when its pictures are first asked for. App bars are kept in a registry that
 * sends each shell notification to the bar's window as its callback message, and ShellExecuteA
 * opens files through an installed hook or through the backend.
 */
#include "platform/ui/NativeControl.h"

#include <algorithm>
#include <map>

namespace ui {

// Empty: it exists only to give HInstance a distinct address that LoadIconA and LoadCursorA
// compare against.
struct ModuleRecord {};
// A resource registered as a drawing is drawn the first time its pixels are asked for: a
// run that never shows a window never pays for it.
struct IconRecord {
    // images is meaningful only once draw is empty. Registering pictures clears draw, and
    // registering a drawing clears images.
    std::vector<TIconImage> images;
    std::function<std::vector<TIconImage>()> draw;
};
struct CursorRecord {
    TCursorImage image;
    std::function<TCursorImage()> draw;
};

namespace {
ModuleRecord programModule;

// Resources live for the whole run, as a module's resources do; registering a name again
// replaces its pictures behind the same handle.
std::map<std::string, std::unique_ptr<IconRecord>>& Icons() {
    // Nothing in this file erases an entry, so a handle, being the record's address, stays valid
    // for the whole run.
    static std::map<std::string, std::unique_ptr<IconRecord>> icons;
    return icons;
}
std::map<std::string, std::unique_ptr<CursorRecord>>& Cursors() {
    static std::map<std::string, std::unique_ptr<CursorRecord>> cursors;
    return cursors;
}

// A registered app bar; where the shell keeps the registry, `events` hears its notifications.
class AppBarEvents final : public NativeEvents {
public:
    explicit AppBarEvents(HWND target) : window(target) {}
    // Passes a shell notification on to the bar's window as an ordinary message through
    // SendMessageA.
    void ShellMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        SendMessageA(window, message, wParam, lParam);
    }

private:
    HWND window;
};
struct AppBar {
    HWND window;
    uint32_t callbackMessage;
    // Shared, so the copy taken in NotifyAppBars keeps the events alive even if a handler removes
    // the bar.
    std::shared_ptr<AppBarEvents> events;
};
std::vector<AppBar>& AppBars() {
    static std::vector<AppBar> bars;
    return bars;
}

TShellOpenHook& ShellOpenHook() {
    static TShellOpenHook hook;
    return hook;
}

// The application window is the record with no control behind it.
bool IsApplicationWindow(HWND window) {
    return window != nullptr && window->control == nullptr;
}
} // namespace

HINSTANCE const HInstance = &programModule;
// These are sentinel handles, compared only by identity in SetWindowPos and never dereferenced
// here.
HWND const HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
HWND const HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-2));

// Grows each side outward: {10,10,20,20} with dx=2, dy=3 becomes {8,7,22,23}. Negative values
// shrink the rectangle, and the result is not normalised.
bool InflateRect(RECT* rect, int32_t dx, int32_t dy) {
    if (rect == nullptr) return false;
    rect->left -= dx;
    rect->top -= dy;
    rect->right += dx;
    rect->bottom += dy;
    return true;
}

// Example: {0,0,5,5} offset by (3,-1) becomes {3,-1,8,4}.
bool OffsetRect(RECT* rect, int32_t dx, int32_t dy) {
    if (rect == nullptr) return false;
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
    return true;
}

// Installed as a record's procedure, it turns the call into the control's Perform; a null handle
// or the application window answers 0.
LRESULT ControlWindowProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (window == nullptr || window->control == nullptr) return 0;
    return window->control->Perform(message, wParam, lParam);
}

LRESULT SendMessageA(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    // The call is synchronous through whatever procedure is installed, including one set by
    // SetWindowLongA; a handle without a procedure answers 0.
    if (window == nullptr || window->procedure == nullptr) return 0;
    return window->procedure(window, message, wParam, lParam);
}

LRESULT CallWindowProcA(WNDPROC procedure, HWND window, uint32_t message, WPARAM wParam,
                        LPARAM lParam) {
    // A null procedure falls back to DefWindowProcA, which here answers 0 to everything.
    if (procedure == nullptr) return DefWindowProcA(window, message, wParam, lParam);
    return procedure(window, message, wParam, lParam);
}

LRESULT DefWindowProcA(HWND, uint32_t, WPARAM, LPARAM) {
    return 0;
}

LONG_PTR GetWindowLongA(HWND window, int index) {
    // Only GWL_WNDPROC is kept; any other index reads as 0.
    if (window == nullptr || index != GWL_WNDPROC) return 0;
    return ToLongPtr(window->procedure);
}

LONG_PTR SetWindowLongA(HWND window, int index, LONG_PTR value) {
    if (window == nullptr || index != GWL_WNDPROC) return 0;
    // Returns the old procedure, so a subclassing caller can chain to it with CallWindowProcA.
    const LONG_PTR previous = ToLongPtr(window->procedure);
    window->procedure = ToWindowProc(value);
    return previous;
}

LONG_PTR SetClassLongA(HWND window, int index, LONG_PTR value) {
    // Only GCL_HICON is stored, and its value is taken as an HICON, that is, an IconRecord
    // pointer.
    if (window == nullptr || index != GCL_HICON) return 0;
    const LONG_PTR previous = window->classIcon;
    window->classIcon = value;
    // The application window's class icon is what the desktop shows for the program.
    if (NativeBackend* backend = ActiveBackend(); backend != nullptr && IsApplicationWindow(window))
        backend->SetApplicationIcon(IconImages(reinterpret_cast<HICON>(value)));
    return previous;
}

bool ShowWindow(HWND window, int command) {
    if (window == nullptr) return false;
    const bool was = window->visible;
    // Any command other than SW_HIDE shows the window.
    const bool show = command != SW_HIDE;
    // A form goes through Show or Hide and another control through SetVisible; the application
    // window changes only the record.
    if (auto* form = dynamic_cast<TForm*>(window->control)) {
        if (show)
            form->Show();
        else
            form->Hide();
    } else if (window->control != nullptr) {
        window->control->SetVisible(show);
    }
    // The application window has no area of its own on this system: its visibility is the
    // state the program's own logic reads back.
    window->visible = show;
    // The result is whether the record was visible before the call, not what the control reports.
    return was;
}

bool IsWindowVisible(HWND window) {
    return window != nullptr && window->visible;
}

bool SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, uint32_t flags) {
    // The application window cannot be moved and answers false. Only forms react to HWND_TOPMOST
    // and HWND_NOTOPMOST; any other insertAfter is ignored.
    if (window == nullptr || window->control == nullptr) return false;
    TControl* control = window->control;
    if (auto* form = dynamic_cast<TForm*>(control)) {
        if (insertAfter == HWND_TOPMOST) form->SetTopMost(true);
        if (insertAfter == HWND_NOTOPMOST) form->SetTopMost(false);
    }
    // Example: with SWP_NOMOVE alone, SetBounds gets the current Left and Top with the new cx and
    // cy; with both flags set, nothing is changed.
    const bool move = (flags & SWP_NOMOVE) == 0;
    const bool size = (flags & SWP_NOSIZE) == 0;
    if (move || size)
        control->SetBounds(move ? x : control->Left(), move ? y : control->Top(),
                           size ? cx : control->Width(), size ? cy : control->Height());
    return true;
}

void DragAcceptFiles(HWND window, bool accept) {
    if (window == nullptr) return;
    // The flag is recorded even for the application window, and it is what a form's drop handler
    // checks before delivering WM_DROPFILES.
    window->acceptFiles = accept;
    if (window->control == nullptr) return;
    if (NativeWindow* native = NativeWindowOf(window->control)) native->SetAcceptDrops(accept);
}

uintptr_t SHAppBarMessage(uint32_t message, APPBARDATA* data) {
    if (data == nullptr) return 0;
    std::vector<AppBar>& bars = AppBars();
    auto found = std::find_if(bars.begin(), bars.end(),
                              [&](const AppBar& bar) { return bar.window == data->hWnd; });
    // Only the application window can be an app bar: it is the one window the shell knows
    // without a control behind it.
    NativeBackend* backend = ActiveBackend();
    switch (message) {
    case ABM_NEW: {
        // Null and already registered windows are refused. For the application window the backend
        // must also agree, and a zero answer leaves the registry unchanged; any other window is
        // registered here alone.
        if (data->hWnd == nullptr || found != bars.end()) return 0;
        auto events = std::make_shared<AppBarEvents>(data->hWnd);
        if (backend != nullptr && IsApplicationWindow(data->hWnd)) {
            const intptr_t answer =
                backend->AppBarMessage(ABM_NEW, data->uCallbackMessage, events.get());
            if (answer == 0) return 0;
        }
        bars.push_back(AppBar{data->hWnd, data->uCallbackMessage, std::move(events)});
        return 1;
    }
    case ABM_REMOVE:
        if (found == bars.end()) return 0;
        // The backend gets the callback message stored at registration and the same events pointer
        // it was given then.
        if (backend != nullptr && IsApplicationWindow(data->hWnd))
            backend->AppBarMessage(ABM_REMOVE, found->callbackMessage, found->events.get());
        bars.erase(found);
        return 1;
    // Every other app bar message answers 0.
    default:
        return 0;
    }
}

void NotifyAppBars(uint32_t notification, LPARAM lParam) {
    // A copy: a handler may register or remove bars.
    const std::vector<AppBar> bars = AppBars(); // the events stay alive through the copy
    // Each bar hears the notification as its own callback message, with the notification in
    // wParam.
    for (const AppBar& bar : bars)
        SendMessageA(bar.window, bar.callbackMessage, notification, lParam);
}

std::vector<HWND> RegisteredAppBars() {
    std::vector<HWND> windows;
    for (const AppBar& bar : AppBars())
        windows.push_back(bar.window);
    return windows;
}

intptr_t ShellExecuteA(HWND, const char* operation, const char* file, const char*, const char*,
                       int) {
    constexpr intptr_t kDone = 42;          // anything above 32 is success
    constexpr intptr_t kFileNotFound = 2;   // ERROR_FILE_NOT_FOUND
    constexpr intptr_t kNoAssociation = 31; // SE_ERR_NOASSOC
    if (file == nullptr || *file == '\0') return kFileNotFound;
    const std::string verb = operation == nullptr ? "open" : operation;
    // Only the open verb, in these three spellings, is handled; any other verb reports no
    // association.
    if (verb != "OPEN" && verb != "open" && verb != "Open") return kNoAssociation;
    // An installed hook takes priority over the backend, and with neither the file is reported not
    // found.
    if (const TShellOpenHook& hook = ShellOpenHook()) return hook(file) ? kDone : kFileNotFound;
    NativeBackend* backend = ActiveBackend();
    if (backend == nullptr) return kFileNotFound;
    return backend->OpenUrl(file) ? kDone : kFileNotFound;
}

TShellOpenHook SetShellOpenHook(TShellOpenHook hook) {
    // Returns the hook it replaces so the caller can put it back; installing an empty hook sends
    // ShellExecuteA back to the backend.
    TShellOpenHook previous = std::move(ShellOpenHook());
    ShellOpenHook() = std::move(hook);
    return previous;
}

bool GetCursorPos(POINT* point) {
    if (point == nullptr) return false;
    *point = POINT{};
    if (NativeBackend* backend = ActiveBackend()) *point = backend->CursorPos();
    return true;
}

void RegisterIconResource(const std::string& name, std::vector<TIconImage> images) {
    // operator[] makes the entry on first registration; later registrations reuse the record, so
    // its address, the handle, never changes.
    std::unique_ptr<IconRecord>& record = Icons()[name];
    if (!record) record = std::make_unique<IconRecord>();
    record->images = std::move(images);
    record->draw = nullptr;
}

void RegisterIconDrawing(const std::string& name, std::function<std::vector<TIconImage>()> draw) {
    std::unique_ptr<IconRecord>& record = Icons()[name];
    if (!record) record = std::make_unique<IconRecord>();
    record->images.clear();
    record->draw = std::move(draw);
}

void RegisterCursorResource(const std::string& name, TCursorImage cursor) {
    std::unique_ptr<CursorRecord>& record = Cursors()[name];
    if (!record) record = std::make_unique<CursorRecord>();
    record->image = std::move(cursor);
    record->draw = nullptr;
}

void RegisterCursorDrawing(const std::string& name, std::function<TCursorImage()> draw) {
    std::unique_ptr<CursorRecord>& record = Cursors()[name];
    if (!record) record = std::make_unique<CursorRecord>();
    record->image = TCursorImage{};
    record->draw = std::move(draw);
}

HICON LoadIconA(HINSTANCE module, const char* name) {
    // Only HInstance's resources exist: any other module, a null name or an unknown name gives
    // null.
    if (module != HInstance || name == nullptr) return nullptr;
    auto found = Icons().find(name);
    return found == Icons().end() ? nullptr : found->second.get();
}

HCURSOR LoadCursorA(HINSTANCE module, const char* name) {
    if (module != HInstance || name == nullptr) return nullptr;
    auto found = Cursors().find(name);
    return found == Cursors().end() ? nullptr : found->second.get();
}

const std::vector<TIconImage>* IconImages(HICON icon) {
    if (icon == nullptr) return nullptr;
    // A drawing runs at most once; later calls return the stored pictures until a new drawing is
    // registered under that name.
    if (icon->draw) {
        // Taken out first: the record is complete before anyone can see it again.
        const std::function<std::vector<TIconImage>()> draw = std::move(icon->draw);
        icon->draw = nullptr;
        icon->images = draw();
    }
    return &icon->images;
}

const TCursorImage* CursorImage(HCURSOR cursor) {
    if (cursor == nullptr) return nullptr;
    // Same lazy pattern as icons: once drawn, the record keeps the image, even an empty one, and
    // never draws again.
    if (cursor->draw) {
        const std::function<TCursorImage()> draw = std::move(cursor->draw);
        cursor->draw = nullptr;
        cursor->image = draw();
    }
    return &cursor->image;
}

} // namespace ui
