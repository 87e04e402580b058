// TURLLabel: a label that behaves like a hyperlink. A hand pointer over it; while HotTrack
// is on, its font colour turns HotColor while the pointer is over it and PushedColor while
// a mouse button is held on it; with Executable, pressing any button on it opens its caption
// through the desktop (on the press, not the release).
#pragma once

#include "image/Graphic.h"
#include "platform/ui/Controls.h"

// The cursor number the hand pointer is registered under.
constexpr ui::TCursor crURLHand = 32761;

class TURLLabel : public ui::TLabel {
public:
    explicit TURLLabel(ui::TWinControl* AOwner);

    bool Executable = false;

    bool HotTrack() const { return FHotTrack; }
    void SetHotTrack(bool value);
    TColor HotColor() const { return FHotColor; }
    void SetHotColor(TColor value);
    TColor PushedColor() const { return FPushedColor; }
    void SetPushedColor(TColor value);

protected:
    void MouseDown(ui::TMouseButton Button, ui::TShiftState Shift, int X, int Y) override;
    void MouseUp(ui::TMouseButton Button, ui::TShiftState Shift, int X, int Y) override;

private:
    void CMMouseEnter(ui::TMessage& Message);
    void CMMouseLeave(ui::TMessage& Message);
    void SetFontColor(TColor color);

    bool FHotTrack = false;
    TColor FHotColor = clBlack;
    TColor FPushedColor = clBlack;
    TColor FNormalColor; // the font colour from before the pointer came in
};
