// The one way the PNG encoder and decoder take memory for their working buffers: a failed
// allocation gives null, never std::bad_alloc, and each part turns it into the failure it
// reports anyway (the row deflater and inflater a negative result, the writer and the reader
// their EZIZPNG with the usual message). A picture too large for memory is a failed write or
// read like any other, not an exception of a kind the callers do not expect.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

// `count` default-initialised elements, or null.
template <typename T> std::unique_ptr<T[]> TryAllocate(size_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

// One object made with its default constructor, or null.
template <typename T> std::unique_ptr<T> TryCreate() {
    return std::unique_ptr<T>(new (std::nothrow) T);
}
