// The backend object on Windows: the hidden application window (the owner of the forms, the
// parent of windows that have none yet, and the window the shell sends its app-bar
// notifications to), the message loop with the keys a form handles itself (Enter and Escape
// for its buttons, Tab between its controls, Alt and a button's "&" character), popup menus,
// the message box, the question, the busy pointer, the beep, the shell's "open", the screen
// and the measuring of captions. Texts go to the system's wide calls, so that they show in
// any language on any code page.
#include "platform/ui/win32/Win32Backend.h"

#include "platform/win32/Unicode.h"

#include <algorithm>
#include <shellapi.h>
#include <string>
#include <vector>

namespace ui {

namespace {

const wchar_t* const kApplicationClass = L"PelloriaApplication";
// Posted to the application window by Quit: the loop ends when it reaches it.
constexpr UINT kQuitMessage = WM_APP + 1;

::HWND applicationWindow = nullptr;
bool quitRequested = false;
// The app bar the shell knows: its callback message and who hears it.
UINT appBarMessage = 0;
NativeEvents* appBarEvents = nullptr;
// Set while the program is busy: its windows show the waiting pointer.
bool busyCursor = false;

::LRESULT CALLBACK ApplicationProc(::HWND hwnd, UINT message, ::WPARAM wParam, ::LPARAM lParam) {
    if (message == kQuitMessage) {
        quitRequested = true;
        return 0;
    }
    if (appBarEvents != nullptr && appBarMessage != 0 && message == appBarMessage) {
        appBarEvents->ShellMessage(message, wParam, lParam);
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

// A caption as a label shows it: "&" marks removed, "&&" a plain "&".
std::string WithoutMarks(const std::string& caption) {
    std::string text;
    for (size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == '&' && i + 1 < caption.size())
            ++i;
        else if (caption[i] == '&')
            continue;
        text += caption[i];
    }
    return text;
}

wchar_t LowerAscii(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

struct MnemonicSearch {
    wchar_t key; // in lower case
    ::HWND found;
};

// Whether a button's caption marks the search's key with "&"; stops at the first that does.
BOOL CALLBACK MatchMnemonic(::HWND child, ::LPARAM data) {
    auto* search = reinterpret_cast<MnemonicSearch*>(data);
    Win32Window* window = Win32Window::Of(child);
    if (window == nullptr || window->Kind() != TNativeKind::Button || !::IsWindowVisible(child) ||
        !::IsWindowEnabled(child))
        return TRUE;
    wchar_t text[256] = {};
    ::GetWindowTextW(child, text, 256);
    for (const wchar_t* p = text; p[0] != L'\0' && p[1] != L'\0'; ++p) {
        if (p[0] != L'&') continue;
        if (p[1] == L'&') {
            ++p;
            continue;
        }
        if (LowerAscii(p[1]) != search->key) return TRUE;
        search->found = child;
        return FALSE;
    }
    return TRUE;
}

// The button of the form whose caption marks `key` with "&", or null.
::HWND MnemonicButton(::HWND form, wchar_t key) {
    MnemonicSearch search{LowerAscii(key), nullptr};
    ::EnumChildWindows(form, MatchMnemonic, reinterpret_cast<::LPARAM>(&search));
    return search.found;
}

bool ModifierDown() {
    return ::GetKeyState(VK_CONTROL) < 0 || ::GetKeyState(VK_MENU) < 0 ||
           ::GetKeyState(VK_SHIFT) < 0;
}

// The keys a form takes before the focused control sees them; true when one was taken.
bool FormKey(const MSG& msg) {
    if (msg.message != WM_KEYDOWN && msg.message != WM_SYSCHAR) return false;
    ::HWND root = ::GetAncestor(msg.hwnd, GA_ROOT);
    Win32Window* form = Win32Window::Of(root);
    if (form == nullptr || form->Kind() != TNativeKind::Form) return false;
    if (msg.message == WM_SYSCHAR) {
        ::HWND button = MnemonicButton(root, static_cast<wchar_t>(msg.wParam));
        if (button == nullptr) return false;
        ::SendMessageW(button, BM_CLICK, 0, 0);
        return true;
    }
    if ((msg.wParam == VK_RETURN || msg.wParam == VK_ESCAPE) && !ModifierDown())
        return form->Events() != nullptr && form->Events()->DialogKey(msg.wParam == VK_RETURN);
    if (msg.wParam == VK_TAB && ::GetKeyState(VK_CONTROL) >= 0 && ::GetKeyState(VK_MENU) >= 0) {
        ::HWND next = ::GetNextDlgTabItem(root, msg.hwnd == root ? nullptr : msg.hwnd,
                                          ::GetKeyState(VK_SHIFT) < 0);
        if (next != nullptr) ::SetFocus(next);
        return true;
    }
    return false;
}

void Dispatch(const MSG& msg) {
    if (FormKey(msg)) return;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
}

// ---- The question: a dialog made from a template in memory, since the system's message box
// offers no choice of buttons. Sizes are in dialog units of the dialog's font.

constexpr WORD kFirstAnswerId = 100;
constexpr short kButtonWidth = 56, kButtonHeight = 14, kGap = 7;

// DLGTEMPLATE and DLGITEMTEMPLATE are written field by field into words: the items start on
// double-word boundaries, the strings are UTF-16 and end in a zero.
class DialogTemplate {
public:
    void Word(WORD w) { words.push_back(w); }
    void DoubleWord(DWORD d) {
        Word(LOWORD(d));
        Word(HIWORD(d));
    }
    void Text(const std::wstring& text) {
        for (wchar_t c : text)
            Word(static_cast<WORD>(c));
        Word(0);
    }
    void Align() {
        if (words.size() % 2 != 0) Word(0);
    }
    void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD atom,
              const std::wstring& text) {
        Align();
        DoubleWord(style | WS_CHILD | WS_VISIBLE);
        DoubleWord(0);
        for (short v : {x, y, cx, cy})
            Word(static_cast<WORD>(v));
        Word(id);
        Word(0xFFFF); // a predefined class, by its atom
        Word(atom);
        Text(text);
        Word(0); // no creation data
    }
    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words.data()); }

private:
    std::vector<WORD> words;
};

struct QuestionState {
    int answers = 0;
};

::INT_PTR CALLBACK QuestionProc(::HWND dialog, UINT message, ::WPARAM wParam, ::LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        ::SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        ::SetForegroundWindow(dialog);
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    const auto* state = reinterpret_cast<QuestionState*>(::GetWindowLongPtrA(dialog, DWLP_USER));
    const WORD id = LOWORD(wParam);
    // Escape and the close button come as IDCANCEL: the last answer.
    if (id == IDCANCEL) {
        ::EndDialog(dialog, state->answers - 1);
        return TRUE;
    }
    if (id >= kFirstAnswerId && id < kFirstAnswerId + state->answers) {
        ::EndDialog(dialog, id - kFirstAnswerId);
        return TRUE;
    }
    return FALSE;
}

int AskInDialog(const std::string& title, const std::string& text,
                const std::vector<std::string>& answers) {
    const std::wstring wideText = platform::win32::Widen(text);
    const auto count = static_cast<short>(answers.size());
    const short buttonsWidth = static_cast<short>(count * kButtonWidth + (count - 1) * 4);
    // The text wraps within the dialog's width; a character is at most 8 units wide.
    const short width = static_cast<short>(
        std::max<int>(buttonsWidth, std::min<int>(320, static_cast<int>(wideText.size()) * 5)) +
        2 * kGap);
    const short textWidth = static_cast<short>(width - 2 * kGap);
    const int lines = 1 + static_cast<int>(wideText.size()) * 6 / textWidth;
    const auto textHeight = static_cast<short>(std::min(lines, 8) * 9);
    const auto height = static_cast<short>(kGap + textHeight + kGap + kButtonHeight + kGap);

    DialogTemplate t;
    t.DoubleWord(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT);
    t.DoubleWord(WS_EX_TOPMOST);
    t.Word(static_cast<WORD>(count + 1));
    for (short v : {short{0}, short{0}, width, height})
        t.Word(static_cast<WORD>(v));
    t.Word(0); // no menu
    t.Word(0); // the dialog class
    t.Text(platform::win32::Widen(title));
    t.Word(9); // point size
    t.Text(L"MS Shell Dlg");
    t.Item(SS_LEFT | SS_NOPREFIX, kGap, kGap, textWidth, textHeight, 0xFFFF, 0x0082, wideText);
    short x = static_cast<short>(width - kGap - buttonsWidth);
    for (short i = 0; i < count; ++i) {
        const DWORD style = (i == 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP;
        t.Item(style, x, static_cast<short>(height - kGap - kButtonHeight), kButtonWidth,
               kButtonHeight, static_cast<WORD>(kFirstAnswerId + i), 0x0080,
               platform::win32::Widen(answers[static_cast<size_t>(i)]));
        x = static_cast<short>(x + kButtonWidth + 4);
    }
    QuestionState state{count};
    const ::INT_PTR chosen =
        ::DialogBoxIndirectParamW(::GetModuleHandleA(nullptr), t.Get(), nullptr, QuestionProc,
                                  reinterpret_cast<::LPARAM>(&state));
    return chosen < 0 || chosen >= count ? count - 1 : static_cast<int>(chosen);
}

class Win32PopupMenu;

class Win32MenuItem final : public NativeMenuItem {
public:
    explicit Win32MenuItem(NativeEvents* linked) : events(linked) {}
    void SetText(const std::string& value) override;
    NativeEvents* const events;
    std::string text;
    Win32PopupMenu* owner = nullptr; // the menu that lists it
};

// Menu item numbers start at 1: TrackPopupMenu's 0 is "nothing chosen".
class Win32PopupMenu final : public NativePopupMenu {
public:
    Win32PopupMenu() : menu(::CreatePopupMenu()) {}
    ~Win32PopupMenu() override {
        for (Win32MenuItem* item : items)
            item->owner = nullptr;
        if (menu != nullptr) ::DestroyMenu(menu);
    }
    void AddItem(NativeMenuItem* native) override {
        auto* item = static_cast<Win32MenuItem*>(native);
        if (item == nullptr || menu == nullptr) return;
        items.push_back(item);
        item->owner = this;
        Rebuild();
    }
    void RemoveItem(NativeMenuItem* native) override {
        auto* item = static_cast<Win32MenuItem*>(native);
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i] == item) {
                items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
                item->owner = nullptr;
                Rebuild();
                return;
            }
    }
    void Popup(int x, int y) override {
        if (menu == nullptr || items.empty()) return;
        // The menu closes when the user clicks elsewhere only if its owner is in front: the
        // form that was clicked is, and stays so afterwards.
        ::HWND owner = ::GetForegroundWindow();
        if (Win32Window::Of(owner) == nullptr) {
            owner = ApplicationWindow();
            ::SetForegroundWindow(owner);
        }
        const int chosen = static_cast<int>(::TrackPopupMenu(
            menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, x, y, 0, owner, nullptr));
        ::PostMessageW(owner, WM_NULL, 0, 0);
        if (chosen >= 1 && static_cast<size_t>(chosen) <= items.size()) {
            Win32MenuItem* item = items[static_cast<size_t>(chosen - 1)];
            if (item->events != nullptr) item->events->Click();
        }
    }
    void Rebuild() {
        while (::GetMenuItemCount(menu) > 0)
            ::DeleteMenu(menu, 0, MF_BYPOSITION);
        for (size_t i = 0; i < items.size(); ++i)
            ::AppendMenuW(menu, MF_STRING, i + 1, platform::win32::Widen(items[i]->text).c_str());
    }

private:
    HMENU menu;
    std::vector<Win32MenuItem*> items;
};

void Win32MenuItem::SetText(const std::string& value) {
    text = value;
    if (owner != nullptr) owner->Rebuild();
}

class Win32Backend final : public NativeBackend {
public:
    Win32Backend() = default;

    // False when the system gives the program no window (no desktop to show one on).
    bool Open(const std::string& title) {
        RegisterWindowClasses();
        WNDCLASSEXW application{};
        application.cbSize = sizeof application;
        application.lpfnWndProc = ApplicationProc;
        application.hInstance = ::GetModuleHandleW(nullptr);
        application.lpszClassName = kApplicationClass;
        ::RegisterClassExW(&application);
        applicationWindow = ::CreateWindowExW(
            WS_EX_TOOLWINDOW, kApplicationClass, platform::win32::Widen(title).c_str(), WS_POPUP, 0,
            0, 0, 0, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        quitRequested = false;
        return applicationWindow != nullptr;
    }

    ~Win32Backend() override {
        if (appBarEvents != nullptr) {
            ::APPBARDATA data{};
            data.cbSize = sizeof data;
            data.hWnd = applicationWindow;
            ::SHAppBarMessage(ABM_REMOVE, &data);
            appBarEvents = nullptr;
        }
        if (applicationWindow != nullptr) ::DestroyWindow(applicationWindow);
        applicationWindow = nullptr;
    }

    std::unique_ptr<NativeWindow> CreateWindow(TNativeKind kind, NativeEvents* events) override {
        return std::make_unique<Win32Window>(kind, events);
    }
    std::unique_ptr<NativeMenuItem> CreateMenuItem(NativeEvents* events) override {
        return std::make_unique<Win32MenuItem>(events);
    }
    std::unique_ptr<NativePopupMenu> CreatePopupMenu() override {
        return std::make_unique<Win32PopupMenu>();
    }

    void SetTabOrder(NativeWindow* first, NativeWindow* second) override {
        // The dialog manager walks the tab stops in z-order.
        ::HWND a = static_cast<Win32Window*>(first)->Handle();
        ::HWND b = static_cast<Win32Window*>(second)->Handle();
        if (a != nullptr && b != nullptr)
            ::SetWindowPos(b, a, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }

    TPoint TextExtent(const TFont& font, const std::string& caption) override {
        ::HDC dc = ::GetDC(nullptr);
        const HGDIOBJ previous = ::SelectObject(dc, FontHandle(font));
        TEXTMETRICW metrics{};
        ::GetTextMetricsW(dc, &metrics);
        const std::string text = WithoutMarks(caption);
        int width = 0, lines = 0;
        for (size_t start = 0;; ++lines) {
            const size_t end = text.find('\n', start);
            const std::wstring line = platform::win32::Widen(text.substr(start, end - start));
            SIZE size{};
            ::GetTextExtentPoint32W(dc, line.data(), static_cast<int>(line.size()), &size);
            width = std::max(width, static_cast<int>(size.cx));
            if (end == std::string::npos) {
                ++lines;
                break;
            }
            start = end + 1;
        }
        ::SelectObject(dc, previous);
        ::ReleaseDC(nullptr, dc);
        return TPoint{width, static_cast<int>(metrics.tmHeight) * lines};
    }

    bool Screen(platform::ScreenProperties& properties) override {
        properties.width = ::GetSystemMetrics(SM_CXSCREEN);
        properties.height = ::GetSystemMetrics(SM_CYSCREEN);
        ::HDC dc = ::GetDC(nullptr);
        if (dc != nullptr) {
            properties.bitsPerPixel = ::GetDeviceCaps(dc, BITSPIXEL) * ::GetDeviceCaps(dc, PLANES);
            properties.refreshRate = ::GetDeviceCaps(dc, VREFRESH);
            if (::GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE)
                properties.paletteSize = ::GetDeviceCaps(dc, SIZEPALETTE);
            ::ReleaseDC(nullptr, dc);
        }
        return properties.width > 0;
    }

    void SetApplicationIcon(const std::vector<TIconImage>* images) override {
        if (images == nullptr || applicationWindow == nullptr) return;
        ::SetClassLongPtrW(
            applicationWindow, GCLP_HICON,
            reinterpret_cast<LONG_PTR>(IconHandle(*images, ::GetSystemMetrics(SM_CXICON))));
        ::SetClassLongPtrW(
            applicationWindow, GCLP_HICONSM,
            reinterpret_cast<LONG_PTR>(IconHandle(*images, ::GetSystemMetrics(SM_CXSMICON))));
    }

    void MessageBox(const std::string& title, const std::string& text) override {
        // No owner: centred on the screen, and every window of the program waits for it. The
        // drop window stays on top, so its messages must too.
        ::MessageBoxW(nullptr, platform::win32::Widen(text).c_str(),
                      platform::win32::Widen(title).c_str(),
                      MB_OK | MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST);
    }

    int Question(const std::string& title, const std::string& text,
                 const std::vector<std::string>& answers) override {
        if (answers.empty()) {
            MessageBox(title, text);
            return 0;
        }
        const bool wasBusy = BusyCursor();
        SetBusyCursor(false);
        const int answer = AskInDialog(title, text, answers);
        SetBusyCursor(wasBusy);
        return answer;
    }

    void SetBusyCursor(bool on) override {
        busyCursor = on;
        ::SetCursor(::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(on ? IDC_WAIT : IDC_ARROW)));
    }

    void Beep(uint32_t type) override { ::MessageBeep(type); }

    bool OpenUrl(const std::string& target) override {
        const auto result = reinterpret_cast<intptr_t>(::ShellExecuteW(
            nullptr, L"open", platform::win32::Widen(target).c_str(), nullptr, nullptr, SW_SHOW));
        return result > 32;
    }

    TPoint CursorPos() override {
        ::POINT p{};
        ::GetCursorPos(&p);
        return TPoint{p.x, p.y};
    }

    intptr_t AppBarMessage(uint32_t request, uint32_t callbackMessage,
                           NativeEvents* events) override {
        ::APPBARDATA data{};
        data.cbSize = sizeof data;
        data.hWnd = applicationWindow;
        data.uCallbackMessage = callbackMessage;
        if (request == ABM_NEW) {
            appBarMessage = callbackMessage;
            appBarEvents = events;
        }
        const auto answer = static_cast<intptr_t>(::SHAppBarMessage(request, &data));
        if (request == ABM_REMOVE || (request == ABM_NEW && answer == 0)) {
            appBarEvents = nullptr;
            appBarMessage = 0;
        }
        return answer;
    }

    void Run() override {
        MSG msg;
        while (!quitRequested && ::GetMessageW(&msg, nullptr, 0, 0) > 0)
            Dispatch(msg);
        quitRequested = false;
    }

    void ProcessEvents() override {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                ::PostQuitMessage(static_cast<int>(msg.wParam));
                break;
            }
            Dispatch(msg);
        }
    }

    void Quit() override { ::PostMessageW(applicationWindow, kQuitMessage, 0, 0); }
};

} // namespace

::HWND ApplicationWindow() {
    return applicationWindow;
}

bool BusyCursor() {
    return busyCursor;
}

::HWND ParkingWindow() {
    return applicationWindow;
}

std::unique_ptr<NativeBackend> OpenWin32Backend() {
    auto backend = std::make_unique<Win32Backend>();
    if (!backend->Open("Pelloria")) return nullptr;
    return backend;
}

} // namespace ui
