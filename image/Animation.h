// The frames of an animated picture, beside the one picture a bitmap holds. A bitmap is
// the picture every viewer shows first; a file that holds more (the frames of a GIF or a
// WebP animation) brings them along as a TAnimation: each frame as the file stores it, its
// own size, colours and transparency, with where it lies on the canvas, how long it shows
// and what becomes of it afterwards. Nothing here composes them: the PNG writer hands them on
// as they are, and the PNG's reader composes them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TBitmap;

// What becomes of a frame's rectangle once it has shown: left as drawn, made transparent
// black, or given back what it held before the frame.
enum class TFrameDispose : uint8_t { None, Background, Previous };
// How a frame is drawn: its pixels replace the canvas's, or are drawn over them by alpha.
enum class TFrameBlend : uint8_t { Source, Over };

struct TAnimationFrame {
    std::shared_ptr<TBitmap> Picture; // never null, at least one pixel; read, never changed
    int32_t Left = 0;
    int32_t Top = 0;
    // Seconds the frame shows, as a fraction; a zero denominator means hundredths.
    uint32_t DelayNumerator = 0;
    uint32_t DelayDenominator = 100;
    TFrameDispose Dispose = TFrameDispose::None;
    TFrameBlend Blend = TFrameBlend::Over;
};

struct TAnimation {
    int32_t Width = 0; // the canvas
    int32_t Height = 0;
    uint32_t Plays = 0; // times the animation plays; 0 forever
    // What the file holds: its frames (or pages) as it counts them, and whether they are
    // the pages of a document rather than the frames of one animation. Frames holds the
    // frames read, none for pages, which no PNG keeps beyond the first.
    uint32_t Held = 0;
    bool Pages = false;
    std::vector<TAnimationFrame> Frames;
    // Why fewer frames were read than the file holds (a frame that could not be read ends
    // the animation there); empty when every frame was read or none was asked for.
    std::string Shortfall;

    // Whether there is an animation to write: two frames or more.
    bool Animated() const { return Frames.size() >= 2; }
};
