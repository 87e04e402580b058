// How a save takes the parallel deflater (png/ParallelDeflater.h): from which size the
// filtered rows are cut into blocks, how large the blocks are, how many workers deflate them
// and whose allocator their zlib streams use. It is a value like every other setting of a
// save: TPNGImage::Parallel goes to the writer's, and the writer's to its row deflater's, so
// a test or a second caller that changes it changes only its own saves.
#pragma once

#include "png/ZlibMemoryChecksums.h"

#include <cstdint>

struct ParallelSettings {
    // Chosen by measurement: blocks of 128 KiB to 1 MiB all stay within 0.02% of the single
    // stream's size (the window carries across the cut), and 512 KiB keeps the per-block
    // cost of priming the window near 1% of the work. Below two blocks there is nothing to
    // share; from two on, starting the workers is lost in the noise of the deflate time.
    int64_t MinInput = 1 << 20;        // announced bytes from which the input is cut into blocks
    int32_t BlockSize = 1 << 19;       // bytes of input a block
    int32_t Threads = 0;               // 0: PELLORIA_THREADS, else as many as the processor has
    alloc_func WorkerAlloc = ZIZAlloc; // the workers' zlib allocator
};
