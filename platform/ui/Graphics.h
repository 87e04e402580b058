// Drawing: colours, the font, pen and brush, and the canvas that controls draw themselves
// through. The canvas keeps the system's rules where the shell depends on them to the
// pixel: Rectangle outlines with the pen and fills the inside with the brush, and its right
// and bottom coordinates are exclusive; DrawText underlines the character after "&".
#pragma once

#include "platform/ui/Win.h"

#include <cstdint>
#include <functional>
#include <string>

namespace ui {

// A system colour as its 0x00BBGGRR value; any other colour with its flag byte cleared.
TColor ColorToRGB(TColor color);

struct DeviceContext;
using HDC = DeviceContext*;

enum class TPenStyle { psSolid, psDot, psClear };
class TPen {
public:
    TColor Color = 0;
    int Width = 1;
    TPenStyle Style = TPenStyle::psSolid;
};

enum class TBrushStyle { bsSolid, bsClear };
class TBrush {
public:
    TColor Color = 0xFFFFFF;
    TBrushStyle Style = TBrushStyle::bsSolid;
};

// A canvas draws on the device context it is attached to; without one, or without a
// display, every drawing call does nothing. Like the system's canvas, it selects its pen,
// brush and font into the context before each drawing call and whenever Handle is read, so
// that the context-level calls (DrawTextA) draw with them too: the text in the font's
// colour, on the brush's colour unless the brush is clear.
class TCanvas {
public:
    TCanvas() = default;
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    HDC Handle();
    void SetHandle(HDC dc) { FHandle = dc; }

    TPen Pen;
    TBrush Brush;
    TFont Font;

    void Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void FillRect(const TRect& rect);
    // Without DT_SINGLELINE, line breaks start new lines.
    void DrawText(const std::string& text, TRect& rect, uint32_t format);
    // The system's dotted focus rectangle: every other pixel of the outline inverted.
    void DrawFocusRect(const TRect& rect);
    void Draw(int32_t x, int32_t y, HICON icon);

private:
    void Select();
    HDC FHandle = nullptr;
};

// The same through a device context, with what a canvas last selected into it.
int DrawTextA(HDC dc, const char* text, int count, RECT* rect, uint32_t format);
bool DrawFocusRect(HDC dc, const RECT* rect);

} // namespace ui
