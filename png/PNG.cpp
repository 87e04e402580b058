// TPNGImage apart from loading: settings, taking over content, the forwarding to the bitmap
// in use, saving through TZIZPNGWriteStream and the registration.
#include "png/PNG.h"

#include "image/GraphicRegistry.h"
#include "image/ScopeExit.h"
#include "image/Streams.h"
#include "png/PNGWriter.h"
#include "png/PngOptimizer.h"

namespace {

TObject* NewPNGImage() {
    return new TPNGImage;
}

// The settings every save hands to the writer: the colour choice, the metadata chunks and
// the alpha mask. The records are referenced, not copied.
void HandMetadata(const TPNGImage& png, TZIZPNGWriteStream& writer) {
    writer.Grayscale = png.Grayscale;
    writer.Comment = png.Comment;
    writer.BackgroundColor = png.BackgroundColor;
    writer.TransparentColor = png.TransparentColor;
    writer.PaletteAlpha = png.PaletteAlpha;
    writer.Gamma = png.Gamma;
    writer.SignificantBits = png.SignificantBits;
    writer.PixelUnit = png.PixelUnit;
    writer.PixelsPerUnitX = png.PixelsPerUnitX;
    writer.PixelsPerUnitY = png.PixelsPerUnitY;
    writer.TimeStamp = &png.TimeStamp;
    writer.Chromaticities = &png.Chromaticities;
    writer.GIFControl = &png.GIFControl;
    writer.Metadata = &png.Metadata;
    writer.EightBit = png.EightBit;
    if (png.UseAlpha) writer.AlphaBitmap = png.AlphaBitmap();
}

} // namespace

PELLORIA_CLASS_INFO(TPNGImage, TZIZGraphicFileObject, NewPNGImage);

TPNGImage::TPNGImage() : TimeStamp(CurrentUtcTime()), FAlphaBitmap(std::make_unique<TBitmap>()) {
    SetImage(std::make_unique<TBitmap>());
}

TPNGImage::~TPNGImage() = default;

void TPNGImage::EnsureImage() {
    if (!FImage) SetImage(std::make_unique<TBitmap>());
}

std::unique_ptr<TBitmap> TPNGImage::ReleaseImage() {
    std::unique_ptr<TBitmap> image = TZIZGraphicFileObject::ReleaseImage();
    EnsureImage();
    return image;
}

// ---- taking over content ----

void TPNGImage::Assign(TPersistent* source) {
    FExternalBitmap = nullptr;
    if (auto* png = dynamic_cast<TPNGImage*>(source)) {
        Image()->Assign(png->Image());
        FAlphaBitmap->Assign(png->FAlphaBitmap.get());
        Compression = png->Compression;
        FilterMode = png->FilterMode;
        IDATSize = png->IDATSize;
        Interlaced = png->Interlaced;
        Grayscale = png->Grayscale;
        Comment = png->Comment;
        BackgroundColor = png->BackgroundColor;
        TransparentColor = png->TransparentColor;
        PaletteAlpha = png->PaletteAlpha;
        Gamma = png->Gamma;
        SignificantBits = png->SignificantBits;
        PixelUnit = png->PixelUnit;
        PixelsPerUnitX = png->PixelsPerUnitX;
        PixelsPerUnitY = png->PixelsPerUnitY;
        TimeStampNow = png->TimeStampNow;
        TimeStamp = png->TimeStamp;
        Chromaticities = png->Chromaticities;
        Parallel = png->Parallel;
        Metadata = png->Metadata;
        Animation = png->Animation;
        Optimize = png->Optimize;
        EightBit = png->EightBit;
    } else if (auto* file = dynamic_cast<TZIZGraphicFileObject*>(source)) {
        if (file->Image() != nullptr) {
            Image()->Assign(file->Image());
            TakeFromBitmap(*Image());
        }
    } else if (dynamic_cast<TGraphic*>(source) != nullptr) {
        Image()->Assign(source);
        TakeFromBitmap(*Image());
    } else {
        TZIZGraphicFileObject::Assign(source);
        EnsureImage();
        return;
    }
    SyncTransparent(Image());
}

void TPNGImage::TakeFromBitmap(const TBitmap& bitmap) {
    Metadata = bitmap.Metadata();
    Animation = bitmap.Animation();
    PaletteAlpha = bitmap.PaletteAlpha();
    if (!bitmap.AlphaChannel()) return;
    const int32_t width = bitmap.GetWidth();
    const int32_t height = bitmap.GetHeight();
    const auto opaqueRow = [&](int32_t y) {
        const uint8_t* row = bitmap.GetScanlineForRead(y);
        for (int32_t x = 0; x < width; ++x)
            if (row[4 * x + 3] != 255) return false;
        return true;
    };
    int32_t y = 0;
    while (y < height && opaqueRow(y))
        ++y;
    FAlphaBitmap->Assign(nullptr);
    UseAlpha = y < height;
    if (!UseAlpha) return; // every pixel opaque: an RGB picture
    // The mask holds transparency, the fourth byte opacity.
    FAlphaBitmap->SetPixelFormat(TPixelFormat::pf8bit);
    FAlphaBitmap->SetWidth(width);
    FAlphaBitmap->SetHeight(height);
    for (y = 0; y < height; ++y) {
        const uint8_t* row = bitmap.GetScanlineForRead(y);
        uint8_t* mask = FAlphaBitmap->GetScanline(y);
        for (int32_t x = 0; x < width; ++x)
            mask[x] = static_cast<uint8_t>(255 - row[4 * x + 3]);
    }
}

void TPNGImage::AssignTo(TPersistent* dest) {
    if (dynamic_cast<TGraphic*>(dest) != nullptr)
        dest->Assign(BitmapInUse());
    else
        TZIZGraphicFileObject::AssignTo(dest);
}

void TPNGImage::SetExternalBitmap(TBitmap* bitmap) {
    FExternalBitmap = bitmap;
    SyncTransparent(BitmapInUse());
}

void TPNGImage::SyncTransparent(TBitmap* bitmap) {
    PaletteModified = true;
    if (bitmap != nullptr && FTransparent != bitmap->GetTransparent()) {
        // Only Image takes the value: the bitmap in use already has it.
        FTransparentGuard = true;
        const ScopeExit unguard{[this] { FTransparentGuard = false; }};
        SetTransparent(bitmap->GetTransparent());
    } else {
        Changed(this);
    }
}

void TPNGImage::SetTransparent(bool value) {
    TBitmap* bitmap = BitmapInUse();
    if (!FTransparentGuard && bitmap->GetTransparent() != value) bitmap->SetTransparent(value);
    Image()->SetTransparent(value);
}

// ---- forwarding to the bitmap in use ----

void TPNGImage::Draw(TCanvas* canvas, const TRect& rect) {
    if (canvas != nullptr) canvas->StretchDraw(rect, BitmapInUse());
}

bool TPNGImage::GetEmpty() const {
    return BitmapInUse()->GetEmpty();
}
int32_t TPNGImage::GetWidth() const {
    return BitmapInUse()->GetWidth();
}
int32_t TPNGImage::GetHeight() const {
    return BitmapInUse()->GetHeight();
}
HPALETTE TPNGImage::GetPalette() {
    return BitmapInUse()->GetPalette();
}

void TPNGImage::SetPalette(HPALETTE palette) {
    BitmapInUse()->SetPalette(palette);
    Changed(this);
}

void TPNGImage::SetWidth(int32_t value) {
    if (!BitmapInUse()->GetEmpty()) BitmapInUse()->SetWidth(value);
    if (!FAlphaBitmap->GetEmpty()) FAlphaBitmap->SetWidth(value);
    Changed(this);
}

void TPNGImage::SetHeight(int32_t value) {
    if (!BitmapInUse()->GetEmpty()) BitmapInUse()->SetHeight(value);
    if (!FAlphaBitmap->GetEmpty()) FAlphaBitmap->SetHeight(value);
    Changed(this);
}

// ---- saving ----

void TPNGImage::SaveToStream(TStream& stream) {
    TZIZPNGWriteStream writer;
    writer.Compression = Compression;
    writer.FilterMode = FilterMode;
    writer.SetIDATSize(IDATSize);
    writer.Interlaced = Interlaced;
    writer.TimeStampNow = TimeStampNow;
    writer.OnEncodeRow = OnEncodeRow;
    writer.Password = Password;
    writer.Parallel = Parallel;
    HandMetadata(*this, writer);

    TBitmap& bitmap = *BitmapInUse();
    if (OnProgress) bitmap.OnProgress = OnProgress;
    // The progress event lent to the bitmap is taken back however the save ends.
    const ScopeExit progressBack{[&bitmap] { bitmap.OnProgress = nullptr; }};
    SaveNotices.clear();
    const bool animated = Animation != nullptr && Animation->Animated();
    if (animated) writer.Animation = Animation.get();
    // The optimizer knows one picture's rows: the frames of an animation are written as
    // the settings say.
    if (!Optimize || animated) {
        writer.WriteGraphic(bitmap, stream);
        SaveNotices = writer.Notices;
        if (Optimize)
            SaveNotices.push_back("the animation was written without /o's search for the "
                                  "smallest file, which knows single pictures only");
        return;
    }
    // The optimizer starts from the file the other settings give, with its rows stored as
    // they are: every chunk but the image data is the one the plain save writes, and the rows
    // cost nothing to read back.
    writer.Compression = 0;
    writer.FilterMode = 1;
    TMemoryStream plain;
    writer.WriteGraphic(bitmap, plain);
    SaveNotices = writer.Notices;
    OptimizeSettings settings;
    settings.Parallel = Parallel;
    settings.IDATSize = IDATSize;
    settings.KeepLayout = !Password.empty() && static_cast<bool>(OnEncodeRow);
    const OptimizeResult result =
        OptimizePng(plain.Memory(), static_cast<size_t>(plain.GetSize()), settings);
    stream.WriteBuffer(result.Png.data(), static_cast<int64_t>(result.Png.size()));
}

void TPNGImage::WriteData(TStream& stream) {
    if (Image()->GetEmpty()) return;
    TZIZPNGWriteStream writer;
    HandMetadata(*this, writer);
    writer.WriteGraphic(*Image(), stream);
}

// ---- registration ----

void RegisterPNGFormat() {
    TPicture::RegisterFileFormat("PNG", "PNG Format", &TPNGImage::ClassInfo);
}

void UnregisterPNGFormat() {
    TPicture::UnregisterGraphicClass(&TPNGImage::ClassInfo);
}

// ---- TZIZGraphicFileObject's form data ----

// The base class's form data is stored as PNG, through a temporary TPNGImage working on the
// image in place; it is defined here so that the base class does not depend on its subclass.
void TZIZGraphicFileObject::ReadData(TStream& stream) {
    auto bitmap = std::make_unique<TBitmap>();
    {
        TPNGImage png;
        png.SetExternalBitmap(bitmap.get());
        png.LoadFromStream(stream);
    }
    SetImage(std::move(bitmap));
}

void TZIZGraphicFileObject::WriteData(TStream& stream) {
    if (!FImage || FImage->GetEmpty()) return;
    TPNGImage png;
    png.SetExternalBitmap(FImage.get());
    png.Compression = 2;
    png.SaveToStream(stream);
}
