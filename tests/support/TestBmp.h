// Builds BMP files in memory for tests: any header form, bit count, compression, colour
// table and pixel rows, so each case shows exactly the bytes it is about. The general file
// helpers (TestFiles.h) come with it.
#pragma once

#include "image/Bitmap.h"
#include "image/Streams.h"

#include "TestFiles.h"

#include <cstdint>
#include <string>
#include <vector>

struct BmpLayout {
    uint32_t headerSize = 40; // 12 (core), 40, 108, 124, ...
    int32_t width = 0;
    int32_t height = 0; // negative: top-down rows
    uint16_t planes = 1;
    uint16_t bitCount = 24;
    uint32_t compression = BI_RGB;
    uint32_t sizeImage = 0;       // written as is
    uint32_t colorsUsed = 0;      // written as is
    std::vector<uint32_t> masks;  // written after a 40-byte header, or inside a larger one
    std::vector<uint32_t> colors; // 0xRRGGBB, written as 4-byte (3-byte for core) entries
    std::vector<uint8_t> pixels;  // the pixel data exactly as stored
    uint32_t pixelOffset = 0;     // 0: right after the colour table
};

// Appends a little-endian 16- or 32-bit value.
void Put16(std::vector<uint8_t>& v, uint32_t x);
void Put32(std::vector<uint8_t>& v, uint32_t x);

std::vector<uint8_t> MakeBmp(const BmpLayout& layout);
// Pads each row of `rows` (tightly packed bytes) to 4 bytes.
std::vector<uint8_t> PadRows(const std::vector<std::vector<uint8_t>>& rows);

void LoadBmp(TBitmap& bitmap, const std::vector<uint8_t>& bytes);
