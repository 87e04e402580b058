// The pass geometry of PNG images, shared by the writer's scanline packer and the reader:
// PassGeometry, the seven Adam7 passes (numbered 0..6 everywhere), the single pass of an
// image without interlace, and the two row counts progress is measured against.
#pragma once

#include <cstdint>

// One pass over the image: every RowStep-th row from StartRow, and in each row every
// ColumnStep-th pixel from StartColumn. Whole is true for the single pass of a
// non-interlaced image, whose rows are taken whole.
struct PassGeometry {
    int32_t PassWidth = 0;
    int32_t PassHeight = 0;
    int32_t StartRow = 0;
    int32_t RowStep = 1;
    int32_t StartColumn = 0;
    int32_t ColumnStep = 1;
    bool Whole = true;

    bool HasPixels() const { return PassWidth > 0 && PassHeight > 0; }
    int32_t ImageRow(int32_t passRow) const { return StartRow + passRow * RowStep; }
};

constexpr int Adam7Passes = 7;
PassGeometry WholeImagePass(int32_t width, int32_t height);
// Pass 0..6 of Adam7; a pass without pixels has PassWidth or PassHeight 0 and is left out.
PassGeometry Adam7Pass(int pass, int32_t width, int32_t height);

// The rows of all passes counted by the height alone: the height, or with interlace the sum
// of the seven pass heights, a pass without columns included. The writer's progress count.
int64_t PassRowsByHeight(bool interlaced, int32_t height);
// The rows that carry pixels: as PassRowsByHeight, but a pass without columns (whose rows
// the data does not hold) is left out. The reader's progress count.
int64_t PassRowsWithPixels(bool interlaced, int32_t width, int32_t height);
