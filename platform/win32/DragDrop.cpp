// Dropped files on Windows: the drop handle is the shell's own, read with its DragQueryFileA
// and released with DragFinish. MakeDropHandle builds one the way the system does, a global
// memory block holding a DROPFILES header and the names, so that a drop made by the program
// (its tests) reads through the same calls as one made by the desktop.
#include "platform/DragDrop.h"

#include "platform/win32/Windows.h"

#include <cstring>
#include <mutex>
#include <set>
#include <shellapi.h>
#include <shlobj.h>

namespace platform {

namespace {

std::mutex madeLock;
// The handles MakeDropHandle made and that were not released yet.
std::set<HDROP>& Made() {
    static std::set<HDROP> made;
    return made;
}

::HDROP System(HDROP drop) {
    return reinterpret_cast<::HDROP>(drop);
}

} // namespace

HDROP MakeDropHandle(std::vector<std::string> paths) {
    size_t bytes = sizeof(DROPFILES) + 1; // the list ends with an empty name
    for (const std::string& path : paths)
        bytes += path.size() + 1;
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    if (memory == nullptr) return nullptr;
    auto* header = static_cast<DROPFILES*>(::GlobalLock(memory));
    if (header == nullptr) {
        ::GlobalFree(memory);
        return nullptr;
    }
    header->pFiles = sizeof(DROPFILES);
    header->fWide = FALSE;
    char* names = reinterpret_cast<char*>(header) + sizeof(DROPFILES);
    for (const std::string& path : paths) {
        std::memcpy(names, path.c_str(), path.size() + 1);
        names += path.size() + 1;
    }
    ::GlobalUnlock(memory);
    const HDROP drop = reinterpret_cast<HDROP>(memory);
    const std::lock_guard<std::mutex> guard(madeLock);
    Made().insert(drop);
    return drop;
}

uint32_t DragQueryFileA(HDROP drop, uint32_t index, char* buffer, uint32_t size) {
    if (drop == nullptr) return 0;
    return ::DragQueryFileA(System(drop), index, buffer, size);
}

void DragFinish(HDROP drop) {
    if (drop == nullptr) return;
    {
        const std::lock_guard<std::mutex> guard(madeLock);
        Made().erase(drop);
    }
    ::DragFinish(System(drop));
}

long LiveDropHandles() {
    const std::lock_guard<std::mutex> guard(madeLock);
    return static_cast<long>(Made().size());
}

} // namespace platform
