// Block boundaries are found with zlib's inflate (Z_BLOCK), which stops at each one and says
// how many bits of the last byte it took are left over; the header bit layout is RFC 1951's.
#include "png/DeflateJoin.h"
#include "png/ZlibMemoryChecksums.h"

#include <algorithm>

namespace {

// Inflates `raw` a block at a time. `atBoundary` is called at each block boundary with the
// bytes taken so far and the bits of the last one left unused, and may end the walk by
// answering false. The result is zlib's last one.
template <typename Boundary> int WalkBlocks(const std::vector<uint8_t>& raw, Boundary atBoundary) {
    z_stream s{};
    s.zalloc = ZIZAlloc;
    s.zfree = ZIZFree;
    if (inflateInit2(&s, -15) != Z_OK) return Z_MEM_ERROR;
    std::vector<uint8_t> scratch(1 << 16);
    size_t done = 0;
    int result = Z_OK;
    while (result == Z_OK) {
        const size_t slice = std::min<size_t>(raw.size() - done, 1u << 30);
        s.next_in = const_cast<uint8_t*>(raw.data() + done);
        s.avail_in = static_cast<uInt>(slice);
        s.next_out = scratch.data();
        s.avail_out = static_cast<uInt>(scratch.size());
        result = inflate(&s, Z_BLOCK);
        done += slice - s.avail_in;
        if (result == Z_BUF_ERROR && s.avail_out == 0) result = Z_OK;
        if (result == Z_OK && (s.data_type & 128) != 0 && !atBoundary(done, s.data_type & 7)) break;
    }
    inflateEnd(&s);
    return result;
}

} // namespace

bool OpenDeflateEnd(std::vector<uint8_t>& raw) {
    if (raw.empty()) return false;
    // First the last block's header: where the header after each boundary starts.
    size_t markByte = 0;
    uint8_t markMask = 1; // the first block's header starts at the first bit
    size_t finalByte = SIZE_MAX;
    uint8_t finalMask = 0;
    size_t taken = 0;
    auto note = [&](size_t byte, uint8_t mask) {
        if (byte < raw.size() && (raw[byte] & mask) != 0 && finalByte == SIZE_MAX) {
            finalByte = byte;
            finalMask = mask;
        }
    };
    note(markByte, markMask);
    const int first = WalkBlocks(raw, [&](size_t done, int unused) {
        taken = done;
        if (unused != 0)
            note(done - 1, static_cast<uint8_t>(0x100 >> unused));
        else
            note(done, 1);
        return true;
    });
    if (first != Z_STREAM_END || finalByte == SIZE_MAX) return false;

    // Without its last-block mark the stream stops at a boundary once every byte is taken;
    // the bits of the last byte left there are the padding the stored block's header goes
    // into.
    raw[finalByte] &= static_cast<uint8_t>(~finalMask);
    int padding = -1;
    WalkBlocks(raw, [&](size_t done, int unused) {
        if (done != raw.size()) return true;
        padding = unused;
        return false;
    });
    if (padding < 0) {
        raw[finalByte] |= finalMask;
        return false;
    }
    // The empty stored block: three zero header bits, zeros to the byte boundary, LEN 0 and
    // NLEN 0xFFFF.
    raw.back() &= static_cast<uint8_t>(0xFF >> padding);
    if (padding < 3) raw.push_back(0);
    for (const uint8_t b : {0x00, 0x00, 0xFF, 0xFF})
        raw.push_back(b);
    return true;
}
