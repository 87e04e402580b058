// The framework's values as GDI objects (fonts, icons, cursors), and the canvas's drawing on
// a device context. Texts are UTF-8 and go to the wide calls as UTF-16.
#include "platform/ui/win32/Win32Backend.h"

#include "platform/win32/Unicode.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace ui {

namespace {

// GDI objects live as long as the program: a run makes a handful of each.
template <class Key, class Handle> std::map<Key, Handle>& Cache() {
    static std::map<Key, Handle> cache;
    return cache;
}

// Skips images with a non-positive size or fewer pixels than Width times Height. It returns the
// first image whose width equals `size`, otherwise the widest valid one, and null when none is
// valid. Only widths are compared: for images 16 and 48 wide and a size of 32, the 48-wide one is
// chosen and scaled down.
const TIconImage* BestImage(const std::vector<TIconImage>& images, int size) {
    const TIconImage* best = nullptr;
    for (const TIconImage& image : images) {
        if (image.Width <= 0 || image.Height <= 0 ||
            image.Pixels.size() <
                static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height))
            continue;
        if (image.Width == size) return &image;
        if (best == nullptr || image.Width > best->Width) best = &image;
    }
    return best;
}

// An icon from 0xAARRGGBB pixels, scaled (nearest pixel) to `size` when it has another size.
::HICON MakeIcon(const TIconImage& image, int size) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = size;
    // A negative height makes row 0 the top row, so source rows copy in order.
    header.bV5Height = -size; // top-down, like the pixels
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    // These masks lay each 32-bit value out as 0xAARRGGBB, so a source pixel is stored unchanged.
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    ::HDC screen = ::GetDC(nullptr);
    HBITMAP colour = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                        DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    // A failed bitmap gives a null icon, which IconHandle caches like any other result.
    if (colour == nullptr) return nullptr;
    auto* pixels = static_cast<uint32_t*>(bits);
    // Nearest pixel: source row is y*Height/size and column is x*Width/size, and integer division
    // keeps both below the image's bounds. For a 48-wide image at size 32, x=31 reads column
    // 31*48/32 = 46.
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            pixels[y * size + x] = image.Pixels[static_cast<size_t>(y * image.Height / size) *
                                                    static_cast<size_t>(image.Width) +
                                                static_cast<size_t>(x * image.Width / size)];
    // The mask is ignored for an icon with alpha, but an icon must have one.
    std::vector<uint8_t> maskBits(static_cast<size_t>((size + 15) / 16 * 2 * size), 0);
    // A 1-bit monochrome bitmap pads rows to 16 bits, hence (size+15)/16*2 bytes per row; size 32
    // gives 4 bytes per row and 128 in all.
    HBITMAP mask = ::CreateBitmap(size, size, 1, 1, maskBits.data());
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    ::HICON icon = ::CreateIconIndirect(&info);
    ::DeleteObject(colour);
    ::DeleteObject(mask);
    return icon;
}

} // namespace

HFONT FontHandle(const TFont& font) {
    auto& cache = Cache<std::tuple<std::string, int, int>, HFONT>();
    // Fonts are shared by name, height and style, so every control asking for the same font gets
    // the same HFONT.
    const auto key = std::make_tuple(font.Name, font.Height, static_cast<int>(font.Style));
    // On a miss a font is made with height -max(1, Height): the negative value asks GDI for the
    // character height rather than the cell height, and a zero or negative Height becomes 1.
    if (auto found = cache.find(key); found != cache.end()) return found->second;
    // The form's texts are Japanese: the Japanese character set has the system pick a face
    // with their glyphs when the named one is missing.
    HFONT handle = ::CreateFontW(
        -std::max(1, font.Height), 0, 0, 0,
        HasStyle(font.Style, TFontStyle::fsBold) ? FW_BOLD : FW_NORMAL,
        HasStyle(font.Style, TFontStyle::fsItalic), HasStyle(font.Style, TFontStyle::fsUnderline),
        HasStyle(font.Style, TFontStyle::fsStrikeOut), SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
        platform::win32::Widen(font.Name).c_str());
    // A null handle from a failed creation is cached as well, so the same font is not tried again.
    cache.emplace(key, handle);
    return handle;
}

::HICON IconHandle(const std::vector<TIconImage>& images, int size) {
    // The key is the vector's address, not its pixels: the same vector at two sizes makes two
    // icons, and each distinct vector makes its own.
    auto& cache = Cache<std::pair<const void*, int>, ::HICON>();
    const auto key = std::make_pair(static_cast<const void*>(&images), size);
    if (auto found = cache.find(key); found != cache.end()) return found->second;
    // With no usable image the cached and returned icon is null, and DrawIcon then draws nothing.
    const TIconImage* best = BestImage(images, size);
    ::HICON icon = best == nullptr ? nullptr : MakeIcon(*best, size);
    cache.emplace(key, icon);
    return icon;
}

::HCURSOR CursorHandle(const TCursorImage& c) {
    // Cursors are keyed by the image object's address, as icons are.
    auto& cache = Cache<const void*, ::HCURSOR>();
    if (auto found = cache.find(&c); found != cache.end()) return found->second;
    // Our masks are packed at 1 bit per pixel with rows rounded up to whole bytes: a width of 20
    // gives 3 bytes per row.
    const size_t rowBytes = static_cast<size_t>((c.Width + 7) / 8);
    ::HCURSOR cursor = nullptr;
    // Both masks must hold a full image; otherwise a null cursor is cached and the window falls
    // back to its class cursor.
    if (c.Width > 0 && c.Height > 0 &&
        c.AndMask.size() >= rowBytes * static_cast<size_t>(c.Height) &&
        c.XorMask.size() >= rowBytes * static_cast<size_t>(c.Height)) {
        // The system's rows are padded to 16 bits; ours are not.
        const size_t systemRow = static_cast<size_t>((c.Width + 15) / 16 * 2);
        // Padding bytes are AND 0xFF and XOR 0, which leaves the screen unchanged there. For a
        // width of 20, systemRow is 4, so each row's fourth byte is padding.
        std::vector<uint8_t> andBits(systemRow * static_cast<size_t>(c.Height), 0xFF);
        std::vector<uint8_t> xorBits(systemRow * static_cast<size_t>(c.Height), 0);
        for (size_t y = 0; y < static_cast<size_t>(c.Height); ++y)
            for (size_t b = 0; b < rowBytes; ++b) {
                andBits[y * systemRow + b] = c.AndMask[y * rowBytes + b];
                xorBits[y * systemRow + b] = c.XorMask[y * rowBytes + b];
            }
        cursor = ::CreateCursor(::GetModuleHandleW(nullptr), c.HotX, c.HotY, c.Width, c.Height,
                                andBits.data(), xorBits.data());
    }
    cache.emplace(&c, cursor);
    return cursor;
}

void Win32Painter::FillRect(int x, int y, int width, int height, TColor rgb) {
    if (width <= 0 || height <= 0) return;
    // A brush is made and deleted for each call; only the low 24 bits of the colour are used.
    HBRUSH brush = ::CreateSolidBrush(static_cast<COLORREF>(rgb & 0xFFFFFF));
    const ::RECT r{x, y, x + width, y + height};
    ::FillRect(dc, &r, brush);
    ::DeleteObject(brush);
}

// Each point is inverted on its own, so inverting the same list twice restores the pixels.
void Win32Painter::InvertPixels(const std::vector<TPoint>& pixels) {
    for (const TPoint& p : pixels)
        ::PatBlt(dc, p.X, p.Y, 1, 1, DSTINVERT);
}

void Win32Painter::DrawIcon(int x, int y, const std::vector<TIconImage>& images, int size) {
    if (::HICON icon = IconHandle(images, size))
        ::DrawIconEx(dc, x, y, icon, size, size, 0, nullptr, DI_NORMAL);
}

int Win32Painter::DrawText(const std::string& text, const RECT& box, uint32_t format,
                           const TFont& font, TColor textRgb, bool opaque, TColor backgroundRgb) {
    ::RECT r{box.left, box.top, box.right, box.bottom};
    // The cached font is selected only for this call and the previous one is restored, while the
    // text colour, background colour and background mode stay set on the DC.
    const HGDIOBJ previous = ::SelectObject(dc, FontHandle(font));
    ::SetTextColor(dc, static_cast<COLORREF>(textRgb & 0xFFFFFF));
    ::SetBkColor(dc, static_cast<COLORREF>(backgroundRgb & 0xFFFFFF));
    ::SetBkMode(dc, opaque ? OPAQUE : TRANSPARENT);
    const std::wstring wide = platform::win32::Widen(text);
    // Returns DrawTextW's result, the height of the drawn text; `format` goes through unchanged
    // and works on a local copy of the box.
    const int height = ::DrawTextW(dc, wide.data(), static_cast<int>(wide.size()), &r, format);
    ::SelectObject(dc, previous);
    return height;
}

} // namespace ui
