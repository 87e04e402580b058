// The inner loops of the PNG stages that have vector code: the scanline packer's pixel swap
// (png/SwapToRgb.h), the reader's filter reversal (png/Unfilter.h) and the checksums
// (png/ZlibMemoryChecksums.h). Each has a portable variant, one variant per instruction set
// in a file named after it (SwapToRgbSsse3.cpp, UnfilterSse2.cpp, ChunkCrcClmul.cpp, ...),
// and one dispatch point that picks the best the processor runs, so that the stages never see
// an instruction set and a port to another processor only adds files and dispatch lines.
// Every variant computes exactly what the portable one does; the lists of those the processor
// runs let the tests hold each against the portable one.
#pragma once

#include <vector>

template <typename Function> struct KernelVariant {
    const char* Name;
    Function Run;
};

template <typename Function> using KernelVariants = std::vector<KernelVariant<Function>>;
