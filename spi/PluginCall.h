// One call into a picture plug-in, wherever the plug-in runs. The program calls plug-ins
// through CallPlugin alone: by default they run in a decoder process of their own
// (spi/DecoderProcess.h), so that a plug-in that crashes, hangs, leaks or tries something it
// may not costs the file it was reading and nothing else; set PELLORIA_PLUGINS_IN_PROCESS=1
// and they run in the program itself, as the tests and the fuzz targets always run them.
//
// What a call returns is the same either way: the plug-in's result, the picture's
// description, and the blocks it handed back as read-only views (the DIB's header and bits,
// and one view per handle of the extension record, kSPIRecordHandles), valid as long as the
// reply lives.
#pragma once

#include "spi/PictureRecord.h"
#include "spi/SPIBinding.h"

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

// The picture description of GetPictureInfo. The first seven values come unchanged from the
// plug-in's PictureInfo; Valid says whether its GetPictureInfo succeeded.
struct TPictureInfoRec {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    uint16_t XDensity = 0;
    uint16_t YDensity = 0;
    int16_t ColorDepth = 0;
    std::string Info;
    bool Valid = false;
};

// What is asked of the plug-in. A new export that hands back a DIB and a record is one more
// kind here, carried as Decode is.
enum class TPluginCallKind : uint32_t {
    Probe,  // IsSupported: Result is its answer
    Decode, // GetPictureInfo, then GetPictureEx (GetPicture without it): Result is its result
    FrameCount, // GetFrameInfo: Result is its result, Frames what it said
    // GetFrame of frame Index: Result is its result, the DIB and record as for Decode (the
    // record's handles are freed unread: a frame's colours are the picture's), Frame its place
    Frame,
};

struct TPluginRequest {
    TPluginCallKind Kind = TPluginCallKind::Probe;
    const TInSPI* Plugin = nullptr;
    std::string FileName; // as the plug-in is told it
    // The file's bytes; for Probe at least 2048 of them (zero-filled past the file's end).
    const uint8_t* Data = nullptr;
    int32_t Length = 0;
    // The bytes at Data: Length, or more for a short file's zero-filled buffer.
    size_t Bytes = 0;
    // The same bytes as the caller's previous request, which need not be carried again.
    bool SameData = false;
    // Which picture of the file a kind that reads one of several asks for (0: the first).
    int32_t Index = 0;
    // Decode and Frame: called as the plug-in reports its progress; nonzero asks it to stop.
    SPI_PROGRESS Progress = nullptr;
    intptr_t Context = 0;
};

struct TBlockView {
    const uint8_t* Data = nullptr;
    size_t Size = 0;
};

struct TPluginReply {
    int32_t Result = 0;
    // The plug-in ended, hung or went past a limit: the file's reason, naming the plug-in.
    std::string Fault;
    // Decode and Frame: the call succeeded but what it handed back cannot be taken: why.
    std::string Refusal;
    TPictureInfoRec Info;
    // Whether the plug-in has GetPictureEx (a frame always has its record), and the record it
    // filled (its plain fields; the handles' blocks are in RecordBlocks, by kSPIRecordHandles'
    // order).
    bool Extended = false;
    SPI_PICTURE_EX Record{};
    TBlockView Header;
    TBlockView Bits;
    // FrameCount: the file's frames; Frame: where the frame goes and how it shows.
    SPI_FRAMES Frames{};
    SPI_FRAME Frame{};
    // Empty for a handle not given, an empty block, or one past its line's bound (maxBytes).
    TBlockView RecordBlocks[std::size(kSPIRecordHandles)];
    // What keeps the views alive.
    std::shared_ptr<void> Keep;
};

// The one way plug-ins are called.
TPluginReply CallPlugin(const TPluginRequest& request);

// The call made in this process, with the plug-in's own object. The decoder process serves
// its requests with it.
TPluginReply CallPluginHere(const TSPI& plugin, const TPluginRequest& request);

// Whether plug-ins run in the decoder process: the program says so at its start (unless
// PELLORIA_PLUGINS_IN_PROCESS=1); the library's default is in this process.
void SetPluginsApart(bool apart);
bool PluginsApart();
// The environment's word on it: false when PELLORIA_PLUGINS_IN_PROCESS is 1.
bool PluginsApartByDefault();
