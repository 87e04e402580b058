// An independent decode of a PNG file through libpng, kept at the file's own sample depth,
// so that the tests can reduce it the way our reader does and compare pixel by pixel.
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
    std::vector<uint16_t> samples; // row-major, `channels` samples per pixel
    std::vector<std::array<uint8_t, 3>> palette;
    std::vector<uint8_t> paletteAlpha; // tRNS of a palette image
    bool hasTransparentColor = false;
    std::array<uint16_t, 3> transparentColor{}; // gray in [0], or red, green, blue

    uint16_t Sample(uint32_t x, uint32_t y, int channel) const {
        return samples[(static_cast<size_t>(y) * width + x) * static_cast<size_t>(channels) +
                       static_cast<size_t>(channel)];
    }
};

// False (with `error` set) when libpng refuses the file.
bool DecodeWithLibpng(const std::vector<uint8_t>& file, ReferenceImage& image, std::string& error);

// The same file as 8-bit red, green, blue, alpha: palettes and low depths expanded, 16-bit
// samples cut to their high byte, gray spread to RGB, tRNS turned into alpha; no gamma.
bool DecodeRgbaWithLibpng(const std::vector<uint8_t>& file, uint32_t& width, uint32_t& height,
                          std::vector<uint8_t>& rgba, std::string& error);
