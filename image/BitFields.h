// One colour channel of a bit-field pixel (the BMP and DIB layout of 16- and 32-bit pixels
// whose red, green, blue and alpha each take the bits of a mask), to and from 8 bits.
#pragma once

#include <bit>
#include <cstdint>

struct BitFieldChannel {
    uint32_t mask = 0;
    int shift = 0; // the lowest bit of the mask
    int width = 0; // how many bits the mask sets (meant to be one unbroken run)

    explicit constexpr BitFieldChannel(uint32_t m) : mask(m) {
        if (m != 0) {
            shift = std::countr_zero(m);
            width = std::popcount(m >> shift);
        }
    }
    // The channel's value widened to 8 bits by repeating its bits from the top (so that the
    // largest value becomes 255), or cut to its top 8 bits when it is wider; 0 without a mask.
    constexpr uint32_t Get(uint32_t pixel) const {
        if (width == 0) return 0;
        const uint32_t v = (pixel & mask) >> shift;
        if (width >= 8) return (v >> (width - 8)) & 0xFF;
        uint32_t r = 0;
        for (int pos = 8 - width; pos > -width; pos -= width)
            r |= pos >= 0 ? v << pos : v >> -pos;
        return r & 0xFF;
    }
    // An 8-bit value scaled to the channel's range (rounded) and moved into place.
    constexpr uint32_t Put(uint32_t c) const {
        if (width == 0) return 0;
        const uint32_t max = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
        return static_cast<uint32_t>((static_cast<uint64_t>(c) * max + 127) / 255) << shift;
    }
};
