// The benchmark pictures as plain pixel arrays: a 3000 × 2000 photo-like RGB picture
// (smooth gradients with noise), a 1920 × 1080 screenshot-like one (flat areas, text-like
// strokes, icons) and the same screenshot as 8-bit palette indices. They are the encode
// benchmark's pictures, pixel for pixel (same formulas, same seeds).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct BenchPicture {
    std::string name;
    int width = 0;
    int height = 0;
    bool indexed = false;
    std::vector<uint8_t> pixels;                 // rows of red, green, blue; or of indices
    std::vector<std::array<uint8_t, 3>> palette; // red, green, blue of each index
};

BenchPicture MakePhotoPicture();
BenchPicture MakeScreenPicture(bool indexed);
