// Builds PNG files in memory for the decoder tests: any chunk sequence, so each case shows
// exactly the bytes it is about, plus the usual pieces (IHDR, zlib data of filtered rows).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct PngChunk {
    std::string type;
    Bytes data;
};

// Length, type, data and a correct CRC.
Bytes ChunkBytes(const PngChunk& chunk);
// The signature followed by the chunks.
Bytes PngFile(const std::vector<PngChunk>& chunks);
PngChunk Ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType,
              uint8_t interlace = 0, uint8_t compression = 0, uint8_t filter = 0);
PngChunk Iend();
// zlib data (RFC 1950) of `raw`.
Bytes Deflate(const Bytes& raw, int level = 6);
// Each row prefixed with filter type 0.
Bytes UnfilteredRows(const std::vector<Bytes>& rows);
Bytes Be16(uint16_t value);
Bytes Be32(uint32_t value);
Bytes Concat(std::initializer_list<Bytes> parts);
Bytes Text(const std::string& text);
// A complete non-interlaced image: IHDR, the extra chunks, one IDAT, IEND.
Bytes SimplePng(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType,
                const std::vector<Bytes>& rows, const std::vector<PngChunk>& extra = {});
