// What a file says about its picture beyond the pixels: how its colours are meant (an ICC
// profile, sRGB, or coding-independent code points) and its EXIF and XMP metadata. A reader
// fills it (the BMP reader, a plug-in through its extension record), the bitmap carries it,
// and the PNG writer turns it into chunks. The blocks are kept as the file holds them; the
// edits a writer makes (the orientation) are the functions below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ITU-T H.273 code points, as a HEIF nclx box or a PNG cICP chunk gives them.
struct TColourCodePoints {
    uint8_t Primaries = 2; // 2: unspecified
    uint8_t Transfer = 2;
    uint8_t Matrix = 2;
    bool FullRange = true;
    bool operator==(const TColourCodePoints&) const = default;
};

struct TPictureMetadata {
    // The ICC profile the file embeds, whole; empty when there is none.
    std::vector<uint8_t> IccProfile;
    // The colours are sRGB, with this rendering intent (0 perceptual, 1 relative
    // colorimetric, 2 saturation, 3 absolute colorimetric).
    bool Srgb = false;
    uint8_t SrgbIntent = 0;
    bool HasCodePoints = false;
    TColourCodePoints CodePoints;
    // EXIF: a TIFF structure, as after "Exif\0\0" in a JPEG. XMP: the packet, UTF-8.
    std::vector<uint8_t> Exif;
    std::string Xmp;

    bool HasColour() const { return !IccProfile.empty() || Srgb || HasCodePoints; }
    bool Empty() const { return !HasColour() && Exif.empty() && Xmp.empty(); }
    bool operator==(const TPictureMetadata&) const = default;
};

// Whether `exif` starts like a TIFF structure ("II*\0" or "MM\0*").
bool IsExifBlock(const std::vector<uint8_t>& exif);

// The EXIF block with the Orientation tag of its first directory set to 1, every other byte
// as it was; the block unchanged when it has no such tag (or is not one that can be read).
std::vector<uint8_t> ExifWithUprightOrientation(std::vector<uint8_t> exif);

// The XMP packet with every tiff:Orientation value (an attribute or an element) set to 1.
std::string XmpWithUprightOrientation(std::string xmp);
