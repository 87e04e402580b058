// Dropped files: the drop handle that a WM_DROPFILES message carries, and the shell calls
// that read it (DragQueryFileA, DragFinish). The window layer makes a handle from the local
// paths of a drop; tests make one directly. Names are UTF-8 on every system: on Windows the
// shell's wide call reads them, whatever the language of the name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

constexpr uint32_t WM_DROPFILES = 0x0233;

struct DropHandle;
using HDROP = DropHandle*;

HDROP MakeDropHandle(std::vector<std::string> paths);
// With index 0xFFFFFFFF: the number of names. Otherwise copies name `index` into `buffer`
// (at most size - 1 bytes, never half a character, and a terminating zero) and returns the
// bytes copied; with a null buffer, returns the name's length. Out of range: 0.
uint32_t DragQueryFileA(HDROP drop, uint32_t index, char* buffer, uint32_t size);
// Releases the handle.
void DragFinish(HDROP drop);
// Live drop handles; lets tests prove each drop is released.
long LiveDropHandles();

} // namespace platform
