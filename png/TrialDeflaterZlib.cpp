// TrialDeflater over zlib alone, for builds without libdeflate (the Windows cross build): the
// same roles at zlib's levels.
#include "png/TrialDeflater.h"
#include "png/ZlibMemoryChecksums.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr int kQuickLevel = 5;
constexpr int kRowLevel = 3;
constexpr int kBestLevel = 9;

// One whole stream of `data` into `out` (raw deflate when `raw`); false on a failure.
bool Deflate(int level, bool raw, const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    z_stream s{};
    s.zalloc = ZIZAlloc;
    s.zfree = ZIZFree;
    if (deflateInit2(&s, level, Z_DEFLATED, raw ? -15 : 15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    out.resize(deflateBound(&s, static_cast<uLong>(size)) + 64);
    size_t inDone = 0;
    int result = Z_OK;
    while (result == Z_OK) {
        const size_t slice = std::min<size_t>(size - inDone, 1u << 30);
        s.next_in = const_cast<uint8_t*>(data + inDone);
        s.avail_in = static_cast<uInt>(slice);
        if (out.size() - s.total_out < 65536) out.resize(out.size() * 2);
        s.next_out = out.data() + s.total_out;
        s.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - s.total_out, 1u << 30));
        const bool last = inDone + slice == size;
        result = deflate(&s, last ? Z_FINISH : Z_NO_FLUSH);
        inDone += slice - s.avail_in;
        if (result == Z_BUF_ERROR) result = Z_OK;
    }
    out.resize(s.total_out);
    deflateEnd(&s);
    return result == Z_STREAM_END;
}

} // namespace

struct TrialDeflater::Coders {
    std::vector<uint8_t> Output;
};

TrialDeflater::TrialDeflater() : FCoders(std::make_unique<Coders>()) {}
TrialDeflater::~TrialDeflater() = default;

size_t TrialDeflater::TrialSize(const uint8_t* data, size_t size, Effort effort) {
    if (!Deflate(effort == Effort::Quick ? kQuickLevel : kRowLevel, true, data, size,
                 FCoders->Output))
        return SIZE_MAX;
    return FCoders->Output.size();
}

std::vector<uint8_t> TrialDeflater::BestStream(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    if (!Deflate(kBestLevel, false, data, size, out)) return {};
    FBestCoder = "zlib";
    return out;
}
