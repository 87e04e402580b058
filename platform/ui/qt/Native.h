// What the tests of the user interface see of the Qt side: the widget behind a control, the
// menu behind a popup menu, the framework's colours and fonts in Qt's terms, a device context
// over a QPainter, and the Qt backend linked into the test program itself.
#pragma once

#include "platform/ui/NativeControl.h"
#include "platform/ui/qt/QtBackend.h"

class QPainter;

namespace ui {

// Makes Application->Initialize use the Qt backend linked into this program instead of
// loading pelloria-qt.so from the program's folder; call it before Initialize.
void UseLinkedQtBackend();

// Null without a display.
QWidget* NativeWidget(const TControl* control);
QMenu* NativeMenu(const TPopupMenu* menu);

inline QColor ToQColor(TColor color) {
    return RgbToQColor(ColorToRGB(color));
}

// A device context that draws on `painter`, as a widget's paint event makes one.
class PainterDC {
public:
    explicit PainterDC(QPainter& painter) : native(painter) { dc.painter = &native; }
    PainterDC(const PainterDC&) = delete;
    PainterDC& operator=(const PainterDC&) = delete;
    HDC Handle() { return &dc; }

private:
    QtPainter native;
    DeviceContext dc;
};

} // namespace ui
