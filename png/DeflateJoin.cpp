// Block boundaries are found with zlib's inflate (Z_BLOCK), which stops at each one and says
// how many bits of the last byte it took are left over; the header bit layout is RFC 1951's.
#include "png/DeflateJoin.h"
#include "png/ZlibMemoryChecksums.h"

#include <algorithm>

bool OpenDeflateEnd(std::vector<uint8_t>& raw) {
    if (raw.empty()) return false;
    z_stream s{};
    s.zalloc = ZIZAlloc;
    s.zfree = ZIZFree;
    if (inflateInit2(&s, -15) != Z_OK) return false;
    std::vector<uint8_t> scratch(1 << 16);
    // Where the last-block bit of the block whose header comes next lies: a byte and a mask.
    size_t markByte = 0;
    uint8_t markMask = 1; // the first block's header starts at the first bit
    size_t finalByte = SIZE_MAX;
    uint8_t finalMask = 0;
    int result = Z_OK;
    size_t done = 0;
    while (result == Z_OK) {
        if (finalByte == SIZE_MAX && (raw[markByte] & markMask) != 0) {
            finalByte = markByte;
            finalMask = markMask;
        }
        const size_t slice = std::min<size_t>(raw.size() - done, 1u << 30);
        s.next_in = raw.data() + done;
        s.avail_in = static_cast<uInt>(slice);
        s.next_out = scratch.data();
        s.avail_out = static_cast<uInt>(scratch.size());
        result = inflate(&s, Z_BLOCK);
        done += slice - s.avail_in;
        if (result == Z_BUF_ERROR && s.avail_out == 0) result = Z_OK;
        if (result != Z_OK || (s.data_type & 128) == 0 || finalByte != SIZE_MAX) continue;
        // At a block boundary: the next header starts in the unused bits of the last byte
        // taken, or at the next byte.
        const int unused = s.data_type & 7;
        if (unused != 0) {
            markByte = done - 1;
            markMask = static_cast<uint8_t>(0x100 >> unused);
        } else {
            markByte = done;
            markMask = 1;
            if (markByte >= raw.size()) result = Z_DATA_ERROR;
        }
    }
    const int unused = s.data_type & 7;
    inflateEnd(&s);
    if (result != Z_STREAM_END || done != raw.size() || finalByte == SIZE_MAX) return false;

    raw[finalByte] &= static_cast<uint8_t>(~finalMask);
    // The empty stored block: three zero header bits, zeros to the byte boundary, LEN 0 and
    // NLEN 0xFFFF.
    raw.back() &= static_cast<uint8_t>(0xFF >> unused);
    if (unused < 3) raw.push_back(0);
    for (const uint8_t b : {0x00, 0x00, 0xFF, 0xFF})
        raw.push_back(b);
    return true;
}
