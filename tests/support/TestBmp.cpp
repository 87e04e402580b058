/*
 * Helpers that build BMP files byte by byte for tests and load them into a TBitmap. MakeBmp writes
 * a core (12-byte) or larger info header from a BmpLayout, then any masks and the colour table,
 * then the 14-byte file header and the pixel data. PadRows builds pixel data with rows padded to 4
 * bytes, and LoadBmp feeds finished bytes through a memory stream.
 */
#include "TestBmp.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Stores the low 16 bits, least significant byte first.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, x);
    Put16(v, x >> 16);
}

std::vector<uint8_t> MakeBmp(const BmpLayout& layout) {
    std::vector<uint8_t> header;
    // The core header holds width and height as 16-bit fields, so negative or large values are
    // truncated as written.
    if (layout.headerSize == 12) {
        Put32(header, 12);
        Put16(header, static_cast<uint32_t>(layout.width));
        Put16(header, static_cast<uint32_t>(layout.height));
        Put16(header, layout.planes);
        Put16(header, layout.bitCount);
    } else {
        Put32(header, layout.headerSize);
        Put32(header, static_cast<uint32_t>(layout.width));
        Put32(header, static_cast<uint32_t>(layout.height));
        Put16(header, layout.planes);
        Put16(header, layout.bitCount);
        Put32(header, layout.compression);
        Put32(header, layout.sizeImage);
        // Both resolution fields are written as 2835, followed by colours used and a zero
        // important-colours count.
        Put32(header, 2835);
        Put32(header, 2835);
        Put32(header, layout.colorsUsed);
        Put32(header, 0);
        if (layout.headerSize > 40) {
            for (uint32_t m : layout.masks)
                Put32(header, m);
            // Masks go inside a larger header, which is then zero-padded to headerSize; for a
            // 40-byte header they are appended after it.
            header.resize(layout.headerSize, 0);
        }
    }
    if (layout.headerSize == 40)
        for (uint32_t m : layout.masks)
            Put32(header, m);
    for (uint32_t c : layout.colors) {
        // A 0xRRGGBB entry is stored blue, green, red, as the low byte comes first.
        header.push_back(static_cast<uint8_t>(c));
        header.push_back(static_cast<uint8_t>(c >> 8));
        header.push_back(static_cast<uint8_t>(c >> 16));
        if (layout.headerSize != 12) header.push_back(0);
    }
    const uint32_t offset =
        layout.pixelOffset ? layout.pixelOffset : 14 + static_cast<uint32_t>(header.size());
    std::vector<uint8_t> file;
    // 0x4D42 written little-endian gives the bytes 'B', 'M'.
    Put16(file, 0x4D42);
    Put32(file, offset + static_cast<uint32_t>(layout.pixels.size()));
    Put32(file, 0);
    Put32(file, offset);
    file.insert(file.end(), header.begin(), header.end());
    // Any gap up to a pixelOffset is filled with 0xEE; a pixelOffset smaller than the headers cuts
    // them short.
    file.resize(offset, 0xEE);
    file.insert(file.end(), layout.pixels.begin(), layout.pixels.end());
    return file;
}

std::vector<uint8_t> PadRows(const std::vector<std::vector<uint8_t>>& rows) {
    std::vector<uint8_t> out;
    for (const auto& row : rows) {
        out.insert(out.end(), row.begin(), row.end());
        // Pads to the next multiple of 4. For example, a 5-byte row gets 3 zero bytes and an
        // 8-byte row gets none.
        out.resize(out.size() + (4 - row.size() % 4) % 4, 0);
    }
    return out;
}

void LoadBmp(TBitmap& bitmap, const std::vector<uint8_t>& bytes) {
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Rewinds to the start so the load reads from the first byte.
    stream.SetPosition(0);
    bitmap.LoadFromStream(stream);
}
