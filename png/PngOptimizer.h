// The PNG optimizer: takes a PNG file the writer made and gives the smallest file it finds
// that shows exactly the same pixels, with every other chunk of the file carried over as it
// is. It reduces the layout without loss where the pixels allow (a palette of grays becomes
// gray, at most 256 colours become a palette with the transparency it needs, samples take
// the fewest bits that hold them, an alpha channel that is all opaque or one clear colour
// goes), tries the filter choices of FilterStrategies.h on each layout with a quick deflate,
// and writes the best with the strongest one (TrialDeflater.h). The trials run on the worker
// threads of the settings. The result is decoded again and compared with the input's pixels
// before it is handed back.
//
// What it keeps: the chunks that give pixels their meaning stay as they are (gAMA, cHRM, sRGB,
// iCCP, cICP, ...) and so does every other chunk, in its place; bKGD and sBIT are written for
// the new layout with the same values. A gray picture stays gray and a colour one colour where
// a colour profile (iCCP, cICP, mDCV, cLLI) names the kind. A chunk it does not know that
// says it depends on the image data (PNG's safe-to-copy bit clear), 16-bit samples, or the
// settings' KeepLayout leave the layout alone: then only the filters and the deflate stream
// change.
#pragma once

#include "png/ParallelSettings.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct OptimizeSettings {
    ParallelSettings Parallel; // its thread count runs the trials
    int32_t IDATSize = 32768;  // bytes of an IDAT chunk
    bool KeepLayout = false;   // colour type, depth and palette as the input has them
};

struct OptimizeResult {
    std::vector<uint8_t> Png;
    // What was chosen, for reports: "<layout>, <filter strategy>, <coder>".
    std::string Choice;
};

// Raises EZIZPNG ("Write Image (PNG): Write Error") when the input is no PNG it can read
// whole, when memory runs out, or when the result would not decode to the input's pixels.
OptimizeResult OptimizePng(const uint8_t* png, size_t size, const OptimizeSettings& settings);
