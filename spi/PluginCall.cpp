#include "spi/PluginCall.h"
#include "platform/System.h"
#include "platform/Worker.h"
#include "spi/DecoderProcess.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <utility>

namespace {

bool pluginsApart = false;

// Unlocks and frees a plug-in's memory handle when it is destroyed, whatever ends its use.
class TLocalBlock {
public:
    explicit TLocalBlock(HLOCAL handle) : FHandle(handle) {}
    ~TLocalBlock() {
        if (FHandle == nullptr) return;
        if (FLocked) LocalUnlock(FHandle);
        LocalFree(FHandle);
    }
    TLocalBlock(const TLocalBlock&) = delete;
    TLocalBlock& operator=(const TLocalBlock&) = delete;

    const uint8_t* Lock() {
        if (FHandle == nullptr) return nullptr;
        auto* address = static_cast<const uint8_t*>(LocalLock(FHandle));
        FLocked = address != nullptr;
        return address;
    }
    size_t Size() const { return LocalSize(FHandle); }

private:
    HLOCAL FHandle;
    bool FLocked = false;
};

TPictureInfoRec PictureInfoOf(const TSPI& plugin, const TPluginRequest& request) {
    TPictureInfoRec info;
    PictureInfo picture{};
    if (plugin.GetPictureInfo(request.Data, request.Length, SPI_INPUT_MEMORY, &picture) != 0)
        return info;
    info.Left = picture.left;
    info.Top = picture.top;
    info.Width = picture.width;
    info.Height = picture.height;
    info.XDensity = picture.x_density;
    info.YDensity = picture.y_density;
    info.ColorDepth = picture.colorDepth;
    TLocalBlock text(picture.hInfo);
    if (const uint8_t* address = text.Lock())
        info.Info.assign(reinterpret_cast<const char*>(address),
                         strnlen(reinterpret_cast<const char*>(address), text.Size()));
    info.Valid = true;
    return info;
}

// Takes what a GetPictureEx-like call handed back. Every block, the DIB's two and the
// record's, belongs to the host only after a successful call, and is then freed once when the
// reply goes, read or not. A block handed back twice is no picture. The record's blocks are
// given to the caller only when `readRecord`.
void TakeBlocks(HLOCAL infoHandle, HLOCAL bitsHandle, bool readRecord, TPluginReply& reply) {
    SPI_PICTURE_EX& record = reply.Record;
    constexpr size_t kRecordHandles = std::size(kSPIRecordHandles);
    HLOCAL handles[2 + kRecordHandles] = {infoHandle, bitsHandle};
    if (reply.Extended)
        for (size_t i = 0; i < kRecordHandles; ++i)
            handles[2 + i] = std::exchange(RecordHandle(record, kSPIRecordHandles[i]), nullptr);
    auto owned = std::make_shared<std::deque<TLocalBlock>>();
    reply.Keep = owned;
    TLocalBlock* blocks[std::size(handles)] = {};
    bool twice = false;
    for (size_t i = 0; i < std::size(handles) && reply.Result == 0; ++i) {
        if (handles[i] == nullptr) continue;
        if (std::find(handles, handles + i, handles[i]) != handles + i) {
            twice = true;
            continue;
        }
        blocks[i] = &owned->emplace_back(handles[i]);
    }
    if (reply.Result != 0) return;
    if (infoHandle == bitsHandle) {
        reply.Refusal = "handed back one block as both header and pixels";
        return;
    }
    if (twice) {
        reply.Refusal = "handed back one block twice";
        return;
    }
    // A handle that is no live block of this program cannot be locked: no picture.
    const uint8_t* header = blocks[0] != nullptr ? blocks[0]->Lock() : nullptr;
    const uint8_t* bits = blocks[1] != nullptr ? blocks[1]->Lock() : nullptr;
    bool foreign = bits == nullptr || header == nullptr;
    for (size_t i = 0; i < kRecordHandles && !foreign; ++i) {
        TLocalBlock* block = blocks[2 + i];
        if (block == nullptr) continue;
        const uint8_t* address = block->Lock();
        foreign = address == nullptr;
        // A block past the bound is freed unread; an empty one says nothing.
        if (readRecord && address != nullptr && block->Size() > 0 &&
            block->Size() <= kSPIRecordHandles[i].maxBytes)
            reply.RecordBlocks[i] = {address, block->Size()};
    }
    if (foreign) {
        reply.Refusal = "handed back handles that are not blocks of this program";
        return;
    }
    reply.Header = {header, blocks[0]->Size()};
    reply.Bits = {bits, blocks[1]->Size()};
}

void Decode(const TSPI& plugin, const TPluginRequest& request, TPluginReply& reply) {
    reply.Info = PictureInfoOf(plugin, request);

    HLOCAL infoHandle = nullptr;
    HLOCAL bitsHandle = nullptr;
    // A plug-in with GetPictureEx is asked for the same picture through it, and says in
    // this record what is transparent, how the colours are meant and what the file says.
    SPI_PICTURE_EX& record = reply.Record;
    record = SPI_PICTURE_EX{};
    record.transparency.size = sizeof record;
    reply.Extended = plugin.HasEntry(TSPIEntry::GetPictureEx);
    reply.Result =
        reply.Extended
            ? plugin.GetPictureEx(request.Data, request.Length, SPI_INPUT_MEMORY, &infoHandle,
                                  &bitsHandle, request.Progress, request.Context,
                                  &record.transparency)
            : plugin.GetPicture(request.Data, request.Length, SPI_INPUT_MEMORY, &infoHandle,
                                &bitsHandle, request.Progress, request.Context);
    TakeBlocks(infoHandle, bitsHandle, true, reply);
}

void ReadFrame(const TSPI& plugin, const TPluginRequest& request, TPluginReply& reply) {
    HLOCAL infoHandle = nullptr;
    HLOCAL bitsHandle = nullptr;
    reply.Record = SPI_PICTURE_EX{};
    reply.Record.transparency.size = sizeof reply.Record;
    reply.Extended = true;
    reply.Frame = SPI_FRAME{};
    reply.Frame.size = sizeof reply.Frame;
    reply.Result = plugin.GetFrame(request.Data, request.Length, SPI_INPUT_MEMORY, request.Index,
                                   &infoHandle, &bitsHandle, request.Progress, request.Context,
                                   &reply.Record.transparency, &reply.Frame);
    // A frame's colours are the picture's: what its record says of them is not read again.
    TakeBlocks(infoHandle, bitsHandle, false, reply);
}

} // namespace

TPluginReply CallPluginHere(const TSPI& plugin, const TPluginRequest& request) {
    TPluginReply reply;
    switch (request.Kind) {
    case TPluginCallKind::Probe:
        reply.Result = plugin.IsSupported(request.FileName.c_str(), request.Data);
        break;
    case TPluginCallKind::Decode:
        Decode(plugin, request, reply);
        break;
    case TPluginCallKind::FrameCount:
        reply.Frames.size = sizeof reply.Frames;
        reply.Result =
            plugin.GetFrameInfo(request.Data, request.Length, SPI_INPUT_MEMORY, &reply.Frames);
        break;
    case TPluginCallKind::Frame:
        ReadFrame(plugin, request, reply);
        break;
    }
    return reply;
}

TPluginReply CallPlugin(const TPluginRequest& request) {
    if (request.Plugin->RemoteId() >= 0) return CallInDecoderProcess(request);
    return CallPluginHere(*request.Plugin, request);
}

void SetPluginsApart(bool apart) {
    pluginsApart = apart && platform::DecoderProcessSupported();
}

bool PluginsApart() {
    return pluginsApart;
}

bool PluginsApartByDefault() {
    const auto value = platform::GetEnvironmentVariableA("PELLORIA_PLUGINS_IN_PROCESS");
    return !(value.has_value() && *value == "1");
}
