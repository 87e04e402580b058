// The framework's Qt side: the records behind handles and device contexts, the widget behind
// each control, and the conversions between the framework's values and Qt's. Only the
// framework's own sources and the tests include this header; the shell never does.
#pragma once

#include "platform/ui/Forms.h"

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>

class QMenu;
class QPainter;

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

struct NativeControl {
    TNativeKind kind = TNativeKind::Plain;
    QPointer<QWidget> widget;
    ~NativeControl();
};
// Makes the widget for a control of that kind; called only with a display.
std::unique_ptr<NativeControl> CreateNative(TControl* owner, TNativeKind kind);

// A device context is a painter plus what a canvas last selected into it.
struct DeviceContext {
    QPainter* painter = nullptr;
    TFont font;
    TPen pen;
    TBrush brush;
};
std::unique_ptr<DeviceContext> MakeDeviceContext(QPainter& painter);

QColor ToQColor(TColor color);
QFont ToQFont(const TFont& font);
QImage IconToImage(HICON icon, int size);
QIcon ToQIcon(HICON icon);
QCursor ToQCursor(HCURSOR cursor);

// The widget behind a control, the menu behind a popup menu; null without a display.
QWidget* NativeWidget(const TControl* control);
QMenu* NativeMenu(const TPopupMenu* menu);

// Lets the widgets reach the controls' protected reactions.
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
    static TControl* ControlOf(const QWidget* widget);
    static QMenu* Menu(const TPopupMenu* menu);
    static NativeControl* Native(const TControl* c) { return c->FNative.get(); }
    // The system button's own reaction to a left press.
    static void SystemPress(TControl* button, int x, int y);
};

} // namespace ui
