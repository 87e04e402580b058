#include "spi/DecoderProcess.h"
#include "image/PictureLimit.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "platform/Worker.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

// ---- the messages ----
// Each is its kind and its length (two 32-bit numbers), then its fields, written in order:
// numbers in the machine's own order (both ends are this program), texts and byte strings
// with their length first. Bulk data never goes through the pipe: only its place in the
// shared region does.

enum class TMessage : uint32_t {
    Load = 1,           // host: id, path
    Call = 2,           // host: id, kind, index, file name, length, bytes, region size, then
    Stop = 3,           // host: the running call is to stop (ignored between calls)
    Loaded = 11,        // decoder: the outcome of Load
    Progress = 12,      // decoder: numerator, denominator
    Reply = 13,         // decoder: the call that follows (0: none), the outcome of Call
};

// One file costs the host three calls, one after the other (is it yours, read it, how many
// frames has it), and on the run's serial path each would wait for the decoder to wake, answer
// and wake the host again. So the decoder goes on by itself: a Call says in `then` which
// kinds may follow it unasked, and after a probe that the plug-in claims it reads the
// picture, and after a picture read whole it counts the frames. Each reply says whether
// another follows; the host takes it when it asks that very call, and reads and lets go of
// one it does not ask. Only a kind that hands back no blocks follows one that does, so an
// answer given ahead never overwrites a picture the host is still reading.
constexpr uint32_t Then(TPluginCallKind kind) {
    return 1u << static_cast<uint32_t>(kind);
}
// What the host lets follow each kind: the calls the program makes next (spi/SPIBmp).
constexpr uint32_t FollowersOf(TPluginCallKind kind) {
    return kind == TPluginCallKind::Probe
               ? Then(TPluginCallKind::Decode) | Then(TPluginCallKind::FrameCount)
           : kind == TPluginCallKind::Decode ? Then(TPluginCallKind::FrameCount)
                                             : 0u;
}
// A claimed probe's reply is held back to travel with the picture's while the whole call is
// younger than this: a quick probe and picture cost the host one wake-up, not two, and its
// clock for the call it waits on is off by less than this. Only that reply waits: the
// program always asks for the picture of a file a plug-in claims, so whatever happens to the
// picture is the file's; a frame count it may not ask for (it refused the picture) must not
// keep the picture's reply from it, nor end it with a fault of its own.
constexpr int64_t kHoldFor = 50;
// How long the host waits for an answer it did not ask for before it ends the decoder
// rather than wait on (a fresh one is started for the next call).
constexpr int64_t kDrainWait = 1000;

// A message larger than this is no message of this program.
constexpr uint32_t kMaxMessage = 16u << 20;
// Where a decoded picture's blocks start in the region, after the file's bytes.
constexpr size_t kBlockAlignment = 64;
// How long a plug-in that was asked to stop may take before its process is ended.
constexpr int64_t kStopGrace = 2000;
// How often the host looks at the decoder's memory while it waits.
constexpr int64_t kWatchInterval = 100;
// A region larger than this has its pages given back after each picture.
constexpr size_t kDiscardAbove = size_t{8} << 20;
// Progress goes to the host at most this often, and without waiting for an answer: a
// plug-in that reports every row must not wait on the host each time. The decoder looks for
// a stop request at the same pace.
constexpr int64_t kProgressInterval = 50;

enum class TLoadOutcome : uint32_t { NoPlugin, Loaded, InvalidAPI, Failed };

class TWriter {
public:
    explicit TWriter(TMessage kind) : FBytes(8) {
        const auto k = static_cast<uint32_t>(kind);
        std::memcpy(FBytes.data(), &k, sizeof k);
    }
    TWriter& U32(uint32_t v) { return Raw(&v, sizeof v); }
    TWriter& I32(int32_t v) { return Raw(&v, sizeof v); }
    TWriter& U64(uint64_t v) { return Raw(&v, sizeof v); }
    TWriter& I64(int64_t v) { return Raw(&v, sizeof v); }
    TWriter& Text(const std::string& s) {
        U32(static_cast<uint32_t>(s.size()));
        return Raw(s.data(), s.size());
    }
    TWriter& Raw(const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        FBytes.insert(FBytes.end(), bytes, bytes + size);
        return *this;
    }
    // The whole message, its length filled in.
    const std::vector<uint8_t>& Bytes() {
        const auto length = static_cast<uint32_t>(FBytes.size() - 8);
        std::memcpy(FBytes.data() + 4, &length, sizeof length);
        return FBytes;
    }
    bool Send(platform::Channel& channel) {
        Bytes();
        return channel.Write(FBytes.data(), FBytes.size());
    }

private:
    std::vector<uint8_t> FBytes;
};

class TReader {
public:
    explicit TReader(const std::vector<uint8_t>& bytes)
        : FAt(bytes.data()), FEnd(bytes.data() + bytes.size()) {}
    uint32_t U32() { return Get<uint32_t>(); }
    int32_t I32() { return Get<int32_t>(); }
    uint64_t U64() { return Get<uint64_t>(); }
    int64_t I64() { return Get<int64_t>(); }
    std::string Text() {
        const uint32_t size = U32();
        if (!FOk || size > static_cast<size_t>(FEnd - FAt)) return Fail(), std::string();
        std::string s(reinterpret_cast<const char*>(FAt), size);
        FAt += size;
        return s;
    }
    void Raw(void* data, size_t size) {
        if (!FOk || size > static_cast<size_t>(FEnd - FAt)) return Fail();
        std::memcpy(data, FAt, size);
        FAt += size;
    }
    bool Ok() const { return FOk; }

private:
    template <class T> T Get() {
        T v{};
        Raw(&v, sizeof v);
        return v;
    }
    void Fail() { FOk = false; }
    const uint8_t* FAt;
    const uint8_t* FEnd;
    bool FOk = true;
};

// The reading end of a channel, buffered: the messages that came together (a reply and the
// replies written ahead with it, a header and its body) are taken with one read.
class TInbox {
public:
    void Reset(platform::Channel* channel) {
        FChannel = channel;
        FAt = FEnd = 0;
    }
    // As Channel::Read. Nothing is taken until all of it is there, so that a read that ends
    // at its deadline leaves the message whole for the next.
    platform::ChannelRead Read(void* data, size_t size, int64_t deadline) {
        auto* p = static_cast<uint8_t*>(data);
        if (size > kCapacity) {
            // A large body: what has come of it, then the rest straight where it goes.
            const size_t n = FEnd - FAt;
            if (n > 0) std::memcpy(p, FBuffer.data() + FAt, n);
            FAt = FEnd = 0;
            return FChannel->Read(p + n, size - n, deadline);
        }
        while (FEnd - FAt < size) {
            if (FAt > 0) {
                std::memmove(FBuffer.data(), FBuffer.data() + FAt, FEnd - FAt);
                FEnd -= FAt;
                FAt = 0;
            }
            size_t got = 0;
            const platform::ChannelRead read =
                FChannel->ReadSome(FBuffer.data() + FEnd, kCapacity - FEnd, deadline, got);
            if (read != platform::ChannelRead::Done) return read;
            FEnd += got;
        }
        if (size > 0) std::memcpy(p, FBuffer.data() + FAt, size);
        FAt += size;
        return platform::ChannelRead::Done;
    }
    bool Ready() const { return FAt < FEnd || FChannel->Ready(); }

private:
    static constexpr size_t kCapacity = 16384;
    platform::Channel* FChannel = nullptr;
    std::vector<uint8_t> FBuffer = std::vector<uint8_t>(kCapacity);
    size_t FAt = 0;
    size_t FEnd = 0;
};

platform::ChannelRead Receive(TInbox& inbox, TMessage& kind, std::vector<uint8_t>& payload,
                              int64_t deadline) {
    uint32_t header[2] = {};
    platform::ChannelRead read = inbox.Read(header, sizeof header, deadline);
    if (read != platform::ChannelRead::Done) return read;
    if (header[1] > kMaxMessage) return platform::ChannelRead::Closed;
    kind = static_cast<TMessage>(header[0]);
    payload.resize(header[1]);
    // The rest of a message that has begun follows at once.
    return inbox.Read(payload.data(), payload.size(), -1);
}

bool WholeNumber(const std::string& text, int64_t& value) {
    if (text.empty() || text.size() > 12) return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    value = std::stoll(text);
    return true;
}

// Whether a plug-in that failed or died held so much of the memory limit at its most that
// the limit is what stopped it: an allocation refused at the limit fails with what it asked
// for still missing, so the most it held falls short of the limit by up to that much. Three
// quarters leaves room for a plug-in that asks in large steps (8 MiB steps under a 64 MiB
// limit reach only 56 MiB, and a few pages less of it on some runs).
bool NearTheLimit(int64_t peak, int64_t base, int64_t limit) {
    return limit > 0 && base >= 0 && peak >= 0 && peak - base >= limit / 4 * 3;
}

std::string Seconds(int64_t milliseconds) {
    if (milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000) + " s";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(milliseconds) / 1000.0);
    return text;
}

// A reply's blocks: the DIB's header and bits, then one per handle of the record.
constexpr size_t kReplyBlocks = 2 + std::size(kSPIRecordHandles);

// Where a reply's blocks are: offset and size of each, in the region, or in the block file
// for those whose bit is set in InFile (large blocks the decoder hands over where they lie).
struct TPlaces {
    uint64_t At[2 * kReplyBlocks] = {};
    uint32_t InFile = 0;
    uint64_t RegionSize = 0;
    int64_t Peak = -1;

    bool InBlockFile(size_t i) const { return (InFile >> i & 1u) != 0; }
};

// Reads a reply after the call that follows it: its fields into `reply` (the handles
// cleared: they meant something in the decoder only), where its blocks are into `places`;
// gives the decoder's fault text.
std::string ReadReply(TReader& reader, TPluginReply& reply, TPlaces& places) {
    std::string fault = reader.Text();
    reply.Result = reader.I32();
    reply.Refusal = reader.Text();
    TPictureInfoRec& info = reply.Info;
    info.Valid = reader.U32() != 0;
    info.Left = reader.I32();
    info.Top = reader.I32();
    info.Width = reader.I32();
    info.Height = reader.I32();
    info.XDensity = static_cast<uint16_t>(reader.U32());
    info.YDensity = static_cast<uint16_t>(reader.U32());
    info.ColorDepth = static_cast<int16_t>(reader.I32());
    info.Info = reader.Text();
    reply.Extended = reader.U32() != 0;
    reader.Raw(&reply.Record, sizeof reply.Record);
    reader.Raw(&reply.Frames, sizeof reply.Frames);
    reader.Raw(&reply.Frame, sizeof reply.Frame);
    for (const TSPIRecordHandle& handle : kSPIRecordHandles)
        RecordHandle(reply.Record, handle) = nullptr;
    for (uint64_t& place : places.At)
        place = reader.U64();
    places.InFile = reader.U32();
    places.RegionSize = reader.U64();
    places.Peak = reader.I64();
    return fault;
}

// The pages of the blocks a reply handed over that nobody will read go back.
void GiveBackHanded(const platform::DecoderProcess& process, const TPlaces& places) {
    for (size_t i = 0; i < kReplyBlocks; ++i)
        if (places.InBlockFile(i))
            platform::HandedBlock::GiveBack(process.BlockFile, places.At[2 * i],
                                            places.At[2 * i + 1]);
}

// ---- the host's side ----

class TDecoderClient {
public:
    std::unique_ptr<TSPI> Load(const std::string& fileName);
    TPluginReply Call(const TPluginRequest& request);
    void End() {
        FProcess.reset();
        FHanded = std::make_shared<std::atomic<int64_t>>(0);
        FBaseResident = -1;
        FAddressLimit = -1;
        FPending = {};
    }

private:
    // A reply the decoder is giving unasked: for which plug-in, of what kind.
    struct TPending {
        bool Coming = false;
        int32_t Id = -1;
        TPluginCallKind Kind = TPluginCallKind::Probe;
        int32_t Index = 0;
    };

    // Starts a decoder when none runs, and has it load the plug-ins loaded so far.
    bool Ensure(std::string& error);
    // Ends the decoder after a fault and says how it ended, as the reason of `plugin`'s file.
    std::string Fault(const std::string& plugin, int64_t memoryLimit);
    bool ReadLoaded(TReader& reader, TSPIDescription& description, std::string& message,
                    std::string& reason, TLoadOutcome& outcome);
    // Reads and lets go of the replies the decoder gives unasked.
    void Drain();
    // What the decoder holds in the shared files: all that is written there, less what the
    // program holds itself (the file's bytes, the blocks handed over that it still reads);
    // -1 when the system does not say.
    int64_t SharedHeld(const platform::DecoderProcess& process) const;

    std::shared_ptr<platform::DecoderProcess> FProcess;
    TInbox FInbox;
    std::vector<std::string> FPaths; // by the plug-ins' ids
    int64_t FBaseResident = -1;
    // The memory limit the decoder has now (-1: none set yet).
    int64_t FAddressLimit = -1;
    // Whether the region holds the bytes of the previous request, and how many they are.
    bool FDataThere = false;
    size_t FDataBytes = 0;
    TPending FPending;
    // The bytes of the blocks handed over by this decoder that replies still hold.
    std::shared_ptr<std::atomic<int64_t>> FHanded = std::make_shared<std::atomic<int64_t>>(0);
};

int64_t TDecoderClient::SharedHeld(const platform::DecoderProcess& process) const {
    const int64_t bytes = process.SharedBytes();
    if (bytes < 0) return -1;
    return bytes - static_cast<int64_t>(FDataBytes) - FHanded->load();
}

TDecoderClient& Client() {
    static TDecoderClient client;
    return client;
}

bool TDecoderClient::Ensure(std::string& error) {
    if (FProcess != nullptr) return true;
    FDataThere = false;
    End();
    FProcess.reset(platform::DecoderProcess::Start(error));
    if (FProcess == nullptr) return false;
    FInbox.Reset(&FProcess->Pipes());
    // A fresh decoder after a fault: the same plug-ins under the same ids.
    for (size_t id = 0; id < FPaths.size(); ++id) {
        if (!TWriter(TMessage::Load).I32(static_cast<int32_t>(id)).Text(FPaths[id]).Send(
                FProcess->Pipes()))
            break;
        TMessage kind{};
        std::vector<uint8_t> payload;
        if (Receive(FInbox, kind, payload, -1) != platform::ChannelRead::Done ||
            kind != TMessage::Loaded)
            break;
        if (id + 1 == FPaths.size()) return true;
    }
    if (FPaths.empty()) return true;
    const platform::DecoderEnd end = FProcess->End();
    FProcess.reset();
    error = "the decoder process could not load the plug-ins again: " + end.What;
    return false;
}

bool TDecoderClient::ReadLoaded(TReader& reader, TSPIDescription& description,
                                std::string& message, std::string& reason,
                                TLoadOutcome& outcome) {
    outcome = static_cast<TLoadOutcome>(reader.U32());
    if (outcome == TLoadOutcome::Loaded) {
        description.FileName = reader.Text();
        description.APIVersion = reader.Text();
        description.PluginInfo = reader.Text();
        const uint32_t count = reader.U32();
        for (uint32_t i = 0; i < count && reader.Ok(); ++i) {
            description.Extensions.push_back(reader.Text());
            description.Descriptions.push_back(reader.Text());
        }
        description.Entries = reader.U32();
    } else if (outcome == TLoadOutcome::InvalidAPI || outcome == TLoadOutcome::Failed) {
        message = reader.Text();
        reason = reader.Text();
    }
    return reader.Ok();
}

std::unique_ptr<TSPI> TDecoderClient::Load(const std::string& fileName) {
    std::string error;
    if (!Ensure(error)) throw Exception(error);
    Drain();
    if (!Ensure(error)) throw Exception(error);
    const auto id = static_cast<int32_t>(FPaths.size());
    TMessage kind{};
    std::vector<uint8_t> payload;
    const int64_t limit = DecodeTimeLimit();
    const int64_t deadline = limit < 0 ? -1 : platform::MonotonicMilliseconds() + limit;
    platform::ChannelRead read = platform::ChannelRead::Closed;
    if (TWriter(TMessage::Load).I32(id).Text(fileName).Send(FProcess->Pipes()))
        read = Receive(FInbox, kind, payload, deadline);
    if (read != platform::ChannelRead::Done || kind != TMessage::Loaded) {
        // Its library's start or its texts brought the decoder down or kept it busy: the
        // plug-in is not used, and the user hears which it was.
        const std::string name = platform::ExtractFileName(fileName);
        std::string what = Fault(name, 0);
        if (read == platform::ChannelRead::TimedOut)
            what = name + " took longer than " + Seconds(limit);
        platform::Printf(stderr, "pelloria: %s while it was loaded: not used\n", what.c_str());
        return nullptr;
    }
    TReader reader(payload);
    TSPIDescription description;
    std::string message, reason;
    TLoadOutcome outcome{};
    if (!ReadLoaded(reader, description, message, reason, outcome)) {
        End();
        return nullptr;
    }
    if (outcome == TLoadOutcome::InvalidAPI) throw ESPIInvalidAPI(message, reason);
    if (outcome == TLoadOutcome::Failed) throw Exception(message, reason);
    if (outcome != TLoadOutcome::Loaded) return nullptr;
    description.Id = id;
    FPaths.push_back(fileName);
    return CreateSPIStandIn(description);
}

std::string TDecoderClient::Fault(const std::string& plugin, int64_t memoryLimit) {
    if (FProcess == nullptr) return plugin + " could not be run";
    const platform::DecoderEnd end = FProcess->End();
    const int64_t base = FBaseResident;
    End();
    FDataThere = false;
    if (end.Forbidden) return plugin + " " + end.What;
    if (NearTheLimit(end.PeakBytes, base, memoryLimit))
        return plugin + " needed more than the memory limit";
    return plugin + " " + end.What;
}

void TDecoderClient::Drain() {
    // Whatever went wrong in a call nobody asked for is no file's fault: the decoder is
    // simply started afresh for the next.
    const int64_t deadline = platform::MonotonicMilliseconds() + kDrainWait;
    while (FPending.Coming && FProcess != nullptr) {
        TMessage kind{};
        std::vector<uint8_t> payload;
        if (Receive(FInbox, kind, payload, deadline) != platform::ChannelRead::Done ||
            (kind != TMessage::Progress && kind != TMessage::Reply)) {
            End();
            return;
        }
        if (kind != TMessage::Reply) continue;
        TReader reader(payload);
        const uint32_t next = reader.U32();
        TPluginReply unread;
        TPlaces places;
        ReadReply(reader, unread, places);
        if (!reader.Ok() || next > static_cast<uint32_t>(TPluginCallKind::Frame) + 1) {
            End();
            return;
        }
        GiveBackHanded(*FProcess, places);
        FPending.Coming = next != 0;
        if (FPending.Coming) FPending.Kind = static_cast<TPluginCallKind>(next - 1);
    }
}

TPluginReply TDecoderClient::Call(const TPluginRequest& request) {
    TPluginReply reply;
    const std::string plugin = platform::ExtractFileName(request.Plugin->FileName());
    // The reply of this very call may be on its way already; any other the decoder is giving
    // unasked goes first.
    const bool given = FPending.Coming && FProcess != nullptr &&
                       FPending.Id == request.Plugin->RemoteId() &&
                       FPending.Kind == request.Kind && FPending.Index == request.Index &&
                       request.SameData && FDataThere;
    if (!given) Drain();
    FPending = {};
    std::string error;
    if (!Ensure(error)) {
        reply.Fault = plugin + " could not be run: " + error;
        return reply;
    }
    platform::DecoderProcess& process = *FProcess;
    const int64_t memoryLimit = DecodeMemoryLimit(request.Length);
    const int64_t timeLimit = DecodeTimeLimit();
    if (memoryLimit != FAddressLimit) {
        process.LimitAddressSpace(memoryLimit);
        FAddressLimit = memoryLimit;
    }
    if (FBaseResident < 0) FBaseResident = process.ResidentBytes();

    platform::SharedRegion& shared = process.Shared();
    const int64_t start = platform::MonotonicMilliseconds();
    if (!given) {
        const size_t length =
            std::max(request.Bytes, static_cast<size_t>(std::max(request.Length, 0)));
        const bool dataThere = request.SameData && FDataThere;
        if (!dataThere) {
            FDataThere = false;
            if (!shared.Grow(length)) {
                reply.Fault = plugin + " could not be given the file: no shared memory";
                return reply;
            }
            if (length > 0) std::memcpy(shared.Data(), request.Data, length);
            FDataBytes = length;
        }
        FDataThere = true;
        if (!TWriter(TMessage::Call)
                 .I32(request.Plugin->RemoteId())
                 .U32(static_cast<uint32_t>(request.Kind))
                 .I32(request.Index)
                 .Text(request.FileName)
                 .U64(static_cast<uint64_t>(std::max(request.Length, 0)))
                 .U64(length)
                 .U64(shared.Size())
                 .U32(FollowersOf(request.Kind))
                 .Send(process.Pipes())) {
            reply.Fault = Fault(plugin, memoryLimit);
            return reply;
        }
    }

    // The call's time limit, and the moment a plug-in asked to stop must have stopped by. At
    // the time limit the plug-in is asked to stop at its next progress report, and given
    // the same moment as any plug-in asked to stop.
    const int64_t deadline = timeLimit < 0 ? -1 : start + timeLimit;
    bool overtime = false;
    int64_t stopBy = -1;
    // Asks the plug-in to stop, once.
    auto stop = [&] {
        if (stopBy >= 0) return true;
        stopBy = platform::MonotonicMilliseconds() + kStopGrace;
        return TWriter(TMessage::Stop).Send(process.Pipes());
    };
    TMessage kind{};
    std::vector<uint8_t> payload;
    for (;;) {
        const int64_t now = platform::MonotonicMilliseconds();
        if (deadline >= 0 && now >= deadline && !overtime) {
            overtime = true;
            stop();
        }
        if (stopBy >= 0 && now >= stopBy) {
            // Ended by the host: the reason is the time, not how a killed process ends.
            Fault(plugin, memoryLimit);
            reply.Result = SPI_ABORT;
            reply.Fault = overtime ? plugin + " took longer than " + Seconds(timeLimit)
                                   : plugin + " did not stop when it was asked to";
            return reply;
        }
        int64_t slice = now + kWatchInterval;
        for (const int64_t limit : {deadline, stopBy})
            if (limit >= 0) slice = std::min(slice, limit);
        const platform::ChannelRead read = Receive(FInbox, kind, payload, slice);
        if (read == platform::ChannelRead::Closed) {
            reply.Fault = Fault(plugin, memoryLimit);
            return reply;
        }
        if (read == platform::ChannelRead::TimedOut) {
            const int64_t resident = process.ResidentBytes();
            if (memoryLimit > 0 && ((resident >= 0 && resident - FBaseResident > memoryLimit) ||
                                    SharedHeld(process) > memoryLimit)) {
                Fault(plugin, memoryLimit);
                reply.Fault = plugin + " needed more than the memory limit";
                return reply;
            }
            continue;
        }
        if (kind != TMessage::Progress) break;
        TReader reader(payload);
        const int32_t numerator = reader.I32();
        const int32_t denominator = reader.I32();
        if (request.Progress != nullptr && stopBy < 0 &&
            request.Progress(numerator, denominator, request.Context) != 0 && !stop()) {
            reply.Fault = Fault(plugin, memoryLimit);
            return reply;
        }
    }
    if (kind != TMessage::Reply) {
        reply.Fault = Fault(plugin, memoryLimit);
        return reply;
    }

    TReader reader(payload);
    const uint32_t next = reader.U32();
    if (next != 0 && next <= static_cast<uint32_t>(TPluginCallKind::Frame) + 1)
        FPending = {true, request.Plugin->RemoteId(), static_cast<TPluginCallKind>(next - 1),
                    request.Index};
    TPlaces places;
    const std::string fault = ReadReply(reader, reply, places);
    if (overtime) {
        if (reader.Ok()) GiveBackHanded(process, places);
        reply = TPluginReply{};
        reply.Result = SPI_ABORT;
        reply.Fault = plugin + " took longer than " + Seconds(timeLimit);
        return reply;
    }
    const int64_t peak = places.Peak;
    if (!reader.Ok() || !shared.Follow(places.RegionSize)) {
        reply = TPluginReply{};
        reply.Fault = Fault(plugin, memoryLimit);
        return reply;
    }
    if (!fault.empty()) reply.Fault = plugin + " " + fault;
    // The header is copied: it is read twice (its sizes checked, then the picture read), and
    // must say the same both times. Once the reply is done with, a large picture's memory
    // goes back to the system: the blocks handed over in the block file are given back
    // whole, and in the region the pages after the file's bytes (the region stays its size
    // for the run, not its pages). The file's bytes stay: the decoder may be reading them
    // for the call that follows, and the file's next calls find them there.
    struct TKeep {
        // Declared first, so that it goes last: the blocks give their pages back through
        // its block file.
        std::shared_ptr<platform::DecoderProcess> Process;
        std::vector<uint8_t> Header;
        std::vector<std::unique_ptr<platform::HandedBlock>> Handed;
        std::shared_ptr<std::atomic<int64_t>> HandedCount;
        int64_t HandedBytes = 0;
        size_t Picture = 0;
        bool HasBlocks = false;
        ~TKeep() {
            Handed.clear();
            *HandedCount -= HandedBytes;
            // A reply without blocks (a frame count after the picture) has nothing there.
            if (Process == nullptr || !HasBlocks || Process->Shared().Size() < kDiscardAbove)
                return;
            Process->Shared().Discard(Picture);
        }
    };
    auto keep = std::make_shared<TKeep>();
    keep->Process = FProcess;
    keep->HandedCount = FHanded;
    // A block outside what is mapped is not taken: the views reach only what is there.
    auto view = [&](size_t i) -> TBlockView {
        const uint64_t offset = places.At[2 * i];
        const uint64_t size = places.At[2 * i + 1];
        if (places.InBlockFile(i)) {
            auto& block = keep->Handed.emplace_back(
                std::make_unique<platform::HandedBlock>(process.BlockFile, offset, size));
            keep->HandedBytes += static_cast<int64_t>(block->Size());
            *keep->HandedCount += static_cast<int64_t>(block->Size());
            return {block->Data(), block->Size()};
        }
        keep->HasBlocks = keep->HasBlocks || size != 0;
        if (size == 0 || offset > shared.Size() || size > shared.Size() - offset) return {};
        return {shared.Data() + offset, static_cast<size_t>(size)};
    };
    const TBlockView header = view(0);
    keep->Header.assign(header.Data, header.Data + header.Size);
    keep->Picture = FDataBytes;
    reply.Header = {keep->Header.data(), keep->Header.size()};
    reply.Bits = view(1);
    for (size_t i = 0; i < std::size(kSPIRecordHandles); ++i)
        reply.RecordBlocks[i] = view(2 + i);
    reply.Keep = keep;

    // A plug-in that failed where memory ran out, or holds more than it may once it is done.
    // What it holds now is no more than the most it held: it is looked up only when that
    // most is past the limit (or not known).
    bool overLimit = false;
    if (memoryLimit > 0 && FBaseResident >= 0) {
        overLimit = reply.Result != 0 && NearTheLimit(peak, FBaseResident, memoryLimit);
        if (!overLimit && (peak < 0 || peak - FBaseResident > memoryLimit))
            overLimit = process.ResidentBytes() - FBaseResident > memoryLimit;
    }
    // Pages written into the shared files and unmapped again are in no resident size.
    if (!overLimit && memoryLimit > 0) overLimit = SharedHeld(process) > memoryLimit;
    if (overLimit) {
        Fault(plugin, memoryLimit);
        reply.Fault = plugin + " needed more than the memory limit";
    }
    return reply;
}

} // namespace

std::unique_ptr<TSPI> LoadInDecoderProcess(const std::string& fileName) {
    return Client().Load(fileName);
}

TPluginReply CallInDecoderProcess(const TPluginRequest& request) {
    return Client().Call(request);
}

void StopDecoderProcess() {
    Client().End();
}

int64_t DecodeTimeLimit() {
    int64_t seconds = 120;
    if (const auto text = platform::GetEnvironmentVariableA("PELLORIA_DECODE_TIMEOUT"))
        if (!WholeNumber(*text, seconds)) seconds = 120;
    return seconds == 0 ? -1 : seconds * 1000;
}

int64_t DecodeMemoryLimit(int64_t fileBytes) {
    int64_t mebibytes = 0;
    if (const auto text = platform::GetEnvironmentVariableA("PELLORIA_DECODE_MEMORY"))
        if (WholeNumber(*text, mebibytes) && mebibytes > 0 && mebibytes < (int64_t{1} << 30))
            return mebibytes << 20;
    // The picture the rule lets the file make, held twice (the decoder's own and the DIB).
    const int64_t rule = 2 * (kDeflateExpansion * std::max<int64_t>(fileBytes, 0) +
                              kPictureAllowance);
    return std::max<int64_t>(rule, int64_t{1} << 30);
}

// ---- the decoder's side ----

namespace {

// What the decoder sends. A reply may be held to go with the next one; any message sent
// after it takes it along, so that the host reads them in order.
struct TOutbox {
    platform::Channel* Channel = nullptr;
    std::vector<uint8_t> Held;

    void Send(TWriter& message, bool hold) {
        const std::vector<uint8_t>& bytes = message.Bytes();
        Held.insert(Held.end(), bytes.begin(), bytes.end());
        if (hold) return;
        if (!Channel->Write(Held.data(), Held.size())) platform::EndDecoderProcess(0);
        Held.clear();
    }
};

struct TRelay {
    TInbox* Inbox = nullptr;
    TOutbox* Outbox = nullptr;
    std::mutex Lock;
    int64_t LastSent = 0;
    int64_t LastLook = 0;
    bool Stop = false;
};

// The progress function the plug-ins get in the decoder: now and then a report goes to the
// host, which answers only when the plug-in is to stop (a Stop message, looked for here).
int32_t SPI_CALL RelayProgress(int32_t numerator, int32_t denominator, intptr_t context) {
    auto* relay = reinterpret_cast<TRelay*>(context);
    const std::lock_guard<std::mutex> lock(relay->Lock);
    if (relay->Stop) return 1;
    const int64_t now = platform::MonotonicMilliseconds();
    if (now - relay->LastLook >= kProgressInterval / 5) {
        relay->LastLook = now;
        while (!relay->Stop && relay->Inbox->Ready()) {
            TMessage kind{};
            std::vector<uint8_t> payload;
            if (Receive(*relay->Inbox, kind, payload, -1) != platform::ChannelRead::Done)
                platform::EndDecoderProcess(0);
            relay->Stop = kind == TMessage::Stop;
        }
    }
    if (!relay->Stop && now - relay->LastSent >= kProgressInterval) {
        relay->LastSent = now;
        TWriter progress(TMessage::Progress);
        relay->Outbox->Send(progress.I32(numerator).I32(denominator), false);
    }
    return relay->Stop ? 1 : 0;
}

void AnswerLoad(platform::Channel& channel, std::map<int32_t, std::unique_ptr<TSPI>>& plugins,
                const std::vector<uint8_t>& payload) {
    TReader reader(payload);
    const int32_t id = reader.I32();
    const std::string path = reader.Text();
    TWriter answer(TMessage::Loaded);
    try {
        std::unique_ptr<TSPI> plugin = reader.Ok() ? CreateLocalSPI(path) : nullptr;
        if (plugin == nullptr) {
            answer.U32(static_cast<uint32_t>(TLoadOutcome::NoPlugin));
        } else {
            const TSPIDescription d = plugin->Describe();
            answer.U32(static_cast<uint32_t>(TLoadOutcome::Loaded))
                .Text(d.FileName)
                .Text(d.APIVersion)
                .Text(d.PluginInfo)
                .U32(static_cast<uint32_t>(d.Extensions.size()));
            for (size_t i = 0; i < d.Extensions.size(); ++i)
                answer.Text(d.Extensions[i]).Text(d.Descriptions[i]);
            answer.U32(d.Entries);
            plugins[id] = std::move(plugin);
        }
    } catch (const ESPIInvalidAPI& e) {
        answer = TWriter(TMessage::Loaded);
        answer.U32(static_cast<uint32_t>(TLoadOutcome::InvalidAPI)).Text(e.Message()).Text(e.Reason());
    } catch (const Exception& e) {
        answer = TWriter(TMessage::Loaded);
        answer.U32(static_cast<uint32_t>(TLoadOutcome::Failed)).Text(e.Message()).Text(e.Reason());
    }
    if (!answer.Send(channel)) platform::EndDecoderProcess(0);
}

struct TDecoderSide {
    platform::Channel Channel;
    platform::SharedRegion Shared;
    TInbox Inbox;
    TOutbox Outbox;
    std::map<int32_t, std::unique_ptr<TSPI>> Plugins;
};

// The call the decoder makes next without being asked, after `kind` gave `reply` (none:
// `kind` itself): the picture once the plug-in claims the file, the frame count once the
// picture was handed back whole.
TPluginCallKind Following(TPluginCallKind kind, const TPluginReply& reply, const TSPI& plugin) {
    if (kind == TPluginCallKind::Probe && reply.Result != 0) return TPluginCallKind::Decode;
    if (kind == TPluginCallKind::Decode && reply.Result == 0 && reply.Refusal.empty() &&
        reply.Header.Data != nullptr && reply.Bits.Data != nullptr &&
        plugin.HasEntry(TSPIEntry::GetFrameInfo))
        return TPluginCallKind::FrameCount;
    return kind;
}

void AnswerCall(TDecoderSide& side, const std::vector<uint8_t>& payload) {
    platform::SharedRegion& shared = side.Shared;
    TReader reader(payload);
    const int32_t id = reader.I32();
    TPluginRequest request;
    request.Kind = static_cast<TPluginCallKind>(reader.U32());
    request.Index = reader.I32();
    request.FileName = reader.Text();
    const uint64_t length = reader.U64();
    const uint64_t bytes = reader.U64();
    const uint64_t regionSize = reader.U64();
    const uint32_t then = reader.U32();
    const int64_t began = platform::MonotonicMilliseconds();

    const auto found = side.Plugins.find(id);
    const bool known = request.Kind <= TPluginCallKind::Frame;
    const bool sound = reader.Ok() && found != side.Plugins.end() && known &&
                       length <= INT32_MAX && bytes >= length && shared.Follow(regionSize) &&
                       bytes <= shared.Size();
    if (sound) {
        request.Data = shared.Data();
        request.Length = static_cast<int32_t>(length);
        request.Bytes = static_cast<size_t>(bytes);
    }
    // The blocks go into the region after the file's bytes, and those of a call that follows
    // after those of the one before.
    size_t end = (static_cast<size_t>(bytes) + kBlockAlignment - 1) / kBlockAlignment *
                 kBlockAlignment;
    for (;;) {
        std::string fault;
        TPluginReply reply;
        if (!sound) {
            fault = "was asked for something the decoder process cannot do";
        } else {
            TRelay relay;
            relay.Inbox = &side.Inbox;
            relay.Outbox = &side.Outbox;
            relay.LastSent = relay.LastLook = platform::MonotonicMilliseconds();
            request.Progress = RelayProgress;
            request.Context = reinterpret_cast<intptr_t>(&relay);
            reply = CallPluginHere(*found->second, request);
        }

        // The plug-in's own blocks are freed here, once they are copied; a large block kept
        // in the block file is handed over where it lies instead, and only unmapped here.
        const TBlockView* blocks[kReplyBlocks] = {&reply.Header, &reply.Bits};
        for (size_t i = 0; i < std::size(kSPIRecordHandles); ++i)
            blocks[2 + i] = &reply.RecordBlocks[i];
        TPlaces places;
        for (size_t i = 0; i < std::size(blocks); ++i) {
            const size_t size = blocks[i]->Size;
            places.At[2 * i + 1] = size;
            if (size > 0 && platform::BlockInFile(blocks[i]->Data, size, places.At[2 * i])) {
                places.InFile |= 1u << i;
                continue;
            }
            places.At[2 * i] = end;
            end += (size + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
        }
        if (end > shared.Size() && !shared.Grow(end)) {
            fault = "handed back a picture larger than the decoder process can pass on";
            places = TPlaces{};
        } else {
            // In steps, each step's source given back once copied (the blocks are freed right
            // after): the decoder never holds a large picture twice.
            constexpr size_t kStep = size_t{4} << 20;
            for (size_t i = 0; i < std::size(blocks); ++i) {
                if (places.InBlockFile(i)) {
                    platform::HandOverBlock(blocks[i]->Data);
                    continue;
                }
                for (size_t done = 0; done < blocks[i]->Size; done += kStep) {
                    const size_t n = std::min(kStep, blocks[i]->Size - done);
                    auto* from = const_cast<uint8_t*>(blocks[i]->Data) + done;
                    std::memcpy(shared.Data() + places.At[2 * i] + done, from, n);
                    if (n == kStep) platform::ReleasePages(from, n);
                }
            }
        }

        TPluginCallKind next = request.Kind;
        if (sound && fault.empty()) {
            next = Following(request.Kind, reply, *found->second);
            if ((then & Then(next)) == 0) next = request.Kind;
        }
        const bool follows = next != request.Kind;

        const TPictureInfoRec& info = reply.Info;
        TWriter answer(TMessage::Reply);
        answer.U32(follows ? static_cast<uint32_t>(next) + 1 : 0)
            .Text(fault)
            .I32(reply.Result)
            .Text(reply.Refusal)
            .U32(info.Valid ? 1 : 0)
            .I32(info.Left)
            .I32(info.Top)
            .I32(info.Width)
            .I32(info.Height)
            .U32(info.XDensity)
            .U32(info.YDensity)
            .I32(info.ColorDepth)
            .Text(info.Info)
            .U32(reply.Extended ? 1 : 0)
            .Raw(&reply.Record, sizeof reply.Record)
            .Raw(&reply.Frames, sizeof reply.Frames)
            .Raw(&reply.Frame, sizeof reply.Frame);
        for (const uint64_t place : places.At)
            answer.U64(place);
        answer.U32(places.InFile).U64(shared.Size()).I64(platform::PeakResidentBytes());
        side.Outbox.Send(answer, follows && request.Kind == TPluginCallKind::Probe &&
                                     platform::MonotonicMilliseconds() - began < kHoldFor);
        // Freed once the answer is on its way: unmapping a large block handed over takes a
        // while, and the host need not wait for it.
        reply.Keep.reset();
        if (!follows) return;
        request.Kind = next;
    }
}

} // namespace

int RunDecoderProcess() {
    TDecoderSide side;
    if (!platform::OpenDecoderSide(side.Channel, side.Shared)) {
        platform::Printf(stderr, "pelloria: this mode is only for the program's own use\n");
        return 2;
    }
    side.Inbox.Reset(&side.Channel);
    side.Outbox.Channel = &side.Channel;
    bool confined = false;
    for (;;) {
        TMessage kind{};
        std::vector<uint8_t> payload;
        // The host closed the pipe: the run is over. The plug-ins are not unloaded and no
        // exit handler runs: after a plug-in's call its state may be anything.
        if (Receive(side.Inbox, kind, payload, -1) != platform::ChannelRead::Done)
            platform::EndDecoderProcess(0);
        if (kind == TMessage::Load) {
            AnswerLoad(side.Channel, side.Plugins, payload);
        } else if (kind == TMessage::Call) {
            if (!confined) {
                std::string notes;
                if (!platform::ConfineDecoderProcess(notes))
                    platform::Printf(stderr,
                                     "pelloria: the decoder sandbox could not be set up: "
                                     "plug-ins run without it\n");
                confined = true;
            }
            AnswerCall(side, payload);
        } else if (kind != TMessage::Stop) {
            // A stop request that came after its call had ended is no concern any more.
            platform::EndDecoderProcess(2);
        }
    }
}
