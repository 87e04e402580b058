// The portable pixel swap, and the choice among the variants.
#include "png/SwapToRgb.h"

// Takes the first three bytes of each pixel in reverse order; a fourth byte is skipped.
void SwapToRgbPortable(const uint8_t* in, uint8_t* out, int32_t count, int pixelBytes) {
    for (int32_t k = 0; k < count; ++k) {
        const uint8_t* p = in + int64_t{k} * pixelBytes;
        uint8_t* q = out + int64_t{k} * 3;
        q[0] = p[2];
        q[1] = p[1];
        q[2] = p[0];
    }
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
bool HasSsse3() {
    // The static is set on the first call only, so the processor is queried once.
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

} // namespace

void SwapToRgb(const uint8_t* in, uint8_t* out, int32_t count, int pixelBytes) {
#if defined(__x86_64__) || defined(__i386__)
    if (HasSsse3()) return SwapToRgbSsse3(in, out, count, pixelBytes);
#endif
    SwapToRgbPortable(in, out, count, pixelBytes);
}

// The ssse3 entry is added only when this processor reports SSSE3, so every listed variant can run
// here.
KernelVariants<SwapToRgbFunction> SwapToRgbVariants() {
    KernelVariants<SwapToRgbFunction> variants{{"portable", SwapToRgbPortable}};
#if defined(__x86_64__) || defined(__i386__)
    if (HasSsse3()) variants.push_back({"ssse3", SwapToRgbSsse3});
#endif
    return variants;
}
