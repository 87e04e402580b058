// What the encoder tests share: a chunk walker, small asymmetric test pictures in every
// source format, and streams that record or refuse what is written to them.
#pragma once

#include "image/Bitmap.h"
#include "image/Streams.h"
#include "png/PNGWriter.h"
#include "png/RowDeflater.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// ---- chunks ----

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

// Splits a PNG file into its chunks after checking the signature and every CRC; a fault
// fails the calling test.
std::vector<Chunk> ParseChunks(const std::vector<uint8_t>& file);
std::vector<std::string> ChunkTypes(const std::vector<Chunk>& chunks);
// The first chunk of that type; fails the calling test when there is none.
const Chunk& FindChunk(const std::vector<Chunk>& chunks, const std::string& type);
bool HasChunk(const std::vector<Chunk>& chunks, const std::string& type);
// The IDAT data joined, and inflated.
std::vector<uint8_t> IdatStream(const std::vector<Chunk>& chunks);
// What a deflate stream inflates to: the bytes, whether the stream came to its end, and
// how many input bytes stand after that end.
struct Inflated {
    std::vector<uint8_t> bytes;
    bool ended = false;
    size_t rest = 0;
};
// `windowBits` as zlib takes it: 15 for a zlib stream, -15 for a raw deflate stream.
Inflated InflateStream(const std::vector<uint8_t>& stream, int windowBits);
// A zlib stream inflated; fails the calling test unless it ends, with nothing after it.
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& zlibStream);

std::vector<uint8_t> Bytes(TMemoryStream& stream);

// ---- test pictures ----

enum class Source {
    Index1,
    Index4,
    Index8,
    Rgb15,
    Rgb16,
    Rgb24,
    Rgb32,
    Device24,
    Device32,
    Custom555, // 16-bit bit fields 7C00/03E0/001F
    Custom444, // 16-bit bit fields 0F00/00F0/000F
    Custom32,  // 32-bit bit fields, 10 bits a channel
};
const char* SourceName(Source source);

// A deterministic colour for each pixel, different along both axes and in every channel,
// so that swapped channels, mirrored columns or flipped rows show.
TColor PictureColor(int x, int y);
// The palette of the index formats: distinct colours, none of them gray.
std::vector<TColor> PicturePalette(int count);
int PictureIndex(int x, int y, int count);

// Builds a bitmap of the given source format through a BMP file (or, for the device
// formats, through a 24-bit one converted to pfDevice at that depth).
void MakePicture(TBitmap& bitmap, Source source, int width, int height, bool topDown = false);
// An 8-bit alpha mask (pf8bit with a gray palette) of a deterministic pattern.
void MakeMask(TBitmap& mask, int width, int height);
// A 24-bit bitmap of explicit colours, top row first.
void MakeRgb(TBitmap& bitmap, const std::vector<std::vector<TColor>>& picture);
// An 8-bit (or 1-, 4-bit) palette bitmap of explicit indices, top row first.
void MakeIndexed(TBitmap& bitmap, int bits, const std::vector<TColor>& palette,
                 const std::vector<std::vector<int>>& indices);

// ---- streams ----

// Keeps every Write call's size and the bytes; optionally refuses writes once `limit`
// bytes were taken.
class RecordingStream : public TMemoryStream {
public:
    int64_t Write(const void* buffer, int64_t count) override;
    std::vector<int64_t> writes;
    int64_t limit = -1;
};

// ---- inside the encoder ----

struct RowDeflaterTestPeer {
    static z_stream& Stream(RowDeflater& d) { return d.FStream; }
    // Ends the stream being written, whichever writes it: zlib's stream is ended behind the
    // deflater's back, the deflater's own ones are marked failed.
    static void Kill(RowDeflater& d) {
        if (d.FMode == RowDeflater::Mode::Single)
            deflateEnd(&d.FStream);
        else
            d.FFailed = true;
    }
};

struct PNGWriterTestPeer {
    static RowDeflater& Deflater(TZIZPNGWriteStream& w) { return w.FDeflater; }
    static bool RowsHeld(const TZIZPNGWriteStream& w) { return w.FRows != nullptr; }
};

// Ends the writer's deflate stream behind its back: every later deflate call fails.
inline void KillDeflateStream(TZIZPNGWriteStream& writer) {
    RowDeflaterTestPeer::Kill(PNGWriterTestPeer::Deflater(writer));
}

// ---- the parallel path ----

// Any announced input goes to `threads` workers in blocks of `blockSize` bytes (smaller than
// a row and than the window, so that rows and windows span blocks); the workers' zlib
// allocations are counted in WorkerAllocations.
ParallelSettings TinyBlocks(int32_t blockSize = 61, int32_t threads = 3);
int64_t WorkerAllocations();
