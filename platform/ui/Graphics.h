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

// 0x00BBGGRR, or a system colour index with the top bit set (the same values as the image
// model's TColor).
using TColor = int32_t;
constexpr TColor clSystemColor = static_cast<TColor>(0x80000000u);
// A system colour as its 0x00BBGGRR value; any other colour with its flag byte cleared.
TColor ColorToRGB(TColor color);

struct DeviceContext;
using HDC = DeviceContext*;

enum class TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;
constexpr TFontStyles operator|(TFontStyle a, TFontStyle b) {
    return static_cast<TFontStyles>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr bool HasStyle(TFontStyles styles, TFontStyle style) {
    return (styles & static_cast<uint8_t>(style)) != 0;
}

class TFont {
public:
    std::string Name = "MS UI Gothic";
    int Height = 12; // character height in pixels
    TFontStyles Style = 0;
    TColor Color = clSystemColor | 8; // window text
    bool operator==(const TFont&) const = default;
};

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

struct TRect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    bool operator==(const TRect&) const = default;
};
inline RECT ToRECT(const TRect& r) {
    return RECT{r.Left, r.Top, r.Right, r.Bottom};
}
inline TRect ToTRect(const RECT& r) {
    return TRect{r.left, r.top, r.right, r.bottom};
}

constexpr uint32_t DT_LEFT = 0x0000;
constexpr uint32_t DT_CENTER = 0x0001;
constexpr uint32_t DT_VCENTER = 0x0004;
constexpr uint32_t DT_SINGLELINE = 0x0020;
constexpr uint32_t DT_NOPREFIX = 0x0800;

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
