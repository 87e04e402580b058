// The encoder's output side, the output block with progress: TZIZCustomWriteStream and
// TZIZCustomGraphicWriteStream. TZIZCustomWriteStream gathers output in a 64 KiB block and
// hands it to the target stream in large pieces, writes 32-bit integers big-endian, keeps a
// stop flag that ends all output, and spreads one percentage scale over several phases of
// work. TZIZCustomGraphicWriteStream adds the bitmap being written, the entry point that runs
// an encoder (WriteImage) on it, and progress reports through the bitmap's progress event.
#pragma once

#include "image/Object.h"

#include <cstdint>
#include <memory>
#include <string>

class TBitmap;
class TStream;

class TZIZCustomWriteStream : public TObject {
    PELLORIA_CLASS(TZIZCustomWriteStream)
public:
    static constexpr int32_t BlockSize = 65536;
    // Writes of at least this many bytes bypass the block instead of being copied twice.
    static constexpr int32_t DirectWriteSize = 65520;

    TZIZCustomWriteStream();
    ~TZIZCustomWriteStream() override;
    TZIZCustomWriteStream(const TZIZCustomWriteStream&) = delete;
    TZIZCustomWriteStream& operator=(const TZIZCustomWriteStream&) = delete;

    // Called with each new percentage; true asks the encoder to stop. This class never stops.
    virtual bool Progress(int32_t percent);

    void StartOutput(TStream& stream);
    // Both do nothing once the stop flag is set. Stream errors pass through unchanged.
    void WriteBytes(const void* data, int32_t count);
    void WriteLongBE(uint32_t value);
    // Hands the waiting bytes to the stream.
    void FlushBlock();
    void FlushIfPending();

    // Reports 0 and opens a phase that may take all of the 99 points before the end.
    void BeginProgress();
    // Closes the current phase and opens one of `total` steps over `percent` of the points
    // still free (all of them when percent is not 1..99).
    void StartPhase(int64_t total, int32_t percent);
    // Reports step k of the current phase when that gives a higher percentage than before.
    void UpdateProgress(int64_t k);
    void EndProgress();

    bool Stopped() const { return FStopped; }

    std::string ProgressMessage;

private:
    int32_t FProgressBase = 0;
    int32_t FProgressLast = 0;
    int32_t FPhaseSpan = 0;
    int32_t FProgressRemaining = 99;
    int64_t FPhaseTotal = 1;
    int32_t FCount = 0;
    std::unique_ptr<uint8_t[]> FBlock;
    uint8_t* FCursor = nullptr;
    TStream* FStream = nullptr;
    bool FStopped = false;
};

class TZIZCustomGraphicWriteStream : public TZIZCustomWriteStream {
    PELLORIA_CLASS(TZIZCustomGraphicWriteStream)
public:
    // Passes the percentage to the bitmap's progress event (starting at 0, ending above 99
    // with 100, running in between). A handler cannot stop the write: the result is false.
    bool Progress(int32_t percent) override;

    // Runs WriteImage on the bitmap and writes out what is left in the block. After an
    // exception the bytes still in the block are not written.
    void WriteGraphic(TBitmap& graphic, TStream& stream);

protected:
    virtual void WriteImage() = 0;

    TBitmap* Graphic = nullptr;
};
