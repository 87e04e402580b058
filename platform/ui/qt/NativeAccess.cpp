// The tests' way to the Qt side of the framework (qt/Native.h).
#include "platform/ui/qt/Native.h"

namespace ui {

void UseLinkedQtBackend() {
    SetNativeBackendFactory(CreateQtBackend);
}

QWidget* NativeWidget(const TControl* control) {
    NativeWindow* window = NativeWindowOf(control);
    return window == nullptr ? nullptr : static_cast<QtWindow*>(window)->Widget();
}

QMenu* NativeMenu(const TPopupMenu* menu) {
    NativePopupMenu* native = NativeMenuOf(menu);
    return native == nullptr ? nullptr : static_cast<QtPopupMenu*>(native)->Menu();
}

} // namespace ui
