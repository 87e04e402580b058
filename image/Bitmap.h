// TBitmap: an image held as a device-independent bitmap in the Windows layout (40-byte
// header, colour masks, colour table, rows padded to 4 bytes, bottom-up or top-down), or as
// a device-dependent bitmap (pixel format pfDevice: rows of the screen's depth, 24 or 32
// bits). Assigned bitmaps share one image until either is changed (copy on write).
// ReadStream and SaveToStream read and write BMP files (image/BmpFile.h).
#pragma once

#include "image/DeepSamples.h"
#include "image/Graphic.h"
#include "image/Animation.h"
#include "image/PictureMetadata.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

struct TBitmapInfoHeader {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0; // negative: rows stored top-down
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;

struct TRGBQuad {
    uint8_t rgbBlue = 0;
    uint8_t rgbGreen = 0;
    uint8_t rgbRed = 0;
    uint8_t rgbReserved = 0;
    bool operator==(const TRGBQuad&) const = default;
};

enum class TBitmapHandleType { bmDIB, bmDDB };

// The bytes a DIB row of `width` pixels of `bits` bits takes: rows are padded to 4 bytes.
constexpr int64_t DibRowBytes(int64_t width, int bits) {
    return ((width * bits + 31) / 32) * 4;
}

// The palettes a DIB gets when it is converted to pf4bit or pf8bit.
const std::array<TRGBQuad, 16>& SystemPalette16();
const std::array<TRGBQuad, 256>& HalftonePalette();

class TBitmapImage;

class TBitmap : public TGraphic {
    PELLORIA_CLASS(TBitmap)
public:
    TBitmap();
    ~TBitmap() override;

    void Assign(TPersistent* source) override;
    void Draw(TCanvas* canvas, const TRect& rect) override;
    bool GetEmpty() const override;
    int32_t GetHeight() const override;
    int32_t GetWidth() const override;
    HPALETTE GetPalette() override;
    void SetHeight(int32_t value) override;
    void SetWidth(int32_t value) override;
    // Rebuilds the image with the palette (pixels keep their colours as near as the palette
    // allows) and keeps the very handle, which the bitmap then owns.
    void SetPalette(HPALETTE palette) override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

    virtual void SetHandleType(TBitmapHandleType type);
    TBitmapHandleType GetHandleType() const;
    TPixelFormat GetPixelFormat() const;
    void SetPixelFormat(TPixelFormat format);

    // Row `row` of the picture (0 is the top row, whatever the storage order), writable.
    // A bitmap sharing its image first takes its own copy.
    uint8_t* GetScanline(int32_t row);
    // The same row for reading only: never copies a shared image.
    const uint8_t* GetScanlineForRead(int32_t row) const;
    // How the rows are laid out: bit count, compression and, for bit fields, the masks.
    const TBitmapInfoHeader& DIBHeader() const;
    const uint32_t* ColorMasks() const; // red, green, blue
    const std::vector<TRGBQuad>& ColorTable() const;
    // The colour of one pixel (0x00BBGGRR); black outside the image.
    TColor GetPixelColor(int32_t x, int32_t y) const;

    // What is transparent, as a plug-in or a BMP file says it. For a palette image, the
    // alpha of each colour-table entry (0 transparent, 255 opaque; entries past the end of
    // the list, and every entry of an empty list, are opaque). For a 32-bit image
    // (pf32bit), whether the fourth byte of each pixel is its alpha rather than unused.
    // Both belong to the image: Assign shares them and a copy keeps them; a new palette
    // that moves the indices, or a new pixel format, drops them.
    const std::vector<uint8_t>& PaletteAlpha() const;
    void SetPaletteAlpha(std::vector<uint8_t> alpha);
    bool AlphaChannel() const;
    void SetAlphaChannel(bool value);
    // What the file says about its colours (an ICC profile, sRGB, code points) and its EXIF
    // and XMP metadata, as a reader found it. It belongs to the image like the above, but a
    // new size, pixel format or palette keeps it: the colours keep their meaning.
    const TPictureMetadata& Metadata() const;
    void SetMetadata(TPictureMetadata metadata);
    // The file's frames when it holds more than this picture (null: none). It belongs to
    // the image as read: a copy keeps it, a new size, pixel format or palette drops it.
    const std::shared_ptr<const TAnimation>& Animation() const;
    void SetAnimation(std::shared_ptr<const TAnimation> animation);
    // The source's samples of more than 8 bits (image/DeepSamples.h), which the PNG writer
    // takes instead of the 8-bit rows; null for a picture of 8 bits or less. They belong to
    // the image like the transparency, and go as soon as its pixels change: a writable
    // scanline, a new size, pixel format, handle type or palette. SetDeepSamples keeps
    // samples only of the bitmap's very size and whole (TDeepSamples::Problem); it says
    // whether it kept them.
    const TDeepSamples* DeepSamples() const;
    bool SetDeepSamples(std::shared_ptr<const TDeepSamples> samples);

    TColor GetTransparentColor() const;
    void SetTransparentColor(TColor color);
    bool TransparentColorFixed() const { return FTransparentFixed; }
    bool GetMonochrome() const;
    void SetMonochrome(bool value);

    void DIBNeeded() {}
    void PaletteNeeded();
    void FreeImage() {}
    // The BMP reader: reads a BMP file of at most `size` bytes from the stream's position.
    void ReadStream(TStream& stream, int64_t size);
    // Whether the last read ran out of pixel data (a short file, or one that shrank while it
    // was read): the missing pixels are black, so the picture is less than its file holds.
    bool PixelsIncomplete() const { return FPixelsIncomplete; }

    bool SharesImageWith(const TBitmap& other) const { return FImage == other.FImage; }

protected:
    // Gives this bitmap an image of its own before it is changed.
    void Unshare();

private:
    void Resize(int32_t width, int32_t height);
    void ReplaceImage(std::shared_ptr<TBitmapImage> image);
    HPALETTE TakePalette();

    std::shared_ptr<TBitmapImage> FImage;
    TColor FTransparentColor = clDefault;
    bool FTransparentFixed = false;
    bool FPixelsIncomplete = false;
};
