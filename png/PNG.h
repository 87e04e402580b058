// TPNGImage: the graphic class of PNG files, registered as "PNG" / "PNG Format". It holds
// an inner bitmap (Image), an owned 8-bit alpha mask (0 opaque, 255 fully transparent) and
// the PNG settings and metadata that the writer puts into a file and the reader takes out
// of one. Drawing, sizing, palette work, saving and loading act on the bitmap in use:
// ExternalBitmap when it is set (a bitmap that belongs to someone else, used without a
// copy), otherwise Image. Saving is in PNG.cpp; loading (LoadFromStream, ReadData) is in
// PNGImageLoad.cpp.
#pragma once

#include "image/PictureMetadata.h"
#include "png/BitmapWrapperGraphic.h"
#include "png/PNGTypes.h"
#include "png/ParallelSettings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TPNGImage : public TZIZGraphicFileObject {
    PELLORIA_CLASS(TPNGImage)
public:
    // The defaults of every setting; TimeStamp is the current UTC time; a new empty Image
    // and an empty AlphaBitmap.
    TPNGImage();
    ~TPNGImage() override;

    // From another TPNGImage: its Image, AlphaBitmap and saving settings. From another file
    // object: its Image. From any other graphic: Image takes it over. Clears ExternalBitmap.
    // What the taken bitmap says is transparent comes along: its palette alphas become
    // PaletteAlpha; a fourth byte of alpha becomes AlphaBitmap with UseAlpha, unless every
    // pixel is opaque (then UseAlpha is cleared); so does what it says about its colours and
    // the picture (Metadata).
    void Assign(TPersistent* source) override;
    void Draw(TCanvas* canvas, const TRect& rect) override;
    bool GetEmpty() const override;
    int32_t GetHeight() const override;
    HPALETTE GetPalette() override;
    int32_t GetWidth() const override;
    void ReadData(TStream& stream) override;
    void SetHeight(int32_t value) override;
    void SetPalette(HPALETTE palette) override;
    void SetTransparent(bool value) override;
    void SetWidth(int32_t value) override;
    // Form data: a PNG of Image with the writer's defaults for compression, filter, IDAT
    // size, interlace, time, row hook and worker threads.
    void WriteData(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    // Writes the bitmap in use as PNG with this object's settings. An IDATSize outside 256 to
    // 100000 raises EZIZPNG before anything is written.
    void SaveToStream(TStream& stream) override;
    std::unique_ptr<TBitmap> ReleaseImage() override;

    TBitmap* AlphaBitmap() const { return FAlphaBitmap.get(); }
    TBitmap* ExternalBitmap() const { return FExternalBitmap; }
    // Uses `bitmap` (not owned; null allowed) instead of Image, then SyncTransparent.
    void SetExternalBitmap(TBitmap* bitmap);
    // ExternalBitmap when set, otherwise Image.
    TBitmap* BitmapInUse() const { return FExternalBitmap ? FExternalBitmap : Image(); }
    // Marks the palette modified and takes over the bitmap's transparent flag into Image
    // (without writing it back into the bitmap in use), or calls Changed.
    void SyncTransparent(TBitmap* bitmap);

    // Saving settings (also set by loading where the file says so).
    int32_t IDATSize = 32768; // tested against 256..100000 only when saving
    uint8_t Compression = 1;  // 0: level 0; 2: level 1; 3: level 9; others: default level
    uint8_t FilterMode = 1;   // 0 adaptive, 1 None, 2 Sub, 3 Up, 4 Average, 5 Paeth
    bool Interlaced = false;
    bool Grayscale = false;
    bool UseAlpha = false;        // write AlphaBitmap as the alpha channel
    TColor BackgroundColor = -1;  // bKGD; -1 none
    TColor TransparentColor = -1; // tRNS; -1 none
    // tRNS of a palette image by index: the alpha of each palette entry (0 transparent, 255
    // opaque; entries past the end opaque). When it makes an entry transparent it is written
    // instead of TransparentColor; a colour would name the wrong entry where two are alike.
    std::vector<uint8_t> PaletteAlpha;
    std::string Comment;  // tEXt "Comment"
    double Gamma = 0;     // gAMA
    std::string Password; // handed to the row hooks
    PngSignificantBits SignificantBits{};
    uint8_t PixelUnit = 0;
    int32_t PixelsPerUnitX = 0;
    int32_t PixelsPerUnitY = 0;
    bool TimeStampNow = true; // tIME from the clock when saving
    PngTimeRecord TimeStamp;
    PngChromaticities Chromaticities{};
    PngGIFControl GIFControl{};
    TPNGRowEvent OnEncodeRow;
    ParallelSettings Parallel; // whether and how a large picture is deflated on workers
    // What the source said about its colours (iCCP or sRGB, cICP) and the picture (eXIf, the
    // XMP packet); Assign takes it from a bitmap. Clear Exif and Xmp to leave them out.
    TPictureMetadata Metadata;
    // The frames of an animated picture (image/Animation.h), taken from the bitmap by
    // Assign; with two or more the save writes an animated PNG of them. Null: none.
    std::shared_ptr<const TAnimation> Animation;
    // What the last save left out and why, a line each.
    std::vector<std::string> SaveNotices;
    // Write the smallest file found that shows the same pixels with the same chunks
    // (png/PngOptimizer.h) instead of the file the settings above describe; Compression and
    // FilterMode are then the optimizer's to choose. A save with a row hook keeps its layout.
    // An animation is written as a save without it would write it, with a notice.
    bool Optimize = false;
    // Write 8-bit samples even where the bitmap carries deeper ones (TBitmap::DeepSamples),
    // for smaller files; otherwise such a picture is written at 16 bits with sBIT.
    bool EightBit = false;

    // Loading settings and results.
    int32_t SourceBitCount = 0; // bits per pixel of the PNG last loaded
    bool SkipMacBinary = true;
    bool Use16BitFor555 = false;
    TPNGPasswordEvent OnPassword;
    TPNGRowEvent OnDecodeRow;

protected:
    void AssignTo(TPersistent* dest) override;

private:
    // Image is re-created after it was dropped, so the bitmap in use always exists.
    void EnsureImage();
    // The bitmap's transparency and metadata.
    void TakeFromBitmap(const TBitmap& bitmap);

    std::unique_ptr<TBitmap> FAlphaBitmap;
    TBitmap* FExternalBitmap = nullptr;
    bool FTransparentGuard = false;
};

// Registers TPNGImage under "PNG" / "PNG Format"; the program calls these at start and end.
void RegisterPNGFormat();
void UnregisterPNGFormat();
