// TZIZPNGReadStream turns a PNG data stream (the PNG standard, ISO/IEC 15948) into a bitmap
// and, for images with alpha, an 8-bit alpha mask (0 opaque, 255 fully transparent). It walks
// the chunks, keeps what the ancillary chunks say for its owner, and on the first IDAT chunk
// sizes the bitmap and pulls every row through the RowInflater, converting each to the
// bitmap's format and placing it, straight or through the Adam7 pass geometry. Chunk CRCs and
// the zlib checksum are never verified. Failures are EZIZPNG with the messages of PNGTypes.h;
// running out of data is not a failure by itself (see TZIZCustomReadStream).
#pragma once

#include "image/DeepSamples.h"
#include "png/BufferedReadStream.h"
#include "png/PNGTypes.h"
#include "png/RowInflater.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// What a tpNg chunk's info record holds; the reader fills it and gives it no meaning.
struct TPNGInfoRecord {
    std::string Text;
    std::array<uint32_t, 4> Values{};
    std::array<uint16_t, 2> Words{};
};

class TZIZPNGReadStream : public TZIZCustomGraphicReadStream {
    PELLORIA_CLASS(TZIZPNGReadStream)
public:
    TZIZPNGReadStream();
    ~TZIZPNGReadStream() override;

    // ---- options, set before Read ----
    std::string Password;
    TPNGPasswordEvent OnPassword;
    TPNGRowEvent OnDecodeRow;
    bool Use16BitFor555 = false;
    PngTimeRecord* TimeTarget = nullptr;
    PngChromaticities* ChromaTarget = nullptr;
    PngGIFControl* GifExtTarget = nullptr;
    TPNGInfoRecord* InfoTarget = nullptr;
    TBitmap* AlphaBitmap = nullptr; // not owned; filled when the image has alpha
    bool AllowIndexedGray = false;
    // A picture of 16-bit samples also gives them as the bitmap's deep samples
    // (TBitmap::DeepSamples), so that writing it again loses none of its bits. They come only
    // with a complete read; a picture whose memory with them would exceed what its data can
    // fill (image/PictureLimit.h) is read without them.
    bool KeepDeepSamples = true;

    // ---- results, read after Read ----
    bool HasAlpha = false;
    bool IsGray = false;
    uint8_t Interlace = 0;
    double Gamma = 0;
    // Red, green, blue, alpha from the low byte up; a gray picture's gray bits stand in red,
    // green and blue alike.
    uint32_t SignificantBits = 0;
    // -1 none; a TColor; PaletteIndexFlag | index; PaletteAlphaMarker (tRNS not analysed yet).
    int32_t BackgroundColor = -1;
    int32_t TransparentColor = -1;

private:
    friend struct PNGReaderTestPeer;

    // ChunkFlags markers.
    static constexpr uint8_t HeaderSeen = 1;
    static constexpr uint8_t ImageRead = 2;
    static constexpr uint8_t EndSeen = 4;
    static constexpr uint8_t PaletteSeen = 8;
    static constexpr uint8_t PrivateSeen = 16;
    static constexpr uint32_t ChunkTypeIDAT = 0x49444154;

    void ReadImage() override;
    void PrepareBitmap() override;

    // ---- what the chunks said, for the image data ----
    bool IndexedGray = false;
    bool NeedsPaletteAlpha = false;
    int32_t ColorType = -1; // 0 gray, 2 truecolour, 3 palette; -1 before IHDR
    TBitmap* ActiveAlphaBitmap = nullptr;
    std::string ActivePassword;
    std::array<uint8_t, 256> PaletteAlpha{};
    // The samples of tRNS and bKGD as the file gives them, for deep samples.
    std::optional<std::array<uint16_t, 3>> TransparentSamples;
    std::optional<std::array<uint16_t, 3>> BackgroundSamples;

    // ---- chunk loop state ----
    int32_t ChunkRemaining = 0;
    uint32_t ChunkType = 0;
    uint8_t ChunkFlags = 0;

    // ---- image-data decoding (PNGReaderRows.cpp) ----
    RowInflater Inflater;
    std::unique_ptr<uint8_t[]> RowBlock;
    uint8_t* OutputRow = nullptr;
    uint8_t* AlphaRow = nullptr;
    uint8_t* AlphaTarget = nullptr; // where the converter puts the alpha of the current row
    int32_t LastPass = 0;
    int32_t PassWidth = 0;
    int32_t DestStart = 0;
    int32_t DestStep = 0;
    int32_t AlphaStart = 0;
    int32_t AlphaStep = 0;
    // Channels of 16-bit samples a pixel has (0 for pictures of 8 bits or less), and the deep
    // samples being filled, when they are kept.
    int DeepChannels = 0;
    std::shared_ptr<TDeepSamples> Deep;
    bool RowsComplete = false;

    // Turns the reconstructed data of the current row into `out` in the bitmap's format
    // (and fills AlphaRow for images with alpha). `out` is the scanline itself for images
    // without interlace, OutputRow otherwise.
    using TConverter = void (TZIZPNGReadStream::*)(uint8_t* out);
    // Writes one converted pass row into a bitmap row.
    using TPlacer = void (TZIZPNGReadStream::*)(uint8_t* scanline, const uint8_t* row);
    TConverter Converter = nullptr;
    TPlacer Placer = nullptr;
    TPlacer AlphaPlacer = nullptr;

    bool Has(uint8_t flag) const { return (ChunkFlags & flag) != 0; }
    void ResetImageState();
    void CheckPngSignature();
    void RunChunkLoop();

    void ReadHeader();
    void ReadPalette();
    void ReadTransparency();
    void ReadBackground();
    void ReadGamma();
    void ReadPhysicalSize();
    void ReadSignificantBits();
    void ReadChromaticities();
    void ReadTime();
    void ReadGifControl();
    void ReadText();
    void ReadPrivate();
    // A 16-bit colour sample of tRNS or bKGD reduced to the byte the bitmap shows.
    uint8_t ReduceSample(uint16_t value) const;
    uint8_t ReadSample();
    // Red, green and blue samples, also kept as they stand in `samples`.
    TColor ReadRgbSamples(std::optional<std::array<uint16_t, 3>>& samples);
    void ApplySimpleTransparency();
    TColor PaletteColor(int index) const;

    // PNGReaderRows.cpp
    void ReadImageData();
    void ChooseFormat();
    bool RowBlockFits() const;
    // Whether the picture's memory stays within what the data can plausibly fill.
    bool PictureFitsData(bool withDeep) const;
    int64_t DeepBytes() const;
    void AllocateDeepSamples();
    void KeepDeepRow(int32_t y, bool interlaced);
    void HandOverDeepSamples();
    int64_t RowBlockBytes() const;
    void AllocateRowBlock();
    void DecodePasses();
    // False when the read was stopped before the row was complete.
    bool DecodeRow(int32_t y, int32_t rowIndex, bool interlaced);
    int32_t RefillInput(RowInflater& inflater);
    void FillAlphaFromPalette();

    void ConvertStored(uint8_t* out);
    void ConvertWiden2To4(uint8_t* out);
    void ConvertHighBytes(uint8_t* out);
    void ConvertGrayAlpha8(uint8_t* out);
    void ConvertGrayAlpha16(uint8_t* out);
    void ConvertRgb8(uint8_t* out);
    void ConvertRgb16(uint8_t* out);
    void ConvertRgba8(uint8_t* out);
    void ConvertRgba16(uint8_t* out);
    void ConvertPack565(uint8_t* out);
    void ConvertPack565Alpha(uint8_t* out);

    void PlaceBits1(uint8_t* scanline, const uint8_t* row);
    void PlaceBits4(uint8_t* scanline, const uint8_t* row);
    void PlaceBytes1(uint8_t* scanline, const uint8_t* row);
    void PlaceBytes2(uint8_t* scanline, const uint8_t* row);
    void PlaceBytes3(uint8_t* scanline, const uint8_t* row);
    void PlaceAlpha(uint8_t* scanline, const uint8_t* row);
};
