// The pixel side of the PNG writer: turns one bitmap scanline (and the matching scanline of
// the 8-bit alpha mask) into the bytes of one PNG row for the chosen colour type and bit
// depth, along the pass geometry of png/Adam7.h. The mask stores transparency (0
// opaque, 255 fully transparent); PNG alpha is 255 minus the mask byte.
#pragma once

#include "image/Bitmap.h"
#include "png/Adam7.h"

#include <cstdint>

// How a source row is laid out, as the writer reads it.
enum class PixelSource {
    Index1,   // 8 pixels a byte, leftmost in the top bit
    Index4,   // 2 pixels a byte, leftmost in the high nibble
    Index8,   // one index byte a pixel
    Rgb555,   // little-endian words, red in bits 10..14
    Rgb565,   // little-endian words, red in bits 11..15, 6-bit green
    Bgr24,    // blue, green, red
    Bgrx32,   // blue, green, red and an ignored fourth byte
    Masked16, // little-endian 16-bit words split by three colour masks
    Masked32, // little-endian 32-bit words split by three colour masks
    Deep16,   // 16-bit samples in the machine's order, Channels a pixel, written as they are
              // (and the mask's alpha after them, with HasAlpha and a mask row)
};

// Lightness: weights 77, 150 and 29 add up to 256, so the result is 0..255.
inline uint8_t Lightness(int red, int green, int blue) {
    return static_cast<uint8_t>((77 * red + 150 * green + 29 * blue) >> 8);
}

class ScanlinePacker {
public:
    PixelSource Source = PixelSource::Bgr24;
    bool IsGray = false;
    bool HasAlpha = false;
    int SourceBits = 24;           // 1, 4 or 8 for the index forms
    int64_t SourceStride = 0;      // bytes a whole-row copy takes
    uint32_t Masks[3] = {0, 0, 0}; // red, green, blue, for the masked forms
    int Channels = 0;              // samples a pixel, for Deep16

    // Palette index to gray level (a 4-bit level for 4-bit sources); for 1-bit sources only
    // entry 0 is used, 255 meaning the bits are inverted so that 1 is the lighter entry.
    uint8_t GrayMap[256] = {};
    void BuildGrayMap(const TRGBQuad* entries, int count);

    // True when a whole row is the source row unchanged (palette indices, not gray).
    bool CopiesWholeRows() const {
        return !IsGray && (Source == PixelSource::Index1 || Source == PixelSource::Index4 ||
                           Source == PixelSource::Index8);
    }

    // Writes one PNG row without its filter type byte. `alpha` is the mask row, used only
    // with HasAlpha.
    void PackRow(const uint8_t* source, const uint8_t* alpha, uint8_t* target,
                 const PassGeometry& pass) const;
};
