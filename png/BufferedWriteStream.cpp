// TZIZCustomWriteStream and TZIZCustomGraphicWriteStream: the output block with progress.
#include "png/BufferedWriteStream.h"

#include "image/Bitmap.h"
#include "image/ByteOrder.h"
#include "image/Streams.h"

#include <cstring>

PELLORIA_CLASS_INFO(TZIZCustomWriteStream, TObject, nullptr);
PELLORIA_CLASS_INFO(TZIZCustomGraphicWriteStream, TZIZCustomWriteStream, nullptr);

// ---- TZIZCustomWriteStream ----

TZIZCustomWriteStream::TZIZCustomWriteStream()
    : FBlock(std::make_unique<uint8_t[]>(BlockSize)), FCursor(FBlock.get()) {}

TZIZCustomWriteStream::~TZIZCustomWriteStream() = default;

bool TZIZCustomWriteStream::Progress(int32_t) {
    return false;
}

// Bytes still waiting in the block from an earlier output are dropped; the stop flag is left as it
// was.
void TZIZCustomWriteStream::StartOutput(TStream& stream) {
    FStream = &stream;
    FCursor = FBlock.get();
    FCount = 0;
}

void TZIZCustomWriteStream::WriteBytes(const void* data, int32_t count) {
    if (FStopped || count < 1) return;
    // What is waiting is flushed first so the stream still gets the bytes in order, then the large
    // piece goes straight to the stream.
    if (count >= DirectWriteSize) {
        FlushBlock();
        FStream->WriteBuffer(data, count);
        return;
    }
    // The test uses >=, so FCount always stays below BlockSize; example: 65530 waiting plus 6 new
    // flushes first.
    if (FCount + count >= BlockSize) FlushBlock();
    std::memcpy(FCursor, data, static_cast<size_t>(count));
    FCursor += count;
    FCount += count;
}

void TZIZCustomWriteStream::WriteLongBE(uint32_t value) {
    if (FStopped) return;
    if (FCount + 4 >= BlockSize) FlushBlock();
    StoreBe32(FCursor, value);
    FCursor += 4;
    FCount += 4;
}

void TZIZCustomWriteStream::FlushBlock() {
    if (FCount != 0) FStream->WriteBuffer(FBlock.get(), FCount);
    FCount = 0;
    FCursor = FBlock.get();
}

void TZIZCustomWriteStream::FlushIfPending() {
    if (FCount > 0) FlushBlock();
}

void TZIZCustomWriteStream::BeginProgress() {
    FProgressBase = 0;
    FProgressLast = 0;
    FPhaseSpan = 0;
    FProgressRemaining = 99;
    FStopped = false;
    FStopped = Progress(0);
}

void TZIZCustomWriteStream::StartPhase(int64_t total, int32_t percent) {
    FProgressBase += FPhaseSpan;
    FProgressLast = FProgressBase;
    FProgressRemaining -= FPhaseSpan;
    // Zero steps become one so UpdateProgress never divides by zero.
    FPhaseTotal = total == 0 ? 1 : total;
    // Example: after BeginProgress, StartPhase(h, 50) gives this phase 99 * 50 / 100 = 49 points,
    // and a later StartPhase(n, 0) the remaining 50.
    FPhaseSpan =
        percent >= 1 && percent <= 99 ? FProgressRemaining * percent / 100 : FProgressRemaining;
}

void TZIZCustomWriteStream::UpdateProgress(int64_t k) {
    // Row counts of tall images times the span overflow 32 bits: the arithmetic is 64-bit.
    const auto p = static_cast<int32_t>(FProgressBase + k * FPhaseSpan / FPhaseTotal);
    if (p > FProgressLast) {
        FProgressLast = p;
        FStopped = Progress(p);
    }
}

void TZIZCustomWriteStream::EndProgress() {
    FStopped = Progress(100);
}

// ---- TZIZCustomGraphicWriteStream ----

bool TZIZCustomGraphicWriteStream::Progress(int32_t percent) {
    // Without a bitmap nothing is reported.
    if (Graphic == nullptr) return false;
    TProgressStage stage = TProgressStage::psRunning;
    // EndProgress passes 100, which reports as ending with 100; a negative percentage also ends.
    if (percent == 0)
        stage = TProgressStage::psStarting;
    else if (percent < 1 || percent > 99)
        stage = TProgressStage::psEnding;
    const auto done = static_cast<uint8_t>(stage == TProgressStage::psEnding ? 100 : percent);
    Graphic->Progress(Graphic, stage, done, false, TRect{}, ProgressMessage);
    return false;
}

void TZIZCustomGraphicWriteStream::WriteGraphic(TBitmap& graphic, TStream& stream) {
    StartOutput(stream);
    Graphic = &graphic;
    WriteImage();
    // Only the bytes the encoder left in the block remain to be written here.
    FlushIfPending();
}
