// The extension record of GetPictureEx (SPI_PICTURE_EX, spi/SusiePlugin.h) as the host
// reads it. Its memory handles are listed here and nowhere else: the host frees each one a
// plug-in hands back and reads it through its `take`, and anything that carries a record
// from where a plug-in ran to where the host reads it carries each, by going over this table.
// A handle added to the record is a line here.
#pragma once

#include "image/PictureMetadata.h"
#include "spi/SusiePlugin.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// What the record's blocks are taken into: the picture's metadata, and its deep samples as
// the plug-in gave them (values of `deepBits` bits, in the machine's byte order).
struct TSPIRecordContents {
    TPictureMetadata Metadata;
    std::vector<uint16_t> DeepSamples;
};

struct TSPIRecordHandle {
    size_t offset;    // of the HLOCAL field in SPI_PICTURE_EX
    const char* name; // the field's name
    size_t maxBytes;  // a larger block is freed unread
    // Takes the block's bytes into the contents.
    void (*take)(TSPIRecordContents& contents, const uint8_t* data, size_t size);
};

// Deep samples take at most twice the bytes of the DIB of their picture (16 bits for 8, the
// alpha in both or neither), and a DIB at most 2^31 − 1.
inline constexpr size_t kSPIMaxDeepBytes = size_t{2} * INT32_MAX;

inline constexpr TSPIRecordHandle kSPIRecordHandles[] = {
    {offsetof(SPI_PICTURE_EX, iccProfile), "iccProfile", SPI_MAX_EXTRA_BYTES,
     [](TSPIRecordContents& c, const uint8_t* data, size_t size) {
         c.Metadata.IccProfile.assign(data, data + size);
     }},
    {offsetof(SPI_PICTURE_EX, exif), "exif", SPI_MAX_EXTRA_BYTES,
     [](TSPIRecordContents& c, const uint8_t* data, size_t size) {
         c.Metadata.Exif.assign(data, data + size);
     }},
    {offsetof(SPI_PICTURE_EX, xmp), "xmp", SPI_MAX_EXTRA_BYTES,
     [](TSPIRecordContents& c, const uint8_t* data, size_t size) {
         c.Metadata.Xmp.assign(reinterpret_cast<const char*>(data), size);
     }},
    // An odd byte at the end is kept as a sample too many, so that the block's size is
    // checked against the picture whole.
    {offsetof(SPI_PICTURE_EX, deepSamples), "deepSamples", kSPIMaxDeepBytes,
     [](TSPIRecordContents& c, const uint8_t* data, size_t size) {
         c.DeepSamples.assign((size + 1) / 2, 0);
         std::memcpy(c.DeepSamples.data(), data, size);
     }},
};

// The handle field `handle` of a record.
inline HLOCAL& RecordHandle(SPI_PICTURE_EX& record, const TSPIRecordHandle& handle) {
    return *reinterpret_cast<HLOCAL*>(reinterpret_cast<unsigned char*>(&record) + handle.offset);
}

// What the record's plain fields say of the picture's colours (sRGB, code points).
inline void TakeRecordColour(const SPI_PICTURE_EX& record, TPictureMetadata& metadata) {
    if ((record.colour & SPI_COLOUR_SRGB) != 0) {
        metadata.Srgb = true;
        metadata.SrgbIntent = record.renderingIntent <= 3 ? record.renderingIntent : 0;
    }
    if ((record.colour & SPI_COLOUR_CODE_POINTS) != 0) {
        metadata.HasCodePoints = true;
        metadata.CodePoints = {record.colourPrimaries, record.transferCharacteristics,
                               record.matrixCoefficients, record.videoFullRange != 0};
    }
}
