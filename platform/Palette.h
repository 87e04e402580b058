// Logical palettes: the stand-ins for the few GDI palette calls the image model makes
// (CreatePalette, GetPaletteEntries, CopyPalette, DeleteObject). A palette handle is an
// owned heap object; whoever holds a handle deletes it exactly once.
#pragma once

#include <cstdint>

namespace platform {

struct PALETTEENTRY {
    uint8_t peRed;
    uint8_t peGreen;
    uint8_t peBlue;
    uint8_t peFlags;
};

struct PaletteObject;
using HPALETTE = PaletteObject*;

constexpr uint16_t kPaletteVersion = 0x300;

// Creates a palette of `count` entries (at most 256 are kept; 0 entries gives no palette).
HPALETTE CreatePalette(uint16_t version, const PALETTEENTRY* entries, unsigned count);

// Copies up to `count` entries from `start` into `out` and returns how many were copied.
// With `out` null it returns the palette's entry count, as the Windows call does.
unsigned GetPaletteEntries(HPALETTE palette, unsigned start, unsigned count, PALETTEENTRY* out);

// An independent copy of a palette; null for a null handle.
HPALETTE CopyPalette(HPALETTE palette);

// Deletes a palette; a null handle is ignored.
void DeletePalette(HPALETTE palette);

// Palettes alive in the process; lets tests prove that ownership rules hold.
long LivePaletteCount();

} // namespace platform
