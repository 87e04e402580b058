// The decoder process: the plug-ins run in a second process of this same program, started
// in its decoder mode, so that a plug-in that crashes, hangs, leaks or misbehaves costs one
// file and never the run or the user's files. This header is all that spi/ and app/ see of
// it; each system's code (posix/Worker.cpp, posix/Sandbox.cpp, win32/Worker.cpp) does the
// rest.
//
// The two processes talk through a pair of pipes (messages, in order, each side blocking on
// the other) and share one memory region that carries the bulk data, a file's bytes one way
// and a decoded picture the other, so that nothing large is copied through a pipe. Either
// side may grow the region; the message that follows a growth says its new size, and the
// other side maps it again (FollowShared) before it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Whether this system runs plug-ins in a decoder process at all; where it does not, they run
// in the program itself. Both Linux and Windows do; Windows has no sandbox.
bool DecoderProcessSupported();

// ---- both sides ----

// The memory the two processes share: one region, mapped in each.
class SharedRegion {
public:
    SharedRegion() = default;
    ~SharedRegion();
    SharedRegion(const SharedRegion&) = delete;
    SharedRegion& operator=(const SharedRegion&) = delete;

    uint8_t* Data() const { return FData; }
    size_t Size() const { return FSize; }
    // Grows the region (never shrinks it) to at least `size` bytes; false when the memory
    // cannot be had. Data() may move.
    bool Grow(size_t size);
    // Maps the region again at the size the other side grew it to.
    bool Follow(size_t size);
    // Gives the memory of the region's bytes from `offset` on back to the system, keeping its
    // size: what they held is no longer needed (they read as zeros after).
    void Discard(size_t offset);

    // For the system's code only.
    intptr_t Handle = -1;
    // The size to grow to for `size` bytes: in steps of half again (from 1 MiB), so that a run
    // of growing pictures does not map the region again each time.
    size_t GrownSize(size_t size) const {
        size_t grown = FSize < (size_t{1} << 20) ? size_t{1} << 20 : FSize;
        while (grown < size)
            grown += grown / 2;
        return grown;
    }

private:
    uint8_t* FData = nullptr;
    size_t FSize = 0;
};

// A large block the decoder handed over where it lies (HandOverBlock): its pages, in the
// file the decoder keeps such blocks in, mapped read-only here for as long as this lives and
// given back to the system after, so that a picture crosses without a copy. Only the place
// and the size come from the decoder: a block that is not wholly within the file, or does
// not start on a page, has no data.
class HandedBlock {
public:
    HandedBlock(intptr_t blockFile, uint64_t offset, uint64_t size);
    ~HandedBlock();
    HandedBlock(const HandedBlock&) = delete;
    HandedBlock& operator=(const HandedBlock&) = delete;

    const uint8_t* Data() const { return FData; }
    size_t Size() const { return FData != nullptr ? FSize : 0; }
    // Gives back the pages of a block handed over in a reply nobody reads.
    static void GiveBack(intptr_t blockFile, uint64_t offset, uint64_t size);

private:
    intptr_t FFile = -1;
    uint64_t FOffset = 0;
    void* FMapping = nullptr;
    size_t FMapped = 0;
    const uint8_t* FData = nullptr;
    size_t FSize = 0;
};

// What reading a message gave.
enum class ChannelRead { Done, TimedOut, Closed };

// One end of the pipes.
class Channel {
public:
    Channel() = default;
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Writes all `size` bytes; false when the other side is gone.
    bool Write(const void* data, size_t size);
    // Reads exactly `size` bytes, waiting until `deadline` (a MonotonicMilliseconds value;
    // negative: for ever).
    ChannelRead Read(void* data, size_t size, int64_t deadline) {
        auto* p = static_cast<uint8_t*>(data);
        while (size > 0) {
            size_t got = 0;
            const ChannelRead read = ReadSome(p, size, deadline, got);
            if (read != ChannelRead::Done) return read;
            p += got;
            size -= got;
        }
        return ChannelRead::Done;
    }
    // Reads what has come, at least one byte and at most `capacity`, waiting until `deadline`
    // for the first; `got` says how many. One system call where the bytes are there: several
    // messages written together are taken in one piece.
    ChannelRead ReadSome(void* data, size_t capacity, int64_t deadline, size_t& got);
    // Whether something can be read at once (or the other side is gone).
    bool Ready() const;

    // For the system's code only.
    intptr_t In = -1;
    intptr_t Out = -1;
};

// A steady clock in milliseconds.
int64_t MonotonicMilliseconds();

// ---- the host's side ----

// How a decoder process ended, as the host words it: "crashed (segmentation fault)", "ended
// the decoder process (exit status 0)", "tried something the decoder sandbox forbids".
struct DecoderEnd {
    std::string What;
    bool Forbidden = false;  // the sandbox ended it
    int64_t PeakBytes = -1;  // the most memory it held at once, when the system says
};

class DecoderProcess {
public:
    // Starts this program in its decoder mode; null with `error` set when it cannot be
    // started.
    static DecoderProcess* Start(std::string& error);
    // Kills the process if it still runs and waits for it.
    ~DecoderProcess();
    DecoderProcess(const DecoderProcess&) = delete;
    DecoderProcess& operator=(const DecoderProcess&) = delete;

    Channel& Pipes() { return FChannel; }
    SharedRegion& Shared() { return FShared; }
    // Ends the process (when it still runs) and says how it ended; the process is gone after.
    DecoderEnd End();
    // The memory the process holds now, in bytes (-1 when the system does not say).
    int64_t ResidentBytes() const;
    // The memory of the shared region and the block file: every page written there and not
    // given back, whoever wrote it and whether or not the decoder still maps it (-1 when the
    // system does not say). Pages the decoder writes there and then unmaps count in no
    // process's resident size, so the host watches them apart.
    int64_t SharedBytes() const;
    // Lets the process map at most `bytes` more than it had mapped at the first call (once its
    // plug-ins were loaded); 0 lifts the limit. False where the system cannot limit it so
    // (the host's watch of ResidentBytes is then the limit).
    bool LimitAddressSpace(int64_t bytes);

    // For the system's code only. BlockFile: the file of the large blocks the decoder hands
    // over where they lie (-1 where the system has none: they are copied into the region).
    intptr_t Process = -1;
    intptr_t Job = -1;
    intptr_t BlockFile = -1;

private:
    DecoderProcess() = default;
    Channel FChannel;
    SharedRegion FShared;
    bool FEnded = false;
    int64_t FBaseAddressSpace = -1;
};

// ---- the decoder's side ----

// Whether the program was started as a decoder process (never by a user's switch: the
// host's own arguments and environment say so).
bool IsDecoderProcess(int argc, char** argv);
// The decoder's end of the pipes and its view of the shared region, as the host handed
// them over; false when they are not there. Where the system has a block file, the plug-ins'
// large local-memory blocks are kept in it from then on, each at a place that never moves.
bool OpenDecoderSide(Channel& channel, SharedRegion& shared);
// Where the plug-in's live local-memory block at `data`, of `size` bytes, lies in the block
// file; false for a block that is not kept there (a small one, or none on this system),
// which is copied into the region instead.
bool BlockInFile(const void* data, size_t size, uint64_t& offset);
// From now on the block's pages are the host's, which gives them back once it has read them:
// freeing the block only unmaps it here. A block freed meanwhile (a rogue plug-in's) has
// left only a hole in the file, which the host reads as zeros.
void HandOverBlock(const void* data);

// Confines the decoder process once its plug-ins are loaded: the memory limit the host
// asked for, and on Linux a seccomp filter (no file opened for writing, created, removed or
// renamed, no socket, no exec, no ptrace, no new process, no signal to another process) and
// Landlock where the kernel has it. `notes` says what could not be applied. False when the
// confinement could not be set up at all.
bool ConfineDecoderProcess(std::string& notes);
// The most memory this process has held at once, in bytes (-1 when the system does not say).
int64_t PeakResidentBytes();
// Gives the whole pages inside [data, data + size) back to the system: memory whose content
// is no longer needed, before it is freed, so that a copy does not hold it twice.
void ReleasePages(void* data, size_t size);
// Ends this process at once, without exit handlers (a plug-in's state may be anything).
[[noreturn]] void EndDecoderProcess(int status);

} // namespace platform
