// The decoder process's pipes and shared region on Linux, below the protocol: what the host
// relies on when the other side is gone, slow or lying about the region's size.
#include "platform/Worker.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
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

} // namespace
