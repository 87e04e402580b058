/*
 * Checks a TDeepSamples for consistency and widens samples of fewer than 16 significant bits to
 * the full 16-bit range. WidenChannel builds a table from WidenSample, so each possible value is
 * scaled once, then rewrites one interleaved channel in place.
 */
#include "image/DeepSamples.h"

#include <algorithm>

std::string TDeepSamples::Problem() const {
    if (Channels < 1 || Channels > 4)
        return "deep samples of " + std::to_string(Channels) + " channels";
    for (int c = 0; c < Channels; ++c)
        if (SignificantBits[static_cast<size_t>(c)] < 1 ||
            SignificantBits[static_cast<size_t>(c)] > 16)
            return "deep samples of " + std::to_string(SignificantBits[static_cast<size_t>(c)]) +
                   " bits";
    if (Width <= 0 || Height <= 0 || Samples.size() != SampleCount())
        return "deep samples that do not fill their picture";
    return {};
}

uint16_t WidenSample(uint32_t value, int bits) {
    if (bits >= 16) return static_cast<uint16_t>(std::min<uint32_t>(value, 65535));
    const uint32_t top = (1u << bits) - 1;
    value = std::min(value, top);
    // For 10 bits the top is 1023, so 512 gives (512 × 65535 + 511) / 1023 = 32800. Below 16 bits,
    // value × 65535 + top / 2 stays within 32 bits.
    return static_cast<uint16_t>((value * 65535u + top / 2) / top);
}

void WidenChannel(uint16_t* samples, size_t count, int channels, int channel, int bits) {
    if (bits >= 16) return;
    // One division per value the channel can hold instead of one per sample.
    std::vector<uint16_t> table(size_t{1} << bits);
    for (uint32_t v = 0; v < table.size(); ++v)
        table[v] = WidenSample(v, bits);
    const uint16_t top = table.back();
    for (size_t i = static_cast<size_t>(channel); i < count; i += static_cast<size_t>(channels))
        samples[i] = samples[i] < table.size() ? table[samples[i]] : top;
}
