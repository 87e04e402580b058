// The five PNG row filters and the Paeth predictor, shared by the row deflater (which
// applies them) and the row inflater (which reverses them). They are the PNG standard's
// (ISO/IEC 15948, clause 9); a filter's number is the type byte in front of each row.
#pragma once

#include <cstdint>
#include <cstdlib>

enum class FilterType : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };
constexpr int kFilterTypes = 5;

// Of a (the byte to the left), b (above) and c (above left), the one nearest to
// p = a + b - c; ties go to a, then b, as the standard orders them.
inline uint8_t PaethPredictor(int a, int b, int c) {
    const int pa = std::abs(b - c);         // |p - a|
    const int pb = std::abs(a - c);         // |p - b|
    const int pc = std::abs(a + b - 2 * c); // |p - c|
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Writes filter `type` of the `n` data bytes `x` of a row (against `b`, the same bytes of the
// row above; all zero above a pass's first row) into `target`: the type byte, then the `n`
// filtered bytes. `bytesPerPixel` is at least 1 (rows of fewer bits a pixel filter by bytes).
void FilterRow(FilterType type, const uint8_t* x, const uint8_t* b, int32_t n,
               int32_t bytesPerPixel, uint8_t* target);
