// TSPIBitmap: the bitmap whose loading offers a file or stream to the picture plug-ins in
// the collection's order, next to the bitmap's own BMP reader. The plug-in logic lives in
// the companion TInSPIAble, which a graphic class owns and configures with itself, its own
// loaders, a handler that stores a decoded DIB and a progress notification.
//
// A load tries the BMP reader first when the name has the native extension (or there is no
// name), the plug-ins first otherwise. Each plug-in gets the whole data (short data in a
// zero-filled 2048-byte buffer), and, unless SkipHeaderRetry is off, a second try without
// the first 128 bytes when those are a plausible MacBinary header. What a plug-in hands back
// is checked like any untrusted input before it is rebuilt as a BMP for the reader.
#pragma once

#include "image/Bitmap.h"
#include "image/Streams.h"
#include "spi/PluginCall.h"
#include "spi/SPIs.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A decoded DIB as a plug-in handed it back: the info block (header and colour table) and
// the bits block, with the bytes each block really holds, what the plug-in said is
// transparent (null: a plug-in without GetPictureEx, which says nothing of it), and what it
// said about the picture's colours and metadata (null: nothing). Done := true stores it.
// The record's deep samples: its two fields as the plug-in set them and the block's samples,
// which the picture takes over (moves out).
struct TSPIDeepBlock {
    uint32_t Channels = 0;
    uint32_t Bits = 0;
    std::vector<uint16_t>* Samples = nullptr;
};

struct TSPIDIBBlocks {
    const uint8_t* Info;
    size_t InfoSize;
    const uint8_t* Bits;
    size_t BitsSize;
    const SPI_TRANSPARENCY* Transparency = nullptr;
    const TPictureMetadata* Metadata = nullptr;
    const TSPIDeepBlock* Deep = nullptr;
};
// Reads a plug-in's DIB into `bitmap`, with what it says is transparent and its metadata;
// false when the blocks cannot hold the DIB their header describes. Raises EInvalidGraphic
// for a picture of no pixels, and the BMP reader's failures.
bool ReadPluginDIB(TBitmap& bitmap, const TSPIDIBBlocks& dib);

// The file's frames, or null when it holds one picture.
using TLoadFramesEvent = std::function<void(std::shared_ptr<const TAnimation> frames)>;

using TLoadDIBEvent =
    std::function<void(const TSPIDIBBlocks& dib, const TPictureInfoRec& info, bool& done)>;

class TInSPIAble : public TObject {
    PELLORIA_CLASS(TInSPIAble)
public:
    explicit TInSPIAble(TGraphic* owner) : Owner(owner) {}

    // Sets FileExt and FileName for the load and calls InheritedLoadFromFile, which comes
    // back into LoadFromStream with the name still set.
    void LoadFromFile(const std::string& fileName);
    void LoadFromStreamWithName(TStream& stream, const std::string& fileName);
    // Raises EInvalidGraphic ("認識できない画像形式です") when neither the owner's own reader
    // nor a plug-in reads the data. Its reason is the owner's reader's own, when that reader
    // gave one (it took the data for its format and refused it for a cause) and the name has
    // the native extension or no plug-in took the data for its format either.
    void LoadFromStream(TStream& stream);

    TGraphic* const Owner; // not owned
    std::string FileExt;   // with its dot; empty when there is none
    std::string FileName;
    std::string NativeExt; // without a dot
    std::function<void(TGraphic* owner, const std::string& fileName)> InheritedLoadFromFile;
    std::function<void(TGraphic* owner, TStream& stream)> InheritedLoadFromStream;
    TLoadDIBEvent OnLoadDIB;
    // Called after a plug-in's picture was stored, with what the plug-in says of the file's
    // frames (GetFrameInfo, GetFrame): null when it holds one picture. The frames themselves
    // are read only when FramesWanted is set; their count is said either way.
    TLoadFramesEvent OnLoadFrames;
    bool FramesWanted = true;
    TInSPI* InSPI = nullptr; // the one plug-in to use; null: all candidates
    TProgressEvent ProgressProc;
    bool SkipHeaderRetry = false;
    // Called once a load is about to ask the plug-ins, before the first of them is called:
    // a caller that loads on several threads waits here for its turn, since plug-ins are
    // not reentrant. Loads the owner's own reader finishes never call it.
    std::function<void()> BeforePlugins;

private:
    friend int32_t SPI_CALL ProgressCallback(int32_t numerator, int32_t denominator,
                                             intptr_t context) noexcept;

    bool TryNative(TStream& data);
    bool TryPlugins(TMemoryStream& data);
    bool TryPlugin(TInSPI* spi, TMemoryStream& data);
    bool TryMemory(TInSPI* spi, const uint8_t* data, int64_t length);
    // What the plug-in says of the file's frames, and the frames when they are wanted: a
    // frame that cannot be read ends the animation there (its Shortfall says why); frames
    // that together break the memory rule raise EInvalidGraphic.
    // `request` is the picture's.
    std::shared_ptr<TAnimation> ReadFrames(TPluginRequest request);
    // Frame request.Index into `animation`; empty, or why it was not read.
    std::string ReadFrame(TPluginRequest& request, TAnimation& animation);
    // A plug-in that crashed, hung or went past a limit costs the file: raises its reason.
    [[noreturn]] void Fault(const TPluginReply& reply);
    // Raises, once the plug-in has returned, what the progress handler raised while it ran.
    void RethrowProgressFailure();
    // Makes the reason of a failure to read a plug-in's DIB name the plug-in.
    static void BlamePlugin(const TInSPI* spi, Exception& e);
    // Keeps why this plug-in gave no picture, if it is the first to fail; always false.
    bool NoPicture(const TInSPI* spi, const std::string& why);
    TRect OwnerRect() const;
    [[noreturn]] void ThrowUnread() const;

    // A failure raised by the progress handler while a plug-in runs, kept until the
    // plug-in has returned.
    std::exception_ptr FProgressFailure;
    // Of the current load: the owner's reader's reason for refusing the data, whether a
    // plug-in's IsSupported took it, and why the first plug-in that took it gave no picture.
    std::string FNativeReason;
    bool FClaimed = false;
    std::string FPluginReason;
    // The file's name as the plug-ins are told it (platform::PluginFileName).
    std::string FPluginFileName;
    // The bytes the last plug-in call of this load was given.
    const uint8_t* FSentData = nullptr;
    int64_t FSentLength = -1;
};

// The progress function given to GetPicture; `context` is the TInSPIAble. Returns 1 (stop)
// when the handler raises EAbort. Any other failure of the handler is kept and raised once
// the plug-in has returned, so that no exception unwinds through the plug-in's frames; the
// plug-in is asked to stop.
int32_t SPI_CALL ProgressCallback(int32_t numerator, int32_t denominator,
                                  intptr_t context) noexcept;

inline constexpr const char* SUnknownGraphicFormat = "認識できない画像形式です";
inline constexpr const char* SFramesTooLarge = "アニメーションが大きすぎます";

using TSPILoadFromStreamWithNameEvent =
    std::function<void(TStream& stream, const std::string& fileName)>;

class TSPIBitmap : public TBitmap {
    PELLORIA_CLASS(TSPIBitmap)
public:
    TSPIBitmap();
    ~TSPIBitmap() override;

    // Copies SkipHeaderRetry and InSPI from another TSPIBitmap, then TBitmap's Assign.
    void Assign(TPersistent* source) override;
    void LoadFromFile(const std::string& fileName) override;
    void LoadFromStream(TStream& stream) override;
    virtual void LoadFromStreamWithName(TStream& stream, const std::string& fileName);

    // Always this bitmap's own LoadFromStreamWithName: setting it changes nothing.
    TSPILoadFromStreamWithNameEvent OnLoadFromStreamWithName() {
        return [this](TStream& stream, const std::string& fileName) {
            LoadFromStreamWithName(stream, fileName);
        };
    }
    void SetOnLoadFromStreamWithName(const TSPILoadFromStreamWithNameEvent&) {}

    TInSPIAble& SPIAble() { return *FSPIAble; }

    TInSPI* InSPI = nullptr;
    bool SkipHeaderRetry = true;
    // Whether an animation's frames are read (Animation()) or only the picture shown first.
    bool FramesWanted = true;

private:
    void LoadDIB(const TSPIDIBBlocks& dib, const TPictureInfoRec& info, bool& done);
    void PrepareLoad();

    std::unique_ptr<TInSPIAble> FSPIAble;
};

// The unit's start and end: plug-in patterns are registered for TSPIBitmap from the start,
// and every registration made for it is removed at the end.
void InitializeSPIBmp();
void FinalizeSPIBmp();
