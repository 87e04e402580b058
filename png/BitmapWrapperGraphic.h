// TZIZGraphicFileObject, the bitmap-wrapper base class: a graphic that wraps an inner bitmap
// (`Image`, owned) and passes drawing, sizing and palette work on to it. Its own stream format
// is the bitmap's (BMP); its form data is stored as PNG through a temporary TPNGImage, in
// PNG.cpp. TPNGImage derives from it.
#pragma once

#include "image/Bitmap.h"
#include "image/Graphic.h"

#include <memory>

class TZIZGraphicFileObject : public TGraphic {
    PELLORIA_CLASS(TZIZGraphicFileObject)
public:
    TZIZGraphicFileObject() = default;
    ~TZIZGraphicFileObject() override;

    // Null drops Image; another file object passes on its image; any other graphic is taken
    // over by Image (a new one when there is none); anything else is refused.
    void Assign(TPersistent* source) override;
    void Draw(TCanvas* canvas, const TRect& rect) override;
    bool GetEmpty() const override;
    int32_t GetHeight() const override;
    HPALETTE GetPalette() override;
    int32_t GetWidth() const override;
    void ReadData(TStream& stream) override;
    void SetHeight(int32_t value) override;
    // Without Image the handed palette is deleted.
    void SetPalette(HPALETTE palette) override;
    void SetTransparent(bool value) override;
    void SetWidth(int32_t value) override;
    void WriteData(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

    // Clears the inner bitmap's events and hands it to the caller; the object then has none.
    virtual std::unique_ptr<TBitmap> ReleaseImage();

    TBitmap* Image() const { return FImage.get(); }
    // Frees the current Image, takes `bitmap`, routes its change and progress events to this
    // object and calls Changed.
    void SetImage(std::unique_ptr<TBitmap> bitmap);

protected:
    void AssignTo(TPersistent* dest) override;

    std::unique_ptr<TBitmap> FImage;
};
