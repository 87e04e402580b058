// Row filter choices for the optimizer. The signed-magnitude sum is the heuristic the PNG
// standard's guidelines suggest; the per-row trial by deflate is the exhaustive one, kept to
// pictures small enough that a few compressions a row stay cheap.
#include "png/FilterStrategies.h"
#include "png/Filters.h"
#include "png/RowDeflater.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// What a row's previous rows leave in deflate's window that matters for the next: the last
// few KiB are where nearly all matches of a picture's rows are found.
constexpr size_t kBruteWindow = 8192;

int64_t SignedSum(const uint8_t* row, int32_t n) {
    int64_t sum = 0;
    for (int32_t i = 0; i < n; ++i)
        sum += row[i] < 128 ? row[i] : 256 - row[i];
    return sum;
}

// The bits an order-0 coder would spend on the bytes (type byte included).
double Entropy(const uint8_t* row, int32_t n) {
    std::array<uint32_t, 256> counts{};
    for (int32_t i = 0; i < n; ++i)
        ++counts[row[i]];
    double bits = 0;
    for (const uint32_t c : counts)
        if (c != 0) bits -= c * std::log2(static_cast<double>(c) / n);
    return bits;
}

} // namespace

const char* StrategyName(FilterStrategy strategy) {
    static constexpr const char* kNames[] = {"none",     "sub",    "up",      "average", "paeth",
                                             "adaptive", "minsum", "entropy", "brute"};
    return kNames[static_cast<int>(strategy)];
}

void FilterImage(const RawImage& image, FilterStrategy strategy, int biasDepth,
                 TrialDeflater& deflater, std::vector<uint8_t>& out) {
    out.resize(image.FilteredSize());
    const int32_t bpp = std::max(1, image.Header.PixelBits() / 8);
    uint8_t* target = out.data();

    size_t widest = 0;
    for (const RowPass& pass : image.Passes)
        widest = std::max(widest, pass.RowBytes);
    std::vector<uint8_t> zero(widest, 0);
    // The filtered forms of one row, type byte first, and (for the writer's choice) its
    // working rows and histogram.
    std::vector<uint8_t> trial(kFilterTypes * (widest + 1));
    std::vector<uint8_t> best(widest + 1), scratch(widest + 1);
    std::vector<uint32_t> histogram(256);
    std::vector<uint8_t> window;

    RowDeflater chooser;
    chooser.FilterMode = 0;
    chooser.BitsPerPixel = image.Header.PixelBits();
    chooser.BiasDepth = biasDepth;
    chooser.Histogram = histogram.data();

    for (const RowPass& pass : image.Passes) {
        const auto n = static_cast<int32_t>(pass.RowBytes);
        const uint8_t* above = zero.data();
        const uint8_t* row = image.Rows.data() + pass.Offset;
        for (int32_t r = 0; r < pass.Geometry.PassHeight; ++r, row += pass.RowBytes) {
            const size_t length = pass.RowBytes + 1;
            if (strategy <= FilterStrategy::Paeth) {
                FilterRow(static_cast<FilterType>(strategy), row, above, n, bpp, target);
            } else if (strategy == FilterStrategy::Adaptive) {
                chooser.RowLength = n + 1;
                chooser.CurrentRow = row;
                chooser.PreviousRow = above;
                chooser.BestRow = best.data();
                chooser.ScratchRow = scratch.data();
                if (const uint8_t* chosen = chooser.ChooseFilter())
                    std::memcpy(target, chosen, length);
                else
                    FilterRow(FilterType::None, row, above, n, bpp, target);
            } else {
                for (int t = 0; t < kFilterTypes; ++t)
                    FilterRow(static_cast<FilterType>(t), row, above, n, bpp,
                              trial.data() + size_t(t) * length);
                int chosen = 0;
                if (strategy == FilterStrategy::MinSum) {
                    int64_t least = INT64_MAX;
                    for (int t = 0; t < kFilterTypes; ++t) {
                        const int64_t s = SignedSum(trial.data() + size_t(t) * length + 1, n);
                        if (s < least) least = s, chosen = t;
                    }
                } else if (strategy == FilterStrategy::Entropy) {
                    double least = HUGE_VAL;
                    for (int t = 0; t < kFilterTypes; ++t) {
                        const double e = Entropy(trial.data() + size_t(t) * length, n + 1);
                        if (e < least) least = e, chosen = t;
                    }
                } else {
                    // Each filter after the window of the rows chosen so far: what deflate
                    // spends on the row is the difference, and the window is the same for all.
                    const size_t keep = window.size();
                    size_t least = SIZE_MAX;
                    for (int t = 0; t < kFilterTypes; ++t) {
                        window.resize(keep);
                        const uint8_t* f = trial.data() + size_t(t) * length;
                        window.insert(window.end(), f, f + length);
                        const size_t s = deflater.TrialSize(window.data(), window.size(),
                                                            TrialDeflater::Effort::Row);
                        if (s < least) least = s, chosen = t;
                    }
                    window.resize(keep);
                }
                const uint8_t* f = trial.data() + size_t(chosen) * length;
                std::memcpy(target, f, length);
                if (strategy == FilterStrategy::Brute) {
                    window.insert(window.end(), f, f + length);
                    if (window.size() > kBruteWindow)
                        window.erase(window.begin(),
                                     window.end() - static_cast<ptrdiff_t>(kBruteWindow));
                }
            }
            target += length;
            above = row;
        }
    }
}
