/*
 * Converts colours between the colour-table layout and platform palettes, builds gray ramps, maps
 * bit counts to pixel formats and back, and finds the palette entry nearest a colour.
 * NearestPaletteIndex reads its palette through PaletteToEntries, so every comparison works in the
 * colour-table layout. It also defines the process-wide screen-information object. Its constructor
 * reads the screen size, colour depth, system version and refresh rate through one device context.
 * Its destructor uses those same fields to put the display mode back when DisplayModeChanged is
 * set.
 */
#include "image/GraphicHelpers.h"
#include "platform/Display.h"

#include <cstdlib>
#include <vector>

std::unique_ptr<TZIZSystemInfo> ZIZSystemInfo;

int FillGrayPalette(TRGBQuad* entries, int bits) {
    const int count = bits == 1 ? 2 : bits == 2 ? 4 : bits == 4 ? 16 : 256;
    // Spreads the levels evenly from 0 to 255: 16 entries give a step of 17 (0, 17, …, 255), 4
    // give 85, 2 give 255 and 256 give 1.
    const int step = 255 / (count - 1);
    for (int i = 0; i < count; ++i) {
        const auto level = static_cast<uint8_t>(i * step);
        // All three channels are equal, so the blue-first order of the layout does not matter
        // here; the caller must provide room for up to 256 entries.
        entries[i] = TRGBQuad{level, level, level, 0};
    }
    return count;
}

HPALETTE CreatePaletteFromEntries(const TRGBQuad* entries, int count) {
    // A count of zero or less yields no palette at all, and a count above 256 is cut to 256.
    if (count <= 0) return nullptr;
    if (count > 256) count = 256;
    std::vector<platform::PALETTEENTRY> logical(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        logical[i] = {entries[i].rgbRed, entries[i].rgbGreen, entries[i].rgbBlue, 0};
    return platform::CreatePalette(platform::kPaletteVersion, logical.data(),
                                   static_cast<unsigned>(count));
}

int PaletteToEntries(HPALETTE palette, TRGBQuad* entries) {
    platform::PALETTEENTRY logical[256];
    const unsigned n = platform::GetPaletteEntries(palette, 0, 256, logical);
    for (unsigned i = 0; i < n; ++i)
        entries[i] = TRGBQuad{logical[i].peBlue, logical[i].peGreen, logical[i].peRed, 0};
    return static_cast<int>(n);
}

TPixelFormat BitsToPixelFormat(int bits) {
    switch (bits) {
    case 1:
        return TPixelFormat::pf1bit;
    case 4:
        return TPixelFormat::pf4bit;
    case 8:
        return TPixelFormat::pf8bit;
    case 15:
        return TPixelFormat::pf15bit;
    case 16:
        return TPixelFormat::pf16bit;
    case 32:
        return TPixelFormat::pf32bit;
    default:
        // Also the answer for any count not listed, such as 2 or 0.
        return TPixelFormat::pf24bit;
    }
}

int PixelFormatToBits(TPixelFormat format) {
    switch (format) {
    case TPixelFormat::pf1bit:
        return 1;
    case TPixelFormat::pf4bit:
        return 4;
    case TPixelFormat::pf8bit:
        return 8;
    case TPixelFormat::pf15bit:
    // A custom format is reported as 15 bits.
    case TPixelFormat::pfCustom:
        return 15;
    case TPixelFormat::pf16bit:
        return 16;
    case TPixelFormat::pf32bit:
        return 32;
    default:
        return 24;
    }
}

int NearestPaletteIndex(HPALETTE palette, TColor color) {
    TRGBQuad entries[256];
    const int n = PaletteToEntries(palette, entries);
    int best = -1;
    int bestDistance = 0;
    for (int i = 0; i < n; ++i) {
        // The distance is the sum of the absolute channel differences, for example colour (10, 20,
        // 30) against entry (12, 18, 30) gives 2 + 2 + 0 = 4.
        const int d = std::abs(GetRValue(color) - entries[i].rgbRed) +
                      std::abs(GetGValue(color) - entries[i].rgbGreen) +
                      std::abs(GetBValue(color) - entries[i].rgbBlue);
        // An exact match ends the search at once.
        if (d == 0) return i;
        // The strict comparison keeps the earliest of equally near entries, and `best < 0` makes
        // the first entry the starting candidate.
        if (best < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

TZIZSystemInfo::TZIZSystemInfo() {
    ScreenWidth = platform::GetSystemMetrics(platform::SM_CXSCREEN);
    ScreenHeight = platform::GetSystemMetrics(platform::SM_CYSCREEN);
    platform::HDC dc = platform::GetDC(nullptr);
    // A palette device reports its palette size, which is mapped to bits per pixel; any other size
    // leaves a depth of 0.
    if ((platform::GetDeviceCaps(dc, platform::RASTERCAPS) & platform::RC_PALETTE) != 0) {
        switch (platform::GetDeviceCaps(dc, platform::SIZEPALETTE)) {
        case 2:
            ColorDepth = 1;
            break;
        case 16:
            ColorDepth = 4;
            break;
        case 256:
            ColorDepth = 8;
            break;
        case 65536:
            ColorDepth = 16;
            break;
        default:
            ColorDepth = 0;
            break;
        }
    } else {
        // Any other device gives its depth as bits per pixel times planes, for example 32 × 1 =
        // 32.
        ColorDepth = platform::GetDeviceCaps(dc, platform::BITSPIXEL) *
                     platform::GetDeviceCaps(dc, platform::PLANES);
    }
    // GetVersionExA uses the size field to recognise the structure it was given, so the field must
    // be set before the call.
    VersionInfo.dwOSVersionInfoSize = sizeof(VersionInfo);
    platform::GetVersionExA(&VersionInfo);
    if (VersionInfo.dwPlatformId == platform::VER_PLATFORM_WIN32_NT) {
        // On NT the refresh rate comes from the device; from version 4.10 of the other platform it
        // comes from the registry display settings; otherwise it stays 0.
        DisplayFrequency = platform::GetDeviceCaps(dc, platform::VREFRESH);
    } else if (VersionInfo.dwMajorVersion == 4 && VersionInfo.dwMinorVersion >= 10) {
        platform::DEVMODEA mode;
        if (platform::EnumDisplaySettingsA(nullptr, platform::ENUM_REGISTRY_SETTINGS, &mode))
            DisplayFrequency = static_cast<int32_t>(mode.dmDisplayFrequency);
    }
    // Released only after every query that needs the device context.
    platform::ReleaseDC(nullptr, dc);
}

TZIZSystemInfo::~TZIZSystemInfo() {
    // Nothing is restored unless DisplayModeChanged was set.
    if (!DisplayModeChanged) return;
    // Give the display back the mode it had when the program started.
    constexpr uint32_t DM_BITSPERPEL = 0x40000, DM_PELSWIDTH = 0x80000, DM_PELSHEIGHT = 0x100000,
                       DM_DISPLAYFREQUENCY = 0x400000;
    platform::DEVMODEA mode;
    // The mode restored is the one the constructor read at start.
    mode.dmBitsPerPel = static_cast<uint32_t>(ColorDepth);
    mode.dmPelsWidth = static_cast<uint32_t>(ScreenWidth);
    mode.dmPelsHeight = static_cast<uint32_t>(ScreenHeight);
    mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    // The frequency goes back only on NT, the one platform where the constructor read it from the
    // device.
    if (VersionInfo.dwPlatformId == platform::VER_PLATFORM_WIN32_NT) {
        mode.dmDisplayFrequency = static_cast<uint32_t>(DisplayFrequency);
        mode.dmFields |= DM_DISPLAYFREQUENCY;
    }
    platform::ChangeDisplaySettingsA(&mode, 0);
    // Cleared so the mode counts as restored.
    DisplayModeChanged = false;
}
