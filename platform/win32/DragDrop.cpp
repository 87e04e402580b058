// Dropped files on Windows: the drop handle is the shell's own, read with its DragQueryFileW
// and released with DragFinish. MakeDropHandle builds one the way the system does, a global
// memory block holding a DROPFILES header and the names in UTF-16, so that a drop made by the
// program (its tests) reads through the same calls as one made by the desktop, with the wide
// call and the ANSI one alike.
#include "platform/DragDrop.h"

#include "platform/win32/Unicode.h"
#include "platform/win32/Windows.h"

#include <algorithm>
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
    std::vector<std::wstring> names;
    size_t units = 1; // the list ends with an empty name
    for (const std::string& path : paths) {
        names.push_back(win32::Widen(path));
        units += names.back().size() + 1;
    }
    HGLOBAL memory =
        ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + units * sizeof(wchar_t));
    if (memory == nullptr) return nullptr;
    auto* header = static_cast<DROPFILES*>(::GlobalLock(memory));
    if (header == nullptr) {
        ::GlobalFree(memory);
        return nullptr;
    }
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    auto* at = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(header) + sizeof(DROPFILES));
    for (const std::wstring& name : names) {
        std::memcpy(at, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
        at += name.size() + 1;
    }
    ::GlobalUnlock(memory);
    const HDROP drop = reinterpret_cast<HDROP>(memory);
    const std::lock_guard<std::mutex> guard(madeLock);
    Made().insert(drop);
    return drop;
}

uint32_t DragQueryFileA(HDROP drop, uint32_t index, char* buffer, uint32_t size) {
    if (drop == nullptr) return 0;
    if (index == 0xFFFFFFFFu) return ::DragQueryFileW(System(drop), index, nullptr, 0);
    const UINT units = ::DragQueryFileW(System(drop), index, nullptr, 0);
    if (units == 0) return 0;
    std::wstring wide(units + 1, L'\0');
    ::DragQueryFileW(System(drop), index, wide.data(), units + 1);
    wide.resize(units);
    const std::string name = win32::Narrow(wide);
    if (buffer == nullptr) return static_cast<uint32_t>(name.size());
    if (size == 0) return 0;
    // Cut at a character's start, so that a short buffer never ends in half a character.
    size_t n = std::min<size_t>(name.size(), size - 1);
    while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
    return static_cast<uint32_t>(n);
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
