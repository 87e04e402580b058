// The inflate side of the zlib row wrapper: inflates exactly one filtered PNG row at a time
// and reverses its filter (None, Sub, Up, Average, Paeth, as the PNG standard defines
// them) against the row above. The owner feeds compressed input through RefillInput whenever
// zlib has consumed the input buffer; the inflater knows nothing about chunks. Results are
// integers, negative for failure; nothing here raises.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <memory>

class RowInflater {
public:
    static constexpr int32_t kInputSize = 24576;

    // Reads up to InputCapacity() bytes into InputSpace(), hands them over with TakeInput and
    // returns 0, or returns a non-zero value that ends the row read with that value.
    using TRefillInput = std::function<int32_t(RowInflater&)>;

    RowInflater();
    ~RowInflater();
    RowInflater(const RowInflater&) = delete;
    RowInflater& operator=(const RowInflater&) = delete;

    // Allocates the input buffer and starts a zlib stream: 0, or -1 on failure.
    int32_t InflaterBegin();
    // Reads RowLength bytes into CurrentRow and reconstructs them: 0 on success, a negative
    // value for a zlib error, a stream that ended before the row was full or a filter type
    // above 4, or RefillInput's non-zero answer.
    int32_t InflaterReadRow();
    // Makes the inflater ready for a new zlib stream.
    void InflaterReset();
    // Frees the input buffer and ends the zlib stream; harmless when nothing was begun.
    void InflaterEnd();

    // Reverses the filter of `row` (filter-type byte first, `length` bytes in all) in place
    // against `previous` (same layout): 0, or -1 for a filter type above 4, which leaves the
    // row unchanged.
    static int32_t Reconstruct(uint8_t* row, const uint8_t* previous, int32_t length,
                               int32_t bitsPerPixel);

    // For RefillInput: where the compressed input goes, how much of it fits, and the count
    // that was put there.
    uint8_t* InputSpace() const { return InputBuffer.get(); }
    int32_t InputCapacity() const { return InputSize; }
    void TakeInput(int32_t count);

    TRefillInput RefillInput;
    int32_t RowLength = 0;          // filter-type byte included
    uint8_t* CurrentRow = nullptr;  // the row read, RowLength bytes
    uint8_t* PreviousRow = nullptr; // the row above, reconstructed
    int32_t BitsPerPixel = 0;

private:
    z_stream Stream{};
    std::unique_ptr<uint8_t[]> InputBuffer;
    int32_t InputSize = 0;
    // Takes the two bytes of the zlib header (RFC 1950) from the input and checks them.
    int32_t ReadZlibHeader();

    bool FStreamOpen = false;
    int32_t FHeaderBytes = 0;
    uint8_t FHeader[2] = {};
};
