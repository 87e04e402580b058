// Loading side of TPNGImage: reads a PNG into the bitmap in use and takes the file's
// metadata into the object's settings.
#include "png/PNG.h"

#include "image/ScopeExit.h"
#include "image/Streams.h"
#include "png/PNGReader.h"

namespace {

// The results every load takes from the reader; Interlaced only where the caller says so.
void TakeResults(TPNGImage& png, const TZIZPNGReadStream& reader, bool interlaced) {
    png.UseAlpha = reader.HasAlpha;
    png.Comment = reader.Comment;
    png.BackgroundColor = reader.BackgroundColor;
    png.TransparentColor = reader.TransparentColor;
    png.PaletteAlpha.clear(); // the file's palette alpha is in AlphaBitmap or TransparentColor
    if (interlaced) png.Interlaced = reader.Interlace == 1;
    png.Gamma = reader.Gamma;
    png.PixelUnit = static_cast<uint8_t>(reader.PixelUnit);
    png.PixelsPerUnitX = reader.PixelsPerUnitX;
    png.PixelsPerUnitY = reader.PixelsPerUnitY;
    for (size_t i = 0; i < png.SignificantBits.size(); ++i)
        png.SignificantBits[i] = static_cast<uint8_t>(reader.SignificantBits >> (8 * i));
    png.SourceBitCount = reader.SourceBitCount;
    png.Grayscale = reader.IsGray;
}

void PointAtRecords(TPNGImage& png, TZIZPNGReadStream& reader) {
    reader.TimeTarget = &png.TimeStamp;
    reader.ChromaTarget = &png.Chromaticities;
    reader.GifExtTarget = &png.GIFControl;
}

} // namespace

void TPNGImage::LoadFromStream(TStream& stream) {
    TZIZPNGReadStream reader;
    reader.OnDecodeRow = OnDecodeRow;
    reader.OnPassword = OnPassword;
    reader.Password = Password;
    reader.SkipMacBinary = SkipMacBinary;
    reader.Use16BitFor555 = Use16BitFor555;
    PointAtRecords(*this, reader);
    FAlphaBitmap->Assign(nullptr);
    reader.AlphaBitmap = FAlphaBitmap.get();

    TBitmap& bitmap = *BitmapInUse();
    if (OnProgress) bitmap.OnProgress = OnProgress;
    // The progress event lent to the bitmap is taken back however the read ends.
    const ScopeExit progressBack{[&bitmap] { bitmap.OnProgress = nullptr; }};
    reader.Read(bitmap, stream, 0);

    TakeResults(*this, reader, true);
    SyncTransparent(&bitmap);
}

void TPNGImage::ReadData(TStream& stream) {
    FExternalBitmap = nullptr;
    EnsureImage();
    FAlphaBitmap->Assign(nullptr);
    TZIZPNGReadStream reader;
    PointAtRecords(*this, reader);
    reader.AlphaBitmap = FAlphaBitmap.get();
    reader.Read(*Image(), stream, 0);

    TakeResults(*this, reader, false);
    SyncTransparent(Image());
    Changed(this);
}
