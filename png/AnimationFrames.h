// The frames of an animation as the PNG writer writes them. Every frame of an animated PNG
// shares the file's colour type, bit depth and palette, and the first frame is the picture
// a reader without animation shows, so it must cover the whole canvas. The frames are
// handed on as stored where they allow that: palette frames that all share one palette
// (with the same transparency) keep it; any other set is written as RGBA, each frame on its
// own as it is reached, so only one converted frame is held at a time, or as RGB where the
// animation never shows a pixel that is not opaque.
#pragma once

#include "image/Animation.h"
#include "image/Bitmap.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct PngFrameSet {
    bool SharedPalette = false;
    // With SharedPalette: the palette's alphas (0 transparent, 255 opaque) and the highest
    // index any frame uses.
    std::vector<uint8_t> PaletteAlpha;
    int HighestIndex = 0;
    // Without SharedPalette: written as RGB. Every pixel of every frame is opaque or fully
    // transparent, and the canvas as the frames are composed on it (from transparent black,
    // each frame drawn by its blending, then disposed of) is opaque whenever a frame shows:
    // RGB frames then show exactly what the RGBA ones would.
    bool Opaque = false;
    // With Opaque: some frame leaves pixels fully transparent for the canvas to show through
    // (an encoder's way of keeping what the frame before drew). Those pixels are written as
    // the canvas shows them, so the frames are composed on a canvas as they are written.
    bool Compose = false;
    // The canvas's colours while the frames are composed: 3 bytes a pixel, blue, green, red.
    std::vector<uint8_t> Canvas;
};

// A frame ready to write: its rows and, for RGBA, its alpha mask (null when the set is
// Opaque) (8 bits a pixel, 0 opaque,
// 255 fully transparent, as the writer's AlphaBitmap), placed at Left, Top on the canvas.
struct PngFrame {
    std::shared_ptr<TBitmap> Picture;
    std::unique_ptr<TBitmap> Mask;
    int32_t Left = 0;
    int32_t Top = 0;
};

// Why the frames cannot make an animated PNG (a frame outside the canvas or of no pixel),
// in English; empty when they can.
std::string FrameSetProblem(const TAnimation& animation);

// How the frames are written. Expects FrameSetProblem to have found nothing.
PngFrameSet ChooseFrameSet(const TAnimation& animation);

// Frame `index` as it is written: the first is widened to the canvas, the rest keep their
// own rectangle. Frames are asked for in order, from the first: with Compose the set keeps
// the canvas between them.
PngFrame PrepareFrame(const TAnimation& animation, size_t index, PngFrameSet& set);

// A frame's delay (seconds as numerator / denominator, a zero denominator meaning
// hundredths) as the two 16-bit numbers an animated PNG keeps: exact when both fit, else the
// nearest in thousandths, hundredths, tenths or whole seconds that fits.
void PngFrameDelay(uint32_t numerator, uint32_t denominator, uint16_t& outNumerator,
                   uint16_t& outDenominator);
