/*
 * Keeps each palette as a heap object holding its version and its own copy of the entries. It
 * counts live palettes atomically, so tests can check that each create or copy is matched by one
 * delete.
 */
#include "platform/Palette.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace platform {

struct PaletteObject {
    uint16_t version;
    std::vector<PALETTEENTRY> entries;
};

namespace {
std::atomic<long> livePalettes{0};
}

HPALETTE CreatePalette(uint16_t version, const PALETTEENTRY* entries, unsigned count) {
    if (count == 0 || entries == nullptr) return nullptr;
    // Entries past 256 are dropped, so a count of 300 keeps the first 256.
    count = std::min(count, 256u);
    auto* palette = new PaletteObject{version, std::vector<PALETTEENTRY>(entries, entries + count)};
    ++livePalettes;
    return palette;
}

unsigned GetPaletteEntries(HPALETTE palette, unsigned start, unsigned count, PALETTEENTRY* out) {
    if (palette == nullptr) return 0;
    const unsigned size = static_cast<unsigned>(palette->entries.size());
    if (out == nullptr) return size;
    if (start >= size) return 0;
    // From start 250 with count 10 on 256 entries, it copies 6.
    const unsigned n = std::min(count, size - start);
    std::copy_n(palette->entries.begin() + start, n, out);
    return n;
}

HPALETTE CopyPalette(HPALETTE palette) {
    if (palette == nullptr) return nullptr;
    auto* copy = new PaletteObject(*palette);
    ++livePalettes;
    return copy;
}

void DeletePalette(HPALETTE palette) {
    if (palette == nullptr) return;
    delete palette;
    --livePalettes;
}

long LivePaletteCount() {
    return livePalettes.load();
}

} // namespace platform
