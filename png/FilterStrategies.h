// The ways the PNG optimizer chooses a filter for each row. A fixed type for every row; the
// writer's adaptive choice by byte histograms (RowDeflater::ChooseFilter); the row whose
// filtered bytes, taken as signed, have the smallest sum of magnitudes; the row whose bytes
// have the least entropy; and, for small pictures, each row's filter by what it really costs
// deflate after the rows before it.
#pragma once

#include "png/OptimizerPixels.h"
#include "png/TrialDeflater.h"

#include <cstdint>
#include <vector>

enum class FilterStrategy : uint8_t {
    None,
    Sub,
    Up,
    Average,
    Paeth,
    Adaptive,
    MinSum,
    Entropy,
    Brute,
};

const char* StrategyName(FilterStrategy strategy);

// Filters every row of `image` (each pass from its first row, against zeros) into `out`: the
// type byte, then the row. Brute uses `deflater` to measure; the others ignore it.
// `biasDepth` is the writer's hint to its adaptive choice (the bits a pixel of the layout).
void FilterImage(const RawImage& image, FilterStrategy strategy, int biasDepth,
                 TrialDeflater& deflater, std::vector<uint8_t>& out);
