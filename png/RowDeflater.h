// RowDeflater: the deflate side of the PNG row wrappers. It takes one raw PNG row at a time,
// chooses a filter for it (one fixed type, or the adaptive choice by byte histograms), feeds
// the filtered row to zlib's deflate and hands every full output buffer to its owner through
// FlushOutput; the owner turns it into an IDAT chunk. It knows nothing of chunks. Failures
// are returned as negative numbers, never raised. The zlib stream and the output buffer
// belong to the object: its destructor ends them, so no exit path leaks them.
//
// The owner may announce how many bytes it will feed (ExpectedInput). An input large enough by
// the owner's Parallel settings is then deflated in blocks on worker threads
// (ParallelDeflater) and joined into the one zlib stream
// the owner sees, with the header a single stream at that level has and the Adler-32
// combined from the blocks'; a small one, or one thread, keeps the single stream. At level 0
// an announced input is written as stored blocks by the deflater itself, without zlib's
// deflate: there is nothing to search, and the checksum is the only work besides the copy.
// Either way the output leaves through FlushOutput in the same full buffers, on the owner's
// thread.
//
// The owner provides the rows (no allocation happens per row): CurrentRow and PreviousRow
// are only read, so they may point straight into the source picture when its rows need no
// packing; filter None feeds CurrentRow to deflate as it stands, after its type byte. BestRow
// and ScratchRow hold filtered rows with the filter type at position 0; Histogram has 256
// counts.
#pragma once

#include "png/Filters.h"
#include "png/ParallelDeflater.h"
#include "png/ParallelSettings.h"
#include "png/ZlibMemoryChecksums.h"

#include <cstdint>
#include <functional>
#include <memory>

class RowDeflater {
public:
    // Called with every full output buffer, and once for a partly filled last one. 0 goes
    // on; any other answer ends the current operation, which returns it.
    using FlushCallback = std::function<int32_t(RowDeflater&)>;

    static constexpr int32_t DefaultOutputSize = 24576;
    static constexpr int32_t MaxOutputSize = 262144; // exclusive

    // The worker threads a large input gets: the settings' Threads, else a positive number in
    // PELLORIA_THREADS, else the processor's count; 1 means the single stream.
    static int32_t WorkerThreads(const ParallelSettings& settings);

    RowDeflater();
    ~RowDeflater();
    RowDeflater(const RowDeflater&) = delete;
    RowDeflater& operator=(const RowDeflater&) = delete;

    // Allocates an output buffer of `size` bytes (24576 when size is not 1..262143) and starts
    // a zlib stream at `level` (window 15, memory level 8, default strategy), or the workers,
    // or the stored writer, by ExpectedInput. 0 or -1. After a failure every later row fails
    // with zlib's stream error.
    int32_t DeflaterBegin(int level, int32_t size);
    // Filters CurrentRow and deflates it. Negative on a deflate failure, else the last
    // deflate result, or a non-zero FlushOutput answer.
    int32_t DeflaterWriteRow();
    // Ends the zlib stream, hands over its last bytes and resets the stream (the workers are
    // joined). -1 on a deflate failure, a non-zero FlushOutput answer, else 0.
    int32_t DeflaterFinish();
    // Frees the output buffer, ends the zlib stream and joins the workers; harmless when
    // repeated or when nothing was begun.
    void DeflaterEnd();

    // Stored blocks with filter None: where the next row's RowLength − 1 data bytes (and up
    // to 4 bytes past them) may be packed straight into the output buffer, so that they are
    // not copied again; null when the row does not fit there whole. Setting CurrentRow to it
    // and calling DeflaterWriteRow takes the row as it stands there.
    uint8_t* RowTarget();

    // How the stream is being written: one zlib stream, blocks on workers, or stored blocks.
    enum class Mode { Single, Parallel, Stored };
    Mode CurrentMode() const { return FMode; }

    // The filtered row (type byte first, RowLength bytes) that DeflaterWriteRow would feed,
    // in BestRow; null for filter None, which feeds CurrentRow unchanged.
    const uint8_t* ChooseFilter();
    // The adaptive choice's score of a filtered row of RowLength bytes: higher is better; -1
    // takes the row at once.
    int64_t ScoreRow(const uint8_t* row);

    const uint8_t* OutputBuffer() const { return FOutput.get(); }
    int32_t OutputSize() const { return FOutputSize; }
    // Bytes waiting in the output buffer.
    int32_t OutputFilled() const {
        return FOutput ? FOutputSize - static_cast<int32_t>(FStream.avail_out) : 0;
    }

    FlushCallback FlushOutput;
    // Bytes the owner will feed before DeflaterFinish (all rows with their type bytes); 0
    // when unknown. Set before DeflaterBegin, as Parallel: whether and how an announced input
    // goes to worker threads.
    int64_t ExpectedInput = 0;
    ParallelSettings Parallel;
    int32_t RowLength = 0;                // bytes per PNG row, filter type byte included
    const uint8_t* CurrentRow = nullptr;  // RowLength − 1 bytes
    const uint8_t* PreviousRow = nullptr; // all zero for a pass's first row
    int32_t BitsPerPixel = 8;
    uint8_t FilterMode = 1; // 0 adaptive, 1 None, 2 Sub, 3 Up, 4 Average, 5 Paeth; 6+ act as 1
    int32_t BiasDepth = 8;  // 1 and 8 favour None, 4 keeps None always
    uint8_t* BestRow = nullptr;
    uint8_t* ScratchRow = nullptr;
    uint32_t* Histogram = nullptr;

private:
    void ResetOutput();
    // Deflates `count` bytes; the last deflate result, a negative one, or FlushOutput's
    // non-zero answer.
    int32_t Feed(const uint8_t* data, int32_t count);
    // Copies bytes of the zlib stream into the output buffer, handing each full one over.
    int32_t Emit(const uint8_t* data, size_t count);
    // The two bytes that open the zlib stream, once, before its first data.
    int32_t EmitHeader();
    int32_t EmitAdler(uint32_t adler);
    int32_t OpenStoredBlock();
    int32_t Store(const uint8_t* data, size_t count);
    int32_t FinishStored();
    int32_t FinishParallel();
    // ScoreRow of a row given as its type byte and its data.
    int64_t Score(uint8_t type, const uint8_t* data);
    // Writes filter `type` (1..4) of CurrentRow into `target`, type byte first.
    void ApplyFilter(FilterType type, uint8_t* target) const;

    z_stream FStream{}; // also the output cursor (next_out, avail_out) in every mode
    std::unique_ptr<uint8_t[]> FOutput;
    int32_t FOutputSize = 0;
    bool FStarted = false; // FStream was initialised
    Mode FMode = Mode::Single;
    int FLevel = 0;
    bool FHeaderDue = false;
    bool FFailed = false; // Parallel and Stored: a failure ended the stream
    std::unique_ptr<ParallelDeflater> FParallel;
    // Stored: the announced bytes not yet framed, the bytes the current stored block still
    // takes, and the checksum so far.
    int64_t FUnframed = 0;
    size_t FBlockLeft = 0;
    uint32_t FAdler = 1;
    uint8_t* FTarget = nullptr; // the place RowTarget gave for the row being packed

    friend struct RowDeflaterTestPeer;
};
