#include "platform/LocalMemory.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace {

// No object can be larger; sizes beyond this are refused before the allocator sees them.
constexpr size_t kLargestBlock = PTRDIFF_MAX;

struct LiveBlocks {
    std::mutex lock;
    std::unordered_map<const void*, size_t> sizes;
};

// Never destroyed: a plug-in's block may still be freed while the process ends.
LiveBlocks& Blocks() {
    static LiveBlocks* const blocks = new LiveBlocks;
    return *blocks;
}

} // namespace

extern "C" {

HLOCAL LocalAlloc(uint32_t flags, size_t bytes) {
    if (bytes > kLargestBlock) return nullptr;
    // A block of no bytes still gets an address of its own, so that it can be told apart.
    const size_t allocated = bytes > 0 ? bytes : 1;
    void* block = (flags & platform::kLocalZeroInit) != 0 ? std::calloc(1, allocated)
                                                          : std::malloc(allocated);
    if (block == nullptr) return nullptr;
    LiveBlocks& blocks = Blocks();
    try {
        const std::lock_guard<std::mutex> guard(blocks.lock);
        blocks.sizes.emplace(block, bytes);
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
    return blocks.sizes.contains(handle) ? handle : nullptr;
}

// Fixed blocks are never locked for real, so none stays locked after this.
int32_t LocalUnlock(HLOCAL) {
    return 0;
}

HLOCAL LocalFree(HLOCAL handle) {
    if (handle == nullptr) return nullptr;
    LiveBlocks& blocks = Blocks();
    {
        const std::lock_guard<std::mutex> guard(blocks.lock);
        if (blocks.sizes.erase(handle) == 0) return handle;
    }
    std::free(handle);
    return nullptr;
}

size_t LocalSize(HLOCAL handle) {
    if (handle == nullptr) return 0;
    LiveBlocks& blocks = Blocks();
    const std::lock_guard<std::mutex> guard(blocks.lock);
    const auto found = blocks.sizes.find(handle);
    return found != blocks.sizes.end() ? found->second : 0;
}

} // extern "C"

namespace platform {

size_t LiveLocalBlockCount() {
    LiveBlocks& blocks = Blocks();
    const std::lock_guard<std::mutex> guard(blocks.lock);
    return blocks.sizes.size();
}

} // namespace platform
