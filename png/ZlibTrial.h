// Whole raw deflate streams by zlib for the optimizer: its coders' (png/TrialDeflater.h) and its
// literal-only streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// `data` deflated at `level` (window 15, memory level 9) into `out`; false on a failure.
bool ZlibDeflate(int level, const uint8_t* data, size_t size, std::vector<uint8_t>& out);

// Literal streams: every byte coded as a literal, no matches (zlib's Huffman-only strategy).
// On rows of noise (scanned paper, film grain, soft gradients under alpha) matches save less
// than they cost the literals' codes, and such a stream is smaller than any matching coder's,
// at a tenth of the strongest one's time. zlib ends a block when its symbol buffer is full:
// 8 Ki symbols at memory level 7, 16 Ki at 8, 32 Ki at 9. Shorter blocks follow the changes
// of a picture's statistics, longer ones pay fewer code tables; on scans either wins by up
// to 1% (levels 5 and 6 hardly ever win).
struct LiteralChoice {
    size_t Size = SIZE_MAX; // bytes of the raw stream; SIZE_MAX when it could not be had
    int MemoryLevel = 8;
};
// The smallest literal stream of `data`, counted without being kept. When the first level
// tried comes to more than `limit` bytes the others are not tried.
LiteralChoice ChooseLiterals(const uint8_t* data, size_t size, size_t limit = SIZE_MAX);
// The raw literal stream of `data` at the level chosen; empty on a failure.
std::vector<uint8_t> LiteralStream(const uint8_t* data, size_t size, int memoryLevel);
