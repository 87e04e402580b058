// TZIZGraphicFileObject, the bitmap-wrapper base class of TPNGImage. Its form data
// (ReadData, WriteData) goes through a TPNGImage and is defined in PNG.cpp.
#include "png/BitmapWrapperGraphic.h"

#include "image/Streams.h"
#include "platform/Palette.h"

namespace {
// Handed to PELLORIA_CLASS_INFO below; the object it makes starts without Image, so it reads as
// empty with width and height 0.
TObject* NewGraphicFileObject() {
    return new TZIZGraphicFileObject;
}
} // namespace

PELLORIA_CLASS_INFO(TZIZGraphicFileObject, TGraphic, NewGraphicFileObject);

TZIZGraphicFileObject::~TZIZGraphicFileObject() = default;

// Moving in the new bitmap destroys the old one. The handlers capture `this`, so a bitmap taken
// back out must go through ReleaseImage, which clears them.
void TZIZGraphicFileObject::SetImage(std::unique_ptr<TBitmap> bitmap) {
    FImage = std::move(bitmap);
    if (FImage) {
        FImage->OnChange = [this](TObject*) { Changed(this); };
        FImage->OnProgress = [this](TObject* sender, TProgressStage stage, uint8_t percent,
                                    bool redraw, const TRect& r, const std::string& msg) {
            Progress(sender, stage, percent, redraw, r, msg);
        };
    }
    Changed(this);
}

std::unique_ptr<TBitmap> TZIZGraphicFileObject::ReleaseImage() {
    if (FImage) {
        FImage->OnChange = nullptr;
        FImage->OnProgress = nullptr;
    }
    return std::move(FImage);
}

// The file-object test must come before the TGraphic test, since a file object is also a TGraphic.
// A source file object without Image leaves this one unchanged, and Changed is not called.
void TZIZGraphicFileObject::Assign(TPersistent* source) {
    if (source == nullptr) {
        FImage.reset();
        Changed(this);
        return;
    }
    if (auto* other = dynamic_cast<TZIZGraphicFileObject*>(source)) {
        if (other->FImage) {
            if (!FImage) SetImage(std::make_unique<TBitmap>());
            FImage->Assign(other->FImage.get());
            Changed(this);
        }
        return;
    }
    if (dynamic_cast<TGraphic*>(source) != nullptr) {
        if (!FImage) SetImage(std::make_unique<TBitmap>());
        FImage->Assign(source);
        Changed(this);
        return;
    }
    TGraphic::Assign(source);
}

// Without Image, dest is handed null, which for another file object drops its Image.
void TZIZGraphicFileObject::AssignTo(TPersistent* dest) {
    dest->Assign(FImage.get());
}

void TZIZGraphicFileObject::Draw(TCanvas* canvas, const TRect& rect) {
    if (canvas != nullptr && FImage && !FImage->GetEmpty()) canvas->StretchDraw(rect, FImage.get());
}

bool TZIZGraphicFileObject::GetEmpty() const {
    return !FImage || FImage->GetEmpty();
}

// An empty Image reads as 0 by 0. SetHeight and SetWidth ignore it then, so an empty Image cannot
// be sized through this object.
int32_t TZIZGraphicFileObject::GetHeight() const {
    return FImage && !FImage->GetEmpty() ? FImage->GetHeight() : 0;
}

int32_t TZIZGraphicFileObject::GetWidth() const {
    return FImage && !FImage->GetEmpty() ? FImage->GetWidth() : 0;
}

HPALETTE TZIZGraphicFileObject::GetPalette() {
    return FImage ? FImage->GetPalette() : nullptr;
}

// The handle is taken over either way: it is deleted here when there is no Image, otherwise passed
// to it.
void TZIZGraphicFileObject::SetPalette(HPALETTE palette) {
    if (!FImage) {
        platform::DeletePalette(palette);
        return;
    }
    FImage->SetPalette(palette);
    Changed(this);
}

void TZIZGraphicFileObject::SetTransparent(bool value) {
    if (FImage) FImage->SetTransparent(value);
}

void TZIZGraphicFileObject::SetHeight(int32_t value) {
    if (FImage && !FImage->GetEmpty()) FImage->SetHeight(value);
}

void TZIZGraphicFileObject::SetWidth(int32_t value) {
    if (FImage && !FImage->GetEmpty()) FImage->SetWidth(value);
}

// Progress is routed before loading, because SetImage routes events only afterwards. If loading
// throws, the new bitmap is freed and the current Image stays.
void TZIZGraphicFileObject::LoadFromStream(TStream& stream) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->OnProgress = [this](TObject* sender, TProgressStage stage, uint8_t percent, bool redraw,
                                const TRect& r, const std::string& msg) {
        Progress(sender, stage, percent, redraw, r, msg);
    };
    bitmap->LoadFromStream(stream);
    SetImage(std::move(bitmap));
}

// Nothing is written when there is no Image or it is empty.
void TZIZGraphicFileObject::SaveToStream(TStream& stream) {
    if (FImage && !FImage->GetEmpty()) FImage->SaveToStream(stream);
}
