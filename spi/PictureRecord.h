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

struct TSPIRecordHandle {
    size_t offset;    // of the HLOCAL field in SPI_PICTURE_EX
    const char* name; // the field's name
    // Takes the block's bytes into the picture's metadata.
    void (*take)(TPictureMetadata& metadata, const uint8_t* data, size_t size);
};

inline constexpr TSPIRecordHandle kSPIRecordHandles[] = {
    {offsetof(SPI_PICTURE_EX, iccProfile), "iccProfile",
     [](TPictureMetadata& m, const uint8_t* data, size_t size) {
         m.IccProfile.assign(data, data + size);
     }},
    {offsetof(SPI_PICTURE_EX, exif), "exif",
     [](TPictureMetadata& m, const uint8_t* data, size_t size) {
         m.Exif.assign(data, data + size);
     }},
    {offsetof(SPI_PICTURE_EX, xmp), "xmp",
     [](TPictureMetadata& m, const uint8_t* data, size_t size) {
         m.Xmp.assign(reinterpret_cast<const char*>(data), size);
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
