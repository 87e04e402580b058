#include "spi/SPIBmp.h"
#include "image/ByteOrder.h"
#include "image/GraphicRegistry.h"
#include "image/PictureLimit.h"
#include "image/ScopeExit.h"
#include "platform/Paths.h"
#include "platform/PluginText.h"
#include "platform/System.h"
#include "spi/PictureRecord.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

namespace {

TObject* NewSPIBitmap() {
    return new TSPIBitmap;
}

// Data shorter than this reaches the plug-ins in a zero-filled buffer of this size, since
// IsSupported may look at that many bytes whatever the data's length.
constexpr int64_t kSmallDataBuffer = 2048;
// The header that some files carry in front of the picture (MacBinary).
constexpr int64_t kSkippedHeader = 128;

// The CRC that MacBinary II and later keep of their header's first 124 bytes (CCITT
// polynomial 0x1021, starting from 0, bits taken from the top).
uint16_t MacBinaryCrc(const uint8_t* data, size_t size) {
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint32_t>(data[i]) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
    }
    return static_cast<uint16_t>(crc);
}

// Whether the first 128 bytes can be the MacBinary header a Macintosh file gets when it is
// packed for another system: zero bytes at 0, 74 and 82, a file name of 1 to 63 bytes, and
// the header's CRC when its version (II or later, bytes 122 and 123) says it keeps one; a
// first version's header is zero from byte 99 on. Only such a header is skipped: the data
// of anything else (a cut file that happens to hold another picture further on) must not
// be read from byte 128 and pass for the file's own picture.
bool IsMacBinaryHeader(const uint8_t* header) {
    if (header[0] != 0 || header[74] != 0 || header[82] != 0) return false;
    if (header[1] < 1 || header[1] > 63) return false;
    constexpr uint8_t kVersionII = 129;
    if (header[122] >= kVersionII || header[123] >= kVersionII)
        return LoadBe16(header + 124) == MacBinaryCrc(header, 124);
    return std::all_of(header + 99, header + kSkippedHeader, [](uint8_t b) { return b == 0; });
}

constexpr int64_t kBmpFileHeader = 14;
constexpr int64_t kDibHeader = 40;

// A read-only stream over pieces of memory held elsewhere. The rebuilt BMP is read through
// it, so the plug-in's pixel rows are not copied once more before the reader takes them.
class TPiecesStream : public TStream {
public:
    void Append(const uint8_t* data, int64_t size) {
        FPieces.push_back({data, FSize, size});
        FSize += size;
    }
    int64_t Read(void* buffer, int64_t count) override {
        int64_t moved = 0;
        auto* out = static_cast<uint8_t*>(buffer);
        for (const Piece& piece : FPieces) {
            if (count <= 0) break;
            const int64_t end = piece.start + piece.size;
            if (FPosition >= end || FPosition < piece.start) continue;
            const int64_t n = std::min(count, end - FPosition);
            std::memcpy(out + moved, piece.data + (FPosition - piece.start),
                        static_cast<size_t>(n));
            moved += n;
            count -= n;
            FPosition += n;
        }
        return moved;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int64_t base = origin == TSeekOrigin::soBeginning ? 0
                             : origin == TSeekOrigin::soCurrent ? FPosition
                                                                : FSize;
        FPosition = std::max<int64_t>(0, base + offset);
        return FPosition;
    }
    int64_t GetSize() override { return FSize; }

private:
    struct Piece {
        const uint8_t* data;
        int64_t start;
        int64_t size;
    };
    std::vector<Piece> FPieces;
    int64_t FSize = 0;
    int64_t FPosition = 0;
};

// A plug-in's error code in words, for the reason a file was not converted.
std::string PluginErrorText(int32_t code) {
    switch (code) {
    case SPI_NO_FUNCTION:
        return "it decodes no pictures (error -1)";
    case SPI_NOT_SUPPORT:
        return "a variant of the format it does not read (error 2)";
    case SPI_OUT_OF_ORDER:
        return "the data is broken (error 3)";
    case SPI_NO_MEMORY:
        return "out of memory, or more pixels than the data or PELLORIA_MAX_PIXELS allow (error 4)";
    case SPI_MEMORY_ERROR:
        return "a memory operation failed (error 5)";
    case SPI_FILE_READ_ERROR:
        return "the data could not be read (error 6)";
    case SPI_OTHER_ERROR:
        return "an internal error (error 8)";
    default:
        return "error " + std::to_string(code);
    }
}

} // namespace

PELLORIA_CLASS_INFO(TInSPIAble, TObject, nullptr);
PELLORIA_CLASS_INFO(TSPIBitmap, TBitmap, NewSPIBitmap);

// ---- TInSPIAble ----

void TInSPIAble::LoadFromFile(const std::string& fileName) {
    FileExt = platform::ExtractFileExt(fileName);
    FileName = fileName;
    const ScopeExit forget{[this] {
        FileExt.clear();
        FileName.clear();
    }};
    InheritedLoadFromFile(Owner, fileName);
}

void TInSPIAble::LoadFromStreamWithName(TStream& stream, const std::string& fileName) {
    FileExt = platform::ExtractFileExt(fileName);
    FileName = fileName;
    const ScopeExit forget{[this] {
        FileExt.clear();
        FileName.clear();
    }};
    LoadFromStream(stream);
}

void TInSPIAble::LoadFromStream(TStream& stream) {
    const bool nativeFirst =
        FileExt.empty() || platform::SameTextAscii(FileExt.substr(1), NativeExt);
    FPluginFileName = platform::PluginFileName(FileName);
    FNativeReason.clear();
    FClaimed = false;
    FPluginReason.clear();
    FSentData = nullptr;
    FSentLength = -1;
    if (stream.InheritsFrom(&TMemoryStream::ClassInfo)) {
        auto& data = static_cast<TMemoryStream&>(stream);
        const bool ok =
            nativeFirst ? TryNative(data) || TryPlugins(data) : TryPlugins(data) || TryNative(data);
        if (!ok) ThrowUnread();
        return;
    }
    // The plug-ins need the data in memory; the owner's own reader does not. When it comes
    // first it reads the stream where it is, and the copy is made only if the plug-ins must
    // be asked after it: a large file of the native format is then never held twice.
    if (nativeFirst && TryNative(stream)) return;
    // The whole stream from its start, read straight into memory of its size.
    TMemoryStream data;
    data.LoadFromStream(stream);
    const bool ok = nativeFirst ? TryPlugins(data) : TryPlugins(data) || TryNative(data);
    if (!ok) ThrowUnread();
}

void TInSPIAble::ThrowUnread() const {
    // "Not a picture anything here reads" says nothing new about a file whose format is
    // known. The native reader's reason stands for a file of its name, or one no plug-in
    // took; otherwise the reason of the first plug-in that took the file and failed.
    const bool nativeName =
        !FileExt.empty() && platform::SameTextAscii(FileExt.substr(1), NativeExt);
    const bool nativeSpeaks = !FNativeReason.empty() && (nativeName || !FClaimed);
    throw EInvalidGraphic(SUnknownGraphicFormat, nativeSpeaks ? FNativeReason : FPluginReason);
}

bool TInSPIAble::TryNative(TStream& data) {
    data.SetPosition(0);
    try {
        InheritedLoadFromStream(Owner, data);
        return true;
    } catch (const Exception& e) {
        FNativeReason = e.Reason();
        return false;
    } catch (...) {
        return false;
    }
}

bool TInSPIAble::TryPlugins(TMemoryStream& data) {
    if (InSPI != nullptr) {
        if (BeforePlugins) BeforePlugins();
        return TryPlugin(InSPI, data);
    }
    const TSPIs* spis = GlobalSPIs();
    if (spis == nullptr) return false;
    std::vector<TSPI*> candidates;
    spis->GetSPIList({&TInSPI::ClassInfo}, FileExt, candidates);
    if (!candidates.empty() && BeforePlugins) BeforePlugins();
    for (TSPI* spi : candidates)
        if (TryPlugin(static_cast<TInSPI*>(spi), data)) return true;
    return false;
}

TRect TInSPIAble::OwnerRect() const {
    return TRect{0, 0, Owner->GetWidth(), Owner->GetHeight()};
}

bool TInSPIAble::TryPlugin(TInSPI* spi, TMemoryStream& data) {
    const TRect rect = OwnerRect();
    if (ProgressProc) ProgressProc(Owner, TProgressStage::psStarting, 0, false, rect, "");
    // The handler hears the end however the attempt ends; its own failure is passed on.
    return CleanUpAfter(
        [&] {
            const uint8_t* memory = data.Memory();
            const int64_t size = data.GetSize();
            bool ok = TryMemory(spi, memory, size);
            if (!ok && SkipHeaderRetry && size > kSkippedHeader && IsMacBinaryHeader(memory))
                ok = TryMemory(spi, memory + kSkippedHeader, size - kSkippedHeader);
            return ok;
        },
        [&] {
            if (ProgressProc) ProgressProc(Owner, TProgressStage::psEnding, 100, true, rect, "");
        });
}

bool TInSPIAble::NoPicture(const TInSPI* spi, const std::string& why) {
    if (FPluginReason.empty())
        FPluginReason = platform::ExtractFileName(spi->FileName()) + " " + why;
    return false;
}

bool TInSPIAble::TryMemory(TInSPI* spi, const uint8_t* data, int64_t length) {
    // The interface counts bytes in 32 bits: larger data cannot be offered at all.
    if (length > INT32_MAX) return false;
    const auto length32 = static_cast<int32_t>(length);
    std::vector<uint8_t> small;
    if (length < kSmallDataBuffer) {
        small.assign(kSmallDataBuffer, 0);
        if (length > 0) std::memcpy(small.data(), data, static_cast<size_t>(length));
        data = small.data();
    }

    TPluginRequest request;
    request.Plugin = spi;
    request.FileName = FPluginFileName;
    request.Data = data;
    request.Length = length32;
    request.Bytes = small.empty() ? static_cast<size_t>(length) : small.size();
    request.SameData = small.empty() && data == FSentData && length == FSentLength;
    FSentData = data;
    FSentLength = length;
    const TPluginReply claim = CallPlugin(request);
    if (!claim.Fault.empty()) Fault(claim);
    if (claim.Result == 0) return false;
    FClaimed = true;

    request.Kind = TPluginCallKind::Decode;
    request.SameData = true;
    request.Progress = ProgressCallback;
    request.Context = reinterpret_cast<intptr_t>(this);
    FProgressFailure = nullptr;
    TPluginReply reply = CallPlugin(request);
    if (!reply.Fault.empty()) Fault(reply);
    RethrowProgressFailure();
    // A stop asked for by the progress handler is no fault of the data: no reason is kept.
    if (reply.Result == SPI_ABORT) return false;
    if (reply.Result != 0)
        return NoPicture(spi, "could not read it: " + PluginErrorText(reply.Result));
    if (!reply.Refusal.empty()) return NoPicture(spi, reply.Refusal);
    // The handler never sees a null address.
    if (reply.Header.Data == nullptr || reply.Bits.Data == nullptr)
        return NoPicture(spi, "handed back handles that are not blocks of this program");
    TSPIRecordContents contents;
    if (reply.Extended) {
        TakeRecordColour(reply.Record, contents.Metadata);
        for (size_t i = 0; i < std::size(kSPIRecordHandles); ++i)
            if (reply.RecordBlocks[i].Size > 0)
                kSPIRecordHandles[i].take(contents, reply.RecordBlocks[i].Data,
                                          reply.RecordBlocks[i].Size);
    }
    const TSPIDeepBlock deep = {reply.Extended ? reply.Record.deepChannels : 0u,
                                reply.Extended ? reply.Record.deepBits : 0u,
                                &contents.DeepSamples};
    const bool deepGiven = deep.Channels != 0 || !contents.DeepSamples.empty();
    const TPictureInfoRec& info = reply.Info;
    bool done = false;
    try {
        if (OnLoadDIB)
            OnLoadDIB({reply.Header.Data, reply.Header.Size, reply.Bits.Data, reply.Bits.Size,
                       reply.Extended ? &reply.Record.transparency : nullptr,
                       contents.Metadata.Empty() ? nullptr : &contents.Metadata,
                       deepGiven ? &deep : nullptr},
                      info, done);
    } catch (Exception& e) {
        BlamePlugin(spi, e);
        throw;
    }
    if (!done)
        return NoPicture(spi, "handed back a picture that cannot be read: an impossible size, "
                              "or blocks smaller than its header says");
    if (spi->HasEntry(TSPIEntry::GetFrameInfo) && OnLoadFrames) {
        // The picture's blocks are let go before any frame is asked for.
        reply.Keep.reset();
        OnLoadFrames(ReadFrames(request));
    }
    return true;
}

void TInSPIAble::Fault(const TPluginReply& reply) {
    RethrowProgressFailure();
    FClaimed = true;
    throw EInvalidGraphic(SUnknownGraphicFormat, reply.Fault);
}

void TInSPIAble::RethrowProgressFailure() {
    if (FProgressFailure) {
        const std::exception_ptr failure = std::exchange(FProgressFailure, nullptr);
        std::rethrow_exception(failure);
    }
}

void TInSPIAble::BlamePlugin(const TInSPI* spi, Exception& e) {
    // The reader's reason speaks of a BMP: here it is the plug-in's DIB that it refused.
    if (!e.Reason().empty())
        e.SetReason(platform::ExtractFileName(spi->FileName()) +
                    " handed back a picture that cannot be read: " + e.Reason());
}

std::shared_ptr<TAnimation> TInSPIAble::ReadFrames(TPluginRequest request) {
    const TInSPI* spi = request.Plugin;
    const int32_t length = request.Length;
    request.Kind = TPluginCallKind::FrameCount;
    request.SameData = true;
    const TPluginReply counted = CallPlugin(request);
    if (!counted.Fault.empty()) Fault(counted);
    const SPI_FRAMES& frames = counted.Frames;
    // A count the plug-in cannot give leaves the one picture, as from any other plug-in.
    if (counted.Result != 0 || frames.count <= 1) return nullptr;
    auto animation = std::make_shared<TAnimation>();
    animation->Held = frames.count;
    animation->Pages = (frames.flags & SPI_FRAMES_PAGES) != 0;
    animation->Plays = frames.plays;
    animation->Width = frames.width;
    animation->Height = frames.height;
    if (animation->Pages || !FramesWanted || !spi->HasEntry(TSPIEntry::GetFrame)) return animation;
    // The canvas is the picture's: a plug-in that says otherwise has its frames left out.
    if (frames.width != Owner->GetWidth() || frames.height != Owner->GetHeight()) {
        animation->Shortfall = "the frames were left out: their canvas (" +
                               std::to_string(frames.width) + "x" + std::to_string(frames.height) +
                               ") is not the picture's";
        return animation;
    }
    int64_t pixels = 0;
    int64_t bytes = 0;
    for (uint32_t i = 0; i < frames.count && i < static_cast<uint32_t>(INT32_MAX); ++i) {
        request.Index = static_cast<int32_t>(i);
        const std::string why = ReadFrame(request, *animation);
        if (!why.empty()) {
            animation->Shortfall = "the animation ends after frame " + std::to_string(i) + " of " +
                                   std::to_string(frames.count) + ": frame " +
                                   std::to_string(i + 1) + " " + why;
            break;
        }
        // Every frame is held until the PNG is written: all of them together are held to
        // the memory rule, before the next is asked for.
        const TBitmap& frame = *animation->Frames.back().Picture;
        pixels += int64_t{frame.GetWidth()} * frame.GetHeight();
        bytes += int64_t{frame.DIBHeader().biSizeImage} + frame.GetHeight() * 4 + 256;
        if (!FramesFitInput(pixels, bytes, length))
            throw EInvalidGraphic(SFramesTooLarge, FramesRefusal(i + 1, pixels, length) +
                                                       " (/1 keeps the first frame only)");
    }
    if (!animation->Animated()) animation->Frames.clear();
    return animation;
}

std::string TInSPIAble::ReadFrame(TPluginRequest& request, TAnimation& animation) {
    request.Kind = TPluginCallKind::Frame;
    request.SameData = true;
    request.Progress = ProgressCallback;
    request.Context = reinterpret_cast<intptr_t>(this);
    FProgressFailure = nullptr;
    const TPluginReply reply = CallPlugin(request);
    // A plug-in that crashes or hangs on a frame costs the file, as on the picture.
    if (!reply.Fault.empty()) Fault(reply);
    RethrowProgressFailure();
    if (reply.Result == SPI_ABORT) throw EAbort("");
    if (reply.Result != 0) return "could not be read: " + PluginErrorText(reply.Result);
    if (!reply.Refusal.empty()) return "was not read: the plug-in " + reply.Refusal;
    if (reply.Header.Data == nullptr || reply.Bits.Data == nullptr)
        return "was not read: the plug-in handed back handles that are not blocks of this program";
    auto picture = std::make_shared<TBitmap>();
    try {
        if (!ReadPluginDIB(*picture, {reply.Header.Data, reply.Header.Size, reply.Bits.Data,
                                      reply.Bits.Size, &reply.Record.transparency, nullptr}))
            return "was not read: the plug-in handed back a picture that cannot be read";
    } catch (const Exception& e) {
        return "was not read: " + e.Reason();
    }
    const SPI_FRAME& placement = reply.Frame;
    const int64_t right = int64_t{placement.left} + picture->GetWidth();
    const int64_t bottom = int64_t{placement.top} + picture->GetHeight();
    if (placement.left < 0 || placement.top < 0 || right > animation.Width ||
        bottom > animation.Height)
        return "lies outside the canvas";
    TAnimationFrame& frame = animation.Frames.emplace_back();
    frame.Picture = std::move(picture);
    frame.Left = placement.left;
    frame.Top = placement.top;
    frame.DelayNumerator = placement.delayNumerator;
    frame.DelayDenominator = placement.delayDenominator;
    frame.Dispose = placement.dispose == SPI_DISPOSE_BACKGROUND ? TFrameDispose::Background
                    : placement.dispose == SPI_DISPOSE_PREVIOUS ? TFrameDispose::Previous
                                                                : TFrameDispose::None;
    frame.Blend = placement.blend == SPI_BLEND_SOURCE ? TFrameBlend::Source : TFrameBlend::Over;
    return {};
}

int32_t SPI_CALL ProgressCallback(int32_t numerator, int32_t denominator,
                                  intptr_t context) noexcept {
    auto* self = reinterpret_cast<TInSPIAble*>(context);
    if (self == nullptr) return 0;
    // A plug-in that goes on after being asked to stop is asked again, without calling
    // the handler that failed.
    if (self->FProgressFailure) return 1;
    if (!self->ProgressProc) return 0;
    try {
        const int64_t percent =
            static_cast<int64_t>(platform::MulDiv(numerator, 98, denominator)) + 1;
        self->ProgressProc(self->Owner, TProgressStage::psRunning,
                           static_cast<uint8_t>(percent & 0xFF), false, self->OwnerRect(), "");
        return 0;
    } catch (const EAbort&) {
        return 1;
    } catch (...) {
        self->FProgressFailure = std::current_exception();
        return 1;
    }
}

// ---- TSPIBitmap ----

TSPIBitmap::TSPIBitmap() : FSPIAble(std::make_unique<TInSPIAble>(this)) {
    TInSPIAble& able = *FSPIAble;
    able.NativeExt = "BMP";
    able.InheritedLoadFromFile = [](TGraphic* owner, const std::string& fileName) {
        owner->TGraphic::LoadFromFile(fileName);
    };
    able.InheritedLoadFromStream = [](TGraphic* owner, TStream& stream) {
        static_cast<TBitmap*>(owner)->TBitmap::LoadFromStream(stream);
    };
    able.OnLoadDIB = [this](const TSPIDIBBlocks& dib, const TPictureInfoRec& info, bool& done) {
        LoadDIB(dib, info, done);
    };
    able.OnLoadFrames = [this](std::shared_ptr<const TAnimation> frames) {
        SetAnimation(std::move(frames));
    };
    able.ProgressProc = [this](TObject* sender, TProgressStage stage, uint8_t percentDone,
                               bool redrawNow, const TRect& r, const std::string& msg) {
        Progress(sender, stage, percentDone, redrawNow, r, msg);
    };
}

TSPIBitmap::~TSPIBitmap() = default;

void TSPIBitmap::Assign(TPersistent* source) {
    if (source != nullptr && source->InheritsFrom(&TSPIBitmap::ClassInfo)) {
        const auto* other = static_cast<const TSPIBitmap*>(source);
        SkipHeaderRetry = other->SkipHeaderRetry;
        FramesWanted = other->FramesWanted;
        InSPI = other->InSPI;
    }
    TBitmap::Assign(source);
}

void TSPIBitmap::PrepareLoad() {
    FSPIAble->InSPI = InSPI;
    FSPIAble->SkipHeaderRetry = SkipHeaderRetry;
    FSPIAble->FramesWanted = FramesWanted;
}

void TSPIBitmap::LoadFromFile(const std::string& fileName) {
    PrepareLoad();
    FSPIAble->LoadFromFile(fileName);
}

void TSPIBitmap::LoadFromStream(TStream& stream) {
    PrepareLoad();
    FSPIAble->LoadFromStream(stream);
}

void TSPIBitmap::LoadFromStreamWithName(TStream& stream, const std::string& fileName) {
    PrepareLoad();
    FSPIAble->LoadFromStreamWithName(stream, fileName);
}

namespace {

// A plug-in without GetPictureEx cannot say what is transparent, yet many hand back a 32-bit
// picture whose fourth byte is real alpha (WebP, TLG). The byte is read as straight alpha
// unless it is the same in every pixel: 0 everywhere is a byte nobody filled in (read as
// alpha the picture would vanish, as with a BMP's), 255 everywhere is opaque anyway.
void TakeFourthByteAsAlpha(TBitmap& bitmap) {
    if (bitmap.GetPixelFormat() != TPixelFormat::pf32bit || bitmap.AlphaChannel()) return;
    bool someNotZero = false;
    bool someNotOpaque = false;
    for (int32_t y = 0; y < bitmap.GetHeight() && !(someNotZero && someNotOpaque); ++y) {
        const uint8_t* row = bitmap.GetScanlineForRead(y);
        for (int32_t x = 0; x < bitmap.GetWidth(); ++x) {
            const uint8_t alpha = row[4 * x + 3];
            someNotZero = someNotZero || alpha != 0;
            someNotOpaque = someNotOpaque || alpha != 255;
        }
    }
    if (someNotZero && someNotOpaque) bitmap.SetAlphaChannel(true);
}

// What the plug-in says is transparent, where it fits the picture read: alphas by index
// for a palette picture, the fourth byte for a plain 32-bit one. A record that does not fit
// (another kind, another depth) is ignored: the picture itself is sound.
void TakeTransparency(TBitmap& bitmap, const SPI_TRANSPARENCY& transparency) {
    const TPixelFormat format = bitmap.GetPixelFormat();
    const bool palette = format == TPixelFormat::pf1bit || format == TPixelFormat::pf4bit ||
                         format == TPixelFormat::pf8bit;
    if (transparency.kind == SPI_TRANSPARENCY_PALETTE && palette) {
        const size_t count = std::min<size_t>(transparency.count, 256);
        bitmap.SetPaletteAlpha(
            std::vector<uint8_t>(transparency.paletteAlpha, transparency.paletteAlpha + count));
    } else if (transparency.kind == SPI_TRANSPARENCY_ALPHA && format == TPixelFormat::pf32bit) {
        bitmap.SetAlphaChannel(true);
    }
}

// The plug-in's samples of more than 8 bits, widened to 16, beside the DIB just read. Samples
// that do not describe that very picture are a broken plug-in's: no picture, rather than one
// that may hold the wrong pixels or quietly loses the depth it claims.
void TakeDeepSamples(TBitmap& bitmap, const TSPIDeepBlock& block) {
    const auto refuse = [](const std::string& what) {
        throw EInvalidGraphic(SUnknownGraphicFormat, what);
    };
    if (block.Channels < 1 || block.Channels > 4)
        refuse("deep samples of " + std::to_string(block.Channels) + " channels");
    if (block.Bits < 9 || block.Bits > 16)
        refuse("deep samples of " + std::to_string(block.Bits) + " bits");
    auto deep = std::make_shared<TDeepSamples>();
    deep->Width = bitmap.GetWidth();
    deep->Height = bitmap.GetHeight();
    deep->Channels = static_cast<int>(block.Channels);
    deep->SignificantBits.fill(0);
    for (int c = 0; c < deep->Channels; ++c)
        deep->SignificantBits[static_cast<size_t>(c)] = static_cast<uint8_t>(block.Bits);
    deep->Samples = std::move(*block.Samples);
    if (const std::string problem = deep->Problem(); !problem.empty())
        refuse(problem + " (" + std::to_string(deep->Width) + "x" + std::to_string(deep->Height) +
               " pixels)");
    for (int c = 0; c < deep->Channels; ++c)
        WidenChannel(deep->Samples.data(), deep->Samples.size(), deep->Channels, c,
                     static_cast<int>(block.Bits));
    bitmap.SetDeepSamples(std::move(deep));
}

} // namespace

// Rebuilds the plug-in's DIB as a BMP file (file header, then the header and colour table,
// then the rows) and reads it with the bitmap's own BMP reader. Only the bit count, the
// colours-used count, the width and the height are read from the header; the sizes they
// give must lie inside the blocks the plug-in handed back, or the DIB is refused.
bool ReadPluginDIB(TBitmap& bitmap, const TSPIDIBBlocks& dib) {
    if (dib.InfoSize < kDibHeader) return false;
    const uint8_t* info = dib.Info;
    const uint16_t bitCount = LoadLe16(info + 14);
    const uint32_t colorsUsed = LoadLe32(info + 32);
    const auto width = static_cast<int32_t>(LoadLe32(info + 4));
    const auto height = static_cast<int32_t>(LoadLe32(info + 8));
    if (width < 0 || height == INT32_MIN) return false;
    // A BMP may be empty, but a picture without a pixel gives no PNG: said here, with the
    // plug-in's name, rather than as a failure to write later.
    if (width == 0 || height == 0)
        throw EInvalidGraphic(SUnknownGraphicFormat, "its size is " + std::to_string(width) + "x" +
                                                         std::to_string(height) +
                                                         " pixels: no pixel to convert");

    const int64_t rowSize = DibRowBytes(width, bitCount);
    const int64_t imageSize = (height < 0 ? -static_cast<int64_t>(height) : height) * rowSize;
    int64_t colors = colorsUsed;
    if (colors == 0) colors = bitCount == 1 ? 2 : bitCount == 4 ? 16 : bitCount == 8 ? 256 : 0;
    const int64_t headerSize = kDibHeader + 4 * colors;
    if (kBmpFileHeader + headerSize + imageSize > INT32_MAX) return false;
    if (static_cast<uint64_t>(headerSize) > dib.InfoSize ||
        static_cast<uint64_t>(imageSize) > dib.BitsSize)
        return false;

    uint8_t fileHeader[kBmpFileHeader] = {};
    StoreLe16(fileHeader, 0x4D42);
    StoreLe32(fileHeader + 2, static_cast<uint32_t>(kBmpFileHeader + headerSize + imageSize));
    StoreLe32(fileHeader + 10, static_cast<uint32_t>(kBmpFileHeader + headerSize));
    TPiecesStream bmp;
    bmp.Append(fileHeader, kBmpFileHeader);
    bmp.Append(info, headerSize);
    bmp.Append(dib.Bits, imageSize);
    bmp.SetPosition(0);
    bitmap.TBitmap::LoadFromStream(bmp);

    // A 4-bit picture takes its palette from the plug-in's colour table as it stands.
    if (bitCount == 4 && colors > 0) {
        const int64_t count = std::min<int64_t>(colors, 256);
        std::vector<platform::PALETTEENTRY> entries(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i) {
            const uint8_t* quad = info + kDibHeader + 4 * i;
            entries[static_cast<size_t>(i)] = {quad[2], quad[1], quad[0], 0};
        }
        const std::unique_ptr<platform::PaletteObject, decltype(&platform::DeletePalette)> palette(
            platform::CreatePalette(platform::kPaletteVersion, entries.data(),
                                    static_cast<unsigned>(count)),
            &platform::DeletePalette);
        if (palette != nullptr) bitmap.SetPalette(platform::CopyPalette(palette.get()));
    }
    if (dib.Transparency != nullptr)
        TakeTransparency(bitmap, *dib.Transparency);
    else if (bitCount == 32 && LoadLe32(info + 16) == BI_RGB)
        TakeFourthByteAsAlpha(bitmap);
    if (dib.Metadata != nullptr) bitmap.SetMetadata(*dib.Metadata);
    if (dib.Deep != nullptr) TakeDeepSamples(bitmap, *dib.Deep);
    return true;
}

void TSPIBitmap::LoadDIB(const TSPIDIBBlocks& dib, const TPictureInfoRec&, bool& done) {
    done = ReadPluginDIB(*this, dib);
}

// ---- the unit's start and end ----

void InitializeSPIBmp() {
    TSPIs::SetPictureClass(&TSPIBitmap::ClassInfo);
}

void FinalizeSPIBmp() {
    TPicture::UnregisterGraphicClass(&TSPIBitmap::ClassInfo);
}
