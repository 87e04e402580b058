#include "png/BufferedReadStream.h"
#include "image/ByteOrder.h"
#include "image/GraphicHelpers.h"
#include "image/ScopeExit.h"
#include "image/Streams.h"

#include <algorithm>
#include <cstring>
#include <utility>

PELLORIA_CLASS_INFO(TZIZCustomReadStream, TObject, nullptr);
PELLORIA_CLASS_INFO(TZIZCustomGraphicReadStream, TZIZCustomReadStream, nullptr);

// ---- TZIZCustomReadStream: byte input ----
//
// In buffered mode the source stands at StartPosition + Position + Available: the bytes in
// the buffer have been fetched but not consumed. In memory mode Cursor walks the stream's own
// memory and Available is always what is left of the data.

TZIZCustomReadStream::~TZIZCustomReadStream() = default;

bool TZIZCustomReadStream::Progress(int32_t) {
    return false;
}

void TZIZCustomReadStream::BeginRead(TStream& stream, int64_t size) {
    Source = &stream;
    StartPosition = stream.GetPosition();
    // A size beyond what the stream holds would read past an in-memory stream's memory, so
    // the data never reaches further than the stream's end.
    const int64_t held = stream.GetSize() - StartPosition;
    DataSize = size > 0 ? std::min(size, held) : held;
    Position = 0;
    Available = 0;
    Cursor = nullptr;
    Aborted = false;
    EndOfData = false;
    MacBinaryFound = false;
    if (DataSize <= 0) {
        DataSize = 0;
        EndOfData = true;
        return;
    }
    if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
        Cursor = memory->Memory() + StartPosition;
        Available = DataSize;
    } else {
        if (!Buffer) Buffer = std::make_unique<uint8_t[]>(kBufferSize);
        Cursor = Buffer.get();
        Refill(0);
    }
    // A MacBinary header starts with a zero version byte and has a zero byte at offset 74;
    // a PNG signature starts with 0x89, so the test cannot mistake one for the other.
    if (SkipMacBinary && DataSize > kMacBinarySize && Cursor[0] == 0 && Cursor[74] == 0) {
        MacBinaryFound = true;
        Cursor += kMacBinarySize;
        Position += kMacBinarySize;
        Available -= kMacBinarySize;
    }
}

void TZIZCustomReadStream::EndRead() {
    Buffer.reset();
    if (Source != nullptr) Source->Seek(StartPosition + Position, TSeekOrigin::soBeginning);
    Source = nullptr;
    Cursor = nullptr;
    Available = 0;
}

void TZIZCustomReadStream::Refill(int32_t keep) {
    // What is buffered (the kept bytes) already belongs to the data, so only the rest of the
    // data is fetched behind it.
    int64_t n = DataSize - Position - keep;
    if (n > kBufferSize - keep) n = kBufferSize - keep;
    if (n < 0) n = 0;
    Source->ReadBuffer(Buffer.get() + keep, n);
    Available = keep + n;
    Cursor = Buffer.get();
}

bool TZIZCustomReadStream::Reserve(int32_t count) {
    if (EndOfData || Aborted) return false;
    if (count > DataSize - Position) {
        EndOfData = true;
        return false;
    }
    return true;
}

void TZIZCustomReadStream::Gather(int32_t count) {
    if (Available >= count) return;
    std::memmove(Buffer.get(), Cursor, static_cast<size_t>(Available));
    Refill(static_cast<int32_t>(Available));
}

uint8_t TZIZCustomReadStream::ReadByte() {
    if (!Reserve(1)) return 0;
    Gather(1);
    const uint8_t value = *Cursor++;
    --Available;
    ++Position;
    return value;
}

uint16_t TZIZCustomReadStream::ReadWord() {
    if (!Reserve(2)) return 0;
    Gather(2);
    const uint16_t value = LoadBe16(Cursor);
    Cursor += 2;
    Available -= 2;
    Position += 2;
    return value;
}

uint32_t TZIZCustomReadStream::ReadDWord() {
    if (!Reserve(4)) return 0;
    Gather(4);
    const uint32_t value = LoadBe32(Cursor);
    Cursor += 4;
    Available -= 4;
    Position += 4;
    return value;
}

void TZIZCustomReadStream::ReadBlock(void* destination, int32_t count) {
    if (EndOfData || Aborted) return;
    if (count <= 0) {
        Aborted = true;
        return;
    }
    if (!Reserve(count)) return;
    auto* out = static_cast<uint8_t*>(destination);
    if (count <= Available) {
        std::memcpy(out, Cursor, static_cast<size_t>(count));
        Cursor += count;
        Available -= count;
        Position += count;
        return;
    }
    // Only a buffered source gets here: in memory mode everything that is left is available.
    std::memcpy(out, Cursor, static_cast<size_t>(Available));
    out += Available;
    auto wanted = static_cast<int32_t>(count - Available);
    Position += Available;
    Available = 0;
    if (wanted >= kBufferSize) {
        // Large blocks bypass the buffer for all but their last 64 KiB.
        const int32_t direct = wanted - kBufferSize;
        Source->ReadBuffer(out, direct);
        out += direct;
        wanted -= direct;
        Position += direct;
    }
    Refill(0);
    std::memcpy(out, Cursor, static_cast<size_t>(wanted));
    Cursor += wanted;
    Available -= wanted;
    Position += wanted;
}

void TZIZCustomReadStream::Skip(int32_t count) {
    if (EndOfData || Aborted) return;
    if (count <= 0) {
        // Zero asks for nothing, which ends the read; a negative count would walk back.
        Aborted = true;
        return;
    }
    if (!Reserve(count)) return;
    if (count <= Available) {
        Cursor += count;
        Available -= count;
        Position += count;
        return;
    }
    Source->Seek(count - Available, TSeekOrigin::soCurrent);
    Position += count;
    Available = 0;
}

// ---- TZIZCustomReadStream: progress ----

void TZIZCustomReadStream::BeginProgress() {
    ProgressBase = 0;
    ProgressLast = 0;
    PhaseSpan = 0;
    ProgressRemaining = 99;
    Aborted = false;
    Aborted = Progress(0);
}

void TZIZCustomReadStream::StartPhase(int32_t mode, int64_t total, int32_t span) {
    ProgressBase += PhaseSpan;
    ProgressLast = ProgressBase;
    ProgressRemaining -= PhaseSpan;
    if (mode == 0) {
        PhaseTotal = DataSize;
        PhaseStartPosition = Position;
    } else {
        PhaseTotal = total;
    }
    if (PhaseTotal == 0) PhaseTotal = 1;
    PhaseMode = mode;
    PhaseSpan = span >= 1 && span <= 99 ? ProgressRemaining * span / 100 : ProgressRemaining;
}

void TZIZCustomReadStream::UpdateProgress(int64_t count) {
    int64_t delta;
    if (PhaseMode == 0)
        delta = (Position - PhaseStartPosition) * PhaseSpan / PhaseTotal;
    else
        delta = PhaseTotal > count ? count * PhaseSpan / PhaseTotal : PhaseSpan;
    const int64_t percent = ProgressBase + delta;
    if (percent > ProgressLast) {
        ProgressLast = static_cast<int32_t>(percent);
        Aborted = Progress(ProgressLast);
    }
}

void TZIZCustomReadStream::EndProgress() {
    Aborted = Progress(100);
}

// ---- TZIZCustomGraphicReadStream ----

TZIZCustomGraphicReadStream::TZIZCustomGraphicReadStream() {
    SkipMacBinary = true;
}

bool TZIZCustomGraphicReadStream::Progress(int32_t percent) {
    if (Bitmap != nullptr && Bitmap->OnProgress) {
        TProgressStage stage = TProgressStage::psRunning;
        if (percent <= 0)
            stage = TProgressStage::psStarting;
        else if (percent >= 100) {
            stage = TProgressStage::psEnding;
            percent = 100;
        }
        Bitmap->OnProgress(Bitmap, stage, static_cast<uint8_t>(percent), false, TRect{},
                           std::string());
    }
    return false;
}

void TZIZCustomGraphicReadStream::PrepareBitmap() {
    // The format and the palette are set on the emptied bitmap before the size, so that no
    // picture is converted or remapped on the way: the pixels are all written afterwards.
    Bitmap->Assign(nullptr);
    Bitmap->SetTransparent(false);
    Bitmap->SetPixelFormat(BitsToPixelFormat(BitCount));
    if (Palette) Bitmap->SetPalette(CreatePaletteFromEntries(Palette.get(), PaletteCount));
    Bitmap->SetWidth(Width);
    Bitmap->SetHeight(Height);
}

TRGBQuad* TZIZCustomGraphicReadStream::PaletteEntries() {
    // Zeroed, so that an entry a file refers to but never gave reads as black.
    if (!Palette) Palette = std::make_unique<TRGBQuad[]>(256);
    return Palette.get();
}

void TZIZCustomGraphicReadStream::Read(TBitmap& bitmap, TStream& stream, int64_t size) {
    const ScopeExit restore{[this, &bitmap, onChange = std::move(bitmap.OnChange)]() mutable {
        EndRead();
        Palette.reset();
        bitmap.OnChange = std::move(onChange);
    }};
    bitmap.OnChange = nullptr;

    BeginRead(stream, size);
    Bitmap = &bitmap;
    Comment.clear();
    PaletteCount = 0;
    PixelUnit = 0;
    PixelsPerUnitX = 0;
    PixelsPerUnitY = 0;
    ReadImage();
}
