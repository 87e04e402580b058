#include "platform/LocalMemory.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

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
    Block block;
    {
        const std::lock_guard<std::mutex> guard(blocks.lock);
        const auto found = blocks.blocks.find(handle);
        if (found == blocks.blocks.end()) return handle;
        block = found->second;
        blocks.blocks.erase(found);
    }
    if (block.Offset < 0) {
        std::free(handle);
        return nullptr;
    }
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
    LiveBlocks& blocks = Blocks();
    const std::lock_guard<std::mutex> guard(blocks.lock);
    const auto found = blocks.blocks.find(block);
    if (found != blocks.blocks.end()) found->second.Handed = true;
}

} // namespace platform
