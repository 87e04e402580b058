#include "app/SimpleBt.h"

TSimpleButton::TSimpleButton(ui::TWinControl* AOwner)
    : ui::TButton(AOwner), FCanvas(std::make_unique<ui::TCanvas>()) {
    SetColor(clBtnFace);
    SetColorFocus(clBtnFace);
    SetColorShadow(clBtnShadow);
    SetColorHighlight(clBtnHighlight);
    SetFocusRect(false);
    SetFocusFrame(false);
    SetFrame(false);
    SetColorFocusFrame(clWindowFrame);
    SetColorFrame(clWindowFrame);
    SetMessageHandler(ui::CN_DRAWITEM, [this](ui::TMessage& m) { CNDrawItem(m); });
    SetMessageHandler(ui::WM_LBUTTONDBLCLK, [this](ui::TMessage& m) { WMLButtonDblClk(m); });
}

TSimpleButton::~TSimpleButton() = default;

template <class T> void TSimpleButton::Change(T& field, T value) {
    if (field == value) return;
    field = value;
    Repaint();
}

void TSimpleButton::SetColor(TColor value) {
    if (FColor == value && FColorFocus == value) return;
    FColor = value;
    FColorFocus = value;
    Repaint();
}

void TSimpleButton::SetColorFocus(TColor value) {
    Change(FColorFocus, value);
}
void TSimpleButton::SetColorShadow(TColor value) {
    Change(FColorShadow, value);
}
void TSimpleButton::SetColorHighlight(TColor value) {
    Change(FColorHighlight, value);
}
void TSimpleButton::SetFocusRect(bool value) {
    Change(FFocusRect, value);
}
void TSimpleButton::SetFocusFrame(bool value) {
    Change(FFocusFrame, value);
}
void TSimpleButton::SetFrame(bool value) {
    Change(FFrame, value);
}
void TSimpleButton::SetColorFocusFrame(TColor value) {
    Change(FColorFocusFrame, value);
}
void TSimpleButton::SetColorFrame(TColor value) {
    Change(FColorFrame, value);
}

void TSimpleButton::CreateParams(ui::TCreateParams& Params) {
    ui::TButton::CreateParams(Params);
    Params.Style |= ui::BS_OWNERDRAW;
}

void TSimpleButton::SetButtonStyle(bool active) {
    // Only the look follows the active state; the button stays owner-drawn.
    if (active == FIsActive) return;
    FIsActive = active;
    Repaint();
}

void TSimpleButton::WMLButtonDblClk(ui::TMessage& Message) {
    // The owner-drawn system button would report the second click of a double click as a
    // double click and not press; taken as a press, a double click is two clicks.
    Perform(ui::WM_LBUTTONDOWN, Message.WParam, Message.LParam);
}

void TSimpleButton::CNDrawItem(ui::TMessage& Message) {
    const auto* item = reinterpret_cast<const ui::DRAWITEMSTRUCT*>(Message.LParam);
    if (item != nullptr) DrawItem(*item);
    Message.Result = 1;
}

void TSimpleButton::DrawItem(const ui::DRAWITEMSTRUCT& item) {
    ui::TCanvas& canvas = *FCanvas;
    canvas.SetHandle(item.hDC);

    const ui::TRect client = ClientRect();
    ui::RECT r = ui::ToRECT(client);
    const TColor fill = FIsActive ? FColorFocus : FColor;
    const bool pressed = (item.itemState & ui::ODS_SELECTED) != 0;
    const bool focused = (item.itemState & ui::ODS_FOCUS) != 0;
    const bool disabled = !Enabled();
    // A disabled button never looks pressed.
    const bool down = pressed && !disabled;

    // Edges and face, one pixel inward when a frame goes round them.
    if (((FIsActive || focused) && FFocusFrame) || FFrame) ui::InflateRect(&r, -1, -1);
    const TColor light = down ? FColorShadow : FColorHighlight;
    const TColor dark = down ? FColorHighlight : FColorShadow;
    canvas.Pen.Color = light;
    canvas.Pen.Width = 1;
    canvas.Rectangle(r.left, r.top, r.right + 1, r.bottom + 1); // top and left inside r
    canvas.Pen.Color = dark;
    canvas.Brush.Style = ui::TBrushStyle::bsClear;
    canvas.Rectangle(r.left - 1, r.top - 1, r.right, r.bottom); // right and bottom inside r
    canvas.Brush.Style = ui::TBrushStyle::bsSolid;
    canvas.Brush.Color = fill;
    canvas.Pen.Color = fill;
    canvas.Rectangle(r.left + 1, r.top + 1, r.right - 1, r.bottom - 1);

    // Frames round the whole button.
    r = ui::ToRECT(client);
    const bool focusFrame = (FIsActive || focused) && FFocusFrame;
    if (focusFrame || FFrame) {
        canvas.Pen.Color = focusFrame ? FColorFocusFrame : FColorFrame;
        canvas.Pen.Width = 1;
        canvas.Brush.Style = ui::TBrushStyle::bsClear;
        canvas.Rectangle(r.left, r.top, r.right, r.bottom);
    }

    r = ui::ToRECT(client);
    if (FIsActive && focused && FFocusRect) {
        ui::InflateRect(&r, -4, -4);
        ui::DrawFocusRect(canvas.Handle(), &r);
    }

    // The caption, one line centred both ways; "&" underlines the accelerator.
    constexpr uint32_t kFormat = ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE;
    r = ui::ToRECT(client);
    canvas.Font = Font();
    if (down) ui::OffsetRect(&r, 1, 1);
    canvas.Brush.Style = ui::TBrushStyle::bsClear;
    const std::string& caption = Caption();
    if (!disabled) {
        ui::DrawTextA(canvas.Handle(), caption.c_str(), -1, &r, kFormat);
    } else {
        // Embossed: the light copy one pixel down and right, the dark one over it.
        ui::OffsetRect(&r, 1, 1);
        canvas.Font.Color = FColorHighlight;
        ui::DrawTextA(canvas.Handle(), caption.c_str(), -1, &r, kFormat);
        ui::OffsetRect(&r, -1, -1);
        canvas.Font.Color = FColorShadow;
        ui::DrawTextA(canvas.Handle(), caption.c_str(), -1, &r, kFormat);
    }
    canvas.SetHandle(nullptr);
}
