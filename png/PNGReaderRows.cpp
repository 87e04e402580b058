// The image-data side of the PNG reader: on the first IDAT chunk it checks the bit depth
// against the colour type, chooses the bitmap's format and the row conversion, prepares the
// bitmap (and the alpha mask), and pulls every row through the RowInflater, converting and
// placing it, straight or by the Adam7 pass geometry of png/Adam7.h.
#include "image/GraphicHelpers.h"
#include "image/PictureLimit.h"
#include "image/ScopeExit.h"
#include "png/Adam7.h"
#include "png/Memory.h"
#include "png/PNGReader.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <new>

void TZIZPNGReadStream::ReadImageData() {
    if (Has(ImageRead)) return; // later IDAT chunks are passed over
    const ScopeExit finish{[this] {
        Inflater.InflaterReset();
        Inflater.InflaterEnd();
        RowBlock.reset();
        // What is left of the progress goes to the chunks after the image.
        StartPhase(0, 0, 0);
    }};

    if (Inflater.InflaterBegin() != 0) throw EZIZPNG(SPNGZlib);
    ChooseFormat();
    if (ColorType < 0) {
        // Image data before any header: nothing is known, the image stays empty.
        PrepareBitmap();
        ChunkFlags |= ImageRead;
        return;
    }
    // A size that cannot be held, in the bitmap or in the row buffers, is a file this reader
    // cannot read; neither the bitmap's own error nor its failed allocation (the bitmap's
    // storage is the image layer's, which raises std::bad_alloc) escapes as such.
    if (Width <= 0 || Height <= 0 || !RowBlockFits() || !PictureFitsData(false))
        throw EZIZPNG(SPNGReadError);
    try {
        PrepareBitmap();
    } catch (const EZIZPNG&) {
        throw;
    } catch (const EInvalidGraphic&) {
        throw EZIZPNG(SPNGReadError);
    } catch (const std::bad_alloc&) {
        throw EZIZPNG(SPNGReadError);
    }
    AllocateRowBlock();
    AllocateDeepSamples();
    DecodePasses();
    ChunkFlags |= ImageRead;
}

void TZIZPNGReadStream::ChooseFormat() {
    const int32_t depth = SourceBitCount;
    int32_t bitsPerPixel = 0;
    DeepChannels = depth == 16 ? (ColorType == 2 ? 3 : 1) + (HasAlpha ? 1 : 0) : 0;
    switch (ColorType) {
    case 0:
        if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)
            throw EZIZPNG(SPNGGrayBitdepth);
        if (HasAlpha && depth < 8) throw EZIZPNG(SPNGAlphaChannel);
        if (HasAlpha) {
            BitCount = 8;
            bitsPerPixel = depth * 2;
            Converter = depth == 8 ? &TZIZPNGReadStream::ConvertGrayAlpha8
                                   : &TZIZPNGReadStream::ConvertGrayAlpha16;
        } else {
            BitCount = depth == 1 ? 1 : depth <= 4 ? 4 : 8;
            bitsPerPixel = depth;
            Converter = depth == 2    ? &TZIZPNGReadStream::ConvertWiden2To4
                        : depth == 16 ? &TZIZPNGReadStream::ConvertHighBytes
                                      : &TZIZPNGReadStream::ConvertStored;
        }
        break;
    case 2: {
        if (depth != 8 && depth != 16) throw EZIZPNG(SPNGBitDepth);
        const int32_t samples = HasAlpha ? 4 : 3;
        bitsPerPixel = depth * samples;
        const uint32_t rgbBits = SignificantBits & 0xFFFFFF;
        // Only 8-bit samples are packed; 16-bit ones stay 24-bit like any other.
        if (Use16BitFor555 && depth == 8 && (rgbBits == 0x050505 || rgbBits == 0x050605)) {
            BitCount = 16;
            SourceBitCount = rgbBits == 0x050505 ? 15 : 16;
            Converter = HasAlpha ? &TZIZPNGReadStream::ConvertPack565Alpha
                                 : &TZIZPNGReadStream::ConvertPack565;
        } else {
            BitCount = 24;
            SourceBitCount = depth * 3;
            if (depth == 8)
                Converter =
                    HasAlpha ? &TZIZPNGReadStream::ConvertRgba8 : &TZIZPNGReadStream::ConvertRgb8;
            else
                Converter =
                    HasAlpha ? &TZIZPNGReadStream::ConvertRgba16 : &TZIZPNGReadStream::ConvertRgb16;
        }
        break;
    }
    case 3:
        if (depth != 1 && depth != 2 && depth != 4 && depth != 8) throw EZIZPNG(SPNGBitDepth);
        BitCount = depth == 1 ? 1 : depth <= 4 ? 4 : 8;
        bitsPerPixel = depth;
        Converter =
            depth == 2 ? &TZIZPNGReadStream::ConvertWiden2To4 : &TZIZPNGReadStream::ConvertStored;
        break;
    default:
        BitCount = 0; // no header: nothing to choose
        return;
    }
    Inflater.BitsPerPixel = bitsPerPixel;
    switch (BitCount) {
    case 1:
        Placer = &TZIZPNGReadStream::PlaceBits1;
        break;
    case 4:
        Placer = &TZIZPNGReadStream::PlaceBits4;
        break;
    case 8:
        Placer = &TZIZPNGReadStream::PlaceBytes1;
        break;
    case 16:
        Placer = &TZIZPNGReadStream::PlaceBytes2;
        break;
    default:
        Placer = &TZIZPNGReadStream::PlaceBytes3;
        break;
    }
    AlphaPlacer = &TZIZPNGReadStream::PlaceAlpha;
    LastPass = Interlace == 1 ? Adam7Passes - 1 : 0;
}

void TZIZPNGReadStream::PrepareBitmap() {
    if (!IndexedGray && IsGray && BitCount <= 8)
        PaletteCount = FillGrayPalette(PaletteEntries(), SourceBitCount);
    if (TransparentColor == PaletteAlphaMarker) {
        // One fully transparent entry among opaque ones is a transparent colour; any other
        // table needs an alpha mask.
        int32_t clear = 0, opaque = 0, clearIndex = 0;
        for (int32_t i = 0; i < PaletteCount; ++i) {
            if (PaletteAlpha[static_cast<size_t>(i)] == 0) {
                ++clear;
                clearIndex = i;
            } else if (PaletteAlpha[static_cast<size_t>(i)] == 255) {
                ++opaque;
            }
        }
        if (clear == 1 && opaque == PaletteCount - 1) {
            TransparentColor = clearIndex | PaletteIndexFlag;
        } else {
            TransparentColor = -1;
            NeedsPaletteAlpha = true;
        }
    }
    TZIZCustomGraphicReadStream::PrepareBitmap();
    if (BackgroundColor != -1 && (BackgroundColor & PaletteIndexFlag) != 0)
        BackgroundColor = PaletteColor(BackgroundColor & 0xFF);
    if ((HasAlpha || NeedsPaletteAlpha) && AlphaBitmap != nullptr) {
        AlphaBitmap->Assign(nullptr);
        AlphaBitmap->SetTransparent(false);
        AlphaBitmap->SetPixelFormat(TPixelFormat::pf8bit);
        AlphaBitmap->SetHandleType(TBitmapHandleType::bmDIB);
        // The palette goes on before the size, so that no pixels are remapped to it.
        TRGBQuad gray[256];
        FillGrayPalette(gray, 8);
        AlphaBitmap->SetPalette(CreatePaletteFromEntries(gray, 256));
        AlphaBitmap->SetWidth(Bitmap->GetWidth());
        AlphaBitmap->SetHeight(Bitmap->GetHeight());
        ActiveAlphaBitmap = AlphaBitmap;
    }
}

bool TZIZPNGReadStream::RowBlockFits() const {
    // Checked before the bitmap is made, so that a hostile width is refused at once instead
    // of after a bitmap of gigabytes has been filled. A row must also fit the inflater's
    // 32-bit length.
    return DibRowBytes(Width, Inflater.BitsPerPixel) + 4 <= INT32_MAX / 4;
}

int64_t TZIZPNGReadStream::RowBlockBytes() const {
    // CurrentRow and PreviousRow hold a filtered PNG row, OutputRow a converted one,
    // AlphaRow one alpha byte per pixel.
    return 2 * (DibRowBytes(Width, Inflater.BitsPerPixel) + 4) + DibRowBytes(Width, BitCount) + 4 +
           DibRowBytes(Width, 8);
}

bool TZIZPNGReadStream::PictureFitsData(bool withDeep) const {
    // The bitmap, the alpha mask when one will be filled, the row buffers and, when asked,
    // the deep samples, against what the file's bytes can inflate to. With the row sizes
    // RowBlockFits allows, none of these products leaves 64 bits.
    const bool mask =
        AlphaBitmap != nullptr && (HasAlpha || TransparentColor == PaletteAlphaMarker);
    const int64_t rowBytes = DibRowBytes(Width, BitCount) + (mask ? DibRowBytes(Width, 8) : 0);
    return PictureFitsInput(Width, Height,
                            rowBytes * Height + RowBlockBytes() + (withDeep ? DeepBytes() : 0),
                            DataSize, kDeflateExpansion);
}

int64_t TZIZPNGReadStream::DeepBytes() const {
    return int64_t{Width} * Height * DeepChannels * 2;
}

void TZIZPNGReadStream::AllocateDeepSamples() {
    Deep.reset();
    // Without them the picture is read as before: its 8-bit rows are whole either way.
    if (!KeepDeepSamples || DeepChannels == 0 || !PictureFitsData(true)) return;
    auto deep = std::make_shared<TDeepSamples>();
    deep->Width = Width;
    deep->Height = Height;
    deep->Channels = DeepChannels;
    // The bits sBIT gives each channel; all 16 where it gives none or values no 16-bit
    // sample can have.
    const auto bitsOf = [this](int byte) {
        const auto bits = static_cast<uint8_t>(SignificantBits >> (8 * byte));
        return bits >= 1 && bits <= 16 ? bits : uint8_t{16};
    };
    const bool gray = DeepChannels <= 2;
    const int colours = gray ? 1 : 3;
    for (int c = 0; c < colours; ++c)
        deep->SignificantBits[static_cast<size_t>(c)] = bitsOf(c);
    if (HasAlpha) deep->SignificantBits[static_cast<size_t>(colours)] = bitsOf(3);
    try {
        deep->Samples.resize(deep->SampleCount());
    } catch (const std::bad_alloc&) {
        throw EZIZPNG(SPNGReadError);
    }
    Deep = std::move(deep);
}

void TZIZPNGReadStream::KeepDeepRow(int32_t y, bool interlaced) {
    // The row as the filter left it: big-endian samples, pixel after pixel.
    const uint8_t* in = Inflater.CurrentRow + 1;
    const auto channels = static_cast<size_t>(DeepChannels);
    uint16_t* row = Deep->Samples.data() + static_cast<size_t>(y) * static_cast<size_t>(Width) * channels;
    const int32_t start = interlaced ? AlphaStart : 0;
    const int32_t step = interlaced ? AlphaStep : 1;
    for (int32_t i = 0; i < PassWidth; ++i) {
        uint16_t* out = row + static_cast<size_t>(start + i * step) * channels;
        for (size_t c = 0; c < channels; ++c, in += 2)
            out[c] = static_cast<uint16_t>(in[0] << 8 | in[1]);
    }
}

void TZIZPNGReadStream::HandOverDeepSamples() {
    if (Deep == nullptr || !RowsComplete || Aborted) return;
    // A colour key applies only to pictures without alpha, as the bitmap's transparent colour.
    if (!HasAlpha && TransparentColor != -1) Deep->TransparentKey = TransparentSamples;
    Deep->Background = BackgroundSamples;
    Bitmap->SetDeepSamples(std::move(Deep));
    Deep.reset();
}

void TZIZPNGReadStream::AllocateRowBlock() {
    const int64_t filteredBytes = DibRowBytes(Width, Inflater.BitsPerPixel) + 4;
    const int64_t outputBytes = DibRowBytes(Width, BitCount) + 4;
    RowBlock.reset();
    RowBlock = TryAllocate<uint8_t>(static_cast<size_t>(RowBlockBytes()));
    if (!RowBlock) throw EZIZPNG(SPNGReadError);
    Inflater.CurrentRow = RowBlock.get();
    Inflater.PreviousRow = Inflater.CurrentRow + filteredBytes;
    OutputRow = Inflater.PreviousRow + filteredBytes;
    AlphaRow = OutputRow + outputBytes;
}

void TZIZPNGReadStream::DecodePasses() {
    const int32_t w = Bitmap->GetWidth();
    const int32_t h = Bitmap->GetHeight();
    const bool interlaced = LastPass > 0;
    int32_t rowCounter = 1;
    StartPhase(1, PassRowsWithPixels(interlaced, w, h), 98);
    for (int32_t pass = 0; pass <= LastPass; ++pass) {
        const PassGeometry g = interlaced ? Adam7Pass(pass, w, h) : WholeImagePass(w, h);
        PassWidth = g.PassWidth;
        if (interlaced) {
            if (!g.HasPixels()) continue;
            AlphaStart = g.StartColumn;
            AlphaStep = g.ColumnStep;
            const int32_t unit = BitCount == 16 ? 2 : BitCount == 24 ? 3 : 1;
            DestStart = g.StartColumn * unit;
            DestStep = g.ColumnStep * unit;
        }
        Inflater.RowLength =
            static_cast<int32_t>((int64_t{PassWidth} * Inflater.BitsPerPixel + 7) / 8 + 1);
        std::memset(Inflater.PreviousRow, 0, static_cast<size_t>(Inflater.RowLength));
        for (int32_t r = 0; r < g.PassHeight; ++r) {
            if (!DecodeRow(g.ImageRow(r), rowCounter - 1, interlaced)) return;
            if (rowCounter % 4 == 2 || h < 4) UpdateProgress(rowCounter);
            ++rowCounter;
            if (Aborted) return;
        }
        if (EndOfData || Aborted) return;
    }
    RowsComplete = true;
}

bool TZIZPNGReadStream::DecodeRow(int32_t y, int32_t rowIndex, bool interlaced) {
    uint8_t* scanline = Bitmap->GetScanline(y);
    uint8_t* alphaScanline =
        ActiveAlphaBitmap != nullptr ? ActiveAlphaBitmap->GetScanline(y) : nullptr;
    const int32_t result = Inflater.InflaterReadRow();
    if (result < 0) throw EZIZPNG(SPNGReadError);
    if (result > 0) return false; // stopped while refilling

    const bool hooked = !ActivePassword.empty() && OnDecodeRow;
    if (hooked) {
        // The next row is reconstructed against the bytes as they came out of the filter,
        // not as the hook leaves them.
        std::memcpy(Inflater.PreviousRow, Inflater.CurrentRow,
                    static_cast<size_t>(Inflater.RowLength));
        OnDecodeRow(this, Inflater.CurrentRow + 1, Inflater.RowLength - 1, rowIndex,
                    ActivePassword);
    }
    if (Deep != nullptr) KeepDeepRow(y, interlaced);
    const bool placeAlpha = HasAlpha && alphaScanline != nullptr;
    if (!interlaced) {
        AlphaTarget = placeAlpha ? alphaScanline : AlphaRow;
        (this->*Converter)(scanline);
    } else {
        AlphaTarget = AlphaRow;
        const uint8_t* row = Inflater.CurrentRow + 1;
        if (Converter != &TZIZPNGReadStream::ConvertStored) {
            (this->*Converter)(OutputRow);
            row = OutputRow;
        }
        (this->*Placer)(scanline, row);
        if (placeAlpha) (this->*AlphaPlacer)(alphaScanline, AlphaRow);
    }
    if (!hooked) std::swap(Inflater.CurrentRow, Inflater.PreviousRow);
    return true;
}

int32_t TZIZPNGReadStream::RefillInput(RowInflater& inflater) {
    // The image data may be split over any number of consecutive IDAT chunks, empty ones
    // included; any other chunk before the last row ends the read.
    while (ChunkRemaining <= 0) {
        if (ChunkRemaining < 0) return -1;
        Skip(4); // the CRC of the chunk used up
        ChunkRemaining = static_cast<int32_t>(ReadDWord());
        ChunkType = ReadDWord();
        if (EndOfData || Aborted || ChunkType != ChunkTypeIDAT) return -1;
    }
    const int32_t count = std::min(ChunkRemaining, inflater.InputCapacity());
    ReadBlock(inflater.InputSpace(), count);
    ChunkRemaining -= count;
    inflater.TakeInput(count);
    if (EndOfData) return -1;
    return Aborted ? 1 : 0;
}

void TZIZPNGReadStream::FillAlphaFromPalette() {
    const int32_t width = Bitmap->GetWidth();
    const int32_t height = Bitmap->GetHeight();
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* indices = Bitmap->GetScanlineForRead(y);
        uint8_t* alpha = ActiveAlphaBitmap->GetScanline(y);
        for (int32_t x = 0; x < width; ++x) {
            int index;
            if (BitCount == 1)
                index = (indices[x >> 3] >> (7 - (x & 7))) & 1;
            else if (BitCount == 4)
                index = (x & 1) ? indices[x >> 1] & 0x0F : indices[x >> 1] >> 4;
            else
                index = indices[x];
            alpha[x] = static_cast<uint8_t>(255 - PaletteAlpha[static_cast<size_t>(index)]);
        }
    }
    HasAlpha = true;
}

// ---- converters: the reconstructed data of CurrentRow, PassWidth pixels ----

void TZIZPNGReadStream::ConvertStored(uint8_t* out) {
    const int64_t bytes = (int64_t{PassWidth} * Inflater.BitsPerPixel + 7) / 8;
    std::memcpy(out, Inflater.CurrentRow + 1, static_cast<size_t>(bytes));
}

void TZIZPNGReadStream::ConvertWiden2To4(uint8_t* out) {
    // Four 2-bit samples per byte, the first in the top bits, become two bytes of two nibbles.
    const uint8_t* in = Inflater.CurrentRow + 1;
    const int32_t outBytes = (PassWidth + 1) / 2;
    for (int32_t o = 0; o < outBytes; ++o) {
        const uint8_t s = in[o >> 1];
        out[o] = (o & 1) == 0 ? static_cast<uint8_t>(((s >> 2) & 0x30) | ((s >> 4) & 0x03))
                              : static_cast<uint8_t>(((s << 2) & 0x30) | (s & 0x03));
    }
}

void TZIZPNGReadStream::ConvertHighBytes(uint8_t* out) {
    const uint8_t* in = Inflater.CurrentRow + 1;
    for (int32_t i = 0; i < PassWidth; ++i)
        out[i] = in[2 * i];
}

void TZIZPNGReadStream::ConvertGrayAlpha8(uint8_t* out) {
    const uint8_t* in = Inflater.CurrentRow + 1;
    for (int32_t i = 0; i < PassWidth; ++i) {
        out[i] = in[2 * i];
        AlphaTarget[i] = static_cast<uint8_t>(~in[2 * i + 1]);
    }
}

void TZIZPNGReadStream::ConvertGrayAlpha16(uint8_t* out) {
    const uint8_t* in = Inflater.CurrentRow + 1;
    for (int32_t i = 0; i < PassWidth; ++i) {
        out[i] = in[4 * i];
        AlphaTarget[i] = static_cast<uint8_t>(~in[4 * i + 2]);
    }
}

namespace {
// Red, green, blue (bytes 0-2 of a little-endian word) to blue, green, red.
inline uint32_t SwapRedBlue(uint32_t v) {
    return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
}
} // namespace

// On little-endian machines each pixel but the last is moved as one word: its fourth byte
// lands on the next pixel's place, which is written right after.
void TZIZPNGReadStream::ConvertRgb8(uint8_t* out) {
    const uint8_t* in = Inflater.CurrentRow + 1;
    int32_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 1 < PassWidth; ++i, in += 3, out += 3) {
            uint32_t v;
            std::memcpy(&v, in, 4);
            v = SwapRedBlue(v);
            std::memcpy(out, &v, 4);
        }
    }
    for (; i < PassWidth; ++i, in += 3, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
    }
}

void TZIZPNGReadStream::ConvertRgb16(uint8_t* out) {
    const uint8_t* in = Inflater.CurrentRow + 1;
    for (int32_t i = 0; i < PassWidth; ++i, in += 6, out += 3) {
        out[0] = in[4];
        out[1] = in[2];
        out[2] = in[0];
    }
}

void TZIZPNGReadStream::ConvertRgba8(uint8_t* out) {
    const uint8_t* in = Inflater.CurrentRow + 1;
    int32_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 1 < PassWidth; ++i, in += 4, out += 3) {
            uint32_t v;
            std::memcpy(&v, in, 4);
            AlphaTarget[i] = static_cast<uint8_t>(~(v >> 24));
            v = SwapRedBlue(v);
            std::memcpy(out, &v, 4);
        }
    }
    for (; i < PassWidth; ++i, in += 4, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        AlphaTarget[i] = static_cast<uint8_t>(~in[3]);
    }
}

void TZIZPNGReadStream::ConvertRgba16(uint8_t* out) {
    const uint8_t* in = Inflater.CurrentRow + 1;
    for (int32_t i = 0; i < PassWidth; ++i, in += 8, out += 3) {
        out[0] = in[4];
        out[1] = in[2];
        out[2] = in[0];
        AlphaTarget[i] = static_cast<uint8_t>(~in[6]);
    }
}

namespace {
inline void Put565(uint8_t* out, const uint8_t* rgb) {
    const auto pixel =
        static_cast<uint16_t>(((rgb[0] >> 3) << 11) | ((rgb[1] >> 2) << 5) | (rgb[2] >> 3));
    out[0] = static_cast<uint8_t>(pixel);
    out[1] = static_cast<uint8_t>(pixel >> 8);
}
} // namespace

void TZIZPNGReadStream::ConvertPack565(uint8_t* out) {
    const uint8_t* in = Inflater.CurrentRow + 1;
    for (int32_t i = 0; i < PassWidth; ++i, in += 3, out += 2)
        Put565(out, in);
}

void TZIZPNGReadStream::ConvertPack565Alpha(uint8_t* out) {
    const uint8_t* in = Inflater.CurrentRow + 1;
    for (int32_t i = 0; i < PassWidth; ++i, in += 4, out += 2) {
        Put565(out, in);
        AlphaTarget[i] = static_cast<uint8_t>(~in[3]);
    }
}

// ---- Adam7 placers: pass pixel i goes to bitmap position DestStart + i * DestStep ----

void TZIZPNGReadStream::PlaceBits1(uint8_t* scanline, const uint8_t* row) {
    for (int32_t i = 0; i < PassWidth; ++i) {
        const int32_t p = DestStart + i * DestStep;
        const auto mask = static_cast<uint8_t>(0x80 >> (p & 7));
        if ((row[i >> 3] >> (7 - (i & 7))) & 1)
            scanline[p >> 3] |= mask;
        else
            scanline[p >> 3] &= static_cast<uint8_t>(~mask);
    }
}

void TZIZPNGReadStream::PlaceBits4(uint8_t* scanline, const uint8_t* row) {
    for (int32_t i = 0; i < PassWidth; ++i) {
        const int32_t p = DestStart + i * DestStep;
        const uint8_t nibble = (i & 1) ? row[i >> 1] & 0x0F : row[i >> 1] >> 4;
        uint8_t& target = scanline[p >> 1];
        if ((p & 1) == 0)
            target = static_cast<uint8_t>((target & 0x0F) | (nibble << 4));
        else
            target = static_cast<uint8_t>((target & 0xF0) | nibble);
    }
}

void TZIZPNGReadStream::PlaceBytes1(uint8_t* scanline, const uint8_t* row) {
    for (int32_t i = 0; i < PassWidth; ++i)
        scanline[DestStart + i * DestStep] = row[i];
}

void TZIZPNGReadStream::PlaceBytes2(uint8_t* scanline, const uint8_t* row) {
    for (int32_t i = 0; i < PassWidth; ++i) {
        uint8_t* target = scanline + DestStart + i * DestStep;
        target[0] = row[2 * i];
        target[1] = row[2 * i + 1];
    }
}

void TZIZPNGReadStream::PlaceBytes3(uint8_t* scanline, const uint8_t* row) {
    for (int32_t i = 0; i < PassWidth; ++i) {
        uint8_t* target = scanline + DestStart + i * DestStep;
        target[0] = row[3 * i];
        target[1] = row[3 * i + 1];
        target[2] = row[3 * i + 2];
    }
}

void TZIZPNGReadStream::PlaceAlpha(uint8_t* scanline, const uint8_t* row) {
    for (int32_t i = 0; i < PassWidth; ++i)
        scanline[AlphaStart + i * AlphaStep] = row[i];
}
