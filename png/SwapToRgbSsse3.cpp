// The pixel swap with SSSE3's byte shuffle. The vector loop carries the instruction set in its
// target attribute rather than the file in a compiler flag, so that nothing the file takes
// from headers is compiled for a processor that may not run it; the variant itself is a plain
// function that calls it.
#include "png/SwapToRgb.h"

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>

namespace {

// Four pixels a step: one 16-byte load, one byte shuffle, one 16-byte store of which 12 bytes
// are pixels (the next step overwrites the rest). Steps stop 6 pixels before the end, so the
// loads and stores stay inside the pixels. Returns the pixels done.
__attribute__((target("ssse3"))) int32_t SwapSteps(const uint8_t* in, uint8_t* out, int32_t count,
                                                   int pixelBytes) {
    const __m128i order =
        pixelBytes == 3 ? _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, -1, -1, -1, -1)
                        : _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    int32_t k = 0;
    for (; k + 6 <= count; k += 4) {
        const __m128i pixels =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + int64_t{k} * pixelBytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + int64_t{k} * 3),
                         _mm_shuffle_epi8(pixels, order));
    }
    return k;
}

} // namespace

void SwapToRgbSsse3(const uint8_t* in, uint8_t* out, int32_t count, int pixelBytes) {
    const int32_t k = SwapSteps(in, out, count, pixelBytes);
    SwapToRgbPortable(in + int64_t{k} * pixelBytes, out + int64_t{k} * 3, count - k, pixelBytes);
}
#endif
