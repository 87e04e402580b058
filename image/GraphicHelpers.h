// Graphic helpers shared by the PNG writer and reader: palette entries (blue, green, red, 0,
// the colour-table layout) to and from palette handles, gray ramps, bit counts and pixel
// formats, the nearest palette entry; and TZIZSystemInfo, the screen's properties read once
// at start.
#pragma once

#include "image/Bitmap.h"
#include "platform/System.h"

#include <cstdint>
#include <memory>

// Writes the gray ramp for a bit depth and returns its length: 2 entries for 1 bit, 4 for 2,
// 16 for 4, 256 for anything else.
int FillGrayPalette(TRGBQuad* entries, int bits);
// A new palette handle of `count` entries (at most 256); the caller owns it.
HPALETTE CreatePaletteFromEntries(const TRGBQuad* entries, int count);
// Reads up to 256 entries of a palette into `entries`; returns how many (0 without one).
int PaletteToEntries(HPALETTE palette, TRGBQuad* entries);
TPixelFormat BitsToPixelFormat(int bits);
int PixelFormatToBits(TPixelFormat format);
// Index of the first entry of exactly that colour, else of the first nearest one by the sum
// of channel differences; -1 when the palette has no entries.
int NearestPaletteIndex(HPALETTE palette, TColor color);

class TZIZSystemInfo {
public:
    TZIZSystemInfo();
    ~TZIZSystemInfo();
    TZIZSystemInfo(const TZIZSystemInfo&) = delete;
    TZIZSystemInfo& operator=(const TZIZSystemInfo&) = delete;

    int32_t ScreenWidth = 0;
    int32_t ScreenHeight = 0;
    int32_t ColorDepth = 0;
    bool DisplayModeChanged = false;
    int32_t DisplayFrequency = 0;
    platform::OSVERSIONINFOA VersionInfo{};
};

// The one instance, alive while the program runs (made at start, freed at the end).
extern std::unique_ptr<TZIZSystemInfo> ZIZSystemInfo;
