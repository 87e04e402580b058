// The decoder process's pipes, shared region and block file on Linux, below the protocol:
// what the host relies on when the other side is gone, slow or lying about the region's size
// or a block's place.
#include "platform/LocalMemory.h"
#include "platform/Worker.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Pipe {
    Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        for (int& fd : fds)
            if (fd >= 0) close(fd);
    }
    int fds[2] = {-1, -1};
};

TEST(DecoderChannel, AWriteToAProcessThatIsGoneFailsWithoutEndingTheHost) {
    Pipe p;
    close(p.fds[0]);
    p.fds[0] = -1;
    platform::Channel channel;
    channel.Out = p.fds[1];
    p.fds[1] = -1;
    // SIGPIPE at its default action would end this test program.
    const auto saved = std::signal(SIGPIPE, SIG_DFL);
    const char message[] = "hello";
    EXPECT_FALSE(channel.Write(message, sizeof message));
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    std::signal(SIGPIPE, saved);
}

TEST(DecoderChannel, AReadEndsAtItsDeadlineOrWhenTheOtherSideCloses) {
    Pipe p;
    platform::Channel channel;
    channel.In = p.fds[0];
    p.fds[0] = -1;
    char buffer[4];
    const int64_t start = platform::MonotonicMilliseconds();
    EXPECT_EQ(channel.Read(buffer, sizeof buffer, start + 50), platform::ChannelRead::TimedOut);
    EXPECT_GE(platform::MonotonicMilliseconds() - start, 50);
    // Half a message, then the writer is gone.
    ASSERT_EQ(write(p.fds[1], "ab", 2), 2);
    close(p.fds[1]);
    p.fds[1] = -1;
    EXPECT_EQ(channel.Read(buffer, sizeof buffer, -1), platform::ChannelRead::Closed);
}

TEST(DecoderSharedRegion, WhatOneSideWritesTheOtherReadsAfterItFollowsTheGrowth) {
    const int fd = memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    platform::SharedRegion writer, reader;
    writer.Handle = fd;
    reader.Handle = dup(fd);
    ASSERT_TRUE(writer.Grow(3 << 20));
    EXPECT_GE(writer.Size(), size_t{3} << 20);
    std::memcpy(writer.Data() + (2 << 20), "picture", 7);
    ASSERT_TRUE(reader.Follow(writer.Size()));
    EXPECT_EQ(std::memcmp(reader.Data() + (2 << 20), "picture", 7), 0);
    // A size past the region's end is refused, not mapped to fault when read.
    EXPECT_FALSE(reader.Follow(writer.Size() + (1 << 20)));
}

// A memory file as the host makes the decoder's block file: it can only grow.
struct BlockFile {
    BlockFile() {
        fd = memfd_create("blocks", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    }
    ~BlockFile() { close(fd); }
    // The memory its pages take.
    int64_t Bytes() const {
        struct stat state{};
        fstat(fd, &state);
        return static_cast<int64_t>(state.st_blocks) * 512;
    }
    int fd = -1;
};

// The decoder's local memory with its large blocks in a block file, for one test.
struct SharedLocalMemory {
    explicit SharedLocalMemory(int fd) { platform::ShareLargeLocalBlocks(fd); }
    ~SharedLocalMemory() { platform::ShareLargeLocalBlocks(-1); }
};

TEST(DecoderBlockFile, ALargeBlockCrossesWhereItLiesAndItsPagesGoBackOnce) {
    BlockFile file;
    const size_t size = (size_t{3} << 20) + 5;
    uint64_t offset = 0;
    {
        SharedLocalMemory shared(file.fd);
        // A small block stays on the heap and is copied.
        HLOCAL small = LocalAlloc(0, 100);
        EXPECT_FALSE(platform::BlockInFile(small, 100, offset));
        EXPECT_EQ(LocalFree(small), nullptr);

        // Freed by the plug-in (never handed over): its pages go back at once, also while
        // they are still being made ready ahead of the plug-in.
        HLOCAL kept = LocalAlloc(platform::kLocalZeroInit, size);
        ASSERT_NE(kept, nullptr);
        std::memset(kept, 1, size);
        EXPECT_GE(file.Bytes(), static_cast<int64_t>(size));
        EXPECT_EQ(LocalFree(kept), nullptr);
        EXPECT_EQ(file.Bytes(), 0);
        for (int i = 0; i < 20; ++i) {
            HLOCAL brief = LocalAlloc(0, size * 4);
            ASSERT_NE(brief, nullptr);
            EXPECT_EQ(LocalFree(brief), nullptr);
        }
        EXPECT_EQ(file.Bytes(), 0);

        HLOCAL block = LocalAlloc(platform::kLocalZeroInit, size);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(LocalLock(block), block);
        EXPECT_EQ(LocalSize(block), size);
        auto* bytes = static_cast<uint8_t*>(block);
        EXPECT_EQ(bytes[size - 1], 0);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i % 253);
        // Only the block as it was allocated has a place: not a part of it.
        EXPECT_FALSE(platform::BlockInFile(bytes + 4096, size - 4096, offset));
        EXPECT_FALSE(platform::BlockInFile(block, size - 1, offset));
        ASSERT_TRUE(platform::BlockInFile(block, size, offset));
        platform::HandOverBlock(block);
        // Freed in the decoder once handed over: the pages stay for the host.
        EXPECT_EQ(LocalFree(block), nullptr);
        EXPECT_EQ(LocalFree(block), block);
        EXPECT_GE(file.Bytes(), static_cast<int64_t>(size));
    }
    {
        const platform::HandedBlock handed(file.fd, offset, size);
        ASSERT_NE(handed.Data(), nullptr);
        ASSERT_EQ(handed.Size(), size);
        size_t wrong = 0;
        for (size_t i = 0; i < size; ++i)
            wrong += handed.Data()[i] != static_cast<uint8_t>(i % 253);
        EXPECT_EQ(wrong, 0u);
    }
    // The host gave them back once it was done.
    EXPECT_EQ(file.Bytes(), 0);

    // Without a block file, large blocks come from the heap as in the program.
    HLOCAL heap = LocalAlloc(0, size);
    EXPECT_FALSE(platform::BlockInFile(heap, size, offset));
    EXPECT_EQ(LocalFree(heap), nullptr);
}

TEST(DecoderBlockFile, ABlockTheDecoderLiesAboutHasNoData) {
    BlockFile file;
    const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    ASSERT_EQ(ftruncate(file.fd, static_cast<off_t>(4 * page)), 0);
    struct Case {
        const char* what;
        intptr_t file;
        uint64_t offset;
        uint64_t size;
    };
    const Case lies[] = {
        {"past the file's end", file.fd, 3 * page, 2 * page},
        {"starting past the end", file.fd, 8 * page, 1},
        {"not on a page", file.fd, 100, page},
        {"empty", file.fd, 0, 0},
        {"wrapping around", file.fd, page, UINT64_MAX - page / 2},
        {"in no file", -1, 0, page},
    };
    for (const Case& lie : lies) {
        SCOPED_TRACE(lie.what);
        const platform::HandedBlock handed(lie.file, lie.offset, lie.size);
        EXPECT_EQ(handed.Data(), nullptr);
        EXPECT_EQ(handed.Size(), 0u);
    }
    // What lies within the file is read, up to its last byte.
    const platform::HandedBlock whole(file.fd, page, 3 * page);
    ASSERT_NE(whole.Data(), nullptr);
    EXPECT_EQ(whole.Data()[3 * page - 1], 0);
}

} // namespace
