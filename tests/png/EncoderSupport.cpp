/*
 * Helpers for the PNG encoder tests: they split a written file into chunks while checking each
 * CRC, join the IDAT data and inflate it with zlib, and build test bitmaps of each source pixel
 * layout by composing a BMP from a fixed colour or index per pixel and loading it. A recording
 * stream logs every write size and can cap the stored size, and parallel deflate settings route
 * worker allocations through a counter. Problems are reported as non-fatal gtest failures, so
 * callers still get partial results and the test carries on.
 */
#include "EncoderSupport.h"

#include "TestBmp.h"

#include "image/GraphicHelpers.h"
#include "platform/Display.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <utility>

// ---- chunks ----

std::vector<Chunk> ParseChunks(const std::vector<uint8_t>& file) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<Chunk> chunks;
    // On a bad signature the test is marked failed and an empty list is returned.
    if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0) {
        ADD_FAILURE() << "no PNG signature";
        return chunks;
    }
    size_t at = 8;
    // Each chunk needs 12 bytes besides its data: length, type and CRC of 4 bytes each; anything
    // shorter left over is reported at the end.
    while (at + 12 <= file.size()) {
        const uint8_t* p = file.data() + at;
        // Big-endian length; widening the first byte before shifting keeps a set top bit out of
        // signed int overflow.
        const uint32_t length = (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        if (at + 12 + length > file.size()) {
            ADD_FAILURE() << "chunk runs past the end";
            return chunks;
        }
        Chunk chunk;
        chunk.type.assign(reinterpret_cast<const char*>(p + 4), 4);
        chunk.data.assign(p + 8, p + 8 + length);
        const uint8_t* c = p + 8 + length;
        const uint32_t stored = (uint32_t{c[0]} << 24) | (c[1] << 16) | (c[2] << 8) | c[3];
        // The CRC covers the type and data, not the length field.
        const auto crc = static_cast<uint32_t>(::crc32(0, p + 4, length + 4));
        EXPECT_EQ(stored, crc) << "CRC of " << chunk.type;
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    // Fails if fewer than 12 stray bytes follow the last complete chunk.
    EXPECT_EQ(at, file.size()) << "bytes after the last chunk";
    return chunks;
}

std::vector<std::string> ChunkTypes(const std::vector<Chunk>& chunks) {
    std::vector<std::string> types;
    for (const Chunk& c : chunks)
        types.push_back(c.type);
    return types;
}

// Returns the first chunk of the type; when there is none it fails the test and returns a static
// empty Chunk so callers can still compare its data.
const Chunk& FindChunk(const std::vector<Chunk>& chunks, const std::string& type) {
    for (const Chunk& c : chunks)
        if (c.type == type) return c;
    ADD_FAILURE() << "no " << type << " chunk";
    static const Chunk none;
    return none;
}

bool HasChunk(const std::vector<Chunk>& chunks, const std::string& type) {
    for (const Chunk& c : chunks)
        if (c.type == type) return true;
    return false;
}

// IDAT data joined in file order forms the single zlib stream of the image.
std::vector<uint8_t> IdatStream(const std::vector<Chunk>& chunks) {
    std::vector<uint8_t> stream;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT") stream.insert(stream.end(), c.data.begin(), c.data.end());
    return stream;
}

// windowBits goes straight to inflateInit2, so 15 expects a zlib header and a negative value raw
// deflate data.
Inflated InflateStream(const std::vector<uint8_t>& stream, int windowBits) {
    Inflated inflated;
    z_stream z{};
    // On init failure the result is empty with ended false.
    if (inflateInit2(&z, windowBits) != Z_OK) return inflated;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    uint8_t buffer[16384];
    int result;
    // Drains output 16 KiB at a time until inflate stops returning Z_OK: at the stream's end, on
    // bad data, or with Z_BUF_ERROR when input runs out first.
    do {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        inflated.bytes.insert(inflated.bytes.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (result == Z_OK);
    inflated.ended = result == Z_STREAM_END;
    // Input bytes left unread after the loop stopped, such as data after the stream's end.
    inflated.rest = z.avail_in;
    inflateEnd(&z);
    return inflated;
}

std::vector<uint8_t> Inflate(const std::vector<uint8_t>& zlibStream) {
    // 15 means a zlib header and the largest window.
    Inflated inflated = InflateStream(zlibStream, 15);
    EXPECT_TRUE(inflated.ended) << "the zlib stream does not end properly";
    EXPECT_EQ(inflated.rest, 0u) << "data after the zlib stream";
    return std::move(inflated.bytes);
}

std::vector<uint8_t> Bytes(TMemoryStream& stream) {
    // The whole contents, whatever the stream's current position.
    return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.GetSize());
}

// ---- test pictures ----

const char* SourceName(Source source) {
    switch (source) {
    case Source::Index1:
        return "Index1";
    case Source::Index4:
        return "Index4";
    case Source::Index8:
        return "Index8";
    case Source::Rgb15:
        return "Rgb15";
    case Source::Rgb16:
        return "Rgb16";
    case Source::Rgb24:
        return "Rgb24";
    case Source::Rgb32:
        return "Rgb32";
    case Source::Device24:
        return "Device24";
    case Source::Device32:
        return "Device32";
    case Source::Custom555:
        return "Custom555";
    case Source::Custom444:
        return "Custom444";
    case Source::Custom32:
        return "Custom32";
    }
    // Reached only for a value outside the named cases.
    return "?";
}

TColor PictureColor(int x, int y) {
    // Each channel wraps modulo 256 through the cast; pixel (1, 2) is red 94, green 253, blue 92.
    return RGB(static_cast<uint8_t>(x * 53 + y * 17 + 7),
               static_cast<uint8_t>(x * 11 + y * 71 + 100),
               static_cast<uint8_t>(x * x * 3 + y * 29 + 31));
}

std::vector<TColor> PicturePalette(int count) {
    // Two colours are fixed; longer palettes are computed and wrap, e.g. green of entry 2 is 309
    // mod 256 = 53.
    if (count == 2) return {RGB(20, 30, 140), RGB(250, 240, 120)};
    std::vector<TColor> colors;
    for (int i = 0; i < count; ++i)
        colors.push_back(RGB(static_cast<uint8_t>(i * 67 + 13), static_cast<uint8_t>(i * 151 + 7),
                             static_cast<uint8_t>(255 - i * 29)));
    return colors;
}

int PictureIndex(int x, int y, int count) {
    // Pixel (2, 3) of 16 colours is 27 mod 16 = 11.
    return (x * 3 + y * 5 + x * y) % count;
}

namespace {

// A channel value scaled into a mask.
uint32_t Into(uint32_t mask, int value) {
    // The field's shift and largest value come from the mask, which must be nonzero; 200 into
    // 0x0F00 gives (200 × 15 + 127) / 255 = 12, shifted to 0x0C00.
    const int shift = __builtin_ctz(mask);
    const uint32_t max = mask >> shift;
    return ((static_cast<uint32_t>(value) * max + 127) / 255) << shift;
}

std::vector<uint8_t> Row(Source source, int width, int y) {
    std::vector<uint8_t> row;
    for (int x = 0; x < width; ++x) {
        const TColor c = PictureColor(x, y);
        const int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
        switch (source) {
        case Source::Index1:
            // Eight pixels per byte, the first in bit 7, with a new byte started every eighth
            // pixel.
            if (x % 8 == 0) row.push_back(0);
            row.back() |= static_cast<uint8_t>(PictureIndex(x, y, 2) << (7 - x % 8));
            break;
        case Source::Index4:
            if (x % 2 == 0) row.push_back(0);
            // The even pixel takes the high nibble.
            row.back() |= static_cast<uint8_t>(PictureIndex(x, y, 16) << (x % 2 ? 0 : 4));
            break;
        case Source::Index8:
            row.push_back(static_cast<uint8_t>(PictureIndex(x, y, 256)));
            break;
        case Source::Rgb15:
        case Source::Custom555:
            // Five bits per channel in the low 15 bits, top bit clear.
            Put16(row, (r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
            break;
        case Source::Rgb16:
            // Five bits of red, six of green, five of blue.
            Put16(row, (r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
            break;
        case Source::Custom444:
            Put16(row, Into(0x0F00, r) | Into(0x00F0, g) | Into(0x000F, b));
            break;
        case Source::Custom32:
            Put32(row, Into(0x3FF00000, r) | Into(0x000FFC00, g) | Into(0x000003FF, b));
            break;
        case Source::Rgb32:
            row.insert(row.end(), {static_cast<uint8_t>(b), static_cast<uint8_t>(g),
                                   static_cast<uint8_t>(r), static_cast<uint8_t>(x * 7 + y)});
            break;
        default:
            // Rgb24 and both device sources start as 24-bit BGR rows; the device ones are
            // converted after loading.
            row.insert(row.end(),
                       {static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r)});
            break;
        }
    }
    return row;
}

} // namespace

void MakePicture(TBitmap& bitmap, Source source, int width, int height, bool topDown) {
    BmpLayout layout;
    layout.width = width;
    // A negative BMP height means rows are stored top row first.
    layout.height = topDown ? -height : height;
    switch (source) {
    case Source::Index1:
    case Source::Index4:
    case Source::Index8: {
        layout.bitCount = source == Source::Index1 ? 1 : source == Source::Index4 ? 4 : 8;
        // Palettes have 2, 16 or 256 entries, packed with blue in the low byte as BMP colour
        // tables are.
        for (TColor c : PicturePalette(1 << layout.bitCount))
            layout.colors.push_back(
                static_cast<uint32_t>(GetBValue(c) | GetGValue(c) << 8 | GetRValue(c) << 16));
        break;
    }
    case Source::Rgb15:
        // A 16-bit BMP without bitfields is read as 5-5-5 by convention, so no masks are needed.
        layout.bitCount = 16;
        break;
    case Source::Rgb16:
        layout.bitCount = 16;
        layout.compression = BI_BITFIELDS;
        layout.masks = {0xF800, 0x07E0, 0x001F};
        break;
    case Source::Custom555:
        layout.bitCount = 16;
        layout.compression = BI_BITFIELDS;
        layout.masks = {0x7C00, 0x03E0, 0x001F};
        break;
    case Source::Custom444:
        layout.bitCount = 16;
        layout.compression = BI_BITFIELDS;
        layout.masks = {0x0F00, 0x00F0, 0x000F};
        break;
    case Source::Custom32:
        layout.bitCount = 32;
        layout.compression = BI_BITFIELDS;
        layout.masks = {0x3FF00000, 0x000FFC00, 0x000003FF};
        break;
    case Source::Rgb32:
        layout.bitCount = 32;
        break;
    default:
        layout.bitCount = 24;
        break;
    }
    std::vector<std::vector<uint8_t>> rows;
    for (int i = 0; i < height; ++i)
        rows.push_back(Row(source, width, topDown ? i : height - 1 - i));
    layout.pixels = PadRows(rows);
    LoadBmp(bitmap, MakeBmp(layout));
    // pfDevice follows the screen depth, so it is set for the conversion and restored afterwards
    // to leave later tests unaffected.
    if (source == Source::Device24 || source == Source::Device32) {
        const platform::ScreenProperties saved = platform::GetScreenProperties();
        platform::ScreenProperties screen = saved;
        screen.bitsPerPixel = source == Source::Device32 ? 32 : 24;
        platform::SetScreenProperties(screen);
        bitmap.SetPixelFormat(TPixelFormat::pfDevice);
        platform::SetScreenProperties(saved);
    }
}

void MakeMask(TBitmap& mask, int width, int height) {
    BmpLayout layout;
    layout.width = width;
    layout.height = height;
    layout.bitCount = 8;
    for (uint32_t i = 0; i < 256; ++i)
        layout.colors.push_back(i * 0x010101);
    std::vector<std::vector<uint8_t>> rows;
    for (int i = 0; i < height; ++i) {
        // The mask is bottom-up, like MakePicture's default.
        const int y = height - 1 - i;
        std::vector<uint8_t> row;
        for (int x = 0; x < width; ++x)
            row.push_back(static_cast<uint8_t>(x * 41 + y * 97 + 3));
        rows.push_back(row);
    }
    layout.pixels = PadRows(rows);
    LoadBmp(mask, MakeBmp(layout));
}

void MakeRgb(TBitmap& bitmap, const std::vector<std::vector<TColor>>& picture) {
    BmpLayout layout;
    // The width comes from the first row, so the picture must be non-empty and its rows, given top
    // first, equal in length.
    layout.width = static_cast<int32_t>(picture[0].size());
    layout.height = -static_cast<int32_t>(picture.size());
    layout.bitCount = 24;
    std::vector<std::vector<uint8_t>> rows;
    for (const auto& line : picture) {
        std::vector<uint8_t> row;
        for (TColor c : line)
            row.insert(row.end(), {GetBValue(c), GetGValue(c), GetRValue(c)});
        rows.push_back(row);
    }
    layout.pixels = PadRows(rows);
    LoadBmp(bitmap, MakeBmp(layout));
}

void MakeIndexed(TBitmap& bitmap, int bits, const std::vector<TColor>& palette,
                 const std::vector<std::vector<int>>& indices) {
    BmpLayout layout;
    layout.width = static_cast<int32_t>(indices[0].size());
    layout.height = -static_cast<int32_t>(indices.size());
    layout.bitCount = static_cast<uint16_t>(bits);
    // Records the palette's own length, which may be below 1 << bits.
    layout.colorsUsed = static_cast<uint32_t>(palette.size());
    for (TColor c : palette)
        layout.colors.push_back(
            static_cast<uint32_t>(GetBValue(c) | GetGValue(c) << 8 | GetRValue(c) << 16));
    std::vector<std::vector<uint8_t>> rows;
    for (const auto& line : indices) {
        // Bytes per row rounded up: 5 pixels of 4 bits need 3 bytes.
        std::vector<uint8_t> row((line.size() * bits + 7) / 8, 0);
        for (size_t x = 0; x < line.size(); ++x) {
            const size_t bit = x * bits;
            // The first pixel goes in the highest bits: with 2 bits, pixel 1 sits at bit offset 2
            // and is shifted left by 4.
            row[bit / 8] |= static_cast<uint8_t>(line[x] << (8 - bits - bit % 8));
        }
        rows.push_back(row);
    }
    layout.pixels = PadRows(rows);
    LoadBmp(bitmap, MakeBmp(layout));
}

// ---- streams ----

int64_t RecordingStream::Write(const void* buffer, int64_t count) {
    // The requested count is logged before any cap is applied.
    writes.push_back(count);
    // A negative limit means no cap; otherwise the write shrinks to the room left, e.g. limit 100,
    // size 90 and 30 requested stores 10.
    if (limit >= 0 && GetSize() + count > limit) count = std::max<int64_t>(0, limit - GetSize());
    return TMemoryStream::Write(buffer, count);
}

// ---- the parallel path ----

namespace {

// Atomic because worker threads allocate concurrently.
std::atomic<int64_t> gWorkerAllocations{0};

voidpf CountingAlloc(voidpf opaque, uInt items, uInt size) {
    ++gWorkerAllocations;
    return ZIZAlloc(opaque, items, size);
}

} // namespace

ParallelSettings TinyBlocks(int32_t blockSize, int32_t threads) {
    // Zeroing here makes WorkerAllocations count only saves made with these settings.
    gWorkerAllocations = 0;
    return {
        .MinInput = 1, .BlockSize = blockSize, .Threads = threads, .WorkerAlloc = CountingAlloc};
}

int64_t WorkerAllocations() {
    return gWorkerAllocations;
}
