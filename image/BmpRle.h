// Run-length decoding of BMP pixel data (RLE8 and RLE4 of the BMP file layout). Rows come
// bottom row first, as the encoding stores them. Every run and delta is clipped to the
// image, and the decoder never reads past the `size` bytes it is given.
#pragma once

#include <cstddef>
#include <cstdint>

// Calls put(x, rowFromBottom, colourIndex) for every pixel inside width × height. Returns
// false when the data ends before the end-of-bitmap code and before the last pixel.
template <class Put>
bool DecodeBmpRle(const uint8_t* data, size_t size, int bits, int32_t width, int32_t height,
                  Put&& put) {
    size_t i = 0;
    int64_t x = 0;
    int64_t y = 0;
    auto emit = [&](uint8_t index) {
        if (x < width) put(static_cast<int32_t>(x), static_cast<int32_t>(y), index);
        ++x;
    };
    while (i + 1 < size && y < height) {
        const uint8_t count = data[i];
        const uint8_t value = data[i + 1];
        i += 2;
        if (count > 0) { // a run of one index (RLE8) or of two alternating indices (RLE4)
            for (int k = 0; k < count && x < width; ++k)
                emit(bits == 8 ? value : (k & 1) ? (value & 0x0F) : (value >> 4));
            continue;
        }
        switch (value) {
        case 0: // end of line
            x = 0;
            ++y;
            break;
        case 1: // end of bitmap
            return true;
        case 2: // delta: move right and up
            if (i + 1 >= size) return false;
            x += data[i];
            y += data[i + 1];
            if (x > width) x = width;
            i += 2;
            break;
        default: { // absolute mode: `value` indices follow, padded to a 16-bit boundary
            const size_t bytes = bits == 8 ? value : (value + 1u) / 2u;
            if (i + bytes > size) return false;
            for (int k = 0; k < value; ++k) {
                const uint8_t b = data[i + (bits == 8 ? k : k / 2)];
                emit(bits == 8 ? b : (k & 1) ? (b & 0x0F) : (b >> 4));
            }
            i += (bytes + 1) & ~size_t{1};
            break;
        }
        }
    }
    return y >= height || (y == height - 1 && x >= width);
}
