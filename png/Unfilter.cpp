// The portable filter reversal (PNG standard section 9), and the choice among the variants.
// a is the byte Bpp positions to the left, c the one above it. Bpp is a template argument so
// that the per-pixel loops unroll over the channels.
#include "png/Unfilter.h"

namespace {

template <int Bpp> void UnfilterSub(uint8_t* x, int32_t n) {
    for (int32_t i = Bpp; i < n; ++i)
        x[i] = static_cast<uint8_t>(x[i] + x[i - Bpp]);
}

void UnfilterUp(uint8_t* x, const uint8_t* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        x[i] = static_cast<uint8_t>(x[i] + b[i]);
}

template <int Bpp> void UnfilterAverage(uint8_t* x, const uint8_t* b, int32_t n) {
    const int32_t first = n < Bpp ? n : Bpp;
    for (int32_t i = 0; i < first; ++i)
        x[i] = static_cast<uint8_t>(x[i] + (b[i] >> 1));
    for (int32_t i = Bpp; i < n; ++i)
        x[i] = static_cast<uint8_t>(x[i] + ((x[i - Bpp] + b[i]) >> 1));
}

template <int Bpp> void UnfilterPaeth(uint8_t* x, const uint8_t* b, int32_t n) {
    // On the first pixel a and c are 0, so the predictor is b.
    const int32_t first = n < Bpp ? n : Bpp;
    for (int32_t i = 0; i < first; ++i)
        x[i] = static_cast<uint8_t>(x[i] + b[i]);
    for (int32_t i = Bpp; i + Bpp <= n; i += Bpp)
        for (int k = 0; k < Bpp; ++k)
            x[i + k] = static_cast<uint8_t>(
                x[i + k] + PaethPredictor(x[i + k - Bpp], b[i + k], b[i + k - Bpp]));
}

template <int Bpp> void UnfilterPixels(FilterType type, uint8_t* x, const uint8_t* b, int32_t n) {
    switch (type) {
    case FilterType::Sub:
        UnfilterSub<Bpp>(x, n);
        break;
    case FilterType::Up:
        UnfilterUp(x, b, n);
        break;
    case FilterType::Average:
        UnfilterAverage<Bpp>(x, b, n);
        break;
    case FilterType::Paeth:
        UnfilterPaeth<Bpp>(x, b, n);
        break;
    case FilterType::None:
        break;
    }
}

} // namespace

void UnfilterPortable(FilterType type, uint8_t* x, const uint8_t* b, int32_t n, int bytesPerPixel) {
    switch (bytesPerPixel) {
    case 2:
        UnfilterPixels<2>(type, x, b, n);
        break;
    case 3:
        UnfilterPixels<3>(type, x, b, n);
        break;
    case 4:
        UnfilterPixels<4>(type, x, b, n);
        break;
    case 6:
        UnfilterPixels<6>(type, x, b, n);
        break;
    case 8:
        UnfilterPixels<8>(type, x, b, n);
        break;
    default:
        UnfilterPixels<1>(type, x, b, n);
        break;
    }
}

// SSE2 belongs to every x86-64 processor: where the compiler may use it everywhere, so may
// the dispatch, without asking the processor.
void Unfilter(FilterType type, uint8_t* x, const uint8_t* b, int32_t n, int bytesPerPixel) {
#if defined(__SSE2__)
    UnfilterSse2(type, x, b, n, bytesPerPixel);
#else
    UnfilterPortable(type, x, b, n, bytesPerPixel);
#endif
}

KernelVariants<UnfilterFunction> UnfilterVariants() {
    KernelVariants<UnfilterFunction> variants{{"portable", UnfilterPortable}};
#if defined(__SSE2__)
    variants.push_back({"sse2", UnfilterSse2});
#endif
    return variants;
}
