// Blocks are joined as RFC 1951 allows: a raw deflate stream is any sequence of deflate
// blocks, the last one marked final. A block ended by Z_SYNC_FLUSH stops on a byte boundary
// after an empty stored block, so the next worker's output can follow it byte for byte; its
// back references into the window it was primed with are valid in the joined stream, as that
// window is exactly the input that precedes it.
#include "png/ParallelDeflater.h"
#include "png/Memory.h"

#include <algorithm>
#include <cstring>
#include <system_error>

struct ParallelDeflater::Block {
    std::unique_ptr<uint8_t[]> input; // Window bytes of room for the dictionary, then the data
    size_t dictionary = 0;
    size_t size = 0;
    std::unique_ptr<uint8_t[]> output;
    size_t outputCapacity = 0;
    size_t outputSize = 0;
    uint32_t adler = 1;
    bool last = false;
    bool done = false;
    bool failed = false;
};

ParallelDeflater::ParallelDeflater() = default;

ParallelDeflater::~ParallelDeflater() {
    End();
}

bool ParallelDeflater::Begin(int level, size_t blockSize, int threads, Sink sink,
                             alloc_func alloc) {
    End();
    FLevel = level;
    FBlockSize = std::max<size_t>(blockSize, 1);
    FSink = std::move(sink);
    FAlloc = alloc;
    FAdler = 1;
    FFailed = false;
    FWindowSize = 0;
    FWindow = TryAllocate<uint8_t>(Window);
    if (!FWindow) return false;
    try {
        for (int i = 0; i < threads; ++i)
            FWorkers.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
        // As many workers as the system gave; none at all is a failed begin.
    }
    // One block filling, and two per worker deflating or waiting to be handed on: enough to
    // keep every worker busy while the oldest block waits for its turn.
    FMaxBlocks = 2 * FWorkers.size() + 1;
    return !FWorkers.empty();
}

void ParallelDeflater::End() {
    {
        std::lock_guard lock(FMutex);
        FStopping = true;
    }
    FWork.notify_all();
    for (std::thread& worker : FWorkers)
        worker.join();
    FWorkers.clear();
    FQueue.clear();
    FOrder.clear();
    FFree.clear();
    FBlocks.clear();
    FFilling = nullptr;
    FWindow.reset();
    FStopping = false;
    FWorkerFailed = false;
}

// ---- the workers ----

void ParallelDeflater::Work() {
    // Raw deflate (no zlib header or checksum): the owner frames the joined stream. A worker
    // without a stream fails the whole write at once rather than leave it to the others.
    z_stream stream{};
    stream.zalloc = FAlloc;
    stream.zfree = ZIZFree;
    const bool ready =
        deflateInit2(&stream, FLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    std::unique_lock lock(FMutex);
    if (!ready) {
        FWorkerFailed = true;
        FDone.notify_all();
        return;
    }
    for (;;) {
        FWork.wait(lock, [this] { return FStopping || !FQueue.empty(); });
        if (FStopping) break;
        Block* block = FQueue.front();
        FQueue.pop_front();
        lock.unlock();
        const bool deflated = Deflate(*block, stream);
        lock.lock();
        block->failed = !deflated;
        block->done = true;
        FDone.notify_all();
    }
    lock.unlock();
    deflateEnd(&stream);
}

// Runs on a worker: touches only the block and the worker's own stream.
bool ParallelDeflater::Deflate(Block& block, z_stream& stream) const {
    if (deflateReset(&stream) != Z_OK) return false;
    // Stored blocks (level 0) never look back, so the window would only be copied.
    if (block.dictionary > 0 && FLevel != 0 &&
        deflateSetDictionary(&stream, block.input.get(), static_cast<uInt>(block.dictionary)) !=
            Z_OK)
        return false;
    uint8_t* data = block.input.get() + block.dictionary;
    block.adler = StreamAdler(1, data, block.size);

    // Room for the worst case plus the empty stored block of the flush; more if ever needed.
    const size_t bound = deflateBound(&stream, static_cast<uLong>(block.size)) + 64;
    if (block.outputCapacity < bound) {
        block.output = TryAllocate<uint8_t>(bound);
        block.outputCapacity = block.output ? bound : 0;
        if (!block.output) return false;
    }
    stream.next_in = data;
    stream.avail_in = static_cast<uInt>(block.size);
    stream.next_out = block.output.get();
    stream.avail_out = static_cast<uInt>(block.outputCapacity);
    const int flush = block.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        const int result = deflate(&stream, flush);
        if (result == Z_STREAM_ERROR) return false;
        const bool complete =
            block.last ? result == Z_STREAM_END : stream.avail_in == 0 && stream.avail_out != 0;
        if (complete) break;
        if (stream.avail_out != 0) return false; // no progress although there was room
        const size_t used = block.outputCapacity;
        std::unique_ptr<uint8_t[]> larger = TryAllocate<uint8_t>(2 * used);
        if (!larger) return false;
        std::memcpy(larger.get(), block.output.get(), used);
        block.output = std::move(larger);
        block.outputCapacity = 2 * used;
        stream.next_out = block.output.get() + used;
        stream.avail_out = static_cast<uInt>(used);
    }
    block.outputSize = block.outputCapacity - stream.avail_out;
    return true;
}

// ---- the owner's side ----

int32_t ParallelDeflater::Write(const uint8_t* data, size_t count) {
    if (FFailed || FWorkers.empty()) return -1;
    while (count > 0) {
        if (FFilling == nullptr)
            if (const int32_t result = TakeBlock(); result != 0) return result;
        Block& block = *FFilling;
        const size_t n = std::min(count, FBlockSize - block.size);
        std::memcpy(block.input.get() + block.dictionary + block.size, data, n);
        block.size += n;
        data += n;
        count -= n;
        if (block.size == FBlockSize) {
            Submit(false);
            if (const int32_t result = Emit(Wait::None); result != 0) return result;
        }
    }
    return 0;
}

int32_t ParallelDeflater::Finish() {
    if (FFailed || FWorkers.empty()) return -1;
    // The last block may be empty: it still carries the final deflate block.
    if (FFilling == nullptr)
        if (const int32_t result = TakeBlock(); result != 0) return result;
    Submit(true);
    const int32_t result = Emit(Wait::All);
    if (result == 0) End();
    return result;
}

int32_t ParallelDeflater::TakeBlock() {
    if (FFree.empty() && FBlocks.size() < FMaxBlocks) {
        std::unique_ptr<Block> block = TryCreate<Block>();
        if (block) block->input = TryAllocate<uint8_t>(Window + FBlockSize);
        if (!block || !block->input) {
            FFailed = true;
            return -1;
        }
        FFree.push_back(block.get());
        FBlocks.push_back(std::move(block));
    }
    if (FFree.empty())
        if (const int32_t result = Emit(Wait::One); result != 0) return result;
    if (FFree.empty()) return -1; // cannot happen: every block but FFilling was in FOrder
    Block* block = FFree.back();
    FFree.pop_back();
    std::memcpy(block->input.get(), FWindow.get(), FWindowSize);
    block->dictionary = FWindowSize;
    block->size = 0;
    block->last = false;
    block->done = false;
    block->failed = false;
    FFilling = block;
    return 0;
}

void ParallelDeflater::Submit(bool last) {
    Block* block = FFilling;
    FFilling = nullptr;
    block->last = last;
    // The window of the next block: the last input bytes, which may reach back into this
    // block's own dictionary when the block is smaller than the window.
    const size_t total = block->dictionary + block->size;
    FWindowSize = std::min(Window, total);
    std::memcpy(FWindow.get(), block->input.get() + total - FWindowSize, FWindowSize);
    {
        std::lock_guard lock(FMutex);
        FQueue.push_back(block);
        FOrder.push_back(block);
    }
    FWork.notify_one();
}

int32_t ParallelDeflater::Emit(Wait wait) {
    bool emitted = false;
    for (;;) {
        Block* block = nullptr;
        {
            std::unique_lock lock(FMutex);
            if (FWorkerFailed) {
                FFailed = true;
                return -1;
            }
            if (FOrder.empty()) return 0;
            block = FOrder.front();
            if (!block->done) {
                if (wait == Wait::None || (wait == Wait::One && emitted)) return 0;
                FDone.wait(lock, [this, block] { return block->done || FWorkerFailed; });
                if (!block->done) continue;
            }
            FOrder.pop_front();
        }
        // The block is free again once the sink has its bytes; it is refilled only later.
        FFree.push_back(block);
        if (block->failed) {
            FFailed = true;
            return -1;
        }
        FFailed = true; // stays set if the sink raises: the stream has lost bytes
        if (const int32_t answer = FSink(block->output.get(), block->outputSize); answer != 0)
            return answer;
        FFailed = false;
        FAdler = static_cast<uint32_t>(
            adler32_combine(FAdler, block->adler, static_cast<z_off_t>(block->size)));
        emitted = true;
    }
}
