// An animated PNG taken apart and composed the way the format's rules say, frame by frame,
// independently of our writer: each frame's data is put back into a PNG of its own and
// decoded by libpng (DecodeStrict, so every frame must be spotless), and the frames are
// composed on an RGBA canvas by their placement, blending and disposal. The chunk sequence
// numbers, the acTL count and the first frame's place are checked on the way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ApngFrameControl {
    uint32_t width = 0, height = 0, left = 0, top = 0;
    uint16_t delayNumerator = 0, delayDenominator = 0;
    uint8_t dispose = 0, blend = 0;
};

struct ComposedApng {
    uint32_t width = 0, height = 0;
    uint32_t plays = 0;
    int colorType = 0;
    std::vector<ApngFrameControl> controls;
    // Each frame's own pixels as stored (its rectangle), red, green, blue, alpha.
    std::vector<std::vector<uint8_t>> frames;
    // The canvas as each frame shows it: width × height pixels of red, green, blue, alpha.
    std::vector<std::vector<uint8_t>> canvases;
};

// False, with `error`, when the file is no well-formed animated PNG.
bool ComposeApng(const std::vector<uint8_t>& file, ComposedApng& out, std::string& error);
