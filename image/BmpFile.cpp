// The BMP file layout: the file header, the info header (the 12-byte core form, or the
// 40-byte form and the longer ones, whose colour space is read from the V4 and V5 forms:
// sRGB, or a V5 header's embedded profile), the colour masks of bit-field images, the colour
// table and the pixel rows (stored, bit fields, or run-length encoded through
// image/BmpRle.h), read into a bitmap's image and written from one.
#include "image/BmpFile.h"

#include "image/BitFields.h"
#include "image/BitmapImage.h"
#include "image/BmpRle.h"
#include "image/ByteOrder.h"
#include "image/Exceptions.h"
#include "image/PictureLimit.h"
#include "image/Streams.h"
#include "platform/Display.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Rewrites 16- or 32-bit bit-field pixels with an alpha mask as blue, green, red and alpha
// bytes, each channel through its mask, and makes the image a plain 32-bit one whose fourth
// byte is alpha: the one form of alpha the rest of the program knows. Alpha that is 0 in
// every pixel is no alpha: writers that fill in the V4/V5 alpha mask but never the alpha
// leave it so, and read as alpha such a picture would vanish. A 16-bit picture without any
// alpha stays as it was read, colours through its masks as any 16-bit picture.
void UnpackAlphaBitFields(TBitmapImage& img, uint32_t alphaMask) {
    const BitFieldChannel red(img.Masks[0]);
    const BitFieldChannel green(img.Masks[1]);
    const BitFieldChannel blue(img.Masks[2]);
    const BitFieldChannel alpha(alphaMask);
    if (img.Empty()) return;
    const bool narrow = img.Header.biBitCount == 16;
    const int64_t fromStride = img.Stride;
    auto pixelAt = [narrow](const uint8_t* row, int32_t x) {
        return narrow ? uint32_t{LoadLe16(row + 2 * x)} : LoadLe32(row + 4 * x);
    };
    bool anyAlpha = false;
    for (int32_t y = 0; y < img.Height() && !anyAlpha; ++y)
        for (int32_t x = 0; x < img.Width() && !anyAlpha; ++x)
            anyAlpha = alpha.Get(pixelAt(img.Row(y), x)) != 0;
    if (narrow && !anyAlpha) return;

    // 16-bit rows are read from their own block into a new one of 32-bit rows; 32-bit rows
    // are rewritten where they are.
    std::unique_ptr<uint8_t, TBitmapImage::FreeDeleter> from;
    if (narrow) {
        from = std::move(img.Bits);
        img.Header.biBitCount = 32;
        img.Header.biSizeImage = 0;
        img.Allocate();
    }
    const uint8_t* fromBits = narrow ? from.get() : img.Bits.get();
    for (int32_t stored = 0; stored < img.Height(); ++stored) {
        const uint8_t* source = fromBits + fromStride * stored;
        uint8_t* p = img.Bits.get() + img.Stride * stored;
        for (int32_t x = 0; x < img.Width(); ++x, p += 4) {
            const uint32_t pixel = pixelAt(source, x);
            p[0] = static_cast<uint8_t>(blue.Get(pixel));
            p[1] = static_cast<uint8_t>(green.Get(pixel));
            p[2] = static_cast<uint8_t>(red.Get(pixel));
            p[3] = static_cast<uint8_t>(alpha.Get(pixel));
        }
    }
    img.Header.biCompression = BI_RGB;
    std::fill(std::begin(img.Masks), std::end(img.Masks), 0u);
    img.AlphaChannel = anyAlpha;
}

// Bit fields of more than 8 bits a channel (10-10-10-2, 12-12-12...) as deep samples, each
// channel with its own significant bits, before the 8-bit rows keep only the top 8 of them;
// null for narrower fields, where the rows lose nothing, and for masks no PNG can say (a
// colour without bits, a channel of more than 16). The alpha comes along where the rows
// will carry it: with an alpha mask and some pixel not fully transparent.
std::shared_ptr<const TDeepSamples> DeepBitFields(const TBitmapImage& img, uint32_t alphaMask) {
    const BitFieldChannel channels[4] = {BitFieldChannel(img.Masks[0]),
                                         BitFieldChannel(img.Masks[1]),
                                         BitFieldChannel(img.Masks[2]), BitFieldChannel(alphaMask)};
    if (img.Empty() || img.Header.biCompression != BI_BITFIELDS) return nullptr;
    int widest = 0;
    for (int c = 0; c < 3; ++c) {
        if (channels[c].width < 1 || channels[c].width > 16) return nullptr;
        widest = std::max(widest, channels[c].width);
    }
    if (widest <= 8 || channels[3].width > 16) return nullptr;
    const bool narrow = img.Header.biBitCount == 16;
    auto pixelAt = [narrow](const uint8_t* row, int32_t x) {
        return narrow ? uint32_t{LoadLe16(row + 2 * x)} : LoadLe32(row + 4 * x);
    };
    const auto value = [](const BitFieldChannel& channel, uint32_t pixel) {
        return static_cast<uint16_t>((pixel & channel.mask) >> channel.shift);
    };
    bool anyAlpha = false;
    for (int32_t y = 0; y < img.Height() && alphaMask != 0 && !anyAlpha; ++y)
        for (int32_t x = 0; x < img.Width() && !anyAlpha; ++x)
            anyAlpha = channels[3].Get(pixelAt(img.Row(y), x)) != 0; // as the rows will say

    auto deep = std::make_shared<TDeepSamples>();
    deep->Width = img.Width();
    deep->Height = img.Height();
    deep->Channels = anyAlpha ? 4 : 3;
    for (int c = 0; c < deep->Channels; ++c)
        deep->SignificantBits[static_cast<size_t>(c)] = static_cast<uint8_t>(channels[c].width);
    deep->Samples.resize(deep->SampleCount());
    uint16_t* out = deep->Samples.data();
    for (int32_t y = 0; y < img.Height(); ++y) {
        const uint8_t* row = img.Row(y);
        for (int32_t x = 0; x < img.Width(); ++x) {
            const uint32_t pixel = pixelAt(row, x);
            for (int c = 0; c < deep->Channels; ++c)
                *out++ = value(channels[c], pixel);
        }
    }
    for (int c = 0; c < deep->Channels; ++c)
        WidenChannel(deep->Samples.data(), deep->Samples.size(), deep->Channels, c,
                     channels[c].width);
    return deep;
}

// The colour-space fields of a V4 or V5 header (offsets within the header).
constexpr uint32_t kColourSpaceType = 56;
constexpr uint32_t kIntent = 108;
constexpr uint32_t kProfileData = 112;
constexpr uint32_t kProfileSize = 116;
constexpr uint32_t kV4HeaderSize = 108;
constexpr uint32_t kV5HeaderSize = 124;
constexpr uint32_t kSrgb = 0x73524742;               // 'sRGB'
constexpr uint32_t kWindowsColourSpace = 0x57696E20; // 'Win ': the system's, which is sRGB
constexpr uint32_t kProfileEmbedded = 0x4D424544;    // 'MBED'
// Larger profiles exist only as damage: a real one is at most a few megabytes.
constexpr uint32_t kMaxProfileBytes = 64u << 20;

// A V5 header's rendering intent (LCS_GM_*) as the ICC numbers it.
uint8_t IccIntent(uint32_t intent) {
    switch (intent) {
    case 1: // business: saturation
        return 2;
    case 2: // graphics: relative colorimetric
        return 1;
    case 8: // absolute colorimetric
        return 3;
    default: // images: perceptual
        return 0;
    }
}

// What a V4 or V5 header says of the picture's colours: sRGB, or (V5) a profile embedded
// in the file at `profileData` bytes from the header's start, which is read from the stream
// (from `fileStart`, the file's own bytes within `size`) and then left where it was. A
// profile that does not lie within the file, or a linked one (a file name), says nothing:
// the picture itself is sound.
std::shared_ptr<const TPictureMetadata> ReadColourSpace(TStream& stream, const uint8_t* header,
                                                        uint32_t headerSize, int64_t fileStart,
                                                        int64_t size) {
    if (headerSize < kV4HeaderSize) return nullptr;
    const uint32_t type = LoadLe32(header + kColourSpaceType);
    TPictureMetadata metadata;
    if (type == kSrgb || type == kWindowsColourSpace) {
        metadata.Srgb = true;
        metadata.SrgbIntent =
            headerSize >= kV5HeaderSize ? IccIntent(LoadLe32(header + kIntent)) : 0;
    } else if (type == kProfileEmbedded && headerSize >= kV5HeaderSize) {
        const uint64_t offset = uint64_t{14} + LoadLe32(header + kProfileData);
        const uint32_t bytes = LoadLe32(header + kProfileSize);
        if (bytes == 0 || bytes > kMaxProfileBytes || offset + bytes > static_cast<uint64_t>(size))
            return nullptr;
        const int64_t position = stream.GetPosition();
        metadata.IccProfile.resize(bytes);
        stream.Seek(fileStart + static_cast<int64_t>(offset), TSeekOrigin::soBeginning);
        const int64_t got = stream.Read(metadata.IccProfile.data(), bytes);
        stream.Seek(position, TSeekOrigin::soBeginning);
        if (got != bytes) return nullptr;
    } else {
        // Calibrated endpoints and gammas (LCS_CALIBRATED_RGB) and linked profiles are not
        // carried.
        return nullptr;
    }
    return std::make_shared<const TPictureMetadata>(std::move(metadata));
}

// The reading of one BMP file, stage by stage as the file lays them out: the headers, their
// check, the colour masks and table, then the pixels, stored or run-length encoded. Each
// stage reads only what the ones before it let through, so that a refusal names the first
// thing that is wrong.
class BmpReader {
public:
    BmpReader(TStream& from, int64_t fileSize)
        : stream(from), size(fileSize), start(from.GetPosition()),
          image(std::make_shared<TBitmapImage>()), h(image->Header) {}

    std::shared_ptr<TBitmapImage> Read(bool& pixelsIncomplete) {
        ReadHeaders();
        CheckHeader();
        ReadMasks();
        ReadColorTable();
        const int64_t available = PixelDataSize();
        if (rle)
            ReadRunLength(available, pixelsIncomplete);
        else
            ReadPixels(available, pixelsIncomplete);
        if (!core) image->Metadata = ReadColourSpace(stream, raw, headerSize, start, size);
        return image;
    }

private:
    // Each failure past the signature says why in its reason: a file that does not start
    // like a BMP is simply not one, but one that does was refused for a cause of its own.
    void ReadBytes(void* buffer, int64_t count) {
        if (count > size - consumed)
            throw EReadError(SReadError, consumed < 2 ? std::string()
                                                      : "the BMP file ends within its headers (" +
                                                            std::to_string(size) + " bytes)");
        stream.ReadBuffer(buffer, count);
        consumed += count;
    }

    // The file header, then the info header: the 12-byte core form, or the 40-byte form and
    // the longer ones, whose fields past the alpha mask are skipped.
    void ReadHeaders() {
        uint8_t fileHeader[14];
        ReadBytes(fileHeader, 2);
        if (LoadLe16(fileHeader) != 0x4D42) throw EInvalidGraphic(SInvalidBitmap);
        ReadBytes(fileHeader + 2, 12);
        pixelOffset = LoadLe32(fileHeader + 10);

        ReadBytes(raw, 4);
        headerSize = LoadLe32(raw);
        core = headerSize == 12;
        if (core) {
            ReadBytes(raw + 4, 8);
            h.biWidth = LoadLe16(raw + 4);
            h.biHeight = LoadLe16(raw + 6);
            h.biPlanes = LoadLe16(raw + 8);
            h.biBitCount = LoadLe16(raw + 10);
        } else {
            if (headerSize < 16 || headerSize > size - consumed + 4)
                throw EInvalidGraphic(SInvalidBitmap, "the BMP header's size (" +
                                                          std::to_string(headerSize) +
                                                          " bytes) does not fit the file");
            const uint32_t kept = std::min<uint32_t>(headerSize, sizeof raw);
            ReadBytes(raw + 4, kept - 4);
            if (headerSize > kept) {
                stream.Seek(headerSize - kept, TSeekOrigin::soCurrent);
                consumed += headerSize - kept;
            }
            h.biWidth = static_cast<int32_t>(LoadLe32(raw + 4));
            h.biHeight = static_cast<int32_t>(LoadLe32(raw + 8));
            h.biPlanes = LoadLe16(raw + 12);
            h.biBitCount = LoadLe16(raw + 14);
            h.biCompression = LoadLe32(raw + 16);
            h.biSizeImage = LoadLe32(raw + 20);
            h.biXPelsPerMeter = static_cast<int32_t>(LoadLe32(raw + 24));
            h.biYPelsPerMeter = static_cast<int32_t>(LoadLe32(raw + 28));
            h.biClrUsed = LoadLe32(raw + 32);
            h.biClrImportant = LoadLe32(raw + 36);
        }
        h.biSize = 40;
    }

    // Planes, bits per pixel, compression and size as this reader reads them.
    void CheckHeader() {
        bits = h.biBitCount;
        const uint32_t compression = h.biCompression;
        rle = compression == BI_RLE8 || compression == BI_RLE4;
        if (h.biPlanes != 1)
            throw EInvalidGraphic(SInvalidBitmap, "the BMP header gives " +
                                                      std::to_string(h.biPlanes) +
                                                      " colour planes instead of 1");
        if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
            throw EInvalidGraphic(SInvalidBitmap,
                                  "the BMP header gives " + std::to_string(bits) +
                                      " bits per pixel (1, 4, 8, 16, 24 or 32 are read)");
        if (!(compression == BI_RGB ||
              (compression == BI_BITFIELDS && (bits == 16 || bits == 32)) ||
              (compression == BI_RLE8 && bits == 8) || (compression == BI_RLE4 && bits == 4)))
            throw EInvalidGraphic(SInvalidBitmap, "BMP compression " + std::to_string(compression) +
                                                      " with " + std::to_string(bits) +
                                                      " bits per pixel is not read");
        if (h.biWidth < 0 || h.biHeight == std::numeric_limits<int32_t>::min() ||
            (rle && h.biHeight < 0))
            throw EInvalidGraphic(SInvalidBitmap, "the BMP header gives an impossible size (" +
                                                      std::to_string(h.biWidth) + "x" +
                                                      std::to_string(h.biHeight) + ")");
    }

    // The colour masks of bit-field pixels: inside a header of 52 bytes or more, else right
    // after it. A header of 56 bytes or more (the V4 and V5 forms) holds an alpha mask after
    // the three colour masks: with it, 16- and 32-bit bit fields carry each pixel's alpha.
    void ReadMasks() {
        if (h.biCompression != BI_BITFIELDS) return;
        if (!core && headerSize >= 56) alphaMask = LoadLe32(raw + 52);
        if (headerSize >= 52) {
            for (int i = 0; i < 3; ++i)
                image->Masks[i] = LoadLe32(raw + 40 + 4 * i);
        } else {
            uint8_t masks[12];
            ReadBytes(masks, 12);
            for (int i = 0; i < 3; ++i)
                image->Masks[i] = LoadLe32(masks + 4 * i);
        }
    }

    // The colour table: the colours-used count, or the full table of a palette format.
    void ReadColorTable() {
        uint64_t count = h.biClrUsed;
        if (count == 0) count = bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
        const int entrySize = core ? 3 : 4;
        // The core header has no count of its own, so its table is the full one; a file whose
        // pixels start before that table's end holds as many entries as fit before them.
        const int64_t beforePixels = static_cast<int64_t>(pixelOffset) - consumed;
        if (core && beforePixels > 0 && static_cast<uint64_t>(beforePixels) < count * entrySize)
            count = static_cast<uint64_t>(beforePixels) / entrySize;
        if (count * entrySize > static_cast<uint64_t>(size - consumed))
            throw EInvalidGraphic(SInvalidBitmap, "the BMP colour table (" + std::to_string(count) +
                                                      " entries) runs past the end of the file");
        const uint64_t kept = std::min<uint64_t>(count, bits <= 8 ? (1u << bits) : 256u);
        image->Colors.resize(static_cast<size_t>(kept));
        for (uint64_t i = 0; i < count; ++i) {
            uint8_t e[4] = {};
            ReadBytes(e, entrySize);
            if (i < kept) image->Colors[i] = TRGBQuad{e[0], e[1], e[2], 0};
        }
        h.biClrUsed = static_cast<uint32_t>(kept);
    }

    // Goes to the pixels and says how many bytes of them the file holds, once the picture's
    // size is known to fit both a bitmap and the data.
    int64_t PixelDataSize() {
        // The pixels follow the colour table; a file that states a later start for them (a
        // gap after the table) is read from there.
        if (static_cast<int64_t>(pixelOffset) > consumed &&
            static_cast<int64_t>(pixelOffset) < size) {
            stream.Seek(start + pixelOffset, TSeekOrigin::soBeginning);
            consumed = pixelOffset;
        }

        const int32_t width = h.biWidth;
        const int32_t height = Height();
        const int64_t rowBytes = DibRowBytes(width, bits);
        if (rowBytes > 0 && height > kMaxImageBytes / rowBytes)
            throw EInvalidGraphic(SInvalidBitmap, "a picture of " + image->SizeText() +
                                                      " is larger than a bitmap can hold");
        // A picture far larger than the data could fill (a header claiming gigabytes) is
        // refused before it is allocated. Run-length data becomes a bitmap of the device's
        // depth, and 16-bit rows with alpha become 32-bit ones beside them.
        // Bit fields of more than 8 bits a channel keep deep samples beside the rows, at most
        // four of 16 bits a pixel.
        const bool wide =
            h.biCompression == BI_BITFIELDS &&
            std::any_of(std::begin(image->Masks), std::end(image->Masks),
                        [](uint32_t mask) { return BitFieldChannel(mask).width > 8; });
        const int64_t pictureBytes =
            rle ? DibRowBytes(width, platform::DeviceBitmapDepth()) * height
                : rowBytes * height +
                      (alphaMask != 0 && bits == 16 ? DibRowBytes(width, 32) * height : 0) +
                      (wide ? int64_t{8} * width * height : 0);
        if (!PictureFitsInput(width, height, pictureBytes, size,
                              rle ? kRunLengthExpansion : kStoredExpansion))
            throw EInvalidGraphic(SInvalidBitmap, PictureRefusal(width, height, size));
        // Without an image size, run-length data (whose size the row size does not give) runs
        // to the end of the data; its end-of-bitmap code ends it.
        const int64_t imageSize = h.biSizeImage != 0 ? h.biSizeImage
                                  : rle              ? size - consumed
                                                     : rowBytes * height;
        return std::min(imageSize, size - consumed);
    }

    // Stored rows (and bit fields) are the bitmap's own; what the file lacks stays zero.
    void ReadPixels(int64_t available, bool& pixelsIncomplete) {
        image->DDB = false;
        image->Allocate();
        if (!image->Empty()) {
            const int64_t n = std::min(available, image->BitsSize());
            const int64_t got = n > 0 ? stream.Read(image->Bits.get(), n) : 0;
            std::memset(image->Bits.get() + got, 0, static_cast<size_t>(image->BitsSize() - got));
            // The last row's padding may be missing; any pixel byte may not.
            const int64_t lastRowBytes = (static_cast<int64_t>(h.biWidth) * bits + 7) / 8;
            pixelsIncomplete = got < image->BitsSize() - (image->Stride - lastRowBytes);
        }
        image->Deep = DeepBitFields(*image, alphaMask);
        if (alphaMask != 0) UnpackAlphaBitFields(*image, alphaMask);
        if (bits > 8 && !image->Colors.empty()) {
            image->Palette = PaletteOf(image->Colors);
        } else if (bits > 8) {
            // Without a colour table a deep image gets a halftone palette only when the
            // screen shows fewer bits per pixel than the image holds.
            const int screenBits = platform::GetScreenProperties().bitsPerPixel;
            if (screenBits > 0 && screenBits < bits) {
                const auto& halftone = HalftonePalette();
                image->Palette = PaletteOf({halftone.begin(), halftone.end()});
            }
        }
    }

    // Run-length data becomes a device-dependent bitmap of the screen's depth.
    void ReadRunLength(int64_t available, bool& pixelsIncomplete) {
        std::vector<uint8_t> data(static_cast<size_t>(std::max<int64_t>(available, 0)));
        if (!data.empty()) data.resize(static_cast<size_t>(stream.Read(data.data(), available)));
        pixelsIncomplete = static_cast<int64_t>(data.size()) < available;
        const std::vector<TRGBQuad> table = image->Colors;
        h.biBitCount = static_cast<uint16_t>(platform::DeviceBitmapDepth());
        h.biCompression = BI_RGB;
        h.biSizeImage = 0;
        image->DDB = true;
        image->Colors.clear();
        h.biClrUsed = 0;
        image->Allocate();
        if (!image->Empty()) {
            std::memset(image->Bits.get(), 0, static_cast<size_t>(image->BitsSize()));
            const int pixelBytes = h.biBitCount / 8;
            uint8_t* bitsBase = image->Bits.get();
            const int64_t stride = image->Stride;
            const bool whole = DecodeBmpRle(data.data(), data.size(), bits, h.biWidth, Height(),
                                            [&](int32_t x, int32_t fromBottom, uint8_t index) {
                                                if (index >= table.size()) return;
                                                uint8_t* p =
                                                    bitsBase + stride * fromBottom + pixelBytes * x;
                                                p[0] = table[index].rgbBlue;
                                                p[1] = table[index].rgbGreen;
                                                p[2] = table[index].rgbRed;
                                            });
            if (!whole) pixelsIncomplete = true;
        }
        if (!table.empty()) image->Palette = PaletteOf(table);
    }

    int32_t Height() const { return h.biHeight < 0 ? -h.biHeight : h.biHeight; }

    TStream& stream;
    const int64_t size;
    const int64_t start;
    int64_t consumed = 0;
    std::shared_ptr<TBitmapImage> image;
    TBitmapInfoHeader& h;
    // The info header as read (its first 56 bytes), its size and form.
    uint8_t raw[kV5HeaderSize] = {};
    uint32_t headerSize = 0;
    bool core = false;
    uint32_t pixelOffset = 0;
    uint16_t bits = 0; // as the file stores them
    bool rle = false;
    uint32_t alphaMask = 0;
};

} // namespace

std::shared_ptr<TBitmapImage> ReadBmpFile(TStream& stream, int64_t size, bool& pixelsIncomplete) {
    return BmpReader(stream, size).Read(pixelsIncomplete);
}

void WriteBmpFile(TStream& stream, const TBitmapImage& img) {
    const bool masks = img.Header.biCompression == BI_BITFIELDS;
    const uint32_t colorBytes = static_cast<uint32_t>(img.Colors.size() * 4);
    const uint32_t headerBytes = 14 + 40 + (masks ? 12 : 0) + colorBytes;
    const int64_t bitsBytes = img.Empty() ? 0 : img.BitsSize();
    std::vector<uint8_t> head(headerBytes);
    uint8_t* p = head.data();
    StoreLe16(p, 0x4D42);
    StoreLe32(p + 2, static_cast<uint32_t>(headerBytes + bitsBytes));
    StoreLe32(p + 10, headerBytes);
    const TBitmapInfoHeader& h = img.Header;
    StoreLe32(p + 14, 40);
    StoreLe32(p + 18, static_cast<uint32_t>(h.biWidth));
    StoreLe32(p + 22, static_cast<uint32_t>(h.biHeight));
    StoreLe16(p + 26, 1);
    StoreLe16(p + 28, h.biBitCount);
    StoreLe32(p + 30, h.biCompression);
    StoreLe32(p + 34, static_cast<uint32_t>(bitsBytes));
    StoreLe32(p + 38, static_cast<uint32_t>(h.biXPelsPerMeter));
    StoreLe32(p + 42, static_cast<uint32_t>(h.biYPelsPerMeter));
    StoreLe32(p + 46, static_cast<uint32_t>(img.Colors.size()));
    StoreLe32(p + 50, 0);
    uint8_t* q = p + 54;
    if (masks) {
        for (int i = 0; i < 3; ++i)
            StoreLe32(q + 4 * i, img.Masks[i]);
        q += 12;
    }
    for (const TRGBQuad& c : img.Colors) {
        *q++ = c.rgbBlue;
        *q++ = c.rgbGreen;
        *q++ = c.rgbRed;
        *q++ = 0;
    }
    stream.WriteBuffer(head.data(), headerBytes);
    if (bitsBytes > 0) stream.WriteBuffer(img.Bits.get(), bitsBytes);
}
