// What a control's native window reports, turned into the control's own reactions: mouse
// and paint events, clicks, the context menu, the owner-drawn button's drawing, a form's
// close request, dialog keys, dropped files as WM_DROPFILES, and the moving focus.
#include "platform/ui/NativeControl.h"

namespace ui {

// Wraps the backend's painter in a device context and binds a canvas to it with the owner's font.
// The owner's Paint then draws through the same TCanvas calls it would use on any other device
// context.
void ControlEvents::Paint(NativePainter& painter) {
    DeviceContext dc{&painter};
    TCanvas canvas;
    canvas.SetHandle(&dc);
    canvas.Font = owner->Font();
    NativeAccess::Paint(owner, canvas);
}

void ControlEvents::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    NativeAccess::MouseDown(owner, button, shift, x, y);
}

void ControlEvents::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    NativeAccess::MouseUp(owner, button, shift, x, y);
}

void ControlEvents::Click() {
    owner->Click();
}

void ControlEvents::MouseEnter() {
    owner->Perform(CM_MOUSEENTER, 0, 0);
}

void ControlEvents::MouseLeave() {
    owner->Perform(CM_MOUSELEAVE, 0, 0);
}

// Returns false when the control has no popup menu, so the backend can pass the right click on;
// otherwise the menu opens at the screen point and the click counts as handled.
bool ControlEvents::ContextMenu(int screenX, int screenY) {
    TPopupMenu* menu = owner->PopupMenu();
    if (menu == nullptr) return false;
    menu->Popup(screenX, screenY);
    return true;
}

// Only a TButton can be owner-drawn. The answer comes from the button's own virtual CreateParams,
// so a subclass that puts BS_OWNERDRAW there switches that button to DrawItem.
bool ControlEvents::OwnerDrawn() {
    auto* button = dynamic_cast<TButton*>(owner);
    if (button == nullptr) return false;
    TCreateParams params;
    NativeAccess::CreateParams(button, params);
    return (params.Style & BS_TYPEMASK) == BS_OWNERDRAW;
}

// Fills a DRAWITEMSTRUCT for the whole button, from (0,0) to (width,height), with the backend's
// state flags, and sends it as CN_DRAWITEM. The struct and its device context live on this stack
// frame, so a handler must not keep either pointer.
void ControlEvents::DrawItem(NativePainter& painter, uint32_t state, int width, int height) {
    auto* button = dynamic_cast<TButton*>(owner);
    if (button == nullptr) return;
    DeviceContext dc{&painter};
    DRAWITEMSTRUCT item;
    item.itemState = state;
    item.hwndItem = button->Handle();
    item.hDC = &dc;
    item.rcItem = RECT{0, 0, width, height};
    button->Perform(CN_DRAWITEM, 0, reinterpret_cast<LPARAM>(&item));
}

void ControlEvents::DoubleClick(int x, int y) {
    owner->Perform(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(x, y));
}

// Controls that are not forms close without asking; a form's answer comes from
// NativeAccess::HandleClose.
bool ControlEvents::CloseRequested() {
    auto* form = dynamic_cast<TForm*>(owner);
    return form == nullptr || NativeAccess::HandleClose(form);
}

bool ControlEvents::DialogKey(bool enter) {
    auto* form = dynamic_cast<TForm*>(owner);
    return form != nullptr && form->DialogKey(enter);
}

bool ControlEvents::AcceptsFiles() {
    auto* form = dynamic_cast<TForm*>(owner);
    return form != nullptr && form->Handle()->acceptFiles;
}

// An empty list sends nothing. Otherwise the paths are packed into a drop handle and sent to the
// form as WM_DROPFILES, the same way a handle from the system arrives in FilesDroppedAsHandle.
void ControlEvents::FilesDropped(std::vector<std::string> paths) {
    auto* form = dynamic_cast<TForm*>(owner);
    if (form == nullptr || paths.empty()) return;
    const platform::HDROP drop = platform::MakeDropHandle(std::move(paths));
    SendMessageA(form->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
}

// When no form takes the handle it is finished here with DragFinish, so the handle is not left
// unfinished.
void ControlEvents::FilesDroppedAsHandle(void* drop) {
    auto* form = dynamic_cast<TForm*>(owner);
    const auto handle = static_cast<platform::HDROP>(drop);
    if (form == nullptr) {
        platform::DragFinish(handle);
        return;
    }
    SendMessageA(form->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(handle), 0);
}

void ControlEvents::FocusMoved(NativeEvents* focused) {
    auto* form = dynamic_cast<TForm*>(owner);
    if (form == nullptr) return;
    // Windows are only ever made with a control's events (NativeControl), so the events the
    // backend names here are a control's.
    TControl* control = focused == nullptr ? nullptr : static_cast<ControlEvents*>(focused)->owner;
    // Focus on the form itself is reported as no focused control.
    form->FocusChanged(control == form ? nullptr : control);
}

} // namespace ui
