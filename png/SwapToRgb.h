// Blue, green, red pixels of 3 or 4 bytes into red, green, blue pixels of 3 bytes: the plain
// copy of deeper sources in the scanline packer, and at level 0 the writer's largest cost
// after the checksums, so it has vector variants (see png/KernelVariants.h).
#pragma once

#include "png/KernelVariants.h"

#include <cstdint>

// `count` pixels of `pixelBytes` (3 or 4) bytes at `in` into 3-byte pixels at `out`; reads
// and writes nothing outside those pixels.
using SwapToRgbFunction = void (*)(const uint8_t* in, uint8_t* out, int32_t count, int pixelBytes);

// The dispatch point: the best variant this processor runs.
void SwapToRgb(const uint8_t* in, uint8_t* out, int32_t count, int pixelBytes);

// The variants, portable first; those this processor runs.
void SwapToRgbPortable(const uint8_t* in, uint8_t* out, int32_t count, int pixelBytes);
#if defined(__x86_64__) || defined(__i386__)
void SwapToRgbSsse3(const uint8_t* in, uint8_t* out, int32_t count, int pixelBytes);
#endif
KernelVariants<SwapToRgbFunction> SwapToRgbVariants();
