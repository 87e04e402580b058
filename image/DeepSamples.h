// Samples of more than 8 bits, kept beside a bitmap's 8-bit pixels: a 16-bit TIFF, a 10- or
// 12-bit HEIF or AVIF photo, a BMP with 10-bit bit fields. The bitmap's own rows stay the
// 8-bit picture every other path reads; the PNG writer takes these instead when a bitmap
// carries them, so that no bit of the source is rounded away.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct TDeepSamples {
    int32_t Width = 0;
    int32_t Height = 0;
    // 1 gray, 2 gray and alpha, 3 red, green, blue, 4 red, green, blue and alpha.
    int Channels = 0;
    // The bits of each channel the source held (1..16), in the channels' order: what a PNG's
    // sBIT chunk says. The samples themselves always span the whole 16-bit range.
    std::array<uint8_t, 4> SignificantBits{};
    // Top row first, Width × Channels samples a row, no padding; alpha straight, not
    // premultiplied; 0..65535 whatever the significant bits.
    std::vector<uint16_t> Samples;
    // The transparent colour and the background a source names in these samples' own terms
    // (red, green, blue; a gray one in the first), where it names them more finely than an
    // 8-bit colour can: a 16-bit PNG's colour key must match exactly the samples it matched
    // in the source, not every sample of the same top byte.
    std::optional<std::array<uint16_t, 3>> TransparentKey;
    std::optional<std::array<uint16_t, 3>> Background;

    bool HasAlpha() const { return Channels == 2 || Channels == 4; }
    bool IsGray() const { return Channels <= 2; }
    const uint16_t* Row(int32_t y) const {
        return Samples.data() +
               static_cast<size_t>(y) * static_cast<size_t>(Width) * static_cast<size_t>(Channels);
    }
    size_t SampleCount() const {
        return static_cast<size_t>(Width) * static_cast<size_t>(Height) *
               static_cast<size_t>(Channels);
    }
    // Empty when the samples are whole and consistent, otherwise what is wrong with them.
    std::string Problem() const;
};

// A sample of `bits` significant bits (0 .. 2^bits − 1) widened to 16 bits by linear
// scaling, v × 65535 / (2^bits − 1) rounded to the nearest: the same value whichever reader
// produced it. A value past the top of its range is taken as the top.
uint16_t WidenSample(uint32_t value, int bits);

// Widens every sample of `channel` (every `channels`-th, from `channel`) of `samples` in
// place from `bits` to 16 bits.
void WidenChannel(uint16_t* samples, size_t count, int channels, int channel, int bits);
