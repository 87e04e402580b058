#include "png/AnimationFrames.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

bool IsPaletteFormat(TPixelFormat format) {
    return format == TPixelFormat::pf1bit || format == TPixelFormat::pf4bit ||
           format == TPixelFormat::pf8bit;
}

int PaletteBits(TPixelFormat format) {
    return format == TPixelFormat::pf1bit ? 1 : format == TPixelFormat::pf4bit ? 4 : 8;
}

int IndexAt(const uint8_t* row, int32_t x, int bits) {
    if (bits == 8) return row[x];
    if (bits == 4) return x & 1 ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

void PutIndex(uint8_t* row, int32_t x, int bits, int index) {
    if (bits == 8) {
        row[x] = static_cast<uint8_t>(index);
    } else if (bits == 4) {
        const int shift = x & 1 ? 0 : 4;
        row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & ~(0x0F << shift)) | (index << shift));
    } else {
        const int shift = 7 - (x & 7);
        row[x >> 3] = static_cast<uint8_t>((row[x >> 3] & ~(1 << shift)) | ((index & 1) << shift));
    }
}

// The alphas that say something: entries past the colour table are dropped, and so are
// opaque entries at the end, which say nothing more than leaving them out.
std::vector<uint8_t> SignificantAlpha(const TBitmap& bitmap) {
    std::vector<uint8_t> alpha = bitmap.PaletteAlpha();
    alpha.resize(std::min(alpha.size(), bitmap.ColorTable().size()));
    while (!alpha.empty() && alpha.back() == 255)
        alpha.pop_back();
    return alpha;
}

// The first entry of the set's palette that is fully transparent, or -1.
int TransparentIndex(const PngFrameSet& set) {
    const auto at = std::find(set.PaletteAlpha.begin(), set.PaletteAlpha.end(), uint8_t{0});
    return at == set.PaletteAlpha.end() ? -1 : static_cast<int>(at - set.PaletteAlpha.begin());
}

bool CoversCanvas(const TAnimation& animation, const TAnimationFrame& frame) {
    return frame.Left == 0 && frame.Top == 0 && frame.Picture->GetWidth() == animation.Width &&
           frame.Picture->GetHeight() == animation.Height;
}

int HighestIndexUsed(const TBitmap& bitmap) {
    const int bits = PaletteBits(bitmap.GetPixelFormat());
    int highest = 0;
    for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
        const uint8_t* row = bitmap.GetScanlineForRead(y);
        for (int32_t x = 0; x < bitmap.GetWidth(); ++x)
            highest = std::max(highest, IndexAt(row, x, bits));
    }
    return highest;
}

// A row of the frame's pixels as blue, green, red (3 bytes a pixel) and their opacity
// (255 opaque, 0 fully transparent).
void ReadRow(const TBitmap& source, int32_t y, uint8_t* bgr, uint8_t* opacity) {
    const TPixelFormat format = source.GetPixelFormat();
    const std::vector<TRGBQuad>& table = source.ColorTable();
    const std::vector<uint8_t>& alphas = source.PaletteAlpha();
    const uint8_t* row = source.GetScanlineForRead(y);
    for (int32_t x = 0; x < source.GetWidth(); ++x) {
        uint8_t blue = 0, green = 0, red = 0, alpha = 255;
        if (IsPaletteFormat(format)) {
            const auto index = static_cast<size_t>(IndexAt(row, x, PaletteBits(format)));
            if (index < table.size()) {
                blue = table[index].rgbBlue;
                green = table[index].rgbGreen;
                red = table[index].rgbRed;
            }
            if (index < alphas.size()) alpha = alphas[index];
        } else if (format == TPixelFormat::pf24bit || format == TPixelFormat::pf32bit) {
            const int step = format == TPixelFormat::pf24bit ? 3 : 4;
            const uint8_t* pixel = row + step * static_cast<size_t>(x);
            blue = pixel[0];
            green = pixel[1];
            red = pixel[2];
            if (step == 4 && source.AlphaChannel()) alpha = pixel[3];
        } else {
            const TColor c = source.GetPixelColor(x, y);
            red = static_cast<uint8_t>(c & 0xFF);
            green = static_cast<uint8_t>((c >> 8) & 0xFF);
            blue = static_cast<uint8_t>((c >> 16) & 0xFF);
        }
        bgr[3 * x] = blue;
        bgr[3 * x + 1] = green;
        bgr[3 * x + 2] = red;
        opacity[x] = alpha;
    }
}

// The frame's pixels as 24-bit colour and an alpha mask, on a transparent area of
// width × height with the frame at (left, top).
PngFrame ToRgba(const TBitmap& source, int32_t width, int32_t height, int32_t left, int32_t top) {
    PngFrame frame;
    frame.Picture = std::make_shared<TBitmap>();
    frame.Mask = std::make_unique<TBitmap>();
    TBitmap& colour = *frame.Picture;
    TBitmap& mask = *frame.Mask;
    colour.SetPixelFormat(TPixelFormat::pf24bit);
    colour.SetWidth(width);
    colour.SetHeight(height);
    mask.SetPixelFormat(TPixelFormat::pf8bit);
    mask.SetWidth(width);
    mask.SetHeight(height);
    for (int32_t y = 0; y < height; ++y) {
        std::fill_n(colour.GetScanline(y), 3 * static_cast<size_t>(width), uint8_t{0});
        std::fill_n(mask.GetScanline(y), static_cast<size_t>(width), uint8_t{255});
    }
    std::vector<uint8_t> opacity(static_cast<size_t>(source.GetWidth()));
    for (int32_t y = 0; y < source.GetHeight(); ++y) {
        ReadRow(source, y, colour.GetScanline(top + y) + 3 * static_cast<size_t>(left),
                opacity.data());
        uint8_t* transparency = mask.GetScanline(top + y) + left;
        for (int32_t x = 0; x < source.GetWidth(); ++x)
            transparency[x] = static_cast<uint8_t>(255 - opacity[x]);
    }
    frame.Left = left;
    frame.Top = top;
    return frame;
}

// What becomes of the frame's rectangle after it has shown. The first frame has nothing
// before it to give back but the empty canvas the animation starts from.
TFrameDispose DisposalOf(const TAnimationFrame& frame, size_t index) {
    return index == 0 && frame.Dispose == TFrameDispose::Previous ? TFrameDispose::Background
                                                                   : frame.Dispose;
}

// The bytes of the frame's rectangle on a canvas-wide plane of a byte a pixel, row after row.
std::vector<uint8_t> SaveRect(const std::vector<uint8_t>& plane, size_t width,
                              const TAnimationFrame& frame) {
    const auto w = static_cast<size_t>(frame.Picture->GetWidth());
    std::vector<uint8_t> saved;
    saved.reserve(w * static_cast<size_t>(frame.Picture->GetHeight()));
    for (int32_t y = 0; y < frame.Picture->GetHeight(); ++y) {
        const auto at = plane.begin() +
                        static_cast<std::ptrdiff_t>(static_cast<size_t>(frame.Top + y) * width +
                                                    static_cast<size_t>(frame.Left));
        saved.insert(saved.end(), at, at + static_cast<std::ptrdiff_t>(w));
    }
    return saved;
}

// Whether the canvas, composed as an animated PNG's reader composes it, is opaque whenever a
// frame shows, every frame's pixels being opaque or fully transparent (a pixel between
// shows a blend, which RGB frames could only round); `seeThrough` tells whether some frame
// leaves a pixel for the canvas to show through. Only the canvas's coverage is followed
// here, a byte a pixel; the colours are composed as the frames are written.
bool OpaqueWhenShown(const TAnimation& animation, bool& seeThrough) {
    seeThrough = false;
    const auto width = static_cast<size_t>(animation.Width);
    std::vector<uint8_t> covered(width * static_cast<size_t>(animation.Height), 0);
    size_t uncovered = covered.size();
    std::vector<uint8_t> bgr, opacity;
    for (size_t i = 0; i < animation.Frames.size(); ++i) {
        const TAnimationFrame& frame = animation.Frames[i];
        const TBitmap& picture = *frame.Picture;
        const auto w = static_cast<size_t>(picture.GetWidth());
        const TFrameDispose dispose = DisposalOf(frame, i);
        std::vector<uint8_t> before;
        if (dispose == TFrameDispose::Previous) before = SaveRect(covered, width, frame);
        bgr.resize(3 * w);
        opacity.resize(w);
        const bool over = frame.Blend == TFrameBlend::Over;
        for (int32_t y = 0; y < picture.GetHeight(); ++y) {
            ReadRow(picture, y, bgr.data(), opacity.data());
            uint8_t* cell = covered.data() + static_cast<size_t>(frame.Top + y) * width +
                            static_cast<size_t>(frame.Left);
            for (size_t x = 0; x < w; ++x) {
                if (opacity[x] != 0 && opacity[x] != 255) return false;
                const bool now = opacity[x] == 255 || (over && cell[x] != 0);
                seeThrough = seeThrough || opacity[x] == 0;
                uncovered = uncovered + (cell[x] != 0) - now;
                cell[x] = now;
            }
        }
        if (uncovered != 0) return false;
        if (dispose == TFrameDispose::None) continue;
        for (int32_t y = 0; y < picture.GetHeight(); ++y) {
            uint8_t* cell = covered.data() + static_cast<size_t>(frame.Top + y) * width +
                            static_cast<size_t>(frame.Left);
            for (size_t x = 0; x < w; ++x) {
                const uint8_t now =
                    dispose == TFrameDispose::Previous ? before[static_cast<size_t>(y) * w + x] : 0;
                uncovered = uncovered + (cell[x] != 0) - (now != 0);
                cell[x] = now;
            }
        }
    }
    return true;
}

// Frame `index` drawn on the composed canvas and written as the canvas then shows its
// rectangle, in 24-bit colour; the canvas then takes the frame's disposal. Where the frame
// is fully transparent the canvas shows through, and OpaqueWhenShown has made sure the
// canvas is opaque there.
PngFrame ComposeFrame(const TAnimation& animation, size_t index, PngFrameSet& set) {
    const TAnimationFrame& frame = animation.Frames[index];
    const TBitmap& source = *frame.Picture;
    const auto width = static_cast<size_t>(animation.Width);
    if (index == 0) set.Canvas.assign(width * static_cast<size_t>(animation.Height) * 3, 0);
    const TFrameDispose dispose = DisposalOf(frame, index);
    PngFrame result;
    result.Picture = std::make_shared<TBitmap>();
    TBitmap& colour = *result.Picture;
    colour.SetPixelFormat(TPixelFormat::pf24bit);
    colour.SetWidth(source.GetWidth());
    colour.SetHeight(source.GetHeight());
    const auto w = static_cast<size_t>(source.GetWidth());
    std::vector<uint8_t> opacity(w);
    for (int32_t y = 0; y < source.GetHeight(); ++y) {
        uint8_t* out = colour.GetScanline(y);
        ReadRow(source, y, out, opacity.data());
        uint8_t* canvas = set.Canvas.data() + (static_cast<size_t>(frame.Top + y) * width +
                                               static_cast<size_t>(frame.Left)) *
                                                  3;
        for (size_t x = 0; x < w; ++x)
            if (opacity[x] != 255) std::memcpy(out + 3 * x, canvas + 3 * x, 3);
        // Given back what it held before: the frame is never put on it. Made transparent
        // black, which never shows: OpaqueWhenShown has made sure a later frame covers it
        // before anything shows.
        if (dispose == TFrameDispose::Previous) continue;
        if (dispose == TFrameDispose::Background)
            std::memset(canvas, 0, 3 * w);
        else
            std::memcpy(canvas, out, 3 * w);
    }
    result.Left = frame.Left;
    result.Top = frame.Top;
    return result;
}

} // namespace

std::string FrameSetProblem(const TAnimation& animation) {
    if (animation.Width <= 0 || animation.Height <= 0) return "the animation's canvas is empty";
    for (size_t i = 0; i < animation.Frames.size(); ++i) {
        const TAnimationFrame& frame = animation.Frames[i];
        const std::string which = "frame " + std::to_string(i + 1);
        if (frame.Picture == nullptr || frame.Picture->GetEmpty() ||
            frame.Picture->GetWidth() <= 0 || frame.Picture->GetHeight() <= 0)
            return which + " has no pixel";
        if (frame.Left < 0 || frame.Top < 0 ||
            int64_t{frame.Left} + frame.Picture->GetWidth() > animation.Width ||
            int64_t{frame.Top} + frame.Picture->GetHeight() > animation.Height)
            return which + " lies outside the canvas";
    }
    return {};
}

static PngFrameSet RgbaSet(const TAnimation& animation) {
    PngFrameSet set;
    bool seeThrough = false;
    set.Opaque = OpaqueWhenShown(animation, seeThrough);
    set.Compose = set.Opaque && seeThrough;
    return set;
}

PngFrameSet ChooseFrameSet(const TAnimation& animation) {
    PngFrameSet set;
    const TBitmap& first = *animation.Frames.front().Picture;
    const TPixelFormat format = first.GetPixelFormat();
    if (!IsPaletteFormat(format)) return RgbaSet(animation);
    const std::vector<uint8_t> alpha = SignificantAlpha(first);
    for (const TAnimationFrame& frame : animation.Frames) {
        const TBitmap& picture = *frame.Picture;
        if (picture.GetPixelFormat() != format || picture.ColorTable() != first.ColorTable() ||
            SignificantAlpha(picture) != alpha)
            return RgbaSet(animation);
    }
    set.PaletteAlpha = alpha;
    // A first frame short of the canvas is widened with a transparent entry: without one the
    // palette cannot show the canvas as it starts.
    if (!CoversCanvas(animation, animation.Frames.front()) && TransparentIndex(set) < 0)
        return RgbaSet(animation);
    set.SharedPalette = true;
    for (const TAnimationFrame& frame : animation.Frames)
        set.HighestIndex = std::max(set.HighestIndex, HighestIndexUsed(*frame.Picture));
    return set;
}

PngFrame PrepareFrame(const TAnimation& animation, size_t index, PngFrameSet& set) {
    const TAnimationFrame& frame = animation.Frames[index];
    const bool widen = index == 0 && !CoversCanvas(animation, frame);
    const int32_t width = widen ? animation.Width : frame.Picture->GetWidth();
    const int32_t height = widen ? animation.Height : frame.Picture->GetHeight();
    const int32_t left = widen ? frame.Left : 0;
    const int32_t top = widen ? frame.Top : 0;
    if (set.Compose) return ComposeFrame(animation, index, set);
    if (!set.SharedPalette) {
        PngFrame result = ToRgba(*frame.Picture, width, height, left, top);
        if (set.Opaque) result.Mask.reset();
        result.Left = widen ? 0 : frame.Left;
        result.Top = widen ? 0 : frame.Top;
        return result;
    }
    PngFrame result;
    result.Left = widen ? 0 : frame.Left;
    result.Top = widen ? 0 : frame.Top;
    if (!widen) {
        result.Picture = frame.Picture;
        return result;
    }
    // The first frame on a canvas of the transparent entry, in the same format and palette.
    const TBitmap& source = *frame.Picture;
    const int bits = PaletteBits(source.GetPixelFormat());
    const int transparent = TransparentIndex(set);
    auto canvas = std::make_shared<TBitmap>();
    canvas->Assign(frame.Picture.get());
    canvas->SetWidth(width);
    canvas->SetHeight(height);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = canvas->GetScanline(y);
        const bool inside = y >= top && y < top + source.GetHeight();
        const uint8_t* from = inside ? source.GetScanlineForRead(y - top) : nullptr;
        for (int32_t x = 0; x < width; ++x) {
            const bool covered = inside && x >= left && x < left + source.GetWidth();
            PutIndex(row, x, bits, covered ? IndexAt(from, x - left, bits) : transparent);
        }
    }
    canvas->SetPaletteAlpha(set.PaletteAlpha);
    result.Picture = std::move(canvas);
    return result;
}

void PngFrameDelay(uint32_t numerator, uint32_t denominator, uint16_t& outNumerator,
                   uint16_t& outDenominator) {
    if (denominator == 0) denominator = 100;
    if (numerator <= 65535 && denominator <= 65535) {
        outNumerator = static_cast<uint16_t>(numerator);
        outDenominator = static_cast<uint16_t>(denominator);
        return;
    }
    const double seconds = static_cast<double>(numerator) / denominator;
    for (const uint16_t unit : {1000, 100, 10, 1}) {
        const double count = std::round(seconds * unit);
        if (count <= 65535 || unit == 1) {
            outNumerator = static_cast<uint16_t>(std::min(count, 65535.0));
            outDenominator = unit;
            return;
        }
    }
}
