// ParallelDeflater: deflates one long input on worker threads and joins the pieces, in input
// order, into one raw deflate stream (RFC 1951). The input is cut into blocks of a fixed
// size; each block is deflated by a worker with its own zlib stream at the same level,
// primed with the 32 KiB of input before the block (deflateSetDictionary), so that matches
// reach across the cut as they would in one stream. Every block but the last ends on a byte
// boundary with an empty stored block (Z_SYNC_FLUSH), the last one with the final block
// (Z_FINISH). The Adler-32 of the whole input is combined from the blocks' own.
//
// Finished pieces go to the owner's sink on the owner's thread, in order, as soon as the
// blocks before them are out: the owner never sees a thread. At most a few blocks per worker
// are held at a time; writing waits for the oldest when all are in use. The workers are
// started by Begin and stopped and joined by Finish, End and the destructor, on every path.
// Failures are returned as negative numbers, never raised; only the sink's own exceptions
// pass through, and they leave the object failed (every later call returns -1).
#pragma once

#include "png/ZlibMemoryChecksums.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ParallelDeflater {
public:
    // Takes a piece of the deflate stream. 0 goes on; any other answer ends the current
    // operation, which returns it, and leaves the object failed.
    using Sink = std::function<int32_t(const uint8_t* data, size_t count)>;

    // The window a block is primed with: all that deflate can look back.
    static constexpr size_t Window = 32768;

    ParallelDeflater();
    ~ParallelDeflater();
    ParallelDeflater(const ParallelDeflater&) = delete;
    ParallelDeflater& operator=(const ParallelDeflater&) = delete;

    // Starts up to `threads` workers deflating blocks of `blockSize` bytes at zlib `level`;
    // `alloc` is their zlib streams' allocator. False when not one worker could be started.
    bool Begin(int level, size_t blockSize, int threads, Sink sink, alloc_func alloc = ZIZAlloc);
    // Takes `count` bytes of input. 0, -1 on a failure (a block that could not be deflated or
    // held), or the sink's non-zero answer.
    int32_t Write(const uint8_t* data, size_t count);
    // Deflates the rest as the last block, hands every piece to the sink and stops the
    // workers. Answers as Write does.
    int32_t Finish();
    // The Adler-32 of all input the sink has seen the deflated form of.
    uint32_t Adler() const { return FAdler; }
    // Stops the workers (a block being deflated is finished first, waiting ones are dropped),
    // joins them and frees every block. Harmless when repeated.
    void End();

    int Workers() const { return static_cast<int>(FWorkers.size()); }

private:
    struct Block;
    enum class Wait { None, One, All };

    void Work();
    bool Deflate(Block& block, z_stream& stream) const;
    // Makes FFilling a free block primed with the window; may wait for the oldest block.
    int32_t TakeBlock();
    void Submit(bool last);
    // Hands finished blocks to the sink in order: those done already, or (waiting) at least
    // the oldest, or all.
    int32_t Emit(Wait wait);

    int FLevel = 0;
    size_t FBlockSize = 0;
    Sink FSink;
    alloc_func FAlloc = ZIZAlloc;
    size_t FMaxBlocks = 0;

    std::vector<std::unique_ptr<Block>> FBlocks;
    std::vector<Block*> FFree;
    Block* FFilling = nullptr;
    std::unique_ptr<uint8_t[]> FWindow; // the last input bytes submitted, for the next block
    size_t FWindowSize = 0;
    uint32_t FAdler = 1;
    bool FFailed = false;

    // Shared with the workers, under FMutex.
    std::mutex FMutex;
    std::condition_variable FWork; // a block is queued, or the workers are to stop
    std::condition_variable FDone; // a block is deflated
    std::deque<Block*> FQueue;     // submitted, not yet taken by a worker
    std::deque<Block*> FOrder;     // submitted, not yet handed to the sink, in input order
    bool FStopping = false;
    bool FWorkerFailed = false; // a worker could not start its zlib stream
    std::vector<std::thread> FWorkers;
};
