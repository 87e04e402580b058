/* CMYK pictures read through the CMYK profile their file embeds, with lcms2: the colours the
 * profile gives them in sRGB (perceptual intent), where the plain ink formula (SpiCmykToBgr)
 * only guesses. For the plug-ins whose formats carry CMYK (JPEG, TIFF); the others do not
 * link lcms2. */
#ifndef PELLORIA_CMYK_PROFILE_H
#define PELLORIA_CMYK_PROFILE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SpiCmykTransform SpiCmykTransform;

/* A transform from CMYK samples (ink amounts, 255 full ink; `inverted` when stored as
 * 255 - ink) to sRGB blue-green-red through `profile`; NULL when it is no CMYK profile that
 * lcms2 can use (or memory runs out), so that the formula stands in. */
SpiCmykTransform* SpiCmykTransformCreate(const void* profile, size_t size, int inverted);
void SpiCmykTransformRun(SpiCmykTransform* transform, const uint8_t* cmyk, uint8_t* bgr,
                         int32_t count);
void SpiCmykTransformFree(SpiCmykTransform* transform);

#ifdef __cplusplus
}
#endif

#endif /* PELLORIA_CMYK_PROFILE_H */
