// The deflate loop is zlib's streaming pattern: feed the input, call deflate again while the
// output buffer fills, finish with Z_FINISH and end the stream on every path. The filters
// and their Paeth predictor are in png/Filters.h.
#include "png/RowDeflater.h"
#include "png/Memory.h"

#include "image/ByteOrder.h"
#include "platform/System.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace {

// Stored blocks (RFC 1951, BTYPE 00) carry at most this many bytes each.
constexpr size_t kStoredMax = 65535;
// Bytes a row packed in place may write past its end (whole-row copies take the source's
// 4-byte-aligned row).
constexpr size_t kRowSlack = 4;
// More workers than this only add memory.
constexpr int32_t kMaxThreads = 64;

} // namespace

int32_t RowDeflater::WorkerThreads(const ParallelSettings& settings) {
    if (settings.Threads > 0) return std::min(settings.Threads, kMaxThreads);
    if (const std::optional<std::string> text =
            platform::GetEnvironmentVariableA("PELLORIA_THREADS")) {
        // A positive number; anything else is not a thread count and is ignored.
        int32_t n = 0;
        const char* last = text->data() + text->size();
        const auto [end, error] = std::from_chars(text->data(), last, n);
        if (error == std::errc() && end == last && n >= 1) return std::min(n, kMaxThreads);
    }
    const auto processors = static_cast<int32_t>(std::thread::hardware_concurrency());
    return std::clamp(processors, 1, kMaxThreads);
}

RowDeflater::RowDeflater() = default;

RowDeflater::~RowDeflater() {
    DeflaterEnd();
}

int32_t RowDeflater::DeflaterBegin(int level, int32_t size) {
    if (FOutput) DeflaterEnd();
    if (size < 1 || size >= MaxOutputSize) size = DefaultOutputSize;
    FOutput = TryAllocate<uint8_t>(static_cast<size_t>(size));
    if (!FOutput) return -1;
    FOutputSize = size;
    FStream = z_stream{};
    ResetOutput();
    FLevel = level;
    FMode = Mode::Single;
    FTarget = nullptr;
    FFailed = false;
    FHeaderDue = true;
    FAdler = 1;

    // Level 0 has nothing for workers to do that the copy would not cost anyway: it is
    // written by the stored writer below, at the speed of the copy and the checksum.
    if (level != 0 && ExpectedInput > 0 && ExpectedInput >= Parallel.MinInput) {
        const int64_t blocks = (ExpectedInput + Parallel.BlockSize - 1) / Parallel.BlockSize;
        const auto threads = static_cast<int>(std::min<int64_t>(WorkerThreads(Parallel), blocks));
        if (threads >= 2) {
            FParallel = TryCreate<ParallelDeflater>();
            if (FParallel &&
                FParallel->Begin(
                    level, static_cast<size_t>(Parallel.BlockSize), threads,
                    [this](const uint8_t* data, size_t count) { return Emit(data, count); },
                    Parallel.WorkerAlloc)) {
                FMode = Mode::Parallel;
                return 0;
            }
            FParallel.reset(); // no thread to be had: one stream after all
        }
    }
    if (level == 0 && ExpectedInput > 0) {
        FMode = Mode::Stored;
        FUnframed = ExpectedInput;
        FBlockLeft = 0;
        return 0;
    }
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

uint8_t* RowDeflater::RowTarget() {
    FTarget = nullptr;
    const bool none = FilterMode == 1 || FilterMode >= 6;
    if (FMode != Mode::Stored || FFailed || !none || RowLength < 1) return nullptr;
    int32_t answer = EmitHeader();
    if (answer == 0 && FBlockLeft == 0 && FUnframed > 0) answer = OpenStoredBlock();
    if (answer != 0) {
        FFailed = true;
        return nullptr;
    }
    const auto row = static_cast<size_t>(RowLength);
    if (FBlockLeft < row || FStream.avail_out < row + kRowSlack) return nullptr;
    FTarget = FStream.next_out + 1;
    return FTarget;
}

int32_t RowDeflater::DeflaterWriteRow() {
    if (FTarget != nullptr && CurrentRow == FTarget && FMode == Mode::Stored && !FFailed) {
        // Packed in place behind its type byte: only the checksum is left to do.
        FTarget = nullptr;
        const auto row = static_cast<size_t>(RowLength);
        FStream.next_out[0] = static_cast<uint8_t>(FilterType::None);
        FAdler = StreamAdler(FAdler, FStream.next_out, row);
        FStream.next_out += row;
        FStream.avail_out -= static_cast<uInt>(row);
        FBlockLeft -= row;
        if (FStream.avail_out == 0) {
            if (const int32_t answer = FlushOutput(*this); answer != 0) return answer;
            ResetOutput();
        }
        return Z_OK;
    }
    FTarget = nullptr;
    if (const uint8_t* filtered = ChooseFilter()) return Feed(filtered, RowLength);
    static const auto kNone = static_cast<uint8_t>(FilterType::None);
    const int32_t result = Feed(&kNone, 1);
    if (result != Z_OK) return result;
    return Feed(CurrentRow, RowLength - 1);
}

int32_t RowDeflater::Feed(const uint8_t* data, int32_t count) {
    if (FMode != Mode::Single) {
        if (FFailed) return Z_STREAM_ERROR;
        int32_t result = EmitHeader();
        if (result == 0)
            result = FMode == Mode::Stored ? Store(data, static_cast<size_t>(count))
                                           : FParallel->Write(data, static_cast<size_t>(count));
        if (result < 0) FFailed = true;
        return result;
    }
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
    if (FMode != Mode::Single) {
        int32_t result = FFailed ? -1 : EmitHeader();
        if (result == 0) result = FMode == Mode::Stored ? FinishStored() : FinishParallel();
        if (result < 0) {
            FFailed = true;
            return -1;
        }
        if (result != 0) return result;
        int32_t answer = 0;
        if (OutputFilled() > 0) answer = FlushOutput(*this);
        ResetOutput();
        // Ready for another stream; the workers, though, are gone.
        FHeaderDue = true;
        FAdler = 1;
        FUnframed = ExpectedInput;
        FBlockLeft = 0;
        return answer;
    }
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
    FParallel.reset(); // stops and joins the workers
    FMode = Mode::Single;
    FOutput.reset();
    FOutputSize = 0;
    if (FStarted) deflateEnd(&FStream);
    FStarted = false;
}

// ---- the zlib stream written by the deflater itself ----

int32_t RowDeflater::Emit(const uint8_t* data, size_t count) {
    while (count > 0) {
        const size_t n = std::min(count, static_cast<size_t>(FStream.avail_out));
        std::memcpy(FStream.next_out, data, n);
        FStream.next_out += n;
        FStream.avail_out -= static_cast<uInt>(n);
        data += n;
        count -= n;
        if (FStream.avail_out == 0) {
            if (const int32_t answer = FlushOutput(*this); answer != 0) return answer;
            ResetOutput();
        }
    }
    return 0;
}

int32_t RowDeflater::EmitHeader() {
    if (!FHeaderDue) return 0;
    FHeaderDue = false;
    // RFC 1950: deflate with a 32 KiB window, then the level class that zlib itself writes
    // for this level, and the check bits that make the pair a multiple of 31.
    const int level = FLevel == Z_DEFAULT_COMPRESSION ? 6 : FLevel;
    const unsigned levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = 0x7800 | levelClass << 6;
    header += 31 - header % 31;
    uint8_t bytes[2];
    StoreBe16(bytes, header);
    return Emit(bytes, 2);
}

int32_t RowDeflater::EmitAdler(uint32_t adler) {
    uint8_t bytes[4];
    StoreBe32(bytes, adler);
    return Emit(bytes, 4);
}

// The announced length fixes every stored block's length before its data arrives, so each
// block's header goes out first and the rows are copied once, straight into the output.
int32_t RowDeflater::OpenStoredBlock() {
    const size_t length = static_cast<size_t>(std::min<int64_t>(FUnframed, kStoredMax));
    FUnframed -= static_cast<int64_t>(length);
    const uint8_t header[5] = {static_cast<uint8_t>(FUnframed == 0 ? 1 : 0), // BFINAL, BTYPE 00
                               static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(~length), static_cast<uint8_t>(~length >> 8)};
    FBlockLeft = length;
    return Emit(header, sizeof header);
}

int32_t RowDeflater::Store(const uint8_t* data, size_t count) {
    while (count > 0) {
        if (FBlockLeft == 0) {
            if (FUnframed == 0) return Z_STREAM_ERROR; // more than announced
            if (const int32_t answer = OpenStoredBlock(); answer != 0) return answer;
        }
        const size_t n = std::min(count, FBlockLeft);
        FAdler = StreamAdler(FAdler, data, n);
        FBlockLeft -= n;
        if (const int32_t answer = Emit(data, n); answer != 0) return answer;
        data += n;
        count -= n;
    }
    return Z_OK;
}

int32_t RowDeflater::FinishStored() {
    // A write that ends early (a stop) still gets a valid stream: the open block is filled
    // up with zero bytes, and a final empty block follows when it was not the last.
    static const uint8_t kZeros[4096] = {};
    while (FBlockLeft > 0)
        if (const int32_t answer = Store(kZeros, std::min(FBlockLeft, sizeof kZeros)); answer != 0)
            return answer;
    if (FUnframed > 0) {
        static const uint8_t kLastEmpty[5] = {1, 0, 0, 0xFF, 0xFF};
        if (const int32_t answer = Emit(kLastEmpty, sizeof kLastEmpty); answer != 0) return answer;
    }
    return EmitAdler(FAdler);
}

int32_t RowDeflater::FinishParallel() {
    if (const int32_t result = FParallel->Finish(); result != 0) return result;
    return EmitAdler(FParallel->Adler());
}

// ---- filter choice ----

void RowDeflater::ApplyFilter(FilterType type, uint8_t* target) const {
    FilterRow(type, CurrentRow, PreviousRow, RowLength - 1, std::max(1, (BitsPerPixel + 7) / 8),
              target);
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
        ApplyFilter(static_cast<FilterType>(FilterMode - 1), BestRow);
        return BestRow;
    }
    if (FilterMode != 0) return nullptr;

    // Adaptive: None unless a candidate scores strictly higher; a score of -1 wins at once.
    int64_t s = Score(static_cast<uint8_t>(FilterType::None), CurrentRow);
    if (s == -1) return nullptr;
    if (BiasDepth == 1 || BiasDepth == 8)
        s *= 2;
    else if (BiasDepth == 4)
        return nullptr;
    const uint8_t* best = nullptr;
    for (const FilterType type :
         {FilterType::Sub, FilterType::Up, FilterType::Average, FilterType::Paeth}) {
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
