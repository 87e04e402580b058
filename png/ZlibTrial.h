// One whole raw deflate stream by zlib, for the optimizer's coders (png/TrialDeflater.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// `data` deflated at `level` (window 15, memory level 9) into `out`; false on a failure.
bool ZlibDeflate(int level, const uint8_t* data, size_t size, std::vector<uint8_t>& out);
