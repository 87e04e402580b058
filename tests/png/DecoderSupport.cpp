/*
 * Loads PNG files from the test suite directory, feeds their bytes to the reader through an
 * in-memory stream, and reads single pixels back out of the bitmaps it fills according to their
 * bit depth.
 */
#include "DecoderSupport.h"
#include "image/Streams.h"

#include <fstream>
#include <iterator>

std::string PngSuiteDir() {
    return PELLORIA_PNGSUITE_DIR;
}

Bytes PngSuiteFile(const std::string& name) {
    std::ifstream in(PngSuiteDir() + "/" + name, std::ios::binary);
    // A missing file leaves the stream failed, so this yields an empty byte vector.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ReadPng(TZIZPNGReadStream& reader, const Bytes& file, TBitmap& bitmap, TBitmap* alpha) {
    TMemoryStream stream;
    stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    // Rewinds after the write so Read starts at the file's first byte.
    stream.SetPosition(0);
    reader.AlphaBitmap = alpha;
    reader.Read(bitmap, stream, 0);
}

uint32_t IndexAt(const TBitmap& bitmap, int32_t x, int32_t y) {
    const uint8_t* row = bitmap.GetScanlineForRead(y);
    switch (bitmap.DIBHeader().biBitCount) {
    case 1:
        // Bit 7 of each byte is the leftmost pixel: x = 10 reads byte 1, bit 5.
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        // The high nibble holds the even pixel: x = 3 is the low nibble of byte 1.
        return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    default:
        return row[x];
    }
}

std::array<uint8_t, 3> BgrAt(const TBitmap& bitmap, int32_t x, int32_t y) {
    const uint8_t* p = bitmap.GetScanlineForRead(y) + 3 * x;
    return {p[0], p[1], p[2]};
}

uint16_t Word16At(const TBitmap& bitmap, int32_t x, int32_t y) {
    const uint8_t* p = bitmap.GetScanlineForRead(y) + 2 * x;
    // The two bytes are taken low byte first.
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint8_t AlphaAt(const TBitmap& alpha, int32_t x, int32_t y) {
    return alpha.GetScanlineForRead(y)[x];
}
