/*
 * Keeps a list of dropped paths behind an opaque handle: MakeDropHandle makes it, DragQueryFileA
 * reads the count or one path from it, and DragFinish deletes it. A shared counter goes up with
 * each handle made and down with each one freed, and LiveDropHandles reports it.
 */
#include "platform/DragDrop.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace platform {

struct DropHandle {
    std::vector<std::string> paths;
};

namespace {
std::atomic<long> liveDrops{0};
}

HDROP MakeDropHandle(std::vector<std::string> paths) {
    ++liveDrops;
    return new DropHandle{std::move(paths)};
}

uint32_t DragQueryFileA(HDROP drop, uint32_t index, char* buffer, uint32_t size) {
    if (drop == nullptr) return 0;
    if (index == 0xFFFFFFFFu) return static_cast<uint32_t>(drop->paths.size());
    if (index >= drop->paths.size()) return 0;
    const std::string& name = drop->paths[index];
    if (buffer == nullptr) return static_cast<uint32_t>(name.size());
    if (size == 0) return 0;
    // The copy is cut to leave room for the terminator. For example, "abc.txt" into a size of 5
    // gives "abc." and returns 4.
    const size_t n = std::min<size_t>(name.size(), size - 1);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
    return static_cast<uint32_t>(n);
}

void DragFinish(HDROP drop) {
    if (drop == nullptr) return;
    delete drop;
    --liveDrops;
}

long LiveDropHandles() {
    return liveDrops.load();
}

} // namespace platform
