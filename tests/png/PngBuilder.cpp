/*
 * Assembles PNG files byte by byte for the decoder tests. Be16, Be32, Text and Concat build a
 * chunk's fields, ChunkBytes adds the length and CRC, and PngFile puts the signature before the
 * chunks. SimplePng strings IHDR, any extra chunks, one IDAT of zlib-compressed filter-0 rows and
 * IEND together. Deflate throws when zlib reports a failure.
 */
#include "PngBuilder.h"

#include <zlib.h>

#include <stdexcept>

Bytes Be16(uint16_t value) {
    return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

Bytes Be32(uint32_t value) {
    return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes ChunkBytes(const PngChunk& chunk) {
    Bytes typeAndData = Concat({Text(chunk.type), chunk.data});
    // The CRC covers the type and the data but not the length field, as PNG defines it; crc32
    // seeded with 0 gives zlib's standard CRC-32.
    const uLong crc = crc32(0, typeAndData.data(), static_cast<uInt>(typeAndData.size()));
    return Concat({Be32(static_cast<uint32_t>(chunk.data.size())), typeAndData,
                   Be32(static_cast<uint32_t>(crc))});
}

Bytes PngFile(const std::vector<PngChunk>& chunks) {
    Bytes out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    for (const PngChunk& chunk : chunks) {
        const Bytes bytes = ChunkBytes(chunk);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

PngChunk Ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType, uint8_t interlace,
              uint8_t compression, uint8_t filter) {
    // The bytes go out as depth, colour type, compression, filter, interlace, which is the IHDR
    // layout, though the parameters list interlace before compression and filter.
    return {"IHDR", Concat({Be32(width), Be32(height),
                            Bytes{depth, colorType, compression, filter, interlace}})};
}

PngChunk Iend() {
    return {"IEND", {}};
}

Bytes Deflate(const Bytes& raw, int level) {
    // compressBound gives an output size that compress2 cannot overrun; on success compress2
    // writes the real length back into size, which then trims the buffer.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

Bytes UnfilteredRows(const std::vector<Bytes>& rows) {
    Bytes out;
    for (const Bytes& row : rows) {
        out.push_back(0);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

Bytes SimplePng(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType,
                const std::vector<Bytes>& rows, const std::vector<PngChunk>& extra) {
    std::vector<PngChunk> chunks = {Ihdr(width, height, depth, colorType)};
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    // The rows go into a single IDAT at Deflate's default level 6.
    chunks.push_back({"IDAT", Deflate(UnfilteredRows(rows))});
    chunks.push_back(Iend());
    return PngFile(chunks);
}
