// The contents of the PNG writer's colour chunks: iCCP's profile checked as a PNG decoder
// (libpng) checks it and named after the profile's own description, sRGB for the code points
// that mean it, and, for cICP code points that have an ICC form, an equivalent profile made
// with lcms2 (where the build has it: the Windows build does not, and writes cICP alone).
#pragma once

#include "image/PictureMetadata.h"

#include <cstdint>
#include <string>
#include <vector>

// The bytes of the profile its header sizes (a block may hold more); empty when the block is
// shorter than that or than a header.
std::vector<uint8_t> IccProfileBytes(const std::vector<uint8_t>& block);

// Why a PNG decoder would refuse the profile, or warn about it, in a PNG of colour
// (`colourImage`: colour types 2, 3, 6) or gray; empty when it takes it. `profile` is as
// IccProfileBytes gives it.
std::string IccProfileProblem(const std::vector<uint8_t>& profile, bool colourImage);

// Whether the profile describes gray pictures (its data colour space is 'GRAY').
bool IccProfileIsGray(const std::vector<uint8_t>& profile);

// The profile's rendering intent (0 to 3; 0 when it says another).
uint8_t IccProfileIntent(const std::vector<uint8_t>& profile);

// Whether it is one of the standard sRGB profiles a PNG decoder knows by its size and
// description, and takes for the sRGB chunk (warning about some of them): such a profile is
// written as that chunk.
bool IsKnownSrgbProfile(const std::vector<uint8_t>& profile);

// iCCP's profile name: the profile's description ('desc' tag, in its ICC v2 or v4 form) in
// PNG's keyword rules: Latin-1 letters and spaces only, no space at either end or twice in a
// row, 1 to 79 bytes. "ICC profile" when the description gives nothing.
std::string IccProfileName(const std::vector<uint8_t>& profile);

// Whether the code points say what the colours are: primaries and transfer function both
// given (an encoder that knows neither writes 2, unspecified).
bool SaysColours(const TColourCodePoints& points);

// Whether the code points are those of sRGB (BT.709 primaries, the sRGB transfer function).
bool IsSrgbCodePoints(const TColourCodePoints& points);

// An ICC profile with the code points' primaries, white point and transfer function; empty
// when they have no ICC form (unspecified values, PQ and HLG, an unknown code point) or the
// build has no lcms2.
std::vector<uint8_t> IccProfileFromCodePoints(const TColourCodePoints& points);
