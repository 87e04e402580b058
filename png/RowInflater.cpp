#include "png/RowInflater.h"
#include "png/Filters.h"
#include "png/Memory.h"
#include "png/Unfilter.h"
#include "png/ZlibMemoryChecksums.h"

RowInflater::RowInflater() = default;

RowInflater::~RowInflater() {
    InflaterEnd();
}

int32_t RowInflater::InflaterBegin() {
    if (InputBuffer) InflaterEnd();
    InputBuffer = TryAllocate<uint8_t>(kInputSize);
    if (!InputBuffer) return -1;
    Stream = z_stream{};
    Stream.next_in = InputBuffer.get();
    Stream.avail_in = 0;
    Stream.zalloc = ZIZAlloc;
    Stream.zfree = ZIZFree;
    Stream.opaque = Z_NULL;
    InputSize = kInputSize;
    // The zlib header is checked here (ReadZlibHeader) and the deflate data inflated raw:
    // the reader stops after the last row, before the stream's Adler-32 checksum, so zlib
    // would compute that checksum over every byte for nothing.
    if (inflateInit2(&Stream, -MAX_WBITS) != Z_OK) return -1;
    FStreamOpen = true;
    FHeaderBytes = 0;
    return 0;
}

int32_t RowInflater::ReadZlibHeader() {
    while (FHeaderBytes < 2) {
        if (Stream.avail_in == 0) {
            const int32_t answer = RefillInput(*this);
            if (answer != 0) return answer;
            if (Stream.avail_in == 0) return -1;
        }
        FHeader[FHeaderBytes++] = *Stream.next_in++;
        --Stream.avail_in;
    }
    // RFC 1950: method 8 (deflate), a window of at most 32 KiB, a header check that makes
    // the two bytes a multiple of 31. A preset dictionary is never available here.
    const unsigned method = FHeader[0] & 0x0F, windowBits = (FHeader[0] >> 4) + 8;
    if (method != Z_DEFLATED || windowBits > MAX_WBITS ||
        (FHeader[0] * 256u + FHeader[1]) % 31 != 0)
        return Z_DATA_ERROR;
    if ((FHeader[1] & 0x20) != 0) return -1;
    return 0;
}

int32_t RowInflater::InflaterReadRow() {
    if (FHeaderBytes < 2) {
        const int32_t header = ReadZlibHeader();
        if (header != 0) return header;
    }
    Stream.next_out = CurrentRow;
    Stream.avail_out = static_cast<uInt>(RowLength);
    while (Stream.avail_out > 0) {
        if (Stream.avail_in == 0) {
            const int32_t answer = RefillInput(*this);
            if (answer != 0) return answer;
        }
        const int result = inflate(&Stream, Z_NO_FLUSH);
        // A stream that has ended can give no more output: the row stays unfinished for good.
        if (result == Z_STREAM_END && Stream.avail_out > 0) return -1;
        if (result < 0) return result;
    }
    return Reconstruct(CurrentRow, PreviousRow, RowLength, BitsPerPixel);
}

int32_t RowInflater::Reconstruct(uint8_t* row, const uint8_t* previous, int32_t length,
                                 int32_t bitsPerPixel) {
    if (row[0] >= kFilterTypes) return -1;
    const auto type = static_cast<FilterType>(row[0]);
    Unfilter(type, row + 1, previous + 1, length - 1, (bitsPerPixel + 7) / 8);
    return 0;
}

void RowInflater::TakeInput(int32_t count) {
    Stream.next_in = InputBuffer.get();
    Stream.avail_in = static_cast<uInt>(count);
}

void RowInflater::InflaterReset() {
    if (FStreamOpen) inflateReset(&Stream);
    FHeaderBytes = 0;
    Stream.next_in = InputBuffer.get();
    Stream.avail_in = 0;
}

void RowInflater::InflaterEnd() {
    InputBuffer.reset();
    InputSize = 0;
    if (FStreamOpen) inflateEnd(&Stream);
    FStreamOpen = false;
}
