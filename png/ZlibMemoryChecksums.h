// The program's binding to zlib: memory callbacks on the program's heap (ZIZAlloc, ZIZFree),
// the CRC-32 of PNG chunks (ChunkCrc) and the Adler-32 of zlib streams (StreamAdler). The row
// wrappers (RowDeflater, RowInflater) own their z_stream records.
#pragma once

#include "png/KernelVariants.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>

// zlib's allocation callbacks: items × size bytes from the heap (null when that fails).
voidpf ZIZAlloc(voidpf opaque, uInt items, uInt size);
void ZIZFree(voidpf opaque, voidpf address);

// Continues a CRC-32 over `count` bytes; start with ChunkCrc(0, nullptr, 0). The dispatch
// point of the CRC variants (see png/KernelVariants.h).
uint32_t ChunkCrc(uint32_t crc, const void* data, size_t count);

// Continues an Adler-32 (RFC 1950) over `count` bytes; start with 1. The same value as zlib's
// adler32, several times faster where the processor has 256-bit integer vectors. The dispatch
// point of the Adler-32 variants.
uint32_t StreamAdler(uint32_t adler, const void* data, size_t count);

// The variants, portable (zlib's) first; those this processor runs. Each continues its
// checksum over any count of bytes.
using ChecksumFunction = uint32_t (*)(uint32_t checksum, const void* data, size_t count);
uint32_t ChunkCrcPortable(uint32_t crc, const void* data, size_t count);
uint32_t StreamAdlerPortable(uint32_t adler, const void* data, size_t count);
#if defined(__x86_64__)
uint32_t ChunkCrcClmul(uint32_t crc, const void* data, size_t count);
uint32_t StreamAdlerAvx2(uint32_t adler, const void* data, size_t count);
#endif
KernelVariants<ChecksumFunction> ChunkCrcVariants();
KernelVariants<ChecksumFunction> StreamAdlerVariants();
