// TBitmap and the image it holds (image/BitmapImage.h): the pixel storage, the conversions
// between pixel formats, the palettes and colour tables, transparency. The BMP file layout
// is image/BmpFile.cpp's.
#include "image/Bitmap.h"
#include "image/BitFields.h"
#include "image/BitmapImage.h"
#include "image/BmpFile.h"
#include "image/ByteOrder.h"
#include "image/Exceptions.h"
#include "image/GraphicHelpers.h"
#include "image/Streams.h"
#include "platform/Display.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace {

// Factory handed to PELLORIA_CLASS_INFO below; each call returns a new, empty bitmap that the
// caller then owns.
TObject* NewBitmap() {
    return new TBitmap;
}

} // namespace

// ---- the shared image ----

void TBitmapImage::Allocate() {
    // The old rows are released before anything can throw, so a size that is refused leaves an
    // image with no pixels rather than rows of the wrong size. Stride is set even for an empty
    // image; a width of 0 or less or a height of 0 stops here with no storage.
    Bits.reset();
    Stride = DibRowBytes(Header.biWidth, Header.biBitCount);
    if (Header.biWidth <= 0 || Header.biHeight == 0) return;
    // Dividing the limit by the stride, rather than multiplying stride by height, keeps the test
    // itself from overflowing: with a stride of 4000 bytes, the height may be at most
    // kMaxImageBytes / 4000.
    if (Stride <= 0 || Height() > kMaxImageBytes / Stride)
        throw EInvalidGraphic(SInvalidBitmap,
                              "a picture of " + SizeText() + " is larger than a bitmap can hold");
    const int64_t size = Stride * Height();
    // malloc leaves the rows undefined; Resize, SetHandleType and SetPixelFormat fill them with
    // FillWhite before copying pixels in.
    auto* bits = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (bits == nullptr)
        throw EInvalidGraphic(SInvalidBitmap, "out of memory for a picture of " + SizeText());
    Bits.reset(bits);
}

// Used by Unshare for copy-on-write. Metadata, Animation and Deep are shared pointers and are
// shared with the copy, not duplicated; only the pixel rows and the palette handle are new.
std::shared_ptr<TBitmapImage> TBitmapImage::Clone() const {
    auto copy = std::make_shared<TBitmapImage>();
    copy->Header = Header;
    std::copy(std::begin(Masks), std::end(Masks), copy->Masks);
    copy->Colors = Colors;
    copy->ColorAlpha = ColorAlpha;
    copy->AlphaChannel = AlphaChannel;
    copy->Metadata = Metadata;
    copy->Animation = Animation;
    copy->Deep = Deep;
    copy->DDB = DDB;
    // Allocate works out the stride again from the copied header, so the memcpy below copies
    // exactly BitsSize bytes into storage of the same size.
    copy->Allocate();
    if (!Empty()) std::memcpy(copy->Bits.get(), Bits.get(), static_cast<size_t>(BitsSize()));
    // The palette handle is copied through the platform so that each image owns its own handle and
    // deleting one leaves the other valid.
    copy->Palette = platform::CopyPalette(Palette);
    return copy;
}

namespace {

// ---- pixel decoding and encoding (any layout to and from 0x00BBGGRR) ----

struct Layout {
    int bits;
    bool bitFields;
    BitFieldChannel r, g, b;
    const std::vector<TRGBQuad>* colors;

    // For BI_BITFIELDS the image's own masks are used; otherwise 16-bit pixels are read as 5-5-5
    // (0x7C00, 0x03E0, 0x001F). The 0xFF masks for other depths serve only FromMasked, which plain
    // 24- and 32-bit pixels never reach.
    explicit Layout(const TBitmapImage& img)
        : bits(img.Header.biBitCount), bitFields(img.Header.biCompression == BI_BITFIELDS),
          r(bitFields    ? img.Masks[0]
            : bits == 16 ? 0x7C00u
                         : 0xFF0000u),
          g(bitFields    ? img.Masks[1]
            : bits == 16 ? 0x03E0u
                         : 0x00FF00u),
          b(bitFields    ? img.Masks[2]
            : bits == 16 ? 0x001Fu
                         : 0x0000FFu),
          colors(&img.Colors) {}

    // An index past the end of the colour table reads as black (0), so a short table is never read
    // beyond its end. Results are 0x00BBGGRR: red is in the low byte.
    uint32_t FromIndex(uint32_t index) const {
        if (index >= colors->size()) return 0;
        const TRGBQuad& q = (*colors)[index];
        return q.rgbRed | (q.rgbGreen << 8) | (q.rgbBlue << 16);
    }
    uint32_t FromMasked(uint32_t pixel) const {
        return r.Get(pixel) | (g.Get(pixel) << 8) | (b.Get(pixel) << 16);
    }

    // Bits run from the high end of each byte: for 1-bit x = 10, the pixel is in byte 1 at shift 7
    // - 2 = 5, and for 4-bit an even x takes the high nibble. Plain 24- and 32-bit pixels are
    // stored blue, green, red, so p[2] is red. Any other depth, such as 0, reads as black.
    uint32_t Pixel(const uint8_t* row, int32_t x) const {
        switch (bits) {
        case 1:
            return FromIndex((row[x >> 3] >> (7 - (x & 7))) & 1);
        case 4:
            return FromIndex((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F);
        case 8:
            return FromIndex(row[x]);
        case 16:
            return FromMasked(LoadLe16(row + 2 * x));
        case 24: {
            const uint8_t* p = row + 3 * x;
            return p[2] | (p[1] << 8) | (p[0] << 16);
        }
        case 32:
            if (!bitFields) {
                const uint8_t* p = row + 4 * x;
                return p[2] | (p[1] << 8) | (p[0] << 16);
            }
            return FromMasked(LoadLe32(row + 4 * x));
        default:
            return 0;
        }
    }
};

// Squared distance in RGB; the largest possible value, 3 × 255² = 195075, fits easily in 32 bits.
uint32_t ColorDistance(uint32_t c, const TRGBQuad& q) {
    const int dr = static_cast<int>(c & 0xFF) - q.rgbRed;
    const int dg = static_cast<int>((c >> 8) & 0xFF) - q.rgbGreen;
    const int db = static_cast<int>((c >> 16) & 0xFF) - q.rgbBlue;
    return static_cast<uint32_t>(dr * dr + dg * dg + db * db);
}

// Writes colours into a row of a given layout; palette layouts take the nearest entry.
class Encoder {
public:
    explicit Encoder(const TBitmapImage& img) : FLayout(img) {}

    // Does the reverse of Layout::Pixel for each depth. The 1- and 4-bit cases read, change and
    // write back the shared byte, so the other bits in that byte must already hold defined values.
    // Plain 32-bit pixels always get a fourth byte of 0.
    void Put(uint8_t* row, int32_t x, uint32_t c) {
        switch (FLayout.bits) {
        case 1: {
            const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
            if (Nearest(c) & 1)
                row[x >> 3] |= bit;
            else
                row[x >> 3] &= static_cast<uint8_t>(~bit);
            break;
        }
        case 4: {
            const uint8_t i = Nearest(c) & 0x0F;
            uint8_t& byte = row[x >> 1];
            byte = (x & 1) ? static_cast<uint8_t>((byte & 0xF0) | i)
                           : static_cast<uint8_t>((byte & 0x0F) | (i << 4));
            break;
        }
        case 8:
            row[x] = Nearest(c);
            break;
        case 16:
            StoreLe16(row + 2 * x, Masked(c));
            break;
        case 24:
            row[3 * x] = static_cast<uint8_t>(c >> 16);
            row[3 * x + 1] = static_cast<uint8_t>(c >> 8);
            row[3 * x + 2] = static_cast<uint8_t>(c);
            break;
        case 32:
            if (FLayout.bitFields) {
                StoreLe32(row + 4 * x, Masked(c));
            } else {
                row[4 * x] = static_cast<uint8_t>(c >> 16);
                row[4 * x + 1] = static_cast<uint8_t>(c >> 8);
                row[4 * x + 2] = static_cast<uint8_t>(c);
                row[4 * x + 3] = 0;
            }
            break;
        default:
            break;
        }
    }

    // Results are cached by colour for the life of this encoder, so a picture with few colours
    // searches the table only once per colour. Ties keep the lowest index, because the comparison
    // is strict. A match at distance 0 ends the search at once, and an empty table gives index 0.
    uint8_t Nearest(uint32_t c) {
        const auto hit = FCache.find(c);
        if (hit != FCache.end()) return hit->second;
        const std::vector<TRGBQuad>& colors = *FLayout.colors;
        uint8_t best = 0;
        uint32_t bestDistance = std::numeric_limits<uint32_t>::max();
        // The index has to fit in a byte, so only the first 256 entries are searched.
        for (size_t i = 0; i < colors.size() && i < 256; ++i) {
            const uint32_t d = ColorDistance(c, colors[i]);
            if (d < bestDistance) {
                bestDistance = d;
                best = static_cast<uint8_t>(i);
                if (d == 0) break;
            }
        }
        FCache.emplace(c, best);
        return best;
    }

private:
    // 5-5-5 keeps the top five bits of each channel: red 0xFF gives (0xF8 << 7) = 0x7C00, green
    // goes to bits 5 to 9, and blue's 0xF80000 >> 19 gives 0x1F.
    uint32_t Masked(uint32_t c) const {
        if (!FLayout.bitFields) // 5-5-5
            return ((c & 0xF8) << 7) | ((c & 0xF800) >> 6) | ((c & 0xF80000) >> 19);
        return FLayout.r.Put(c & 0xFF) | FLayout.g.Put((c >> 8) & 0xFF) |
               FLayout.b.Put((c >> 16) & 0xFF);
    }

    Layout FLayout;
    std::unordered_map<uint32_t, uint8_t> FCache;
};

// Draws `from` into `to` at the top-left corner; the rest of `to` is left as it is.
void CopyPixels(const TBitmapImage& from, TBitmapImage& to) {
    // Only the overlap is copied: copying 10×20 into 15×8 covers 10×8 pixels.
    if (from.Empty() || to.Empty()) return;
    const int32_t w = std::min(from.Width(), to.Width());
    const int32_t h = std::min(from.Height(), to.Height());
    const bool sameLayout = from.Header.biBitCount == to.Header.biBitCount &&
                            from.Header.biCompression == to.Header.biCompression &&
                            std::equal(std::begin(from.Masks), std::end(from.Masks), to.Masks) &&
                            from.Colors == to.Colors;
    // When the layout and colour table match, rows are copied as bytes, and colours are never
    // looked up again.
    if (sameLayout) {
        const int bits = from.Header.biBitCount;
        // Full bytes only. At 4 bits and w = 5, whole = 2 bytes, covering pixels 0 to 3, so the
        // loop starts at x = 2 × 8 / 4 = 4. For depths of 8 bits or more the loop starts at w and
        // does nothing.
        const size_t whole = static_cast<size_t>(w) * bits / 8;
        for (int32_t y = 0; y < h; ++y) {
            std::memcpy(to.Row(y), from.Row(y), whole);
            // A last, partly covered byte of a 1- or 4-bit row is copied pixel by pixel.
            const uint8_t* in = from.Row(y);
            uint8_t* out = to.Row(y);
            for (int32_t x = static_cast<int32_t>(whole * 8 / bits); x < w; ++x) {
                // For bits = 4 and x = 4, shift = 8 - 4 - 0 = 4, mask = 0xF0 and at = 2, so only
                // the high nibble of byte 2 takes the source's bits and the pixel next to it keeps
                // its own.
                const int shift = 8 - bits - (x * bits) % 8;
                const uint8_t mask = static_cast<uint8_t>(((1 << bits) - 1) << shift);
                const size_t at = static_cast<size_t>(x) * bits / 8;
                out[at] = static_cast<uint8_t>((out[at] & ~mask) | (in[at] & mask));
            }
        }
        return;
    }
    // Layouts differ, so each pixel goes through 0x00BBGGRR. Palette targets take their nearest
    // entry, and bit-field targets scale each channel.
    const Layout source(from);
    Encoder target(to);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* in = from.Row(y);
        uint8_t* out = to.Row(y);
        for (int32_t x = 0; x < w; ++x)
            target.Put(out, x, source.Pixel(in, x));
    }
}

// Fills every row with white, or the nearest colour the layout has.
void FillWhite(TBitmapImage& img) {
    // Only row 0 is built, and every other row is copied from it, so the colour search runs once
    // per column.
    if (img.Empty()) return;
    Encoder encoder(img);
    uint8_t* first = img.Row(0);
    // Zeroing first gives defined padding bytes and defined bits for Put's read-modify-write on 1-
    // and 4-bit rows, since Allocate leaves the storage undefined.
    std::memset(first, 0, static_cast<size_t>(img.Stride));
    // Plain 24- and 32-bit rows are white when every byte is 0xFF.
    if (img.Header.biBitCount == 24 || (img.Header.biBitCount == 32 && !Layout(img).bitFields)) {
        std::memset(first, 0xFF, static_cast<size_t>(img.Stride));
        // Without an alpha channel the fourth byte is set to 0, the same value Encoder::Put
        // writes; with one, it stays at 0xFF.
        if (img.Header.biBitCount == 32 && !img.AlphaChannel)
            for (int32_t x = 0; x < img.Width(); ++x)
                first[4 * x + 3] = 0;
    } else {
        for (int32_t x = 0; x < img.Width(); ++x)
            encoder.Put(first, x, 0xFFFFFF);
    }
    for (int32_t y = 1; y < img.Height(); ++y)
        std::memcpy(img.Row(y), first, static_cast<size_t>(img.Stride));
}

// Gives each pixel of a palette image the index in `colors` nearest to its colour.
void RemapIndices(TBitmapImage& img, const std::vector<TRGBQuad>& colors) {
    // A table from each old index to its nearest new index is built once, then each pixel is
    // rewritten through it. The old table is copied before Colors is replaced, because the Encoder
    // reads img.Colors. Indices beyond the old table map to 0 because remap starts zeroed.
    const int bits = img.Header.biBitCount;
    const std::vector<TRGBQuad> old = img.Colors;
    img.Colors = colors;
    Encoder after(img);
    uint8_t remap[256] = {};
    for (size_t i = 0; i < old.size() && i < 256; ++i)
        remap[i] = after.Nearest(old[i].rgbRed | (old[i].rgbGreen << 8) | (old[i].rgbBlue << 16));
    for (int32_t y = 0; y < img.Height(); ++y) {
        uint8_t* row = img.Row(y);
        for (int32_t x = 0; x < img.Width(); ++x) {
            if (bits == 8) {
                row[x] = remap[row[x]];
            } else if (bits == 4) {
                uint8_t& b = row[x >> 1];
                const int shift = (x & 1) ? 0 : 4;
                // The mapped index is cut to 4 bits, so a nearest entry at 16 or higher wraps
                // inside the nibble.
                const uint8_t v = remap[(b >> shift) & 0x0F] & 0x0F;
                b = static_cast<uint8_t>((b & ~(0x0F << shift)) | (v << shift));
            } else {
                uint8_t& b = row[x >> 3];
                const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
                if (remap[(b & bit) ? 1 : 0] & 1)
                    b |= bit;
                else
                    b &= static_cast<uint8_t>(~bit);
            }
        }
    }
}

// The first `limit` entries of a palette, as colour-table entries.
std::vector<TRGBQuad> EntriesOf(HPALETTE palette, unsigned limit) {
    // At most 256 entries can be read into this fixed array; the limit then cuts the result, for
    // example to 1 << bits for a palette image.
    TRGBQuad entries[256];
    const unsigned n = static_cast<unsigned>(PaletteToEntries(palette, entries));
    return std::vector<TRGBQuad>(entries, entries + std::min(n, limit));
}

// A new default image; it is Empty. TBitmap never holds a null image.
std::shared_ptr<TBitmapImage> EmptyImage() {
    return std::make_shared<TBitmapImage>();
}

// The depth of the pixel format a DIB is in, as BitsToPixelFormat counts it: a 16-bit DIB
// without masks is 5-5-5 (15 bits), one with the 5-6-5 masks 16 bits; 0 for a DIB that is
// in none (other masks, 32 bits with masks, other depths).
int FormatBits(const TBitmapImage& img) {
    // Of the 16-bit masks only green is tested: 0x07E0 marks 5-6-5.
    const int bits = img.Header.biBitCount;
    const uint32_t compression = img.Header.biCompression;
    switch (bits) {
    case 1:
    case 4:
    case 8:
    case 24:
        return bits;
    case 16:
        if (compression == BI_RGB) return 15;
        return compression == BI_BITFIELDS && img.Masks[1] == 0x07E0 ? 16 : 0;
    case 32:
        return compression == BI_RGB ? 32 : 0;
    default:
        return 0;
    }
}

} // namespace

// Creates a new palette handle that the caller owns.
HPALETTE PaletteOf(const std::vector<TRGBQuad>& colors) {
    return CreatePaletteFromEntries(colors.data(), static_cast<int>(colors.size()));
}

// ---- the system palettes ----

const std::array<TRGBQuad, 16>& SystemPalette16() {
    // Built once, on the first call, as a function-local static. The constants are written
    // 0xRRGGBB; the low byte goes into TRGBQuad's first field, blue, as the cube in
    // HalftonePalette shows.
    static const std::array<TRGBQuad, 16> palette = [] {
        const uint32_t rgb[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                  0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                  0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
        std::array<TRGBQuad, 16> p{};
        for (int i = 0; i < 16; ++i)
            p[i] = TRGBQuad{static_cast<uint8_t>(rgb[i]), static_cast<uint8_t>(rgb[i] >> 8),
                            static_cast<uint8_t>(rgb[i] >> 16), 0};
        return p;
    }();
    return palette;
}

// The halftone palette: the ten static colours at each end, a 6×6×6 colour cube and twenty
// grays that the cube lacks between them.
const std::array<TRGBQuad, 256>& HalftonePalette() {
    // 10 + 6×6×6 + 20 + 10 entries fill all 256 slots. The value n ends at exactly 256.
    static const std::array<TRGBQuad, 256> palette = [] {
        const uint32_t first[10] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080,
                                    0x800080, 0x008080, 0xC0C0C0, 0xC0DCC0, 0xA6CAF0};
        const uint32_t last[10] = {0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000, 0x00FF00,
                                   0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
        auto quad = [](uint32_t rgb) {
            return TRGBQuad{static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8),
                            static_cast<uint8_t>(rgb >> 16), 0};
        };
        std::array<TRGBQuad, 256> p{};
        int n = 0;
        for (uint32_t c : first)
            p[n++] = quad(c);
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    p[n++] = TRGBQuad{static_cast<uint8_t>(b * 51), static_cast<uint8_t>(g * 51),
                                      static_cast<uint8_t>(r * 51), 0};
        for (int k = 1; k <= 20; ++k) {
            // Grays are spaced evenly between 0 and 255 in 21 steps, rounded: k = 1 gives 265 / 21
            // = 12 and k = 20 gives 5110 / 21 = 243. None of them is a multiple of 51, so none
            // repeats a gray from the cube.
            const auto v = static_cast<uint8_t>((k * 255 + 10) / 21);
            p[n++] = TRGBQuad{v, v, v, 0};
        }
        for (uint32_t c : last)
            p[n++] = quad(c);
        return p;
    }();
    return palette;
}

// ---- TBitmap ----

PELLORIA_CLASS_INFO(TBitmap, TGraphic, NewBitmap);

TBitmap::TBitmap() : FImage(EmptyImage()) {}

TBitmap::~TBitmap() = default;

// Copy-on-write: Assign shares one image between bitmaps, so every method that changes the image
// calls this first, and other bitmaps never see the change.
void TBitmap::Unshare() {
    if (FImage.use_count() > 1) FImage = FImage->Clone();
}

void TBitmap::ReplaceImage(std::shared_ptr<TBitmapImage> image) {
    FImage = std::move(image);
    // PaletteModified follows whether the new image brought a palette handle.
    PaletteModified = FImage->Palette != nullptr;
    Changed(this);
}

// The current palette handle for a new image that replaces the current one: moved when this
// bitmap alone holds the image, copied when it is shared.
HPALETTE TBitmap::TakePalette() {
    // When the image is shared, the other holders keep their handle; when it is not, ownership
    // moves and the old image is left without one, so the handle is never owned by two images.
    if (FImage.use_count() > 1) return platform::CopyPalette(FImage->Palette);
    HPALETTE palette = FImage->Palette;
    FImage->Palette = nullptr;
    return palette;
}

void TBitmap::Assign(TPersistent* source) {
    // A null source leaves this bitmap empty.
    if (source == nullptr) {
        FImage = EmptyImage();
        Changed(this);
        return;
    }
    if (auto* bitmap = dynamic_cast<TBitmap*>(source)) {
        if (bitmap != this) {
            // The image is shared, not copied; the transparency settings travel with it. Assigning
            // a bitmap to itself only signals a change.
            FImage = bitmap->FImage;
            FTransparent = bitmap->FTransparent;
            FTransparentColor = bitmap->FTransparentColor;
            FTransparentFixed = bitmap->FTransparentFixed;
        }
        Changed(this);
        return;
    }
    TGraphic::Assign(source);
}

void TBitmap::Draw(TCanvas* canvas, const TRect& rect) {
    if (canvas != nullptr && !GetEmpty()) canvas->StretchDrawBitmap(rect, *this);
}

bool TBitmap::GetEmpty() const {
    return FImage->Empty();
}
int32_t TBitmap::GetWidth() const {
    return FImage->Width();
}
int32_t TBitmap::GetHeight() const {
    return FImage->Height();
}

// Resize rebuilds the whole image, so a call with the same width does nothing.
void TBitmap::SetWidth(int32_t value) {
    if (value != GetWidth()) Resize(value, GetHeight());
}

void TBitmap::SetHeight(int32_t value) {
    if (value != GetHeight()) Resize(GetWidth(), value);
}

// Rebuilds the image at the new size with the same header and palette, filled with white,
// with the old picture copied in at the top-left corner.
void TBitmap::Resize(int32_t width, int32_t height) {
    // Negative sizes become 0, which leaves an empty image. The sign of biHeight keeps the old
    // orientation: a top-down picture resized to height 50 gets biHeight -50.
    width = std::max(width, 0);
    height = std::max(height, 0);
    auto image = std::make_shared<TBitmapImage>();
    image->Header = FImage->Header;
    image->Header.biWidth = width;
    image->Header.biHeight = FImage->TopDown() ? -height : height;
    image->Header.biSizeImage = 0;
    // A device bitmap with no depth yet gets the device's, so Allocate can work out a stride. Deep
    // samples and the animation are not carried over, because SetDeepSamples only accepts samples
    // of the bitmap's own size.
    if (FImage->DDB && image->Header.biBitCount == 0)
        image->Header.biBitCount = static_cast<uint16_t>(platform::DeviceBitmapDepth());
    std::copy(std::begin(FImage->Masks), std::end(FImage->Masks), image->Masks);
    image->Colors = FImage->Colors;
    image->ColorAlpha = FImage->ColorAlpha;
    image->AlphaChannel = FImage->AlphaChannel;
    image->Metadata = FImage->Metadata;
    image->DDB = FImage->DDB;
    image->Allocate();
    // The fill comes before the copy, so whatever the old picture does not cover is white or the
    // nearest palette colour.
    FillWhite(*image);
    CopyPixels(*FImage, *image);
    image->Palette = TakePalette();
    ReplaceImage(std::move(image));
}

HPALETTE TBitmap::GetPalette() {
    PaletteNeeded();
    return FImage->Palette;
}

// A palette is made only for a DIB of at most 8 bits that has a colour table, and only once, until
// it is replaced.
void TBitmap::PaletteNeeded() {
    if (FImage->Palette == nullptr && !FImage->DDB && FImage->Header.biBitCount <= 8 &&
        !FImage->Colors.empty())
        FImage->Palette = PaletteOf(FImage->Colors);
}

void TBitmap::SetPalette(HPALETTE palette) {
    if (palette == FImage->Palette) return;
    Unshare();
    TBitmapImage& img = *FImage;
    const int bits = img.Header.biBitCount;
    // Entries are limited to the 1 << bits indices the depth can hold. The pixels are remapped to
    // their nearest new entry, so the picture looks the same.
    if (!img.DDB && bits >= 1 && bits <= 8 && palette != nullptr) {
        std::vector<TRGBQuad> colors = EntriesOf(palette, 1u << bits);
        // The same colours in the same order leave every index as it is, so that entries of
        // equal colour stay apart (and with them what is transparent).
        if (colors != img.Colors) {
            if (!img.Empty()) RemapIndices(img, colors);
            img.Colors = colors;
            img.ColorAlpha.clear(); // the entries' alphas no longer belong to the indices
            img.Deep.reset();
        }
        img.Header.biClrUsed = static_cast<uint32_t>(img.Colors.size());
    }
    // The old handle is deleted and the new one is owned by the image from here on; a null palette
    // only drops the handle and leaves the colour table as it is.
    platform::DeletePalette(img.Palette);
    img.Palette = palette;
    PaletteModified = palette != nullptr;
    Changed(this);
}

TBitmapHandleType TBitmap::GetHandleType() const {
    return FImage->DDB ? TBitmapHandleType::bmDDB : TBitmapHandleType::bmDIB;
}

void TBitmap::SetHandleType(TBitmapHandleType type) {
    if (type == GetHandleType()) return;
    // Back to a DIB in place: the rows stay as they are, and only a missing depth is filled in.
    if (type == TBitmapHandleType::bmDIB) {
        // The device bitmap's rows already have a DIB's layout at the device's depth.
        Unshare();
        FImage->DDB = false;
        if (FImage->Header.biBitCount == 0)
            FImage->Header.biBitCount = static_cast<uint16_t>(platform::DeviceBitmapDepth());
        Changed(this);
        return;
    }
    // To a device bitmap: a new image at the device's depth, converted pixel by pixel. The colour
    // table and alpha settings are not carried.
    auto image = std::make_shared<TBitmapImage>();
    image->Header.biWidth = FImage->Width();
    image->Header.biHeight = FImage->Height();
    image->Header.biBitCount = static_cast<uint16_t>(platform::DeviceBitmapDepth());
    image->DDB = true;
    image->Metadata = FImage->Metadata;
    image->Allocate();
    FillWhite(*image);
    CopyPixels(*FImage, *image);
    image->Palette = TakePalette();
    ReplaceImage(std::move(image));
}

TPixelFormat TBitmap::GetPixelFormat() const {
    const TBitmapImage& img = *FImage;
    if (img.DDB) return TPixelFormat::pfDevice;
    const int bits = FormatBits(img);
    return bits != 0 ? BitsToPixelFormat(bits) : TPixelFormat::pfCustom;
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
    if (format == GetPixelFormat()) return;
    // pfCustom describes no layout that can be built, so it is refused with an exception.
    if (format == TPixelFormat::pfCustom) throw EInvalidGraphic(SInvalidPixelFormat);
    if (format == TPixelFormat::pfDevice) {
        SetHandleType(TBitmapHandleType::bmDDB);
        return;
    }
    auto image = std::make_shared<TBitmapImage>();
    TBitmapInfoHeader& h = image->Header;
    h.biWidth = FImage->Width();
    h.biHeight = FImage->Height();
    image->DDB = false;
    image->Metadata = FImage->Metadata;
    HPALETTE kept = nullptr;
    switch (format) {
    case TPixelFormat::pf1bit:
        h.biBitCount = 1;
        // GetPalette may first build a palette from a table of 8 bits or less. Without one, black
        // and white are used.
        image->Colors = EntriesOf(GetPalette(), 2);
        if (image->Colors.empty())
            image->Colors = {TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}};
        kept = TakePalette();
        break;
    case TPixelFormat::pf4bit:
        h.biBitCount = 4;
        image->Colors.assign(SystemPalette16().begin(), SystemPalette16().end());
        break;
    case TPixelFormat::pf8bit:
        h.biBitCount = 8;
        image->Colors.assign(HalftonePalette().begin(), HalftonePalette().end());
        break;
    case TPixelFormat::pf15bit:
        h.biBitCount = 16;
        break;
    case TPixelFormat::pf16bit:
        h.biBitCount = 16;
        h.biCompression = BI_BITFIELDS;
        image->Masks[0] = 0xF800;
        image->Masks[1] = 0x07E0;
        image->Masks[2] = 0x001F;
        break;
    case TPixelFormat::pf24bit:
        h.biBitCount = 24;
        break;
    case TPixelFormat::pf32bit:
        h.biBitCount = 32;
        break;
    default:
        break;
    }
    // Above 8 bits no table is needed, and the old palette handle moves to the new image; 4- and
    // 8-bit images start with none and get one from their fixed tables through PaletteNeeded.
    if (h.biBitCount > 8) kept = TakePalette();
    h.biClrUsed = static_cast<uint32_t>(image->Colors.size());
    image->Allocate();
    FillWhite(*image);
    CopyPixels(*FImage, *image);
    image->Palette = kept;
    ReplaceImage(std::move(image));
}

// Writable access: the row belongs to this bitmap alone afterwards, so another bitmap sharing the
// image keeps its own pixels.
uint8_t* TBitmap::GetScanline(int32_t row) {
    if (row < 0 || row >= GetHeight() || FImage->Empty()) throw EInvalidGraphicOperation(SScanLine);
    Unshare();
    // The caller may change the row: deep samples would then show another picture.
    FImage->Deep.reset();
    return FImage->Row(row);
}

// Read-only access, so the image stays shared.
const uint8_t* TBitmap::GetScanlineForRead(int32_t row) const {
    if (row < 0 || row >= GetHeight() || FImage->Empty()) throw EInvalidGraphicOperation(SScanLine);
    return FImage->Row(row);
}

const TBitmapInfoHeader& TBitmap::DIBHeader() const {
    return FImage->Header;
}
const uint32_t* TBitmap::ColorMasks() const {
    return FImage->Masks;
}
const std::vector<TRGBQuad>& TBitmap::ColorTable() const {
    return FImage->Colors;
}

TColor TBitmap::GetPixelColor(int32_t x, int32_t y) const {
    // Outside the picture, or when it is empty, the result is black. Otherwise the 0x00BBGGRR
    // value is returned as a TColor.
    if (FImage->Empty() || x < 0 || y < 0 || x >= GetWidth() || y >= GetHeight()) return clBlack;
    return static_cast<TColor>(Layout(*FImage).Pixel(FImage->Row(y), x));
}

bool TBitmap::GetMonochrome() const {
    return FImage->Header.biPlanes == 1 && FImage->Header.biBitCount == 1;
}

// Setting true drops the palette handle, then converts to 1 bit; setting false converts to the
// device format.
void TBitmap::SetMonochrome(bool value) {
    if (value == GetMonochrome()) return;
    if (value) {
        SetPalette(nullptr);
        SetPixelFormat(TPixelFormat::pf1bit);
    } else {
        SetPixelFormat(TPixelFormat::pfDevice);
    }
}

const std::vector<uint8_t>& TBitmap::PaletteAlpha() const {
    return FImage->ColorAlpha;
}

// For a 4-entry table, {0, 255, 255, 255, 255} is first cut to 4 entries and then trimmed to {0};
// an all-opaque list becomes empty.
void TBitmap::SetPaletteAlpha(std::vector<uint8_t> alpha) {
    // Entries past the colour table, and opaque entries at its end, say nothing.
    if (alpha.size() > FImage->Colors.size()) alpha.resize(FImage->Colors.size());
    while (!alpha.empty() && alpha.back() == 255)
        alpha.pop_back();
    if (alpha == FImage->ColorAlpha) return;
    Unshare();
    FImage->ColorAlpha = std::move(alpha);
    Changed(this);
}

bool TBitmap::AlphaChannel() const {
    return FImage->AlphaChannel;
}

// true is ignored unless the format is pf32bit; false is always accepted.
void TBitmap::SetAlphaChannel(bool value) {
    // Only a plain 32-bit image has a fourth byte to hold alpha.
    if (value && GetPixelFormat() != TPixelFormat::pf32bit) return;
    if (value == FImage->AlphaChannel) return;
    Unshare();
    FImage->AlphaChannel = value;
    Changed(this);
}

// Without metadata a shared empty record is returned, so callers always get a valid reference.
const TPictureMetadata& TBitmap::Metadata() const {
    static const TPictureMetadata kNone;
    return FImage->Metadata ? *FImage->Metadata : kNone;
}

// Empty metadata is stored as null, so Metadata() then returns the shared empty record.
void TBitmap::SetMetadata(TPictureMetadata metadata) {
    if (metadata == Metadata()) return;
    Unshare();
    FImage->Metadata =
        metadata.Empty() ? nullptr : std::make_shared<const TPictureMetadata>(std::move(metadata));
}

const std::shared_ptr<const TAnimation>& TBitmap::Animation() const {
    return FImage->Animation;
}

void TBitmap::SetAnimation(std::shared_ptr<const TAnimation> animation) {
    // Pointers are compared, not contents: an equal animation in another object still replaces the
    // current one.
    if (animation == FImage->Animation) return;
    Unshare();
    FImage->Animation = std::move(animation);
}

const TDeepSamples* TBitmap::DeepSamples() const {
    return FImage->Deep.get();
}

// Samples of another size, or with a Problem, are dropped, so null is stored instead, which clears
// any that were there. The result says whether the given samples were kept; null always gives
// false.
bool TBitmap::SetDeepSamples(std::shared_ptr<const TDeepSamples> samples) {
    if (samples != nullptr && (samples->Width != GetWidth() || samples->Height != GetHeight() ||
                               !samples->Problem().empty()))
        samples = nullptr;
    const bool kept = samples != nullptr;
    if (samples == FImage->Deep) return kept;
    Unshare();
    FImage->Deep = std::move(samples);
    return kept;
}

TColor TBitmap::GetTransparentColor() const {
    TColor color;
    // Precedence: a fixed colour first, then white for a monochrome bitmap, then the pixel at x 0,
    // y Height - 1. Only the low 24 bits are kept and the 0x02000000 flag is added.
    if (FTransparentFixed)
        color = ColorToRGB(FTransparentColor);
    else if (GetMonochrome())
        color = clWhite;
    else
        color = GetPixelColor(0, GetHeight() - 1);
    return (color & 0xFFFFFF) | 0x02000000;
}

void TBitmap::SetTransparentColor(TColor color) {
    // clDefault means not fixed: GetTransparentColor then works the colour out from the picture
    // again.
    if (color == FTransparentColor && FTransparentFixed == (color != clDefault)) return;
    FTransparentColor = color;
    FTransparentFixed = color != clDefault;
    Changed(this);
}

// ---- BMP files (image/BmpFile.cpp reads and writes them) ----

void TBitmap::LoadFromStream(TStream& stream) {
    // Reads everything from the current position to the end of the stream.
    ReadStream(stream, stream.GetSize() - stream.GetPosition());
}

void TBitmap::ReadStream(TStream& stream, int64_t size) {
    // Cleared before reading, so a value set by an earlier read never survives; ReadBmpFile sets
    // it when it does not get every pixel.
    FPixelsIncomplete = false;
    if (size <= 0) {
        FImage = EmptyImage();
        Changed(this);
        return;
    }
    // The image is replaced, but the transparency settings are kept; a palette is built from the
    // table read, if one is needed.
    FImage = ReadBmpFile(stream, size, FPixelsIncomplete);
    PaletteNeeded();
    PaletteModified = FImage->Palette != nullptr;
    Changed(this);
}

void TBitmap::SaveToStream(TStream& stream) {
    // The whole image is written as a BMP file by image/BmpFile.cpp.
    WriteBmpFile(stream, *FImage);
}
