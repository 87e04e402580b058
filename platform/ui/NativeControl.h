// The framework's side of the native windows: the records behind handles and device
// contexts, what each control keeps of its native window, and the backend in use. Only the
// framework's own sources and the tests include this header; the shell never does.
#pragma once

#include "platform/ui/Forms.h"
#include "platform/ui/NativeBackend.h"

#include <memory>

namespace ui {

struct WindowRecord {
    TWinControl* control = nullptr; // null for the application window
    WNDPROC procedure = nullptr;
    bool visible = false;
    bool acceptFiles = false;
    LONG_PTR classIcon = 0;
};

// The window procedure of every control's handle: the control's own dispatch.
LRESULT ControlWindowProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);

// A device context is a painter plus what a canvas last selected into it.
struct DeviceContext {
    NativePainter* painter = nullptr;
    TFont font;
    TPen pen;
    TBrush brush;
};

// The events of one control's window: each one turns into the control's own reaction.
class ControlEvents final : public NativeEvents {
public:
    explicit ControlEvents(TControl* control) : owner(control) {}
    TControl* const owner;

    void Paint(NativePainter& painter) override;
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
    void Click() override;
    void MouseEnter() override;
    void MouseLeave() override;
    bool ContextMenu(int screenX, int screenY) override;
    bool OwnerDrawn() override;
    void DrawItem(NativePainter& painter, uint32_t state, int width, int height) override;
    void DoubleClick(int x, int y) override;
    bool CloseRequested() override;
    bool DialogKey(bool enter) override;
    bool AcceptsFiles() override;
    void FilesDropped(std::vector<std::string> paths) override;
    void FilesDroppedAsHandle(void* drop) override;
    void FocusMoved(NativeEvents* focused) override;
};

// A control's native window and the events it reports to. The window goes first, so that
// nothing reaches the events once their control is being destroyed.
struct NativeControl {
    NativeControl(TControl* owner, TNativeKind kind, NativeBackend& backend)
        : events(owner), window(backend.CreateWindow(kind, &events)) {}
    ControlEvents events;
    std::unique_ptr<NativeWindow> window;
};

// The backend the application made at Initialize; null without a display.
NativeBackend* ActiveBackend();
void SetActiveBackend(NativeBackend* backend);

// Decides whether a display can be used and, when one can, makes the backend for it; null
// without a display, and null (with the reason said once on standard error) when the
// backend cannot be loaded.
std::unique_ptr<NativeBackend> OpenNativeBackend(const std::string& programName);

// Programs that carry a backend of their own (the tests link the Qt backend in) hand its
// maker over before Initialize; the application then uses it instead of loading the module.
void SetNativeBackendFactory(CreateNativeBackendFunction factory);
CreateNativeBackendFunction LinkedNativeBackendFactory();

// The native window behind a control, the menu behind a popup menu; null without a display.
NativeWindow* NativeWindowOf(const TControl* control);
NativePopupMenu* NativeMenuOf(const TPopupMenu* menu);

// Lets the framework's own code reach the controls' protected reactions.
struct NativeAccess {
    static void MouseDown(TControl* c, TMouseButton b, TShiftState s, int x, int y) {
        c->MouseDown(b, s, x, y);
    }
    static void MouseUp(TControl* c, TMouseButton b, TShiftState s, int x, int y) {
        c->MouseUp(b, s, x, y);
    }
    static void Paint(TControl* c, TCanvas& canvas) { c->Paint(canvas); }
    static void CreateParams(TButton* b, TCreateParams& params) { b->CreateParams(params); }
    static bool HandleClose(TForm* form) { return form->HandleClose(); }
    static NativeControl* Native(const TControl* c) { return c->FNative.get(); }
    static NativePopupMenu* Menu(const TPopupMenu* menu);
};

} // namespace ui
