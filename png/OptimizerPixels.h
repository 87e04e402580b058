// The pixels of a PNG as the optimizer works on them: the rows of a file unfiltered
// (RawImage), the same pixels as straight RGBA colours (PixelColours), what they allow
// (ColourStats), and the rows of any smaller layout that holds them exactly (PackLayout). The
// sample formats, the filters and Adam7 are the PNG standard's (ISO/IEC 15948); nothing here
// knows of chunks other than the three that give pixels their colours (IHDR, PLTE, tRNS).
#pragma once

#include "png/Adam7.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct PngHeader {
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint8_t BitDepth = 8;
    uint8_t ColorType = 2;
    uint8_t Interlace = 0;

    int Channels() const;
    int PixelBits() const { return Channels() * BitDepth; }
    // A colour type and depth the standard allows, a size that is not zero, interlace 0 or 1.
    bool Valid() const;
    bool IsGray() const { return ColorType == 0 || ColorType == 4; }
};

// One pass of the rows: its geometry and where its rows lie in RawImage::Rows.
struct RowPass {
    PassGeometry Geometry;
    size_t RowBytes = 0; // data bytes a row, without the filter type byte
    size_t Offset = 0;
};

// Every row of every pass, unfiltered and without type bytes, one pass after the other.
struct RawImage {
    PngHeader Header;
    std::vector<RowPass> Passes;
    std::vector<uint8_t> Rows;

    // The bytes of the filtered form: every row with its type byte.
    size_t FilteredSize() const;
};

// The passes of a header and the bytes their rows take; nullopt when they cannot be held.
std::optional<std::vector<RowPass>> PlanPasses(const PngHeader& header, size_t* rowBytes);

// Inflates the zlib stream of the IDAT chunks and reverses the filters; nullopt when the data
// is not a whole, valid image of the header's size.
std::optional<RawImage> DecodeRows(const PngHeader& header, const uint8_t* zlibData, size_t size);

// A pixel as straight 8-bit RGBA, red in the low byte.
using Rgba = uint32_t;
inline Rgba MakeRgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}
inline uint8_t RedOf(Rgba c) {
    return static_cast<uint8_t>(c);
}
inline uint8_t GreenOf(Rgba c) {
    return static_cast<uint8_t>(c >> 8);
}
inline uint8_t BlueOf(Rgba c) {
    return static_cast<uint8_t>(c >> 16);
}
inline uint8_t AlphaOf(Rgba c) {
    return static_cast<uint8_t>(c >> 24);
}

// Every pixel of the picture as a viewer shows it (the palette looked up, gray scaled to
// 8 bits, a tRNS colour made transparent), row by row in picture order, whatever the passes.
// Only for samples of up to 8 bits; nullopt for 16-bit samples or an index past the palette.
// `palette` is PLTE's data (3 bytes an entry), `transparency` tRNS's (empty when none).
std::optional<std::vector<Rgba>> PixelColours(const RawImage& image,
                                              const std::vector<uint8_t>& palette,
                                              const std::vector<uint8_t>& transparency);

// What the colours allow: whether they are all gray, all opaque, or transparent only where
// they are one colour that no opaque pixel has; the smallest gray depth that holds them; and
// the colours themselves with their counts, when there are at most 256.
struct ColourStats {
    bool AllGray = true;
    bool Opaque = true;
    bool Keyable = false; // transparency is one colour, fully transparent, used by no opaque pixel
    Rgba Key = 0;         // that colour, alpha 0
    int GrayDepth = 1;    // 1, 2, 4 or 8: the smallest depth that gives every gray level exactly
    bool FewColours = false;   // at most 256 distinct RGBA values
    std::vector<Rgba> Colours; // with FewColours: each distinct value, in order of first use
    std::vector<uint64_t> Counts;
};
ColourStats AnalyseColours(const std::vector<Rgba>& pixels);

// A layout the colours can be written in: colour type and depth, the palette (RGBA entries,
// written as PLTE and, up to the last one that is not opaque, tRNS), or the colour that a
// tRNS of gray or RGB makes transparent.
struct PixelLayout {
    uint8_t ColorType = 2;
    uint8_t BitDepth = 8;
    std::vector<Rgba> Palette;
    bool HasKey = false;
    Rgba Key = 0;
};

// The rows of `pixels` in `layout`, in the passes of `interlace`. Every pixel must be one the
// layout holds: a palette colour, a gray level of its depth, or the key.
RawImage PackLayout(const std::vector<Rgba>& pixels, uint32_t width, uint32_t height,
                    uint8_t interlace, const PixelLayout& layout);

// The palette's index of each colour, for packing; a small open-addressing table.
class ColourIndex {
public:
    explicit ColourIndex(const std::vector<Rgba>& colours);
    // The index of `colour`, or -1.
    int Find(Rgba colour) const;

private:
    std::vector<Rgba> FKeys;
    std::vector<int16_t> FValues;
    size_t FMask = 0;
};

// Rows of `image` to rank filter choices on when all of them would cost too much: `rows`
// rows in stripes of `stripeRows` consecutive rows spread evenly over the picture, as one
// picture (in `sample`). The same numbers give the same picture rows in every layout. The
// image itself when `rows` is 0 or not below its height, or when it is interlaced.
const RawImage& SampleRows(const RawImage& image, size_t rows, size_t stripeRows, RawImage& sample);
