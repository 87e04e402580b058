/*
 * Gives the label hyperlink colours by rewriting its font colour: entering saves the current
 * colour in FNormalColor and shows HotColor, leaving restores the saved colour, a press shows
 * PushedColor and, with Executable, opens the caption through ShellExecuteA, and the release picks
 * hot or normal from where the pointer is at that moment.
 */
#include "app/URLLabel.h"

#include "app/Resources.h"

// FNormalColor starts as the construction-time font colour, so a leave or release before any enter
// still restores it.
TURLLabel::TURLLabel(ui::TWinControl* AOwner) : ui::TLabel(AOwner), FNormalColor(Font().Color) {
    // Every label registers the hand again; the newest registration is the one in use.
    RegisterProgramResources();
    ui::Screen->SetCursors(crURLHand, ui::LoadCursorA(ui::HInstance, "HANDPOINT"));
    SetHotColor(clAqua);
    SetPushedColor(clRed);
    SetHotTrack(true);
    SetCursor(crURLHand);
    SetMessageHandler(ui::CM_MOUSEENTER, [this](ui::TMessage& m) { CMMouseEnter(m); });
    SetMessageHandler(ui::CM_MOUSELEAVE, [this](ui::TMessage& m) { CMMouseLeave(m); });
}

void TURLLabel::SetHotTrack(bool value) {
    if (value == FHotTrack) return;
    FHotTrack = value;
    Invalidate();
}

void TURLLabel::SetHotColor(TColor value) {
    if (value == FHotColor) return;
    FHotColor = value;
    Invalidate();
}

void TURLLabel::SetPushedColor(TColor value) {
    if (value == FPushedColor) return;
    FPushedColor = value;
    Invalidate();
}

void TURLLabel::SetFontColor(TColor color) {
    ui::TFont font = Font();
    font.Color = color;
    SetFont(font);
    Invalidate();
}

void TURLLabel::CMMouseEnter(ui::TMessage& Message) {
    // The default handling runs before any colour change, whether or not HotTrack is on.
    DefaultHandler(Message);
    if (!FHotTrack) return;
    // Saved on each entry, so a colour set while the pointer was outside is what leaving brings
    // back.
    FNormalColor = Font().Color;
    SetFontColor(FHotColor);
}

void TURLLabel::CMMouseLeave(ui::TMessage& Message) {
    DefaultHandler(Message);
    if (FHotTrack) SetFontColor(FNormalColor);
}

void TURLLabel::MouseDown(ui::TMouseButton Button, ui::TShiftState Shift, int X, int Y) {
    ui::TLabel::MouseDown(Button, Shift, X, Y);
    if (FHotTrack) SetFontColor(FPushedColor);
    if (Executable) {
        // The parent's window owns any window the shell opens; without a parent none does.
        ui::HWND owner = Parent() != nullptr ? Parent()->Handle() : nullptr;
        ui::ShellExecuteA(owner, "OPEN", Caption().c_str(), "", "", ui::SW_SHOW);
    }
}

void TURLLabel::MouseUp(ui::TMouseButton Button, ui::TShiftState Shift, int X, int Y) {
    ui::TLabel::MouseUp(Button, Shift, X, Y);
    if (!FHotTrack) return;
    // Where the pointer is now, not where the event says: the button may come up after the
    // pointer has left.
    ui::POINT screen;
    ui::GetCursorPos(&screen);
    const ui::TPoint p = ScreenToClient(ui::TPoint{screen.X, screen.Y});
    const ui::TRect r = ClientRect();
    // Right and bottom are excluded, matching ClientRect's half-open bounds.
    const bool inside = p.X >= r.Left && p.X < r.Right && p.Y >= r.Top && p.Y < r.Bottom;
    SetFontColor(inside ? FHotColor : FNormalColor);
}
