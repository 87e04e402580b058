// Reverses the PNG row filters (None, Sub, Up, Average, Paeth; png/Filters.h) against the row
// above: the reader's work on every byte after inflate. Pixels of 3 and 4 bytes have vector
// variants (see png/KernelVariants.h).
#pragma once

#include "png/Filters.h"
#include "png/KernelVariants.h"

#include <cstdint>

// Reverses filter `type` in place on the `n` data bytes `x` of a row (after its type byte)
// against `b`, the same bytes of the reconstructed row above, for pixels of `bytesPerPixel`
// bytes (1, 2, 3, 4, 6 or 8; any other count is taken as 1); `n` is a whole number of
// pixels, as in every PNG row of 8 bits a pixel or more. Every sum wraps modulo 256.
using UnfilterFunction = void (*)(FilterType type, uint8_t* x, const uint8_t* b, int32_t n,
                                  int bytesPerPixel);

// The dispatch point: the best variant this processor runs.
void Unfilter(FilterType type, uint8_t* x, const uint8_t* b, int32_t n, int bytesPerPixel);

// The variants, portable first; those this processor runs.
void UnfilterPortable(FilterType type, uint8_t* x, const uint8_t* b, int32_t n, int bytesPerPixel);
#if defined(__SSE2__)
void UnfilterSse2(FilterType type, uint8_t* x, const uint8_t* b, int32_t n, int bytesPerPixel);
#endif
KernelVariants<UnfilterFunction> UnfilterVariants();
