// TBitmapImage: what a TBitmap holds (header, colour masks, colour table, palette handle,
// transparency, the file's colour information and metadata, and the pixel rows), shared by assigned
// bitmaps until one changes it. Only the bitmap's own sources see it: image/Bitmap.cpp (storage,
// pixel conversions, palettes) and image/BmpFile.cpp (the BMP file layout).
#pragma once

#include "image/Bitmap.h"
#include "image/DeepSamples.h"
#include "image/PictureMetadata.h"
#include "platform/Palette.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

// The largest pixel block a bitmap holds, as for a DIB section: anything larger is refused
// as an invalid bitmap instead of being attempted.
constexpr int64_t kMaxImageBytes = std::numeric_limits<int32_t>::max();

class TBitmapImage {
public:
    TBitmapInfoHeader Header;
    uint32_t Masks[3] = {0, 0, 0};
    std::vector<TRGBQuad> Colors;
    struct FreeDeleter {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, FreeDeleter> Bits;
    int64_t Stride = 0;
    bool DDB = true;
    HPALETTE Palette = nullptr;
    std::vector<uint8_t> ColorAlpha; // per colour-table entry; empty: opaque
    bool AlphaChannel = false;       // 32 bits: the fourth byte is alpha
    // What the file says about its colours and the picture; null: nothing. It stays with
    // the picture through a new size, depth or palette, which keep its colours' meaning.
    std::shared_ptr<const TPictureMetadata> Metadata;
    // The file's frames, when it holds more than this picture (image/Animation.h); null:
    // none. Unlike the metadata it stays only with the picture as read: a new size, depth or
    // palette makes a picture the frames no longer go with.
    std::shared_ptr<const TAnimation> Animation;
    // The source's samples of more than 8 bits, of the rows' size; null: none. Unlike the
    // metadata they are pixels: whatever changes the rows drops them.
    std::shared_ptr<const TDeepSamples> Deep;

    TBitmapImage() = default;
    TBitmapImage(const TBitmapImage&) = delete;
    TBitmapImage& operator=(const TBitmapImage&) = delete;
    ~TBitmapImage() { platform::DeletePalette(Palette); }

    int32_t Width() const { return Header.biWidth; }
    int32_t Height() const { return Header.biHeight < 0 ? -Header.biHeight : Header.biHeight; }
    bool TopDown() const { return Header.biHeight < 0; }
    bool Empty() const { return !Bits; }
    int64_t BitsSize() const { return Stride * Height(); }
    uint8_t* Row(int32_t y) const {
        const int32_t stored = TopDown() ? y : Height() - 1 - y;
        return Bits.get() + Stride * stored;
    }

    // "640x480, 24 bits per pixel", for the reasons of the invalid-bitmap errors.
    std::string SizeText() const {
        return std::to_string(Header.biWidth) + "x" + std::to_string(Height()) + ", " +
               std::to_string(Header.biBitCount) + " bits per pixel";
    }

    // Allocates the pixel block for the header's size; a size that cannot be held raises
    // the invalid-bitmap error.
    void Allocate();
    // A copy with pixels, colour table and palette of its own.
    std::shared_ptr<TBitmapImage> Clone() const;
};

// A new palette handle with the entries of a colour table; the caller owns it.
HPALETTE PaletteOf(const std::vector<TRGBQuad>& colors);
