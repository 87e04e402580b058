/*
 * zlib's allocation hooks over malloc and free, and the PNG chunk CRC through zlib's crc32.
 */
#include "png/TkZLIB.h"

#include <cstdlib>

voidpf ZIZAlloc(voidpf, uInt items, uInt size) {
    const size_t bytes = static_cast<size_t>(items) * size;
    // A product that wrapped around makes the division come out different, so the allocation fails
    // instead of returning a short block.
    if (size != 0 && bytes / size != items) return Z_NULL;
    return std::malloc(bytes);
}

void ZIZFree(voidpf, voidpf address) { std::free(address); }

uint32_t ChunkCrc(uint32_t crc, const void* data, size_t count) {
    // Null data gives the CRC's starting value, whatever `crc` is.
    if (data == nullptr) return static_cast<uint32_t>(::crc32(0, Z_NULL, 0));
    return static_cast<uint32_t>(::crc32_z(crc, static_cast<const Bytef*>(data), count));
}
