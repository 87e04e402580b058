// Scanline packing: palette rows are copied (or mapped to gray levels), every deeper source
// is converted pixel by pixel into 8-bit red, green, blue (or one gray level) with the alpha
// byte after it. Interlaced rows select every ColumnStep-th source pixel.
#include "png/ScanlinePacker.h"
#include "png/SwapToRgb.h"

#include "image/BitFields.h"
#include "image/ByteOrder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// 5- and 6-bit channels widened to 8 bits by repeating their top bits.
inline int Widen5(int c) {
    // Repeating the top bits maps 0 to 0 and 31 to 255 ((31 << 3) | (31 >> 2) = 248 | 7); 16
    // becomes 132.
    return (c << 3) | (c >> 2);
}
inline int Widen6(int c) {
    // The same for 6 bits: 63 becomes 252 | 3 = 255, and 32 becomes 130.
    return (c << 2) | (c >> 4);
}

struct Rgb {
    int r, g, b;
};

// Each decoder turns the bytes of one pixel into red, green and blue, and gives its pixel size as
// Bytes, by which PackPixels steps through the row.
struct DecodeBgr24 {
    static constexpr int Bytes = 3;
    Rgb operator()(const uint8_t* p) const { return {p[2], p[1], p[0]}; }
};
struct DecodeBgrx32 {
    static constexpr int Bytes = 4;
    Rgb operator()(const uint8_t* p) const { return {p[2], p[1], p[0]}; }
};
struct Decode555 {
    static constexpr int Bytes = 2;
    Rgb operator()(const uint8_t* p) const {
        const uint32_t x = LoadLe16(p);
        // Bit 15 is not read; each 5-bit field is widened to 8 bits.
        return {Widen5((x >> 10) & 31), Widen5((x >> 5) & 31), Widen5(x & 31)};
    }
};
struct Decode565 {
    static constexpr int Bytes = 2;
    Rgb operator()(const uint8_t* p) const {
        const uint32_t x = LoadLe16(p);
        return {Widen5((x >> 11) & 31), Widen6((x >> 5) & 63), Widen5(x & 31)};
    }
};

// The three channels are built from Masks once for each PackRow call, not once per pixel.
template <int PixelBytes> struct DecodeMasked {
    static constexpr int Bytes = PixelBytes;
    BitFieldChannel r, g, b;
    explicit DecodeMasked(const uint32_t* masks) : r(masks[0]), g(masks[1]), b(masks[2]) {}
    Rgb operator()(const uint8_t* p) const {
        const uint32_t x = PixelBytes == 2 ? LoadLe16(p) : LoadLe32(p);
        return {static_cast<int>(r.Get(x)), static_cast<int>(g.Get(x)), static_cast<int>(b.Get(x))};
    }
};

// Converts PassWidth pixels to red, green, blue (or one gray level), each followed by its
// alpha byte when Alpha is set. Contiguous rows get a constant step the compiler can use.
template <bool Gray, bool Alpha, bool Contiguous, typename Decode>
void PackPixels(const Decode& decode, const uint8_t* source, const uint8_t* alpha, uint8_t* out,
                const PassGeometry& pass) {
    // With Bgr24 and ColumnStep 8 the step is 24 bytes, and StartColumn 4 starts 12 bytes in.
    const int64_t step = Contiguous ? Decode::Bytes : int64_t{pass.ColumnStep} * Decode::Bytes;
    const int64_t alphaStep = Contiguous ? 1 : pass.ColumnStep;
    const uint8_t* p = source + int64_t{pass.StartColumn} * Decode::Bytes;
    // The mask has one byte a pixel, so it starts at StartColumn and steps by ColumnStep rather
    // than by Bytes; it is read only with Alpha, when `alpha` must not be null.
    const uint8_t* a = Alpha ? alpha + pass.StartColumn : nullptr;
    for (int32_t k = 0; k < pass.PassWidth; ++k) {
        const Rgb c = decode(p);
        if constexpr (Gray) {
            *out++ = Lightness(c.r, c.g, c.b);
        } else {
            out[0] = static_cast<uint8_t>(c.r);
            out[1] = static_cast<uint8_t>(c.g);
            out[2] = static_cast<uint8_t>(c.b);
            out += 3;
        }
        if constexpr (Alpha) {
            *out++ = static_cast<uint8_t>(255 - *a);
            a += alphaStep;
        }
        p += step;
    }
}

template <typename Decode>
void PackColour(const Decode& decode, bool gray, bool hasAlpha, const uint8_t* source,
                const uint8_t* alpha, uint8_t* out, const PassGeometry& pass) {
    const bool contiguous = pass.ColumnStep == 1;
    // Three flags pick one of eight instantiations: gray 4, alpha 2, contiguous 1. For example,
    // gray with alpha and ColumnStep 2 gives 6, which is PackPixels<true, true, false>; the
    // default takes 7.
    const int variant = (gray ? 4 : 0) | (hasAlpha ? 2 : 0) | (contiguous ? 1 : 0);
    switch (variant) {
    case 0:
        PackPixels<false, false, false>(decode, source, alpha, out, pass);
        break;
    case 1:
        PackPixels<false, false, true>(decode, source, alpha, out, pass);
        break;
    case 2:
        PackPixels<false, true, false>(decode, source, alpha, out, pass);
        break;
    case 3:
        PackPixels<false, true, true>(decode, source, alpha, out, pass);
        break;
    case 4:
        PackPixels<true, false, false>(decode, source, alpha, out, pass);
        break;
    case 5:
        PackPixels<true, false, true>(decode, source, alpha, out, pass);
        break;
    case 6:
        PackPixels<true, true, false>(decode, source, alpha, out, pass);
        break;
    default:
        PackPixels<true, true, true>(decode, source, alpha, out, pass);
        break;
    }
}

} // namespace

// ---- packing ----

void ScanlinePacker::BuildGrayMap(const TRGBQuad* entries, int count) {
    // Cleared first, so that entries beyond the palette map to 0.
    std::fill(std::begin(GrayMap), std::end(GrayMap), uint8_t{0});
    // Without a palette the map is the identity over the source's levels: 16 entries for 4 bits,
    // 256 for 8 bits and up; for 1 bit, entry 0 stays 0, so the bits are never inverted.
    if (count <= 0) {
        const int levels = SourceBits >= 8 ? 256 : 1 << SourceBits;
        for (int i = 0; i < levels; ++i)
            GrayMap[i] = static_cast<uint8_t>(i);
        return;
    }
    auto y = [&](int i) {
        return Lightness(entries[i].rgbRed, entries[i].rgbGreen, entries[i].rgbBlue);
    };
    switch (SourceBits) {
    case 1:
        // A palette of one entry counts its missing second entry as black.
        GrayMap[0] = y(0) > (count >= 2 ? y(1) : 0) ? 255 : 0;
        break;
    case 4:
        for (int i = 0; i < count; ++i)
            GrayMap[i] = static_cast<uint8_t>(y(i) / 16);
        break;
    default:
        for (int i = 0; i < count; ++i)
            GrayMap[i] = y(i);
        break;
    }
}

void ScanlinePacker::PackRow(const uint8_t* source, const uint8_t* alpha, uint8_t* target,
                             const PassGeometry& pass) const {
    switch (Source) {
    case PixelSource::Index1: {
        int64_t bytes;
        // A whole row copies SourceStride bytes, padding bits included.
        if (pass.Whole) {
            bytes = SourceStride;
            std::memcpy(target, source, static_cast<size_t>(bytes));
        } else {
            // PassWidth 5 takes one byte; the bytes are cleared first because pixels are ORed in.
            bytes = (int64_t{pass.PassWidth} + 7) / 8;
            std::memset(target, 0, static_cast<size_t>(bytes));
            int64_t p = pass.StartColumn;
            for (int32_t k = 0; k < pass.PassWidth; ++k, p += pass.ColumnStep)
                if ((source[p >> 3] << (p & 7)) & 0x80) target[k >> 3] |= 0x80 >> (k & 7);
        }
        // The bits are inverted after packing, so that 1 is the lighter palette entry in the gray
        // row.
        if (IsGray && GrayMap[0] == 255)
            for (int64_t i = 0; i < bytes; ++i)
                target[i] = static_cast<uint8_t>(~target[i]);
        break;
    }
    case PixelSource::Index4: {
        int64_t bytes;
        if (pass.Whole) {
            bytes = SourceStride;
            std::memcpy(target, source, static_cast<size_t>(bytes));
        } else {
            bytes = (int64_t{pass.PassWidth} + 1) / 2;
            std::memset(target, 0, static_cast<size_t>(bytes));
            int64_t p = pass.StartColumn;
            for (int32_t k = 0; k < pass.PassWidth; ++k, p += pass.ColumnStep) {
                // An even p is the high nibble and an odd p the low one; pixel k goes in the high
                // nibble when k is even, as in the source.
                const int nibble = (p & 1) ? source[p >> 1] & 0x0F : source[p >> 1] >> 4;
                target[k >> 1] |= static_cast<uint8_t>((k & 1) ? nibble : nibble << 4);
            }
        }
        if (IsGray)
            for (int64_t i = 0; i < bytes; ++i)
                target[i] =
                    static_cast<uint8_t>(GrayMap[target[i] >> 4] * 16 + GrayMap[target[i] & 0x0F]);
        break;
    }
    case PixelSource::Index8: {
        // Colour indices are copied and no alpha is written, whatever HasAlpha says.
        if (!IsGray) {
            if (pass.Whole) {
                std::memcpy(target, source, static_cast<size_t>(SourceStride));
            } else {
                const uint8_t* p = source + pass.StartColumn;
                for (int32_t k = 0; k < pass.PassWidth; ++k, p += pass.ColumnStep)
                    target[k] = *p;
            }
            break;
        }
        const uint8_t* p = source + pass.StartColumn;
        const uint8_t* a = alpha != nullptr ? alpha + pass.StartColumn : nullptr;
        uint8_t* out = target;
        // Gray 8-bit rows write one level per pixel and, with HasAlpha, the inverted mask byte
        // after it, so `alpha` must then be given.
        for (int32_t k = 0; k < pass.PassWidth; ++k, p += pass.ColumnStep) {
            *out++ = GrayMap[*p];
            if (HasAlpha) {
                *out++ = static_cast<uint8_t>(255 - *a);
                a += pass.ColumnStep;
            }
        }
        break;
    }
    case PixelSource::Rgb555:
        PackColour(Decode555{}, IsGray, HasAlpha, source, alpha, target, pass);
        break;
    case PixelSource::Rgb565:
        PackColour(Decode565{}, IsGray, HasAlpha, source, alpha, target, pass);
        break;
    case PixelSource::Bgr24:
    case PixelSource::Bgrx32: {
        const int pixelBytes = Source == PixelSource::Bgr24 ? 3 : 4;
        // Only colour, opaque, contiguous pixels take the vector swap; every other case decodes
        // pixel by pixel.
        if (!IsGray && !HasAlpha && pass.ColumnStep == 1)
            SwapToRgb(source + int64_t{pass.StartColumn} * pixelBytes, target, pass.PassWidth,
                      pixelBytes);
        else if (pixelBytes == 3)
            PackColour(DecodeBgr24{}, IsGray, HasAlpha, source, alpha, target, pass);
        else
            PackColour(DecodeBgrx32{}, IsGray, HasAlpha, source, alpha, target, pass);
        break;
    }
    case PixelSource::Masked16:
        PackColour(DecodeMasked<2>(Masks), IsGray, HasAlpha, source, alpha, target, pass);
        break;
    case PixelSource::Masked32:
        PackColour(DecodeMasked<4>(Masks), IsGray, HasAlpha, source, alpha, target, pass);
        break;
    case PixelSource::Deep16: {
        // PNG stores 16-bit samples most significant byte first.
        const auto* p =
            reinterpret_cast<const uint16_t*>(source) + int64_t{pass.StartColumn} * Channels;
        const int64_t step = int64_t{pass.ColumnStep} * Channels;
        // An 8-bit mask, when the samples have no alpha of their own, gives a fourth channel.
        const uint8_t* a = HasAlpha && alpha != nullptr ? alpha + pass.StartColumn : nullptr;
        uint8_t* out = target;
        for (int32_t k = 0; k < pass.PassWidth; ++k, p += step) {
            for (int c = 0; c < Channels; ++c, out += 2)
                StoreBe16(out, p[c]);
            if (a != nullptr) {
                // Multiplying by 257 widens 8 bits to 16: alpha 255 becomes 65535, and 1 becomes
                // 257.
                StoreBe16(out, static_cast<uint16_t>((255 - *a) * 257));
                out += 2;
                a += pass.ColumnStep;
            }
        }
        break;
    }
    }
}
