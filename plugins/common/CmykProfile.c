/* CMYK through an embedded profile; see CmykProfile.h. */
#include "plugins/common/CmykProfile.h"

#include <lcms2.h>

#include <stdlib.h>

struct SpiCmykTransform {
    cmsHTRANSFORM transform;
};

SpiCmykTransform* SpiCmykTransformCreate(const void* profile, size_t size, int inverted) {
    SpiCmykTransform* result = NULL;
    cmsHPROFILE cmyk, srgb;
    cmsHTRANSFORM transform = NULL;
    /* An ICC profile's header alone takes 128 bytes, so anything shorter cannot be a profile; the
       upper bound keeps the size within the 32-bit count lcms2 takes. */
    if (profile == NULL || size < 128 || size > 0xFFFFFFFFu) return NULL;
    cmyk = cmsOpenProfileFromMem(profile, (cmsUInt32Number)size);
    srgb = cmsCreate_sRGBProfile();
    /* Only a profile whose data colour space is CMYK gets a transform; any other profile, or one
       lcms2 cannot parse, leaves transform NULL and the caller falls back to the formula. */
    if (cmyk != NULL && srgb != NULL && cmsGetColorSpace(cmyk) == cmsSigCmykData)
        transform = cmsCreateTransform(cmyk, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, srgb,
                                       TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
    /* Both profiles are closed whether or not a transform was built; lcms2 keeps what it needs
       inside the transform. */
    if (cmyk != NULL) cmsCloseProfile(cmyk);
    if (srgb != NULL) cmsCloseProfile(srgb);
    if (transform == NULL) return NULL;
    result = (SpiCmykTransform*)malloc(sizeof *result);
    if (result == NULL) {
        cmsDeleteTransform(transform);
        return NULL;
    }
    result->transform = transform;
    return result;
}

void SpiCmykTransformRun(SpiCmykTransform* transform, const uint8_t* cmyk, uint8_t* bgr,
                         int32_t count) {
    /* Reads 4 * count bytes from cmyk and writes 3 * count bytes to bgr; a count of zero or below
       does nothing. */
    if (count > 0) cmsDoTransform(transform->transform, cmyk, bgr, (cmsUInt32Number)count);
}

void SpiCmykTransformFree(SpiCmykTransform* transform) {
    if (transform == NULL) return;
    cmsDeleteTransform(transform->transform);
    free(transform);
}
