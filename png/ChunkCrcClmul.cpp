// The chunk CRC-32 by carry-less multiplication (PCLMULQDQ, with SSE4.1 for the last step).
// The vector functions carry the instruction sets in their target attributes rather than the
// file in a compiler flag, so that nothing the file takes from headers is compiled for a
// processor that may not run it; the variant itself is a plain function that calls them.
#include "png/ZlibMemoryChecksums.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace {

// CRC-32 (the polynomial of PNG and zlib, bit-reflected) by folding 128-bit lanes with
// carry-less multiplication, after "Fast CRC Computation for Generic Polynomials Using
// PCLMULQDQ". Works on the raw register (no pre- and post-inversion) and wants at least 64
// bytes in whole 16-byte blocks; the caller hands the rest to zlib. The constants are
// x^k mod P for the fold distances (R1..R4), the 64-to-32 fold (R5), P itself and the Barrett
// quotient u = x^64 / P.
#define PELLORIA_CLMUL __attribute__((target("pclmul,sse4.1")))

PELLORIA_CLMUL inline __m128i Load(const uint8_t* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// Both halves of x carried 128 bits further on, by the two constants in k.
PELLORIA_CLMUL inline __m128i Fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

PELLORIA_CLMUL uint32_t FoldCrc(uint32_t crc, const uint8_t* p, size_t length) {
    const __m128i r2r1 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i r4r3 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i r5 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i poly = _mm_set_epi64x(0x1F7011641, 0x1DB710641);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);

    __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = Load(p + 16);
    __m128i x3 = Load(p + 32);
    __m128i x4 = Load(p + 48);
    p += 64;
    length -= 64;
    for (; length >= 64; p += 64, length -= 64) {
        x1 = _mm_xor_si128(Fold(x1, r2r1), Load(p));
        x2 = _mm_xor_si128(Fold(x2, r2r1), Load(p + 16));
        x3 = _mm_xor_si128(Fold(x3, r2r1), Load(p + 32));
        x4 = _mm_xor_si128(Fold(x4, r2r1), Load(p + 48));
    }
    x1 = _mm_xor_si128(Fold(x1, r4r3), x2);
    x1 = _mm_xor_si128(Fold(x1, r4r3), x3);
    x1 = _mm_xor_si128(Fold(x1, r4r3), x4);
    for (; length >= 16; p += 16, length -= 16)
        x1 = _mm_xor_si128(Fold(x1, r4r3), Load(p));

    // 128 to 64 bits, then 64 to 32 bits, then the Barrett reduction.
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(r4r3, x1, 0x01), _mm_srli_si128(x1, 8));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), r5, 0x00), x2);
    x2 = x1;
    x1 = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10), mask32);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, poly, 0x00), x2);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

} // namespace

uint32_t ChunkCrcClmul(uint32_t crc, const void* data, size_t count) {
    auto* p = static_cast<const uint8_t*>(data);
    if (count >= 64) {
        const size_t whole = count & ~size_t{15};
        crc = ~FoldCrc(~crc, p, whole);
        p += whole;
        count -= whole;
    }
    return static_cast<uint32_t>(::crc32_z(crc, p, count));
}
#endif
