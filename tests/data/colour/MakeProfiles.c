/* Writes the small ICC profiles the colour fixtures embed, with lcms2 (see README.md):
 *   p3.icc       RGB, P3 primaries and D65 white, the sRGB curve (ICC v4)
 *   rgb1998.icc  RGB, the 1998 wide-gamut primaries, gamma 563/256 (ICC v2)
 *   gray.icc     gray, gamma 2.2 (ICC v2)
 *   srgb.icc     lcms2's own sRGB (ICC v4)
 *   cmyk.icc     a printer's CMYK: an ink model with dot gain and an impure magenta ink,
 *                as small grids both ways (AToB0, BToA0); its colours differ from the plain
 *                ink formula's, which a picture read through it must show.
 * Build and run: cc -O2 MakeProfiles.c -llcms2 -lm -o make-profiles && ./make-profiles DIR */
#include <lcms2.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

static const char* folder = ".";

static int Save(cmsHPROFILE profile, const char* name, const char* description, double version) {
    char path[1024];
    cmsMLU* text = cmsMLUalloc(NULL, 1);
    cmsMLUsetASCII(text, "en", "US", description);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    cmsSetProfileVersion(profile, version);
    snprintf(path, sizeof path, "%s/%s", folder, name);
    if (!cmsSaveProfileToFile(profile, path)) {
        fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    cmsCloseProfile(profile);
    return 0;
}

static cmsHPROFILE Rgb(double rx, double ry, double gx, double gy, double bx, double by,
                       cmsToneCurve* curve) {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{rx, ry, 1.0}, {gx, gy, 1.0}, {bx, by, 1.0}};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return profile;
}

/* The ink model: how much light of each primary an ink amount lets through. */
static double Gain(double ink) {
    return pow(ink, 0.8);
}

static cmsHTRANSFORM toLab, fromLab;

/* CMYK (0..65535) to Lab (ICC 16-bit encoding). */
static int InkToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    double c = Gain(in[0] / 65535.0), m = Gain(in[1] / 65535.0), y = Gain(in[2] / 65535.0);
    double k = Gain(in[3] / 65535.0);
    double rgb[3];
    cmsCIELab lab;
    (void)cargo;
    rgb[0] = (1 - c) * (1 - k);
    rgb[1] = (1 - m) * (1 - k);
    rgb[2] = (1 - y) * (1 - 0.15 * m) * (1 - k); /* the magenta ink takes some blue too */
    cmsDoTransform(toLab, rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return 1;
}

/* Lab to CMYK: the inverse of the model, gray taken by black. */
static int LabToInk(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    cmsCIELab lab;
    double rgb[3], k, ink[4];
    int i;
    (void)cargo;
    cmsLabEncoded2Float(&lab, in);
    cmsDoTransform(fromLab, &lab, rgb, 1);
    for (i = 0; i < 3; ++i)
        rgb[i] = rgb[i] < 0 ? 0 : rgb[i] > 1 ? 1 : rgb[i];
    k = 1 - fmax(rgb[0], fmax(rgb[1], rgb[2]));
    for (i = 0; i < 3; ++i)
        ink[i] = k < 1 ? (1 - rgb[i] - k) / (1 - k) : 0;
    ink[3] = k;
    for (i = 0; i < 4; ++i)
        out[i] = (cmsUInt16Number)(pow(ink[i] < 0 ? 0 : ink[i], 1 / 0.8) * 65535 + 0.5);
    return 1;
}

static cmsHPROFILE Cmyk(void) {
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(NULL);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(NULL);
    cmsPipeline *a2b = cmsPipelineAlloc(NULL, 4, 3), *b2a = cmsPipelineAlloc(NULL, 3, 4);
    cmsStage* forward = cmsStageAllocCLut16bit(NULL, 5, 4, 3, NULL);
    cmsStage* backward = cmsStageAllocCLut16bit(NULL, 9, 3, 4, NULL);
    toLab =
        cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    fromLab =
        cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsStageSampleCLut16bit(forward, InkToLab, NULL, 0);
    cmsStageSampleCLut16bit(backward, LabToInk, NULL, 0);
    cmsPipelineInsertStage(a2b, cmsAT_END, forward);
    cmsPipelineInsertStage(b2a, cmsAT_END, backward);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsWriteTag(profile, cmsSigAToB0Tag, a2b);
    cmsWriteTag(profile, cmsSigBToA0Tag, b2a);
    cmsPipelineFree(a2b);
    cmsPipelineFree(b2a);
    cmsDeleteTransform(toLab);
    cmsDeleteTransform(fromLab);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    return profile;
}

int main(int argc, char** argv) {
    const cmsFloat64Number srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    int failed = 0;
    if (argc > 1) folder = argv[1];
    failed |= Save(Rgb(0.680, 0.320, 0.265, 0.690, 0.150, 0.060,
                       cmsBuildParametricToneCurve(NULL, 4, srgbCurve)),
                   "p3.icc", "P3 D65 test profile", 4.3);
    failed |= Save(Rgb(0.64, 0.33, 0.21, 0.71, 0.15, 0.06, cmsBuildGamma(NULL, 563.0 / 256)),
                   "rgb1998.icc", "Wide RGB 1998 test profile", 2.1);
    {
        cmsToneCurve* curve = cmsBuildGamma(NULL, 2.2);
        failed |= Save(cmsCreateGrayProfile(cmsD50_xyY(), curve), "gray.icc",
                       "Gray 2.2 test profile", 2.1);
        cmsFreeToneCurve(curve);
    }
    failed |= Save(cmsCreate_sRGBProfile(), "srgb.icc", "sRGB built by lcms2", 4.3);
    failed |= Save(Cmyk(), "cmyk.icc", "CMYK test press", 2.1);
    return failed;
}
