// The PNG row filters (ISO/IEC 15948, clause 9): each byte minus its predictor, modulo 256.
#include "png/Filters.h"

#include <algorithm>
#include <cstring>

// The first bpp bytes have no pixel to their left, so every filter takes the left byte as zero
// there; clamping to n keeps a row shorter than one pixel's bytes from being overrun.
void FilterRow(FilterType type, const uint8_t* x, const uint8_t* b, int32_t n, int32_t bpp,
               uint8_t* target) {
    const int32_t lead = std::min(bpp, n);
    uint8_t* out = target + 1;
    target[0] = static_cast<uint8_t>(type);
    switch (type) {
    case FilterType::Sub:
        std::memcpy(out, x, static_cast<size_t>(lead));
        for (int32_t i = bpp; i < n; ++i)
            out[i] = static_cast<uint8_t>(x[i] - x[i - bpp]);
        break;
    case FilterType::Up:
        for (int32_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>(x[i] - b[i]);
        break;
    case FilterType::Average:
        for (int32_t i = 0; i < lead; ++i)
            out[i] = static_cast<uint8_t>(x[i] - (b[i] >> 1));
        for (int32_t i = bpp; i < n; ++i)
            out[i] = static_cast<uint8_t>(x[i] - ((x[i - bpp] + b[i]) >> 1));
        break;
    case FilterType::Paeth: // with no pixel to the left the predictor is the byte above
        for (int32_t i = 0; i < lead; ++i)
            out[i] = static_cast<uint8_t>(x[i] - b[i]);
        for (int32_t i = bpp; i < n; ++i)
            out[i] = static_cast<uint8_t>(x[i] - PaethPredictor(x[i - bpp], b[i], b[i - bpp]));
        break;
    case FilterType::None:
        std::memcpy(out, x, static_cast<size_t>(n));
        break;
    }
}
