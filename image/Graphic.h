// The abstract graphic: colour values, pixel formats, progress events, TPersistent's
// assignment protocol and TGraphic with its virtual operations. TBitmap (Bitmap.h), the
// plug-in bitmap and the PNG image derive from it.
#pragma once

#include "image/Object.h"
#include "platform/Palette.h"
#include "platform/ui/Values.h"

#include <cstdint>
#include <functional>
#include <string>

using HPALETTE = platform::HPALETTE;

// Colours and rectangles are the window layer's values (platform/ui/Values.h).
using ui::clSystemColor;
using ui::TColor;
using ui::TRect;

constexpr TColor clBlack = 0x000000;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000; // "no fixed colour" for a bitmap's transparent colour
constexpr TColor clWindowFrame = clSystemColor | 6;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clBtnHighlight = clSystemColor | 20;

// A system colour as its red, green and blue; any other value with its flag byte cleared.
TColor ColorToRGB(TColor color);
inline uint8_t GetRValue(TColor c) {
    return static_cast<uint8_t>(c);
}
inline uint8_t GetGValue(TColor c) {
    return static_cast<uint8_t>(c >> 8);
}
inline uint8_t GetBValue(TColor c) {
    return static_cast<uint8_t>(c >> 16);
}
inline TColor RGB(uint8_t r, uint8_t g, uint8_t b) {
    return r | (g << 8) | (b << 16);
}

enum class TPixelFormat {
    pfDevice,
    pf1bit,
    pf4bit,
    pf8bit,
    pf15bit,
    pf16bit,
    pf24bit,
    pf32bit,
    pfCustom
};

enum class TProgressStage { psStarting, psRunning, psEnding };

using TNotifyEvent = std::function<void(TObject* sender)>;
using TProgressEvent =
    std::function<void(TObject* sender, TProgressStage stage, uint8_t percentDone, bool redrawNow,
                       const TRect& r, const std::string& msg)>;

class TPersistent : public TObject {
    PELLORIA_CLASS(TPersistent)
public:
    // Takes over the source's content. The base asks the source to assign itself (AssignTo);
    // a null source or one that cannot raises EConvertError.
    virtual void Assign(TPersistent* source);

protected:
    virtual void AssignTo(TPersistent* dest);
    [[noreturn]] void AssignError(const TPersistent* source) const;
    friend class TGraphic;
};

class TGraphic;
class TBitmap;
class TStream;

// A drawing surface. The image model only needs a surface to stretch a bitmap onto; the
// user-interface layer supplies the real one.
class TCanvas {
public:
    virtual ~TCanvas() = default;
    // Calls the graphic's Draw with this canvas; a null graphic draws nothing.
    void StretchDraw(const TRect& rect, TGraphic* graphic);
    // Stretches the whole bitmap into the rectangle; pixels of the bitmap's transparent
    // colour leave the surface unchanged when the bitmap is transparent.
    virtual void StretchDrawBitmap(const TRect& rect, TBitmap& bitmap) = 0;
};

using TGraphicClass = const TClassInfo*;

class TGraphic : public TPersistent {
    PELLORIA_CLASS(TGraphic)
public:
    TGraphic() = default;
    TGraphic(const TGraphic&) = delete;
    TGraphic& operator=(const TGraphic&) = delete;

    virtual void Changed(TObject* sender);
    virtual void Draw(TCanvas* canvas, const TRect& rect) = 0;
    // Same class and the same bytes when saved.
    virtual bool Equals(TGraphic* graphic);
    virtual bool GetEmpty() const = 0;
    virtual int32_t GetHeight() const = 0;
    virtual HPALETTE GetPalette();
    virtual bool GetTransparent() const;
    virtual int32_t GetWidth() const = 0;
    virtual void ReadData(TStream& stream);
    virtual void SetHeight(int32_t value) = 0;
    virtual void SetPalette(HPALETTE palette);
    virtual void SetTransparent(bool value);
    virtual void SetWidth(int32_t value) = 0;
    virtual void WriteData(TStream& stream);
    // Opens the file for reading and calls LoadFromStream.
    virtual void LoadFromFile(const std::string& fileName);
    // Saves through SaveToStream into a temporary file beside the target and renames it over
    // the target only after a complete write: a failed save leaves neither a partial file
    // nor a damaged older one. Only a missing name or a regular file the process may write is
    // replaced, never through a link: anything else raises EFCreateError, whose reason says
    // what the target is, and stays as it is. The new file keeps the old one's permission
    // bits (no set-ID bits) and, where allowed, its owner and group.
    virtual void SaveToFile(const std::string& fileName);
    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void SaveToStream(TStream& stream) = 0;

    // Calls OnProgress when it is assigned.
    void Progress(TObject* sender, TProgressStage stage, uint8_t percentDone, bool redrawNow,
                  const TRect& r, const std::string& msg);

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;
    bool Modified = false;
    bool PaletteModified = false;

protected:
    bool FTransparent = false;
};
