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

} // namespace platform
