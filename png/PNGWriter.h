// TZIZPNGWriteStream: writes one bitmap, with an optional 8-bit alpha mask, as a PNG file to
// a stream. The header chunks come first in a fixed order, each under its own condition;
// then every row is packed (ScanlinePacker), filtered and deflated (RowDeflater) and the
// compressed data leaves in IDAT chunks of IDATSize bytes as soon as each is full; IEND
// ends the file. The client sets the settings, runs WriteGraphic once and frees the writer.
#pragma once

#include "png/BufferedWriteStream.h"
#include "png/PNGTypes.h"
#include "png/RowDeflater.h"
#include "png/ScanlinePacker.h"

#include "image/DeepSamples.h"
#include "image/Graphic.h"
#include "image/PictureMetadata.h"

#include <cstdint>
#include <string>
#include <vector>

class TBitmap;

// The system clock's UTC time as a tIME record.
PngTimeRecord CurrentUtcTime();

class TZIZPNGWriteStream : public TZIZCustomGraphicWriteStream {
    PELLORIA_CLASS(TZIZPNGWriteStream)
public:
    static constexpr int32_t MinIDATSize = 256;
    static constexpr int32_t MaxIDATSize = 100000;

    TZIZPNGWriteStream();
    ~TZIZPNGWriteStream() override;

    // Raises EZIZPNG (and keeps the old value) outside MinIDATSize..MaxIDATSize.
    void SetIDATSize(int32_t value);
    int32_t IDATSize() const { return FIDATSize; }

    // One chunk: length, type, data, CRC-32 over type and data. Dropped once stopped.
    void WriteChunk(const char* type, const void* data, uint32_t length);

    // Settings. The writer changes none of them, except SignificantBits, which it sets
    // itself for 15- and 16-bit sources.
    uint8_t Compression = 1; // 0: level 0; 2: level 1; 3: level 9; others: zlib's default
    uint8_t FilterMode = 1;  // 0 adaptive, 1 None, 2 Sub, 3 Up, 4 Average, 5 Paeth; 6+ None
    bool Interlaced = false;
    bool Grayscale = false;
    TColor BackgroundColor = -1;  // bKGD; -1 none
    TColor TransparentColor = -1; // tRNS when the bitmap is not transparent itself; -1 none
    // tRNS of a palette image by index (0 transparent, 255 opaque; entries past the end
    // opaque). When it makes an entry of PLTE transparent, it is the tRNS written.
    std::vector<uint8_t> PaletteAlpha;
    std::string Comment; // tEXt "Comment"
    double Gamma = 0;    // gAMA; 0 none
    PngSignificantBits SignificantBits{};
    uint8_t PixelUnit = 0; // pHYs unit: 0 none, 1 metre, 2 inch (written per metre)
    int32_t PixelsPerUnitX = 0;
    int32_t PixelsPerUnitY = 0;
    bool TimeStampNow = true; // tIME from the clock; otherwise from TimeStamp
    // Referenced, not copied; the client points them at its own records for one write.
    const PngTimeRecord* TimeStamp = nullptr;
    const PngChromaticities* Chromaticities = nullptr;
    const PngGIFControl* GIFControl = nullptr;
    std::string Password;
    TPNGRowEvent OnEncodeRow; // called with each packed row when Password is set
    // The alpha mask: 8 bits a pixel, 0 opaque, 255 fully transparent. Used only when it
    // has the bitmap's size and pixel format pf8bit.
    const TBitmap* AlphaBitmap = nullptr;
    ParallelSettings Parallel; // whether and how a large picture is deflated on workers
    // What the source said about its colours and the picture (referenced, not copied): cICP
    // and iCCP or sRGB before the palette, eXIf and the XMP packet (iTXt) before the image
    // data. The rows are the picture as it is to be seen, so both say orientation 1.
    const TPictureMetadata* Metadata = nullptr;

    // The frames of an animation (referenced, not copied): with two frames or more the file
    // is an animated PNG of them (acTL, then each frame's fcTL and its data, the first
    // frame's in IDAT as the picture shown by readers without animation, the others' in
    // fdAT), on a canvas of the animation's size; the bitmap written then gives only what the
    // header chunks say of the picture (its colours, metadata). Grayscale and a transparent
    // colour do not apply to it.
    const TAnimation* Animation = nullptr;
    // Write 8-bit samples even where the bitmap carries deeper ones (DeepSamples): smaller
    // files, the picture the 8-bit rows show.
    bool EightBit = false;

    // Set by the write: what it left out and why, a line each (a profile that no PNG of this
    // picture can carry).
    std::vector<std::string> Notices;

protected:
    void WriteImage() override;

private:
    // How one bitmap is written: how its rows are read, and the PNG's colour type, depth,
    // alpha and palette. Chosen once a write, before anything is written.
    struct Layout {
        PixelSource Source = PixelSource::Bgr24; // how the bitmap's rows are read
        uint32_t Masks[3] = {0, 0, 0};           // red, green, blue, for the masked sources
        int SourceBits = 24; // the source's bits per pixel as the chunks see them (15: 5-5-5)
        int Depth = 24;      // bits a pixel of the rows as read: 1, 4, 8, 24 or 32
        int OutputBits = 24; // bits a pixel of a PNG row
        uint8_t BitDepth = 8;
        uint8_t ColorType = 2;
        bool HasAlpha = false;
        bool IsGray = false;
        const TBitmap* Alpha = nullptr; // the mask written as alpha, with HasAlpha
        // The bitmap's samples of more than 8 bits, written at 16 bits instead of its rows.
        const TDeepSamples* Deep = nullptr;
        TRGBQuad Palette[256] = {}; // the entries PLTE carries
        int PaletteCount = 0;
        // The colour chunks: the profile iCCP carries (empty: none), or sRGB with its intent.
        std::vector<uint8_t> Profile;
        bool CodePoints = false; // cICP, from Metadata's code points
        bool Srgb = false;
        uint8_t SrgbIntent = 0;
    };
    // The layout of `bitmap` under the settings; raises EZIZPNG for a bitmap it cannot write.
    Layout ChooseLayout(TBitmap& bitmap) const;
    // The 16-bit layout of deep samples: gray, gray and alpha, RGB or RGBA, taking the alpha
    // mask `mask` (null: none) as their alpha where they have none of their own.
    static Layout DeepLayout(const TDeepSamples& deep, const TBitmap* mask);
    // Which colour chunks the metadata gives this layout (a gray profile can make a gray
    // palette picture a gray PNG); a profile it cannot carry is left out with a notice.
    void ChooseColourChunks(Layout& layout);
    // The packer's settings from the layout, for rows `width` pixels wide.
    void SetUpPacker(int32_t width);
    void WriteHeaderChunks(TBitmap& bitmap);
    void WriteIHDR(const TBitmap& bitmap);
    void WriteTime();
    void WriteSignificantBits();
    // PLTE; remembers the entries written for the palette forms of bKGD and tRNS.
    void WritePalette(const TBitmap& bitmap);
    // bKGD or tRNS of a colour in the gray, RGB or palette form.
    void WriteColourChunk(const char* type, TColor colour);
    // tRNS from PaletteAlpha; false when it leaves every entry of PLTE opaque.
    bool WritePaletteAlpha();
    void WritePhysicalSize();
    void WriteColourChunks();
    void WriteMetadataChunks();
    void WriteImageData(TBitmap& bitmap);
    // The bytes the rows of all passes give the deflater, type bytes included.
    int64_t FilteredBytes(int32_t width, int32_t height) const;
    void WritePasses(TBitmap& bitmap, uint8_t* rows, int64_t rowBufferSize);
    int32_t WriteIDAT(RowDeflater& deflater);
    void WriteAnimation();
    // fcTL of a frame of `width` × `height` at (left, top), with the animation frame's delay,
    // disposal and blending.
    void WriteFrameControl(const TAnimationFrame& frame, int32_t width, int32_t height,
                           int32_t left, int32_t top);

    int32_t FIDATSize = 32768;

    // Working state of one write.
    Layout FLayout;
    ScanlinePacker FPacker;
    RowDeflater FDeflater;
    std::unique_ptr<uint8_t[]> FRows;
    // Of an animation: the frame being written (its data leaves in IDAT for the first,
    // in fdAT after it), the next chunk sequence number, and the highest palette index any
    // frame uses (-1: only the bitmap's own count).
    size_t FFrame = 0;
    uint32_t FSequence = 0;
    int FHighestIndex = -1;
    std::vector<uint8_t> FFrameData;

    friend struct PNGWriterTestPeer;
};
