// Joining raw deflate streams (RFC 1951) made apart, so that one picture's rows can be
// compressed in pieces on several threads by a coder that only takes whole buffers. Every
// piece but the last loses its last-block mark and gains an empty stored block, which ends
// it on a byte boundary, as zlib's sync flush does; the next piece then follows it directly.
#pragma once

#include <cstdint>
#include <vector>

// Turns a whole raw deflate stream into one that other blocks may follow. False, and the
// stream unchanged, when `raw` is not exactly one whole raw deflate stream.
bool OpenDeflateEnd(std::vector<uint8_t>& raw);
