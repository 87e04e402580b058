#include "png/RowInflater.h"
#include "png/TkZLIB.h"

#include <cstdlib>
#include <new>

namespace {

// Filter reversal, PNG specification section 9. `x` is the row's data (after the filter-type
// byte), `b` the reconstructed row above, n the data bytes; a is the byte Bpp positions to
// the left, c the one above it. Every sum wraps modulo 256. Bpp is a template argument so
// that the per-pixel loops unroll over the channels.

template <int Bpp> void UnfilterSub(uint8_t* x, int32_t n) {
    for (int32_t i = Bpp; i < n; ++i)
        x[i] = static_cast<uint8_t>(x[i] + x[i - Bpp]);
}

void UnfilterUp(uint8_t* x, const uint8_t* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        x[i] = static_cast<uint8_t>(x[i] + b[i]);
}

template <int Bpp> void UnfilterAverage(uint8_t* x, const uint8_t* b, int32_t n) {
    const int32_t first = n < Bpp ? n : Bpp;
    for (int32_t i = 0; i < first; ++i)
        x[i] = static_cast<uint8_t>(x[i] + (b[i] >> 1));
    for (int32_t i = Bpp; i < n; ++i)
        x[i] = static_cast<uint8_t>(x[i] + ((x[i - Bpp] + b[i]) >> 1));
}

inline uint8_t PaethPredictor(int a, int b, int c) {
    const int pa = std::abs(b - c);         // |p - a| with p = a + b - c
    const int pb = std::abs(a - c);         // |p - b|
    const int pc = std::abs(a + b - 2 * c); // |p - c|
    // Ties go to a, then b, as the standard orders them.
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

template <int Bpp> void UnfilterPaeth(uint8_t* x, const uint8_t* b, int32_t n) {
    // On the first pixel a and c are 0, so the predictor is b.
    const int32_t first = n < Bpp ? n : Bpp;
    for (int32_t i = 0; i < first; ++i)
        x[i] = static_cast<uint8_t>(x[i] + b[i]);
    for (int32_t i = Bpp; i + Bpp <= n; i += Bpp)
        for (int k = 0; k < Bpp; ++k)
            x[i + k] = static_cast<uint8_t>(
                x[i + k] + PaethPredictor(x[i + k - Bpp], b[i + k], b[i + k - Bpp]));
}

template <int Bpp> void Unfilter(int type, uint8_t* x, const uint8_t* b, int32_t n) {
    switch (type) {
    case 1:
        UnfilterSub<Bpp>(x, n);
        break;
    case 2:
        UnfilterUp(x, b, n);
        break;
    case 3:
        UnfilterAverage<Bpp>(x, b, n);
        break;
    case 4:
        UnfilterPaeth<Bpp>(x, b, n);
        break;
    default:
        break;
    }
}

} // namespace

RowInflater::RowInflater() = default;

RowInflater::~RowInflater() {
    InflaterEnd();
}

int32_t RowInflater::InflaterBegin() {
    if (InputBuffer) InflaterEnd();
    InputBuffer.reset(new (std::nothrow) uint8_t[kInputSize]);
    if (!InputBuffer) return -1;
    Stream = z_stream{};
    Stream.next_in = InputBuffer.get();
    Stream.avail_in = 0;
    Stream.zalloc = ZIZAlloc;
    Stream.zfree = ZIZFree;
    Stream.opaque = Z_NULL;
    InputSize = kInputSize;
    if (inflateInit(&Stream) != Z_OK) return -1;
    FStreamOpen = true;
    return 0;
}

int32_t RowInflater::InflaterReadRow() {
    Stream.next_out = CurrentRow;
    Stream.avail_out = static_cast<uInt>(RowLength);
    while (Stream.avail_out > 0) {
        if (Stream.avail_in == 0) {
            const int32_t answer = RefillInput(*this);
            if (answer != 0) return answer;
        }
        const int result = inflate(&Stream, Z_NO_FLUSH);
        // A stream that has ended can give no more output, and one that asks for a preset
        // dictionary would ask again forever: both leave the row unfinished for good.
        if (result == Z_STREAM_END && Stream.avail_out > 0) return -1;
        if (result == Z_NEED_DICT) return -1;
        if (result < 0) return result;
    }
    return Reconstruct(CurrentRow, PreviousRow, RowLength, BitsPerPixel);
}

int32_t RowInflater::Reconstruct(uint8_t* row, const uint8_t* previous, int32_t length,
                                 int32_t bitsPerPixel) {
    const int type = row[0];
    if (type > 4) return -1;
    uint8_t* x = row + 1;
    const uint8_t* b = previous + 1;
    const int32_t n = length - 1;
    switch ((bitsPerPixel + 7) / 8) {
    case 2:
        Unfilter<2>(type, x, b, n);
        break;
    case 3:
        Unfilter<3>(type, x, b, n);
        break;
    case 4:
        Unfilter<4>(type, x, b, n);
        break;
    case 6:
        Unfilter<6>(type, x, b, n);
        break;
    case 8:
        Unfilter<8>(type, x, b, n);
        break;
    default:
        Unfilter<1>(type, x, b, n);
        break;
    }
    return 0;
}

void RowInflater::InflaterReset() {
    if (FStreamOpen) inflateReset(&Stream);
    Stream.next_in = InputBuffer.get();
    Stream.avail_in = 0;
}

void RowInflater::InflaterEnd() {
    InputBuffer.reset();
    InputSize = 0;
    if (FStreamOpen) inflateEnd(&Stream);
    FStreamOpen = false;
}
