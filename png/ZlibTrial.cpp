/*
 * Produces raw deflate streams through zlib. One Deflate routine serves all three entry points:
 * ZlibDeflate uses the default strategy at memory level 9, ChooseLiterals measures Huffman-only
 * streams without keeping them, and LiteralStream produces the one chosen.
 */
#include "png/ZlibTrial.h"
#include "png/ZlibMemoryChecksums.h"

#include <algorithm>

namespace {

// `data` deflated into `out`. With `countOnly` the output goes through a small buffer that is
// written over and over, so that a stream can be measured without the memory it would take.
// The stream's bytes; SIZE_MAX on a failure.
size_t Deflate(int level, int memoryLevel, int strategy, const uint8_t* data, size_t size,
               std::vector<uint8_t>& out, bool countOnly) {
    z_stream s{};
    s.zalloc = ZIZAlloc;
    s.zfree = ZIZFree;
    // Window bits of -15 ask for a raw stream, with no zlib header and no Adler-32 trailer.
    if (deflateInit2(&s, level, Z_DEFLATED, -15, memoryLevel, strategy) != Z_OK) return SIZE_MAX;
    out.resize(countOnly ? size_t{1} << 16
                         : std::max<size_t>(deflateBound(&s, static_cast<uLong>(
                                                                 std::min<size_t>(size, 1u << 30))),
                                            1024));
    size_t inDone = 0;
    size_t outDone = 0;
    size_t counted = 0;
    int result = Z_OK;
    while (result == Z_OK) {
        // zlib counts in 32 bits: large inputs go in slices.
        const size_t slice = std::min<size_t>(size - inDone, 1u << 30);
        // When counting, each pass adds what the last pass wrote and then writes over the same 64
        // KiB again; otherwise the buffer doubles whenever less than 64 KiB of it is free.
        if (countOnly) {
            counted += outDone;
            outDone = 0;
        } else if (out.size() - outDone < 65536) {
            out.resize(out.size() * 2);
        }
        const size_t room = std::min<size_t>(out.size() - outDone, 1u << 30);
        s.next_in = const_cast<uint8_t*>(data + inDone);
        s.avail_in = static_cast<uInt>(slice);
        s.next_out = out.data() + outDone;
        s.avail_out = static_cast<uInt>(room);
        result = deflate(&s, inDone + slice == size ? Z_FINISH : Z_NO_FLUSH);
        inDone += slice - s.avail_in;
        outDone += room - s.avail_out;
        // zlib reports Z_BUF_ERROR when it could make no progress; that is not fatal here, and the
        // next pass brings fresh input or fresh output room.
        if (result == Z_BUF_ERROR) result = Z_OK;
    }
    deflateEnd(&s);
    if (!countOnly) out.resize(outDone);
    return result == Z_STREAM_END ? counted + outDone : SIZE_MAX;
}

} // namespace

bool ZlibDeflate(int level, const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    return Deflate(level, 9, Z_DEFAULT_STRATEGY, data, size, out, false) != SIZE_MAX;
}

LiteralChoice ChooseLiterals(const uint8_t* data, size_t size, size_t limit) {
    LiteralChoice best;
    std::vector<uint8_t> scratch;
    // Level 8 is tried first, and a tie keeps the earlier level. Since best only shrinks after the
    // first level, the limit can stop the loop only right after it: with a limit of 1000 and a
    // first stream of 1200 bytes, levels 7 and 9 are skipped. If every level fails, the result
    // stays {SIZE_MAX, 8}.
    for (const int level : {8, 7, 9}) {
        const size_t bytes = Deflate(9, level, Z_HUFFMAN_ONLY, data, size, scratch, true);
        if (bytes < best.Size) best = {bytes, level};
        if (best.Size > limit) break;
    }
    return best;
}

std::vector<uint8_t> LiteralStream(const uint8_t* data, size_t size, int memoryLevel) {
    std::vector<uint8_t> out;
    if (Deflate(9, memoryLevel, Z_HUFFMAN_ONLY, data, size, out, false) == SIZE_MAX) return {};
    return out;
}
