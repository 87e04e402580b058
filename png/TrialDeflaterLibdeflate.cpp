// TrialDeflater over libdeflate: its level 12 (near-optimal parsing; 11 for a piece of a
// megabyte or more) writes the kept stream, unless zlib's level 9 is smaller, which happens on
// a few small, very repetitive pictures.
#include "png/TrialDeflater.h"
#include "png/ZlibMemoryChecksums.h"
#include "png/ZlibTrial.h"

#include <libdeflate.h>

#include <array>
#include <cstdint>

namespace {

// Levels by measurement on the benchmark corpus (bench/optimize): level 5 ranks the filter
// choices of a picture as level 12 does in all but a few close calls, at a tenth of the time;
// a row against the rows before it needs no more than level 3.
constexpr int kQuickLevel = 5;
constexpr int kRowLevel = 3;
constexpr int kBestLevel = 12;
// From this size on, level 11: on large screenshots level 12 takes half as long again for
// half a percent; on photos the two cost the same.
constexpr size_t kLargeFrom = 1 << 20;
constexpr int kLargeLevel = 11;
// A lighter stream is written one level lower: level 10 comes within 0.2% of 11 on large
// grainy pieces (photos) in three quarters of the time, level 11 within 1% of 12 on palette
// rows in half the time.
// Up to this size zlib's level 9 is tried beside it: on small, very repetitive pictures its
// lazy matching sometimes ends a few bytes shorter, and there it costs next to nothing.
constexpr size_t kZlibAlsoBelow = 256 * 1024;

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

} // namespace

struct TrialDeflater::Coders {
    Compressor Quick, Row;
    std::array<Compressor, 13> Best; // by level
    std::vector<uint8_t> Output;
};

TrialDeflater::TrialDeflater() : FCoders(std::make_unique<Coders>()) {}
TrialDeflater::~TrialDeflater() = default;

size_t TrialDeflater::TrialSize(const uint8_t* data, size_t size, Effort effort) {
    Compressor& c = effort == Effort::Quick ? FCoders->Quick : FCoders->Row;
    if (!c) c.reset(libdeflate_alloc_compressor(effort == Effort::Quick ? kQuickLevel : kRowLevel));
    if (!c) return SIZE_MAX;
    const size_t bound = libdeflate_deflate_compress_bound(c.get(), size);
    if (FCoders->Output.size() < bound) FCoders->Output.resize(bound);
    return libdeflate_deflate_compress(c.get(), data, size, FCoders->Output.data(), bound);
}

std::vector<uint8_t> TrialDeflater::BestStream(const uint8_t* data, size_t size, bool lighter) {
    const int level = (size >= kLargeFrom ? kLargeLevel : kBestLevel) - (lighter ? 1 : 0);
    Compressor& c = FCoders->Best[static_cast<size_t>(level)];
    if (!c) c.reset(libdeflate_alloc_compressor(level));
    if (!c) return {};
    std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c.get(), size));
    out.resize(libdeflate_deflate_compress(c.get(), data, size, out.data(), out.size()));
    FBestCoder = "libdeflate";
    if (size <= kZlibAlsoBelow) {
        std::vector<uint8_t> other;
        if (ZlibDeflate(9, data, size, other) && (out.empty() || other.size() < out.size())) {
            out = std::move(other);
            FBestCoder = "zlib";
        }
    }
    return out;
}
