// Screen properties and system colours: stand-ins for GetSystemMetrics, GetDC/GetDeviceCaps,
// GetSysColor and the display-mode calls. Without a display every value the system cannot
// tell is 0; the user-interface layer fills in the real screen when it opens one.
#pragma once

#include <cstdint>

namespace platform {

struct ScreenProperties {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0; // 0: not known (no display)
    int planes = 1;
    int refreshRate = 0;
    int paletteSize = 0; // > 0 only on a palette-based display
};

void SetScreenProperties(const ScreenProperties& screen);
ScreenProperties GetScreenProperties();

// Bits per pixel of device-dependent bitmaps: the screen's depth, 24 when it is not known.
int DeviceBitmapDepth();

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
int GetSystemMetrics(int index);

using HDC = struct ScreenContext*;
HDC GetDC(void* window); // only the screen's context (window null) exists here
void ReleaseDC(void* window, HDC dc);

constexpr int PLANES = 14;
constexpr int BITSPIXEL = 12;
constexpr int RASTERCAPS = 38;
constexpr int SIZEPALETTE = 104;
constexpr int VREFRESH = 116;
constexpr int RC_PALETTE = 0x0100;
int GetDeviceCaps(HDC dc, int index);

// System colours by index (COLOR_BTNFACE = 15 and so on) as 0x00BBGGRR.
constexpr int COLOR_WINDOWFRAME = 6;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_BTNHIGHLIGHT = 20;
uint32_t GetSysColor(int index);
void SetSysColor(int index, uint32_t color); // the user-interface layer may follow its theme

// Display modes: nothing here changes the display; the calls are counted so that callers'
// restore logic can be checked.
struct DEVMODEA {
    uint16_t dmSize = 156;
    uint32_t dmFields = 0;
    uint32_t dmBitsPerPel = 0;
    uint32_t dmPelsWidth = 0;
    uint32_t dmPelsHeight = 0;
    uint32_t dmDisplayFrequency = 0;
};
constexpr uint32_t ENUM_REGISTRY_SETTINGS = 0xFFFFFFFEu;
bool EnumDisplaySettingsA(const char* device, uint32_t mode, DEVMODEA* out);
long ChangeDisplaySettingsA(const DEVMODEA* mode, uint32_t flags);
int ChangeDisplaySettingsCallCount();

} // namespace platform
