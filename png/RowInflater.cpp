#include "png/RowInflater.h"
#include "png/Filters.h"
#include "png/Memory.h"
#include "png/ZlibMemoryChecksums.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Filter reversal, PNG standard section 9. `x` is the row's data (after the filter-type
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

#if defined(__SSE2__)
// Pixels of 3 or 4 bytes: the channels of one pixel go through the Sub, Average and Paeth
// steps side by side in one register. Each pixel depends on the one before it, so this is
// as parallel as these filters get; the scalar loops spend about twice the instructions.

// Three-byte pixels are put together in a register: a three-byte copy through memory
// would stall on every pixel.
template <int Bpp> __m128i LoadPixel(const uint8_t* p) {
    uint32_t v;
    if constexpr (Bpp == 4)
        std::memcpy(&v, p, 4);
    else
        v = p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    return _mm_cvtsi32_si128(static_cast<int>(v));
}

template <int Bpp> void StorePixel(uint8_t* p, __m128i v) {
    const auto bits = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    if constexpr (Bpp == 4) {
        std::memcpy(p, &bits, 4);
    } else {
        p[0] = static_cast<uint8_t>(bits);
        p[1] = static_cast<uint8_t>(bits >> 8);
        p[2] = static_cast<uint8_t>(bits >> 16);
    }
}

template <int Bpp> void UnfilterSubSse2(uint8_t* x, int32_t n) {
    __m128i a = _mm_setzero_si128();
    for (int32_t i = 0; i + Bpp <= n; i += Bpp) {
        a = _mm_add_epi8(a, LoadPixel<Bpp>(x + i));
        StorePixel<Bpp>(x + i, a);
    }
}

template <int Bpp> void UnfilterAverageSse2(uint8_t* x, const uint8_t* b, int32_t n) {
    // pavgb rounds up; (a ^ b) & 1 takes the rounding back off. For the first pixel a is 0.
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128();
    for (int32_t i = 0; i + Bpp <= n; i += Bpp) {
        const __m128i up = LoadPixel<Bpp>(b + i);
        const __m128i average =
            _mm_sub_epi8(_mm_avg_epu8(a, up), _mm_and_si128(_mm_xor_si128(a, up), one));
        a = _mm_add_epi8(LoadPixel<Bpp>(x + i), average);
        StorePixel<Bpp>(x + i, a);
    }
}

inline __m128i Abs16(__m128i v) {
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

template <int Bpp> void UnfilterPaethSse2(uint8_t* x, const uint8_t* b, int32_t n) {
    // In 16-bit lanes: pa = |b - c|, pb = |a - c|, pc = |(b - c) + (a - c)|; the nearest of
    // a, b, c wins, ties in that order. For the first pixel a and c are 0, which gives b.
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, c = zero;
    for (int32_t i = 0; i + Bpp <= n; i += Bpp) {
        const __m128i up = _mm_unpacklo_epi8(LoadPixel<Bpp>(b + i), zero);
        const __m128i toA = _mm_sub_epi16(up, c);
        const __m128i toB = _mm_sub_epi16(a, c);
        const __m128i pa = Abs16(toA), pb = Abs16(toB), pc = Abs16(_mm_add_epi16(toA, toB));
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i nearest =
            Select(_mm_cmpeq_epi16(smallest, pa), a, Select(_mm_cmpeq_epi16(smallest, pb), up, c));
        const __m128i result =
            _mm_add_epi8(LoadPixel<Bpp>(x + i), _mm_packus_epi16(nearest, nearest));
        StorePixel<Bpp>(x + i, result);
        a = _mm_unpacklo_epi8(result, zero);
        c = up;
    }
}
#endif

template <int Bpp> void Unfilter(FilterType type, uint8_t* x, const uint8_t* b, int32_t n) {
#if defined(__SSE2__)
    if constexpr (Bpp == 3 || Bpp == 4) {
        switch (type) {
        case FilterType::Sub:
            UnfilterSubSse2<Bpp>(x, n);
            return;
        case FilterType::Average:
            UnfilterAverageSse2<Bpp>(x, b, n);
            return;
        case FilterType::Paeth:
            UnfilterPaethSse2<Bpp>(x, b, n);
            return;
        default:
            break;
        }
    }
#endif
    switch (type) {
    case FilterType::Sub:
        UnfilterSub<Bpp>(x, n);
        break;
    case FilterType::Up:
        UnfilterUp(x, b, n);
        break;
    case FilterType::Average:
        UnfilterAverage<Bpp>(x, b, n);
        break;
    case FilterType::Paeth:
        UnfilterPaeth<Bpp>(x, b, n);
        break;
    case FilterType::None:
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
    InputBuffer = TryAllocate<uint8_t>(kInputSize);
    if (!InputBuffer) return -1;
    Stream = z_stream{};
    Stream.next_in = InputBuffer.get();
    Stream.avail_in = 0;
    Stream.zalloc = ZIZAlloc;
    Stream.zfree = ZIZFree;
    Stream.opaque = Z_NULL;
    InputSize = kInputSize;
    // The zlib header is checked here (ReadZlibHeader) and the deflate data inflated raw:
    // the reader stops after the last row, before the stream's Adler-32 checksum, so zlib
    // would compute that checksum over every byte for nothing.
    if (inflateInit2(&Stream, -MAX_WBITS) != Z_OK) return -1;
    FStreamOpen = true;
    FHeaderBytes = 0;
    return 0;
}

int32_t RowInflater::ReadZlibHeader() {
    while (FHeaderBytes < 2) {
        if (Stream.avail_in == 0) {
            const int32_t answer = RefillInput(*this);
            if (answer != 0) return answer;
            if (Stream.avail_in == 0) return -1;
        }
        FHeader[FHeaderBytes++] = *Stream.next_in++;
        --Stream.avail_in;
    }
    // RFC 1950: method 8 (deflate), a window of at most 32 KiB, a header check that makes
    // the two bytes a multiple of 31. A preset dictionary is never available here.
    const unsigned method = FHeader[0] & 0x0F, windowBits = (FHeader[0] >> 4) + 8;
    if (method != Z_DEFLATED || windowBits > MAX_WBITS ||
        (FHeader[0] * 256u + FHeader[1]) % 31 != 0)
        return Z_DATA_ERROR;
    if ((FHeader[1] & 0x20) != 0) return -1;
    return 0;
}

int32_t RowInflater::InflaterReadRow() {
    if (FHeaderBytes < 2) {
        const int32_t header = ReadZlibHeader();
        if (header != 0) return header;
    }
    Stream.next_out = CurrentRow;
    Stream.avail_out = static_cast<uInt>(RowLength);
    while (Stream.avail_out > 0) {
        if (Stream.avail_in == 0) {
            const int32_t answer = RefillInput(*this);
            if (answer != 0) return answer;
        }
        const int result = inflate(&Stream, Z_NO_FLUSH);
        // A stream that has ended can give no more output: the row stays unfinished for good.
        if (result == Z_STREAM_END && Stream.avail_out > 0) return -1;
        if (result < 0) return result;
    }
    return Reconstruct(CurrentRow, PreviousRow, RowLength, BitsPerPixel);
}

int32_t RowInflater::Reconstruct(uint8_t* row, const uint8_t* previous, int32_t length,
                                 int32_t bitsPerPixel) {
    if (row[0] >= kFilterTypes) return -1;
    const auto type = static_cast<FilterType>(row[0]);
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

void RowInflater::TakeInput(int32_t count) {
    Stream.next_in = InputBuffer.get();
    Stream.avail_in = static_cast<uInt>(count);
}

void RowInflater::InflaterReset() {
    if (FStreamOpen) inflateReset(&Stream);
    FHeaderBytes = 0;
    Stream.next_in = InputBuffer.get();
    Stream.avail_in = 0;
}

void RowInflater::InflaterEnd() {
    InputBuffer.reset();
    InputSize = 0;
    if (FStreamOpen) inflateEnd(&Stream);
    FStreamOpen = false;
}
