// Local memory: the stand-ins for the kernel's LocalAlloc, LocalLock, LocalUnlock, LocalFree
// and LocalSize. Plug-ins allocate every block they hand back with these and the program
// locks, reads and frees them, so they belong to the program, as they belong to the system
// on Windows: the program defines them with C linkage under these very names and exports
// them to the plug-ins it loads (the build's pelloria_export_local_memory).
//
// The program knows every live block. A handle that is not one (an address a plug-in got
// elsewhere, a pointer into a block, a block already freed) is refused without being touched:
// LocalLock gives NULL, LocalSize 0 and LocalFree the handle back. Blocks never move, so a
// handle is the block's address and LocalLock gives it back. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void* HLOCAL;

extern "C" {
HLOCAL LocalAlloc(uint32_t flags, size_t bytes);
void* LocalLock(HLOCAL handle);
int32_t LocalUnlock(HLOCAL handle);
HLOCAL LocalFree(HLOCAL handle);
size_t LocalSize(HLOCAL handle);
}

namespace platform {

// The one flag the stand-in reads (the plug-in header names it LMEM_ZEROINIT): the block
// starts zeroed. Every block is fixed, whatever the other flags say.
constexpr uint32_t kLocalZeroInit = 0x0040;

// Blocks allocated and not yet freed; lets tests prove that every block is freed once.
size_t LiveLocalBlockCount();

// In the decoder process, blocks of at least this many bytes (a picture's pixels, mostly) are
// kept in a memory file the host maps too, so that they cross without a copy.
constexpr size_t kSharedLocalBlock = size_t{1} << 20;
// Keeps the large blocks allocated from now on in `file` (a memory file sealed against
// shrinking), each mapped on its own at a place that never moves and freed with its pages;
// -1 takes them from the heap again. The file grows for each block and never reuses a place:
// a place handed over stays the host's until it gives its pages back.
void ShareLargeLocalBlocks(int file);
// Where the live block `block` of `size` bytes lies in that file (false: not kept there).
bool SharedLocalBlockPlace(const void* block, size_t size, uint64_t& offset);
// Freeing the block from now on unmaps it without giving its pages back: they are the
// host's.
void LeaveLocalBlockPages(const void* block);

} // namespace platform
