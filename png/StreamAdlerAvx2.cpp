// The stream Adler-32 in 256-bit AVX2 lanes. The vector functions carry the instruction set in
// their target attributes rather than the file in a compiler flag, so that nothing the file
// takes from headers is compiled for a processor that may not run it; the variant itself is a
// plain function that calls them.
#include "png/ZlibMemoryChecksums.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>

namespace {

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

} // namespace

uint32_t StreamAdlerAvx2(uint32_t adler, const void* data, size_t count) {
    auto* p = static_cast<const uint8_t*>(data);
    uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
    count = AdlerBlocks(s1, s2, p, count);
    return static_cast<uint32_t>(::adler32_z(s2 << 16 | s1, p, count));
}
#endif
