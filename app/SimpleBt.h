// TSimpleButton: a push button that draws itself: a flat face in one colour, a one-pixel
// raised (or, pressed, sunken) edge, optional frames and a focus rectangle, all in
// configurable colours. It keeps the push button's behaviour (click, default and cancel,
// accelerator, tab order); a quick double click counts as two presses.
#pragma once

#include "image/Graphic.h"
#include "platform/ui/Controls.h"

#include <memory>

class TSimpleButton : public ui::TButton {
public:
    explicit TSimpleButton(ui::TWinControl* AOwner);
    ~TSimpleButton() override;

    // The face colour while not active; setting it sets ColorFocus too.
    TColor Color() const { return FColor; }
    void SetColor(TColor value);
    // The face colour while active.
    TColor ColorFocus() const { return FColorFocus; }
    void SetColorFocus(TColor value);
    TColor ColorShadow() const { return FColorShadow; }
    void SetColorShadow(TColor value);
    TColor ColorHighlight() const { return FColorHighlight; }
    void SetColorHighlight(TColor value);
    bool FocusRect() const { return FFocusRect; }
    void SetFocusRect(bool value);
    bool FocusFrame() const { return FFocusFrame; }
    void SetFocusFrame(bool value);
    bool Frame() const { return FFrame; }
    void SetFrame(bool value);
    TColor ColorFocusFrame() const { return FColorFocusFrame; }
    void SetColorFocusFrame(TColor value);
    TColor ColorFrame() const { return FColorFrame; }
    void SetColorFrame(TColor value);

    // The button is active while it has the focus, or while it is the default button and the
    // focus is on a control that is not a button.
    bool IsActive() const { return FIsActive; }
    void SetButtonStyle(bool active) override;

protected:
    void CreateParams(ui::TCreateParams& Params) override;

private:
    void CNDrawItem(ui::TMessage& Message);
    void WMLButtonDblClk(ui::TMessage& Message);
    void DrawItem(const ui::DRAWITEMSTRUCT& item);
    template <class T> void Change(T& field, T value);

    std::unique_ptr<ui::TCanvas> FCanvas;
    bool FIsActive = false;
    TColor FColor = clBlack;
    TColor FColorFocus = clBlack;
    TColor FColorShadow = clBlack;
    TColor FColorHighlight = clBlack;
    bool FFocusRect = false;
    bool FFocusFrame = false;
    bool FFrame = false;
    TColor FColorFocusFrame = clBlack;
    TColor FColorFrame = clBlack;
};
