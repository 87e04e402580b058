// zlib's memory callbacks, and the CRC-32 and Adler-32 with their vector paths.
#include "png/ZlibMemoryChecksums.h"

#include <algorithm>
#include <cstdlib>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

voidpf ZIZAlloc(voidpf, uInt items, uInt size) {
    const size_t bytes = static_cast<size_t>(items) * size;
    if (size != 0 && bytes / size != items) return Z_NULL;
    return std::malloc(bytes);
}

void ZIZFree(voidpf, voidpf address) {
    std::free(address);
}

namespace {

#if defined(__x86_64__)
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

bool HasCarryLessMultiply() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}

// Adler-32 over 32-byte blocks. Within a run of blocks, s1 grows by each block's byte sum and
// s2 by 32 times s1 at the block's start plus the block's bytes weighted 32, 31, ..., 1. The
// lanes gather the byte sums (s1), the sums of s1 before each block (prefix) and the weighted
// sums; a run is short enough for no lane to overflow, and is reduced modulo 65521 at its end.
#define PELLORIA_AVX2 __attribute__((target("avx2")))

constexpr uint32_t kAdlerBase = 65521;
// Blocks of a run: with s1 and s2 below 65521 at its start, 5536 bytes keep every lane and
// the 64-bit totals far from overflowing.
constexpr size_t kAdlerRun = 5536;

PELLORIA_AVX2 inline uint64_t SumLanes(__m256i v) {
    const __m256i pairs = _mm256_add_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(v)),
                                           _mm256_cvtepu32_epi64(_mm256_extracti128_si256(v, 1)));
    const __m128i half =
        _mm_add_epi64(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(half)) +
           static_cast<uint64_t>(_mm_extract_epi64(half, 1));
}

// Takes whole 32-byte blocks only; returns the bytes it did not take.
PELLORIA_AVX2 size_t AdlerBlocks(uint32_t& s1, uint32_t& s2, const uint8_t*& p, size_t length) {
    const __m256i weights =
        _mm256_set_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                        22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    while (length >= 32) {
        const size_t run = std::min(length, kAdlerRun) & ~size_t{31};
        __m256i sums = zero, prefix = zero, weighted = zero;
        for (size_t i = 0; i < run; i += 32) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
            prefix = _mm256_add_epi32(prefix, sums);
            sums = _mm256_add_epi32(sums, _mm256_sad_epu8(bytes, zero));
            weighted = _mm256_add_epi32(
                weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), ones));
        }
        const uint64_t a = s1 + SumLanes(sums);
        const uint64_t b = s2 + uint64_t{s1} * run + 32 * SumLanes(prefix) + SumLanes(weighted);
        s1 = static_cast<uint32_t>(a % kAdlerBase);
        s2 = static_cast<uint32_t>(b % kAdlerBase);
        p += run;
        length -= run;
    }
    return length;
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

} // namespace

uint32_t ChunkCrc(uint32_t crc, const void* data, size_t count) {
    if (data == nullptr) return static_cast<uint32_t>(::crc32(0, Z_NULL, 0));
    auto* p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
    // Image data dominates what is checked (every IDAT byte), and zlib's table method is a
    // sizeable part of a fast save: large pieces take the folding method, which gives the
    // same value.
    if (count >= 256 && HasCarryLessMultiply()) {
        const size_t whole = count & ~size_t{15};
        crc = ~FoldCrc(~crc, p, whole);
        p += whole;
        count -= whole;
    }
#endif
    return static_cast<uint32_t>(::crc32_z(crc, p, count));
}

uint32_t StreamAdler(uint32_t adler, const void* data, size_t count) {
    auto* p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
    // Level 0 writes the rows as they are: there the checksum is most of the deflate side's
    // work, and zlib's is a byte at a time.
    if (count >= 64 && HasAvx2()) {
        uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
        count = AdlerBlocks(s1, s2, p, count);
        adler = s2 << 16 | s1;
    }
#endif
    return static_cast<uint32_t>(::adler32_z(adler, p, count));
}
