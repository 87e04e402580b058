// The plain values of the window layer: colours, points and rectangles, fonts, the pictures
// of icons and cursors, and the kinds and flags a window is made with. The framework, the
// backend seam (NativeBackend.h) and both backends share them, and so does the image model
// for its colours and rectangles; a header that needs no more than values includes only this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ui {

// A colour: red in the low byte, then green, then blue. The top byte is a flag byte: 0x02
// marks a palette-relative colour; a set top bit names a system colour by its index. A
// backend only ever sees colours resolved to 0x00BBGGRR.
using TColor = int32_t;
constexpr TColor clSystemColor = static_cast<TColor>(0x80000000u);

struct TPoint {
    int32_t X = 0, Y = 0;
    bool operator==(const TPoint&) const = default;
};
using POINT = TPoint;

struct RECT {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const RECT&) const = default;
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

// Pictures of icons and cursors. An icon is one or more pictures of different sizes, each a
// top-down array of 0xAARRGGBB pixels. A cursor is a monochrome Windows cursor: AND and XOR
// masks of `width` × `height` bits, rows top-down, bytes MSB first, 1 bit per pixel
// (AND 1 / XOR 0 transparent, 0/0 black, 0/1 white, 1/1 inverted), with its hot spot.
struct TIconImage {
    int Width = 0;
    int Height = 0;
    std::vector<uint32_t> Pixels;
};
struct TCursorImage {
    int Width = 0;
    int Height = 0;
    int HotX = 0;
    int HotY = 0;
    std::vector<uint8_t> AndMask;
    std::vector<uint8_t> XorMask;
};

// The mouse button and the keys held with it.
enum class TMouseButton { mbLeft, mbRight, mbMiddle };
using TShiftState = uint8_t;
constexpr TShiftState ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32,
                      ssDouble = 64;

// The kinds of native widget a control can stand on.
enum class TNativeKind { Plain, Form, Button, ListBox };

// How a text is drawn (DrawTextA's format).
constexpr uint32_t DT_LEFT = 0x0000;
constexpr uint32_t DT_CENTER = 0x0001;
constexpr uint32_t DT_VCENTER = 0x0004;
constexpr uint32_t DT_SINGLELINE = 0x0020;
constexpr uint32_t DT_NOPREFIX = 0x0800;

// The state an owner-drawn item is drawn in.
constexpr uint32_t ODS_SELECTED = 0x0001;
constexpr uint32_t ODS_DISABLED = 0x0004;
constexpr uint32_t ODS_FOCUS = 0x0010;

// A form's frame and its buttons.
enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
using TBorderIcons = uint8_t;
constexpr TBorderIcons biSystemMenu = 1, biMinimize = 2, biMaximize = 4;

} // namespace ui
