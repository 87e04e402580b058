// The filter reversal in SSE2 registers, for pixels of 3 and 4 bytes: the channels of one
// pixel go through the Sub, Average and Paeth steps side by side in one register. Each pixel
// depends on the one before it, so this is as parallel as these filters get; the scalar
// loops spend about twice the instructions. Every other case is the portable one's.
#include "png/Unfilter.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>

namespace {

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

template <int Bpp> bool UnfilterPixels(FilterType type, uint8_t* x, const uint8_t* b, int32_t n) {
    switch (type) {
    case FilterType::Sub:
        UnfilterSubSse2<Bpp>(x, n);
        return true;
    case FilterType::Average:
        UnfilterAverageSse2<Bpp>(x, b, n);
        return true;
    case FilterType::Paeth:
        UnfilterPaethSse2<Bpp>(x, b, n);
        return true;
    default:
        return false;
    }
}

} // namespace

void UnfilterSse2(FilterType type, uint8_t* x, const uint8_t* b, int32_t n, int bytesPerPixel) {
    if (bytesPerPixel == 3 && UnfilterPixels<3>(type, x, b, n)) return;
    if (bytesPerPixel == 4 && UnfilterPixels<4>(type, x, b, n)) return;
    UnfilterPortable(type, x, b, n, bytesPerPixel);
}
#endif
