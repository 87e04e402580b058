/*
 * Resolves colours and draws through the backend's painter on a canvas's device context. Every
 * canvas call first runs Select, which copies the canvas's pen, brush and font into the context,
 * and then does nothing when there is no context or painter. Rectangle and the focus rectangle are
 * built from one-pixel bands or single pixels, so their edges follow the system's exclusive right
 * and bottom coordinates.
 */
#include "platform/ui/NativeControl.h"

#include "platform/Display.h"

#include <algorithm>

namespace ui {

TColor ColorToRGB(TColor color) {
    // A negative value is a system colour, looked up by its low byte; any other value loses its
    // top byte, so 0x02FF0000 becomes 0xFF0000.
    if (color < 0) return static_cast<TColor>(platform::GetSysColor(color & 0xFF));
    return color & 0xFFFFFF;
}

namespace {

// One pixel-exact band of the outline; a dotted pen leaves every other pixel out.
void FillBand(NativePainter& p, int x, int y, int w, int h, TColor rgb, bool dotted) {
    if (w <= 0 || h <= 0) return;
    if (!dotted) {
        p.FillRect(x, y, w, h, rgb);
        return;
    }
    // The dot pattern depends on absolute coordinates (x + y even), so adjacent bands and rings
    // stay in step: (0,0) is drawn and (1,0) is not.
    for (int yy = y; yy < y + h; ++yy)
        for (int xx = x; xx < x + w; ++xx)
            if (((xx + yy) & 1) == 0) p.FillRect(xx, yy, 1, 1, rgb);
}

} // namespace

HDC TCanvas::Handle() {
    Select();
    return FHandle;
}

void TCanvas::Select() {
    if (FHandle == nullptr) return;
    FHandle->pen = Pen;
    FHandle->brush = Brush;
    FHandle->font = Font;
}

void TCanvas::Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    Select();
    if (FHandle == nullptr || FHandle->painter == nullptr) return;
    NativePainter& p = *FHandle->painter;
    // Reversed corners are swapped, so they give the same rectangle.
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
    const int w = x2 - x1;
    const int h = y2 - y1;
    if (w <= 0 || h <= 0) return;
    const bool pen = Pen.Style != TPenStyle::psClear;
    // A pen of width 0 still draws one pixel.
    const int pw = pen ? std::max(1, Pen.Width) : 0;
    // With a pen, the fill sits inside it: pen width 2 on a 10x10 rectangle at (0,0) fills 6x6 at
    // (2,2).
    if (Brush.Style == TBrushStyle::bsSolid) {
        // Without a pen the system fills one pixel less to the right and bottom.
        if (pen)
            p.FillRect(x1 + pw, y1 + pw, w - 2 * pw, h - 2 * pw, ColorToRGB(Brush.Color));
        else
            p.FillRect(x1, y1, w - 1, h - 1, ColorToRGB(Brush.Color));
    }
    if (!pen) return;
    const TColor color = ColorToRGB(Pen.Color);
    const bool dotted = Pen.Style == TPenStyle::psDot;
    // Ring i is inset by i pixels; rings stop where they would cross, so a 3-pixel-wide rectangle
    // gets at most two rings.
    for (int i = 0; i < pw && 2 * i < w && 2 * i < h; ++i) {
        const int l = x1 + i, t = y1 + i, r = x2 - 1 - i, b = y2 - 1 - i;
        FillBand(p, l, t, r - l + 1, 1, color, dotted);     // top
        FillBand(p, l, b, r - l + 1, 1, color, dotted);     // bottom
        // The side bands skip the top and bottom rows, which are already drawn.
        FillBand(p, l, t + 1, 1, b - t - 1, color, dotted); // left
        FillBand(p, r, t + 1, 1, b - t - 1, color, dotted); // right
    }
}

void TCanvas::FillRect(const TRect& rect) {
    Select();
    if (FHandle == nullptr || FHandle->painter == nullptr) return;
    if (Brush.Style == TBrushStyle::bsSolid)
        FHandle->painter->FillRect(rect.Left, rect.Top, rect.Width(), rect.Height(),
                                   ColorToRGB(Brush.Color));
}

void TCanvas::DrawText(const std::string& text, TRect& rect, uint32_t format) {
    RECT r = ToRECT(rect);
    // Handle selects the canvas's font and brush first, so DrawTextA draws with them.
    DrawTextA(Handle(), text.c_str(), static_cast<int>(text.size()), &r, format);
    rect = ToTRect(r);
}

void TCanvas::DrawFocusRect(const TRect& rect) {
    const RECT r = ToRECT(rect);
    ui::DrawFocusRect(Handle(), &r);
}

void TCanvas::Draw(int32_t x, int32_t y, HICON icon) {
    Select();
    if (FHandle == nullptr || FHandle->painter == nullptr || icon == nullptr) return;
    // An icon is drawn at the system's icon size.
    if (const std::vector<TIconImage>* images = IconImages(icon); images != nullptr)
        FHandle->painter->DrawIcon(x, y, *images, 32);
}

int DrawTextA(HDC dc, const char* text, int count, RECT* rect, uint32_t format) {
    if (dc == nullptr || dc->painter == nullptr || text == nullptr || rect == nullptr) return 0;
    // A negative count means the text ends at its terminating zero.
    const std::string s =
        count < 0 ? std::string(text) : std::string(text, static_cast<size_t>(count));
    return dc->painter->DrawText(s, *rect, format, dc->font, ColorToRGB(dc->font.Color),
                                 dc->brush.Style == TBrushStyle::bsSolid,
                                 ColorToRGB(dc->brush.Color));
}

bool DrawFocusRect(HDC dc, const RECT* rect) {
    if (dc == nullptr || dc->painter == nullptr || rect == nullptr) return false;
    // Inverting, so that drawing it twice takes it away again.
    std::vector<TPoint> dots;
    // Right and bottom are exclusive, so r and b are the last pixels. Each pixel is taken once,
    // because inverting one twice would restore it.
    const int l = rect->left, t = rect->top, r = rect->right - 1, b = rect->bottom - 1;
    auto dot = [&](int x, int y) {
        if (((x + y) & 1) == 0) dots.push_back(TPoint{x, y});
    };
    for (int x = l; x <= r; ++x) {
        dot(x, t);
        if (b != t) dot(x, b);
    }
    for (int y = t + 1; y < b; ++y) {
        dot(l, y);
        if (r != l) dot(r, y);
    }
    dc->painter->InvertPixels(dots);
    return true;
}

} // namespace ui
