// An independent decode of a PNG file through libpng, kept at the file's own sample depth,
// so that the tests can reduce it the way our reader does, or compare our encoder's output
// with what it was given, pixel by pixel.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct ReferenceImage {
    uint32_t width = 0;
    uint32_t height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlace = 0;
    int channels = 0;
    std::vector<uint16_t> samples; // row-major, `channels` samples per pixel, 1 to 16 bits each
    std::vector<std::array<uint8_t, 3>> palette;
    std::vector<uint8_t> paletteAlpha; // tRNS of a palette image
    bool hasTransparentColor = false;
    std::array<uint16_t, 3> transparentColor{}; // gray in [0], or red, green, blue

    int Sample(uint32_t x, uint32_t y, int channel) const {
        return samples[(static_cast<size_t>(y) * width + x) * static_cast<size_t>(channels) +
                       static_cast<size_t>(channel)];
    }
};

// False (with `error` set) when libpng refuses the file. Chunk checksums are not checked and
// warnings are let through: the PngSuite deliberately carries files whose checksums only
// matter to strict readers.
bool DecodeWithLibpng(const std::vector<uint8_t>& file, ReferenceImage& image, std::string& error);

// The same decode for a file our encoder wrote, which must be spotless: false, with every
// message in `error`, on any error or warning (chunk CRC, zlib stream and Adler-32, chunk
// order, benign errors, bytes after IEND).
bool DecodeStrict(const std::vector<uint8_t>& file, ReferenceImage& image, std::string& error);

// The same file as 8-bit red, green, blue, alpha: palettes and low depths expanded, 16-bit
// samples cut to their high byte, gray spread to RGB, tRNS turned into alpha; no gamma.
bool DecodeRgbaWithLibpng(const std::vector<uint8_t>& file, uint32_t& width, uint32_t& height,
                          std::vector<uint8_t>& rgba, std::string& error);
