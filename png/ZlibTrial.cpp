#include "png/ZlibTrial.h"
#include "png/ZlibMemoryChecksums.h"

#include <algorithm>

bool ZlibDeflate(int level, const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    z_stream s{};
    s.zalloc = ZIZAlloc;
    s.zfree = ZIZFree;
    if (deflateInit2(&s, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    out.resize(std::max<size_t>(
        deflateBound(&s, static_cast<uLong>(std::min<size_t>(size, 1u << 30))), 1024));
    size_t inDone = 0;
    size_t outDone = 0;
    int result = Z_OK;
    while (result == Z_OK) {
        // zlib counts in 32 bits: large inputs go in slices.
        const size_t slice = std::min<size_t>(size - inDone, 1u << 30);
        if (out.size() - outDone < 65536) out.resize(out.size() * 2);
        const size_t room = std::min<size_t>(out.size() - outDone, 1u << 30);
        s.next_in = const_cast<uint8_t*>(data + inDone);
        s.avail_in = static_cast<uInt>(slice);
        s.next_out = out.data() + outDone;
        s.avail_out = static_cast<uInt>(room);
        result = deflate(&s, inDone + slice == size ? Z_FINISH : Z_NO_FLUSH);
        inDone += slice - s.avail_in;
        outDone += room - s.avail_out;
        if (result == Z_BUF_ERROR) result = Z_OK;
    }
    deflateEnd(&s);
    out.resize(outDone);
    return result == Z_STREAM_END;
}
