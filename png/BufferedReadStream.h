// The base of the image decoders. TZIZCustomReadStream reads a source stream through its own
// 64 KiB buffer, or in place from the memory of a TMemoryStream, gives big-endian 16- and
// 32-bit values, and never raises for running out of data: a read past the end returns 0 and
// sets EndOfData, and every later read returns 0 too. It can pass over a 128-byte MacBinary
// header and keeps a phased progress percentage: 99 points are handed out phase by phase and
// 100 is reported only at the end. TZIZCustomGraphicReadStream adds what a decoder shares:
// the target bitmap and its preparation, the palette buffer, the comment and physical-size
// results, and the Read entry that runs one decode.
#pragma once

#include "image/Bitmap.h"
#include "image/Object.h"

#include <cstdint>
#include <memory>
#include <string>

class TStream;

class TZIZCustomReadStream : public TObject {
    PELLORIA_CLASS(TZIZCustomReadStream)
public:
    static constexpr int32_t kBufferSize = 65536;
    static constexpr int32_t kMacBinarySize = 128;

    TZIZCustomReadStream() = default;
    ~TZIZCustomReadStream() override;
    TZIZCustomReadStream(const TZIZCustomReadStream&) = delete;
    TZIZCustomReadStream& operator=(const TZIZCustomReadStream&) = delete;

    // Reports a percentage; the answer true asks the decoder to stop.
    virtual bool Progress(int32_t percent);

    // Attaches the source from its current position; `size` 0 (or less) means up to its end.
    void BeginRead(TStream& stream, int64_t size);
    // Detaches the source and leaves it standing right after the last byte consumed.
    void EndRead();

    uint8_t ReadByte();
    uint16_t ReadWord();
    uint32_t ReadDWord();
    // Copies `count` bytes, or nothing (setting EndOfData) when fewer remain.
    void ReadBlock(void* destination, int32_t count);
    void Skip(int32_t count);
    // Bytes that may still be read.
    int64_t Remaining() const { return DataSize - Position; }

    void BeginProgress();
    // Mode 0 follows the stream position over the whole data, mode 1 a count out of `total`
    // that UpdateProgress receives. `span` is the percentage of the points still unassigned
    // that this phase gets (0 or 100 and above: all of them).
    void StartPhase(int32_t mode, int64_t total, int32_t span);
    void UpdateProgress(int64_t count);
    void EndProgress();

    // Option, set before BeginRead: pass over a MacBinary header in front of the data.
    bool SkipMacBinary = false;
    // Result: a MacBinary header was passed over.
    bool MacBinaryFound = false;

protected:
    // Bytes the data has in all (from where BeginRead found the source).
    int64_t DataSize = 0;
    // Set when Progress asked to stop; the decoder ends.
    bool Aborted = false;
    // Set by a read past the end of the data; every later read gives 0.
    bool EndOfData = false;

private:
    friend struct ReadStreamTestPeer;

    int32_t ProgressBase = 0;
    int32_t ProgressLast = 0;
    int32_t PhaseSpan = 0;
    int32_t ProgressRemaining = 0;
    int64_t PhaseTotal = 1;
    int32_t PhaseMode = 0;
    int64_t PhaseStartPosition = 0;
    int64_t Position = 0;
    const uint8_t* Cursor = nullptr;
    std::unique_ptr<uint8_t[]> Buffer;
    int64_t Available = 0;
    int64_t StartPosition = 0;
    TStream* Source = nullptr;

    // Fills the buffer behind the `keep` bytes that already sit at its start.
    void Refill(int32_t keep);
    // True when `count` more bytes can be read; otherwise sets EndOfData. Also false once
    // the stream has ended or was aborted.
    bool Reserve(int32_t count);
    // Makes `count` (at most 4) bytes contiguous at Cursor.
    void Gather(int32_t count);
};

class TZIZCustomGraphicReadStream : public TZIZCustomReadStream {
    PELLORIA_CLASS(TZIZCustomGraphicReadStream)
public:
    TZIZCustomGraphicReadStream();

    // Passes the percentage to the bitmap's OnProgress; never asks to stop.
    bool Progress(int32_t percent) override;

    // Decodes `size` bytes of the stream (0: up to its end) into the bitmap. The bitmap's
    // OnChange handler is held back meanwhile and given back afterwards, also on failure.
    void Read(TBitmap& bitmap, TStream& stream, int64_t size);

    // ---- results, read after Read ----
    std::string Comment;
    int32_t SourceBitCount = 0; // bits a pixel of the file
    int32_t PixelUnit = 0;
    int32_t PixelsPerUnitX = 0;
    int32_t PixelsPerUnitY = 0;

protected:
    // The decoder proper.
    virtual void ReadImage() = 0;
    // Empties the bitmap and gives it the format, size and palette that were read.
    virtual void PrepareBitmap();

    // The palette buffer of 256 entries, made the first time a decoder asks for it.
    TRGBQuad* PaletteEntries();

    // What the decoder found, for PrepareBitmap.
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t BitCount = 0; // bits a pixel of the bitmap
    int32_t PaletteCount = 0;
    TBitmap* Bitmap = nullptr;
    std::unique_ptr<TRGBQuad[]> Palette;
};
