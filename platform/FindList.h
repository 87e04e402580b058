// The list behind a file search (FindFirstFileA, FindNextFileA, FindClose). Each system's
// FindFirstFileA gathers every match at once, in name order; the list then hands them out
// one at a time the same way on every system (platform/FindList.cpp).
#pragma once

#include "platform/Files.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace platform {

struct FindContext {
    std::vector<WIN32_FIND_DATAA> entries;
    size_t next = 0;
};

// Puts the first entry into `data` and returns the search, which the caller then owns; null
// (the list freed) when there is no entry.
HFIND StartFind(std::unique_ptr<FindContext> context, WIN32_FIND_DATAA* data);

} // namespace platform
