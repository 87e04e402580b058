// The Qt 6 Widgets backend of the user-interface framework: the widget behind each control,
// the painter the canvas draws through, and the conversions from the framework's values.
// Its sources are built into the module pelloria-qt.so and, for the tests, straight into
// the test programs. They use nothing of the framework but NativeBackend.h's plain types and
// the interfaces they are handed, so the module needs no symbol of the program.
#pragma once

#include "platform/ui/NativeBackend.h"

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QWidget>

class QMenu;
class QPainter;

namespace ui {

QColor RgbToQColor(TColor rgb);
QFont ToQFont(const TFont& font);
// The picture meant for `size` pixels, else the largest scaled to it; null when none is valid.
QImage IconToImage(const std::vector<TIconImage>& images, int size);
QIcon ToQIcon(const std::vector<TIconImage>* images);
QCursor ToQCursor(const TCursorImage& cursor);

// The canvas's drawing on a QPainter, pixel-exact: no antialiasing.
class QtPainter final : public NativePainter {
public:
    explicit QtPainter(QPainter& painter);
    void FillRect(int x, int y, int width, int height, TColor rgb) override;
    void InvertPixels(const std::vector<TPoint>& pixels) override;
    void DrawIcon(int x, int y, const std::vector<TIconImage>& images, int size) override;
    int DrawText(const std::string& text, const RECT& box, uint32_t format, const TFont& font,
                 TColor textRgb, bool opaque, TColor backgroundRgb) override;

private:
    QPainter& painter;
};

// A control's widget; the tests reach it through Widget().
class QtWindow final : public NativeWindow {
public:
    QtWindow(TNativeKind kind, NativeEvents* events);
    // Cuts the widget's tie to the events, then deletes it.
    ~QtWindow() override;
    QWidget* Widget() const { return widget.data(); }

    void SetParent(NativeWindow* parent) override;
    void SetGeometry(int left, int top, int width, int height) override;
    void SetBounds(int left, int top, int width, int height) override;
    void SetText(const std::string& text) override;
    void SetFont(const TFont& font) override;
    void SetColor(TColor rgb) override;
    void SetEnabled(bool enabled) override;
    void SetVisible(bool visible) override;
    bool IsVisible() const override;
    void SetCursor(const TCursorImage* cursor) override;
    void Update() override;
    void Repaint() override;
    bool MapToGlobal(TPoint& point) const override;
    bool MapFromGlobal(TPoint& point) const override;
    bool HasFocus() const override;
    void SetFocus() override;
    void SetAcceptDrops(bool accept) override;
    void SetWindowIcon(const std::vector<TIconImage>* images) override;
    void SetWindowFlags(TFormBorderStyle style, TBorderIcons icons, bool topMost) override;
    void Show() override;
    void Hide() override;
    void Raise() override;
    void Activate() override;
    void Close() override;
    void ClearLines() override;
    void AddLine(const std::string& line, int itemHeight) override;
    void SetItemHeight(int itemHeight) override;
    void SystemPress(int x, int y) override;

private:
    QPointer<QWidget> widget;
};

// A popup menu; the tests reach the QMenu through Menu().
class QtPopupMenu final : public NativePopupMenu {
public:
    QtPopupMenu();
    ~QtPopupMenu() override;
    QMenu* Menu() const { return menu.get(); }
    void AddItem(NativeMenuItem* item) override;
    void RemoveItem(NativeMenuItem* item) override;
    void Popup(int x, int y) override;

private:
    std::unique_ptr<QMenu> menu;
};

std::unique_ptr<NativeMenuItem> MakeQtMenuItem(NativeEvents* events);

// The events of the control behind a widget of ours; null for other widgets and once the
// control has cut the tie.
NativeEvents* EventsOf(const QWidget* widget);

// The backend, with its QApplication; null when `version` is not this build's.
NativeBackend* CreateQtBackend(int version, const char* programName);

} // namespace ui
