#include "platform/LocalMemory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

// No object can be larger; sizes beyond this are refused before the allocator sees them.
constexpr size_t kLargestBlock = PTRDIFF_MAX;

struct Block {
    size_t Size = 0;
    // Where a block kept in the shared file lies there, and how much of it is mapped
    // (whole pages); -1 for a block of the heap.
    int64_t Offset = -1;
    size_t Mapped = 0;
    int File = -1;
    // Its pages are the host's: freeing it only unmaps it.
    bool Handed = false;
};

struct LiveBlocks {
    std::mutex lock;
    std::unordered_map<const void*, Block> blocks;
    // The shared file of the large blocks (-1: none), its size and the next free place in it.
    int file = -1;
    uint64_t fileSize = 0;
    uint64_t next = 0;
};

// Never destroyed: a plug-in's block may still be freed while the process ends.
LiveBlocks& Blocks() {
    static LiveBlocks* const blocks = new LiveBlocks;
    return *blocks;
}

// Held while a block's pages are made ready ahead, and while a block of the shared file is
// freed or handed over: a block is never made ready once it is gone (its addresses may be
// another's), nor once its pages are the host's (which gives them back once it has read them:
// pages made ready after that would be taken again, and held by nobody).
std::mutex& Preparing() {
    static std::mutex* const preparing = new std::mutex;
    return *preparing;
}

// The first touch of each page of the shared file costs the plug-in a fault that takes the
// memory, a cost the heap's pages do not have to the same degree. So a thread of its own
// makes the block's pages ready ahead of the plug-in that fills them, on the other core: the
// program waits for the picture meanwhile. A plug-in that gets there first takes its fault
// as before. Up to this size only, so that a block far larger than a picture (a plug-in's
// reserve it may never fill) does not take memory it would not have used.
constexpr size_t kPrepareAheadUpTo = size_t{256} << 20;
// Made ready in steps, so that a block freed meanwhile is left after the step at hand.
constexpr size_t kPrepareStep = size_t{1} << 20;

// From the end: a picture's rows are stored bottom up, and a plug-in decodes them top down,
// so it fills the block from its end on.
void PrepareAhead(void* address, size_t mapped) {
    const auto prepare = [address, mapped] {
        for (size_t left = mapped; left > 0;) {
            const size_t step = std::min(kPrepareStep, left);
            left -= step;
            const std::lock_guard<std::mutex> preparing(Preparing());
            {
                LiveBlocks& live = Blocks();
                const std::lock_guard<std::mutex> guard(live.lock);
                const auto found = live.blocks.find(address);
                if (found == live.blocks.end() || found->second.Handed) return;
            }
            // A kernel without it says no, and the plug-in takes its faults.
            if (::madvise(static_cast<uint8_t*>(address) + left, step, MADV_POPULATE_WRITE) != 0)
                return;
        }
    };
    try {
        std::thread(prepare).detach();
    } catch (...) {
        // No thread: the plug-in takes its faults.
    }
}

// A large block of the shared file, or null (no file, or the memory is not there: the heap
// is then asked).
void* SharedBlock(size_t bytes) {
    static const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    LiveBlocks& blocks = Blocks();
    const size_t mapped = (bytes + page - 1) / page * page;
    int file = -1;
    uint64_t offset = 0;
    {
        const std::lock_guard<std::mutex> guard(blocks.lock);
        if (blocks.file < 0) return nullptr;
        offset = blocks.next;
        // The file only grows (the other side reads it while it does), under the lock so
        // that two blocks allocated at once do not undo each other's growth.
        if (offset + mapped > blocks.fileSize) {
            if (::ftruncate(blocks.file, static_cast<off_t>(offset + mapped)) != 0)
                return nullptr;
            blocks.fileSize = offset + mapped;
        }
        blocks.next = offset + mapped;
        file = blocks.file;
    }
    void* address = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, file,
                           static_cast<off_t>(offset));
    if (address == MAP_FAILED) return nullptr;
    try {
        const std::lock_guard<std::mutex> guard(blocks.lock);
        blocks.blocks.emplace(address, Block{bytes, static_cast<int64_t>(offset), mapped, file});
    } catch (...) {
        ::munmap(address, mapped);
        return nullptr;
    }
    if (mapped <= kPrepareAheadUpTo) PrepareAhead(address, mapped);
    return address;
}

} // namespace

extern "C" {

HLOCAL LocalAlloc(uint32_t flags, size_t bytes) {
    if (bytes > kLargestBlock) return nullptr;
    // Its pages are zero when they are first touched.
    if (bytes >= platform::kSharedLocalBlock)
        if (void* block = SharedBlock(bytes)) return block;
    // A block of no bytes still gets an address of its own, so that it can be told apart.
    const size_t allocated = bytes > 0 ? bytes : 1;
    void* block = (flags & platform::kLocalZeroInit) != 0 ? std::calloc(1, allocated)
                                                          : std::malloc(allocated);
    if (block == nullptr) return nullptr;
    LiveBlocks& blocks = Blocks();
    try {
        const std::lock_guard<std::mutex> guard(blocks.lock);
        blocks.blocks.emplace(block, Block{bytes});
    } catch (...) {
        std::free(block);
        return nullptr;
    }
    return block;
}

void* LocalLock(HLOCAL handle) {
    if (handle == nullptr) return nullptr;
    LiveBlocks& blocks = Blocks();
    const std::lock_guard<std::mutex> guard(blocks.lock);
    return blocks.blocks.contains(handle) ? handle : nullptr;
}

// Fixed blocks are never locked for real, so none stays locked after this.
int32_t LocalUnlock(HLOCAL) {
    return 0;
}

HLOCAL LocalFree(HLOCAL handle) {
    if (handle == nullptr) return nullptr;
    LiveBlocks& blocks = Blocks();
    // Takes the block out of the live ones; false when it is none.
    Block block;
    const auto take = [&] {
        const std::lock_guard<std::mutex> guard(blocks.lock);
        const auto found = blocks.blocks.find(handle);
        if (found == blocks.blocks.end()) return false;
        block = found->second;
        blocks.blocks.erase(found);
        return true;
    };
    {
        const std::lock_guard<std::mutex> guard(blocks.lock);
        const auto found = blocks.blocks.find(handle);
        if (found == blocks.blocks.end()) return handle;
        block = found->second;
        if (block.Offset < 0) blocks.blocks.erase(found);
    }
    if (block.Offset < 0) {
        std::free(handle);
        return nullptr;
    }
    // A block of the shared file goes while none of it is being made ready.
    const std::lock_guard<std::mutex> preparing(Preparing());
    if (!take()) return handle;
    ::munmap(handle, block.Mapped);
    // Its place is never used again: the pages go back, and a hole is left.
    if (!block.Handed)
        ::fallocate(block.File, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                    static_cast<off_t>(block.Offset), static_cast<off_t>(block.Mapped));
    return nullptr;
}

size_t LocalSize(HLOCAL handle) {
    if (handle == nullptr) return 0;
    LiveBlocks& blocks = Blocks();
    const std::lock_guard<std::mutex> guard(blocks.lock);
    const auto found = blocks.blocks.find(handle);
    return found != blocks.blocks.end() ? found->second.Size : 0;
}

} // extern "C"

namespace platform {

size_t LiveLocalBlockCount() {
    LiveBlocks& blocks = Blocks();
    const std::lock_guard<std::mutex> guard(blocks.lock);
    return blocks.blocks.size();
}

void ShareLargeLocalBlocks(int file) {
    LiveBlocks& blocks = Blocks();
    const std::lock_guard<std::mutex> guard(blocks.lock);
    // Blocks already in a file it had before are freed into that file still.
    if (file == blocks.file) return;
    blocks.file = file;
    blocks.next = 0;
    blocks.fileSize = 0;
    struct stat state{};
    if (file >= 0 && ::fstat(file, &state) == 0) blocks.fileSize = blocks.next = state.st_size;
}

bool SharedLocalBlockPlace(const void* block, size_t size, uint64_t& offset) {
    LiveBlocks& blocks = Blocks();
    const std::lock_guard<std::mutex> guard(blocks.lock);
    const auto found = blocks.blocks.find(block);
    if (found == blocks.blocks.end() || found->second.Offset < 0 || found->second.Size != size)
        return false;
    offset = static_cast<uint64_t>(found->second.Offset);
    return true;
}

void LeaveLocalBlockPages(const void* block) {
    // No step of making it ready is under way once this returns, and none starts after.
    const std::lock_guard<std::mutex> preparing(Preparing());
    LiveBlocks& blocks = Blocks();
    const std::lock_guard<std::mutex> guard(blocks.lock);
    const auto found = blocks.blocks.find(block);
    if (found != blocks.blocks.end()) found->second.Handed = true;
}

} // namespace platform
