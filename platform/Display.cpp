/*
 * Keeps the screen properties, a table of system colours and a count of display-mode changes
 * behind one mutex, and answers the Win32-style queries from a copy of the screen properties,
 * giving 0 for whatever is not known.
 */
#include "platform/Display.h"

#include <array>
#include <mutex>

namespace platform {

namespace {

std::mutex displayLock;
ScreenProperties screen;
int displayChanges = 0;

// The classic system colours; the user-interface layer replaces them from its theme.
std::array<uint32_t, 31> sysColors = {
    0xC8D0D4, 0xA56E3A, 0x6A240A, 0x808080, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000,
    0x000000, 0xFFFFFF, 0xC8D0D4, 0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4,
    0x808080, 0x808080, 0x000000, 0x000000, 0xFFFFFF, 0x404040, 0xC8D0D4, 0x000000,
    0xE1FFFF, 0xB5B5B5, 0x800000, 0xF0CAA6, 0xC0C0C0, 0xC8D0D4, 0xC8D0D4};

} // namespace

void SetScreenProperties(const ScreenProperties& properties) {
    std::lock_guard lock(displayLock);
    screen = properties;
}

ScreenProperties GetScreenProperties() {
    std::lock_guard lock(displayLock);
    return screen;
}

// Only a 32-bit screen gives 32; 16, 8 and the unknown 0 all give 24.
int DeviceBitmapDepth() {
    const int bits = GetScreenProperties().bitsPerPixel;
    return bits == 32 ? 32 : 24;
}

int GetSystemMetrics(int index) {
    const ScreenProperties s = GetScreenProperties();
    switch (index) {
    case SM_CXSCREEN:
        return s.width;
    case SM_CYSCREEN:
        return s.height;
    default:
        return 0;
    }
}

// The screen's context is the address of a static token, so it is non-null and the same on every
// call; any window gets null.
HDC GetDC(void* window) {
    static int token;
    return window == nullptr ? reinterpret_cast<HDC>(&token) : nullptr;
}

void ReleaseDC(void*, HDC) {}

// A null context, which GetDC gives for any window, answers 0 to every index.
int GetDeviceCaps(HDC dc, int index) {
    if (dc == nullptr) return 0;
    const ScreenProperties s = GetScreenProperties();
    switch (index) {
    case PLANES:
        return s.planes;
    case BITSPIXEL:
        return s.bitsPerPixel;
    case RASTERCAPS:
        // Palette support is reported whenever a palette size has been set.
        return s.paletteSize > 0 ? RC_PALETTE : 0;
    case SIZEPALETTE:
        return s.paletteSize;
    case VREFRESH:
        return s.refreshRate;
    default:
        return 0;
    }
}

uint32_t GetSysColor(int index) {
    std::lock_guard lock(displayLock);
    if (index < 0 || index >= static_cast<int>(sysColors.size())) return 0;
    return sysColors[static_cast<size_t>(index)];
}

// Out-of-range indexes are ignored, and the top byte is cleared to keep the 0x00BBGGRR form.
void SetSysColor(int index, uint32_t color) {
    std::lock_guard lock(displayLock);
    if (index >= 0 && index < static_cast<int>(sysColors.size()))
        sysColors[static_cast<size_t>(index)] = color & 0xFFFFFF;
}

// Fills the mode from the screen, whatever device or mode is asked for; true only once a width is
// known.
bool EnumDisplaySettingsA(const char*, uint32_t, DEVMODEA* out) {
    if (out == nullptr) return false;
    const ScreenProperties s = GetScreenProperties();
    out->dmBitsPerPel = static_cast<uint32_t>(s.bitsPerPixel);
    out->dmPelsWidth = static_cast<uint32_t>(s.width);
    out->dmPelsHeight = static_cast<uint32_t>(s.height);
    out->dmDisplayFrequency = static_cast<uint32_t>(s.refreshRate);
    return s.width > 0;
}

// Changes nothing and returns 0, the success code, but counts the call for
// ChangeDisplaySettingsCallCount.
long ChangeDisplaySettingsA(const DEVMODEA*, uint32_t) {
    std::lock_guard lock(displayLock);
    ++displayChanges;
    return 0;
}

int ChangeDisplaySettingsCallCount() {
    std::lock_guard lock(displayLock);
    return displayChanges;
}

} // namespace platform
