// zlib's memory callbacks, and the choice among the checksum variants; zlib's own are the
// portable ones.
#include "png/ZlibMemoryChecksums.h"

#include <cstdlib>

voidpf ZIZAlloc(voidpf, uInt items, uInt size) {
    const size_t bytes = static_cast<size_t>(items) * size;
    if (size != 0 && bytes / size != items) return Z_NULL;
    return std::malloc(bytes);
}

void ZIZFree(voidpf, voidpf address) {
    std::free(address);
}

uint32_t ChunkCrcPortable(uint32_t crc, const void* data, size_t count) {
    return static_cast<uint32_t>(::crc32_z(crc, static_cast<const Bytef*>(data), count));
}

uint32_t StreamAdlerPortable(uint32_t adler, const void* data, size_t count) {
    return static_cast<uint32_t>(::adler32_z(adler, static_cast<const Bytef*>(data), count));
}

namespace {

#if defined(__x86_64__)
bool HasCarryLessMultiply() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

} // namespace

uint32_t ChunkCrc(uint32_t crc, const void* data, size_t count) {
    if (data == nullptr) return static_cast<uint32_t>(::crc32(0, Z_NULL, 0));
#if defined(__x86_64__)
    // Image data dominates what is checked (every IDAT byte), and zlib's table method is a
    // sizeable part of a fast save: large pieces take the folding method.
    if (count >= 256 && HasCarryLessMultiply()) return ChunkCrcClmul(crc, data, count);
#endif
    return ChunkCrcPortable(crc, data, count);
}

uint32_t StreamAdler(uint32_t adler, const void* data, size_t count) {
#if defined(__x86_64__)
    // Level 0 writes the rows as they are: there the checksum is most of the deflate side's
    // work, and zlib's is a byte at a time.
    if (count >= 64 && HasAvx2()) return StreamAdlerAvx2(adler, data, count);
#endif
    return StreamAdlerPortable(adler, data, count);
}

KernelVariants<ChecksumFunction> ChunkCrcVariants() {
    KernelVariants<ChecksumFunction> variants{{"portable", ChunkCrcPortable}};
#if defined(__x86_64__)
    if (HasCarryLessMultiply()) variants.push_back({"clmul", ChunkCrcClmul});
#endif
    return variants;
}

KernelVariants<ChecksumFunction> StreamAdlerVariants() {
    KernelVariants<ChecksumFunction> variants{{"portable", StreamAdlerPortable}};
#if defined(__x86_64__)
    if (HasAvx2()) variants.push_back({"avx2", StreamAdlerAvx2});
#endif
    return variants;
}
