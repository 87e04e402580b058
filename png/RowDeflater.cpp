// The deflate loop is zlib's streaming pattern: feed the input, call deflate again while the
// output buffer fills, finish with Z_FINISH and end the stream on every path. The filters
// and their Paeth predictor are those of the PNG standard (ISO/IEC 15948, clause 9).
#include "png/RowDeflater.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

uint8_t PaethPredictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    if (pb <= pc) return static_cast<uint8_t>(b);
    return static_cast<uint8_t>(c);
}

} // namespace

RowDeflater::RowDeflater() = default;

RowDeflater::~RowDeflater() {
    DeflaterEnd();
}

int32_t RowDeflater::DeflaterBegin(int level, int32_t size) {
    if (FOutput) DeflaterEnd();
    if (size < 1 || size >= MaxOutputSize) size = DefaultOutputSize;
    FOutput.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (!FOutput) return -1;
    FOutputSize = size;
    FStream = z_stream{};
    ResetOutput();
    FStream.zalloc = ZIZAlloc;
    FStream.zfree = ZIZFree;
    FStream.opaque = Z_NULL;
    FStarted = deflateInit2(&FStream, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    return FStarted ? 0 : -1;
}

void RowDeflater::ResetOutput() {
    FStream.next_out = FOutput.get();
    FStream.avail_out = static_cast<uInt>(FOutputSize);
}

int32_t RowDeflater::DeflaterWriteRow() {
    if (const uint8_t* filtered = ChooseFilter()) return Feed(filtered, RowLength);
    static const uint8_t kNone = 0;
    const int32_t result = Feed(&kNone, 1);
    if (result != Z_OK) return result;
    return Feed(CurrentRow, RowLength - 1);
}

int32_t RowDeflater::Feed(const uint8_t* data, int32_t count) {
    FStream.next_in = const_cast<Bytef*>(data);
    FStream.avail_in = static_cast<uInt>(count);
    int32_t result = Z_OK;
    while (FStream.avail_in > 0) {
        result = deflate(&FStream, Z_NO_FLUSH);
        if (result < 0) return result;
        if (FStream.avail_out == 0) {
            if (const int32_t answer = FlushOutput(*this); answer != 0) return answer;
            ResetOutput();
        }
    }
    return result;
}

int32_t RowDeflater::DeflaterFinish() {
    FStream.next_in = Z_NULL;
    FStream.avail_in = 0;
    int result;
    do {
        result = deflate(&FStream, Z_FINISH);
        if (result < 0) return -1;
        if (result != Z_STREAM_END && FStream.avail_out == 0) {
            if (const int32_t answer = FlushOutput(*this); answer != 0) return answer;
            ResetOutput();
        }
    } while (result != Z_STREAM_END);
    int32_t answer = 0;
    if (OutputFilled() > 0) answer = FlushOutput(*this);
    ResetOutput();
    deflateReset(&FStream);
    return answer;
}

void RowDeflater::DeflaterEnd() {
    FOutput.reset();
    FOutputSize = 0;
    if (FStarted) deflateEnd(&FStream);
    FStarted = false;
}

// ---- filter choice ----

void RowDeflater::ApplyFilter(int type, uint8_t* target) const {
    const int32_t n = RowLength - 1;
    const int32_t bpp = std::max(1, (BitsPerPixel + 7) / 8);
    const int32_t lead = std::min(bpp, n);
    const uint8_t* x = CurrentRow;
    const uint8_t* b = PreviousRow;
    uint8_t* out = target + 1;
    target[0] = static_cast<uint8_t>(type);
    switch (type) {
    case 1: // Sub
        std::memcpy(out, x, static_cast<size_t>(lead));
        for (int32_t i = bpp; i < n; ++i)
            out[i] = static_cast<uint8_t>(x[i] - x[i - bpp]);
        break;
    case 2: // Up
        for (int32_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>(x[i] - b[i]);
        break;
    case 3: // Average
        for (int32_t i = 0; i < lead; ++i)
            out[i] = static_cast<uint8_t>(x[i] - (b[i] >> 1));
        for (int32_t i = bpp; i < n; ++i)
            out[i] = static_cast<uint8_t>(x[i] - ((x[i - bpp] + b[i]) >> 1));
        break;
    case 4: // Paeth; with no pixel to the left the predictor is the byte above
        for (int32_t i = 0; i < lead; ++i)
            out[i] = static_cast<uint8_t>(x[i] - b[i]);
        for (int32_t i = bpp; i < n; ++i)
            out[i] = static_cast<uint8_t>(x[i] - PaethPredictor(x[i - bpp], b[i], b[i - bpp]));
        break;
    default:
        break;
    }
}

int64_t RowDeflater::ScoreRow(const uint8_t* row) {
    return Score(row[0], row + 1);
}

int64_t RowDeflater::Score(uint8_t type, const uint8_t* data) {
    const int64_t n = RowLength;
    std::fill_n(Histogram, 256, 0u);
    ++Histogram[type];
    for (int64_t i = 0; i + 1 < n; ++i)
        ++Histogram[data[i]];
    int distinct = 0;
    int64_t t1 = 0, t2 = 0, t3 = 0;
    for (int v = 0; v < 256; ++v) {
        const int64_t k = Histogram[v];
        if (k == 0) continue;
        ++distinct;
        if (k >= t1) {
            t3 = t2;
            t2 = t1;
            t1 = k;
        } else if (k >= t2) {
            t3 = t2;
            t2 = k;
        } else if (k >= t3) {
            t3 = k;
        }
    }
    if (distinct <= 8 || t1 * 100 / n >= 90) return -1;
    const double spread = static_cast<double>(n) / 1.5 / distinct;
    if (BitsPerPixel < 8)
        return static_cast<int64_t>(spread * 1500 + static_cast<double>(t1 + t2) / n * 1000);
    return static_cast<int64_t>(spread * 1000 + static_cast<double>(t1 + t2 + t3) / n * 1000);
}

const uint8_t* RowDeflater::ChooseFilter() {
    if (FilterMode >= 2 && FilterMode <= 5) {
        ApplyFilter(FilterMode - 1, BestRow);
        return BestRow;
    }
    if (FilterMode != 0) return nullptr;

    // Adaptive: None unless a candidate scores strictly higher; a score of -1 wins at once.
    int64_t s = Score(0, CurrentRow);
    if (s == -1) return nullptr;
    if (BiasDepth == 1 || BiasDepth == 8)
        s *= 2;
    else if (BiasDepth == 4)
        return nullptr;
    const uint8_t* best = nullptr;
    for (int type = 1; type <= 4; ++type) {
        ApplyFilter(type, ScratchRow);
        const int64_t c = ScoreRow(ScratchRow);
        if (c == -1 || s < c) {
            best = ScratchRow;
            std::swap(BestRow, ScratchRow);
            if (c == -1) break;
            s = c;
        }
    }
    return best;
}
