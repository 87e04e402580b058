// The Adam7 pass pattern is the PNG standard's (ISO/IEC 15948, clause 8.2).
#include "png/Adam7.h"

namespace {

// Adam7 splits every 8×8 block of the image into seven passes. Each cell below shows the
// pass that carries that pixel:
//
//     0 5 3 5 1 5 3 5
//     6 6 6 6 6 6 6 6
//     4 5 4 5 4 5 4 5
//     6 6 6 6 6 6 6 6
//     2 5 3 5 2 5 3 5
//     6 6 6 6 6 6 6 6
//     4 5 4 5 4 5 4 5
//     6 6 6 6 6 6 6 6
//
// A pass takes every row step-th row from its start row and, in those rows, every column
// step-th pixel from its start column.
struct Adam7Entry {
    int32_t startRow, rowStep, startColumn, columnStep;
};
constexpr Adam7Entry kAdam7[Adam7Passes] = {
    {0, 8, 0, 8}, {0, 8, 4, 8}, {4, 8, 0, 4}, {0, 4, 2, 4},
    {2, 4, 0, 2}, {0, 2, 1, 2}, {1, 2, 0, 1},
};

// How many of `size` positions a pass takes from `start` on in steps of `step`.
int32_t Covered(int32_t size, int32_t start, int32_t step) {
    if (size <= start) return 0;
    return static_cast<int32_t>((static_cast<int64_t>(size) - start + step - 1) / step);
}

} // namespace

PassGeometry WholeImagePass(int32_t width, int32_t height) {
    PassGeometry g;
    g.PassWidth = width;
    g.PassHeight = height;
    return g;
}

PassGeometry Adam7Pass(int pass, int32_t width, int32_t height) {
    const Adam7Entry& e = kAdam7[pass];
    PassGeometry g;
    g.PassWidth = Covered(width, e.startColumn, e.columnStep);
    g.PassHeight = Covered(height, e.startRow, e.rowStep);
    g.StartRow = e.startRow;
    g.RowStep = e.rowStep;
    g.StartColumn = e.startColumn;
    g.ColumnStep = e.columnStep;
    g.Whole = false;
    return g;
}

int64_t PassRowsByHeight(bool interlaced, int32_t height) {
    if (!interlaced) return height;
    int64_t total = 0;
    for (const Adam7Entry& e : kAdam7)
        total += Covered(height, e.startRow, e.rowStep);
    return total;
}

int64_t PassRowsWithPixels(bool interlaced, int32_t width, int32_t height) {
    if (!interlaced) return height;
    int64_t total = 0;
    for (const Adam7Entry& e : kAdam7)
        if (Covered(width, e.startColumn, e.columnStep) > 0)
            total += Covered(height, e.startRow, e.rowStep);
    return total;
}
