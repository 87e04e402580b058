#include "platform/Worker.h"
#include "platform/LocalMemory.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {

namespace {

// The decoder's descriptors, where the host puts them when it starts it.
constexpr int kRequestFd = 3;
constexpr int kReplyFd = 4;
constexpr int kSharedFd = 5;
constexpr int kBlockFd = 6;
constexpr const char* kDecoderArgument = "--decoder-process";
constexpr const char* kDecoderVariable = "PELLORIA_DECODER_PROCESS";

int Fd(intptr_t handle) {
    return static_cast<int>(handle);
}

void CloseFd(intptr_t& handle) {
    if (handle >= 0) ::close(Fd(handle));
    handle = -1;
}

std::string SignalText(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "segmentation fault";
    case SIGBUS:
        return "bus error";
    case SIGFPE:
        return "arithmetic fault";
    case SIGILL:
        return "illegal instruction";
    case SIGABRT:
        return "aborted";
    case SIGKILL:
        return "killed";
    case SIGTERM:
        return "terminated";
    case SIGTRAP:
        return "trap";
    default:
        return "signal " + std::to_string(signal);
    }
}

} // namespace

bool DecoderProcessSupported() {
    return true;
}

int64_t MonotonicMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// ---- the shared region: one memfd, mapped whole on each side ----

SharedRegion::~SharedRegion() {
    if (FData != nullptr) ::munmap(FData, FSize);
    CloseFd(Handle);
}

bool SharedRegion::Follow(size_t size) {
    if (size == FSize && FData != nullptr) return true;
    if (FData != nullptr) ::munmap(FData, FSize);
    FData = nullptr;
    FSize = 0;
    if (size == 0) return true;
    // The region may only grow (the host seals it so): one that is smaller than the other
    // side says would fault when read past its end.
    struct stat state{};
    if (::fstat(Fd(Handle), &state) != 0 || static_cast<uint64_t>(state.st_size) < size)
        return false;
    void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, Fd(Handle), 0);
    if (address == MAP_FAILED) return false;
    FData = static_cast<uint8_t*>(address);
    FSize = size;
    return true;
}

namespace {

// Sets the size of a shared memory file. The file-size limit (ulimit -f) counts memory files
// too: past it the kernel raises SIGXFSZ, whose default ends the process, here the program
// with all its files. The signal is blocked meanwhile and any taken back, so that the
// growth only fails.
bool Resize(int fd, size_t size) {
    sigset_t limit, saved, pending;
    sigemptyset(&limit);
    sigaddset(&limit, SIGXFSZ);
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGXFSZ) == 1;
    ::pthread_sigmask(SIG_BLOCK, &limit, &saved);
    const bool resized = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (!resized && !alreadyPending) {
        const timespec now{0, 0};
        while (::sigtimedwait(&limit, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return resized;
}

} // namespace

bool SharedRegion::Grow(size_t size) {
    if (size <= FSize) return true;
    size_t grown = GrownSize(size);
    // Under a file-size limit the step may be too much where the size itself is not.
    if (!Resize(Fd(Handle), grown)) {
        const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        grown = (size + page - 1) / page * page;
        if (!Resize(Fd(Handle), grown)) return false;
    }
    return Follow(grown);
}

void SharedRegion::Discard(size_t offset) {
    if (offset >= FSize) return;
    ::fallocate(Fd(Handle), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                static_cast<off_t>(FSize - offset));
}

// ---- the large blocks, handed over where they lie ----

namespace {

size_t PageSize() {
    static const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

} // namespace

HandedBlock::HandedBlock(intptr_t blockFile, uint64_t offset, uint64_t size) {
    const size_t page = PageSize();
    if (blockFile < 0 || size == 0 || offset % page != 0 || size > PTRDIFF_MAX - page ||
        offset > UINT64_MAX - size)
        return;
    // The file never shrinks (it is sealed so): what is within it now stays readable.
    struct stat state{};
    if (::fstat(Fd(blockFile), &state) != 0 || offset + size > static_cast<uint64_t>(state.st_size))
        return;
    const size_t mapped = (static_cast<size_t>(size) + page - 1) / page * page;
    void* address = ::mmap(nullptr, mapped, PROT_READ, MAP_SHARED, Fd(blockFile),
                           static_cast<off_t>(offset));
    if (address == MAP_FAILED) return;
    FFile = blockFile;
    FOffset = offset;
    FMapping = address;
    FMapped = mapped;
    FData = static_cast<const uint8_t*>(address);
    FSize = static_cast<size_t>(size);
}

HandedBlock::~HandedBlock() {
    if (FMapping == nullptr) return;
    ::munmap(FMapping, FMapped);
    GiveBack(FFile, FOffset, FMapped);
}

void HandedBlock::GiveBack(intptr_t blockFile, uint64_t offset, uint64_t size) {
    const size_t page = PageSize();
    if (blockFile < 0 || size == 0 || offset % page != 0 || offset > INT64_MAX ||
        size > static_cast<uint64_t>(INT64_MAX) - offset)
        return;
    ::fallocate(Fd(blockFile), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                static_cast<off_t>(offset), static_cast<off_t>((size + page - 1) / page * page));
}

bool BlockInFile(const void* data, size_t size, uint64_t& offset) {
    return SharedLocalBlockPlace(data, size, offset);
}

void HandOverBlock(const void* data) {
    LeaveLocalBlockPages(data);
}

void ReleasePages(void* data, size_t size) {
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<uintptr_t>(data) + size) / page * page;
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

// ---- the pipes ----

bool Channel::Ready() const {
    pollfd ready{Fd(In), POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0;
}

Channel::~Channel() {
    CloseFd(In);
    CloseFd(Out);
}

namespace {

// Whether this process ignores SIGPIPE for good (the decoder does): its writes need not
// guard against it.
bool pipeSignalIgnored = false;

bool WriteAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool Channel::Write(const void* data, size_t size) {
    if (pipeSignalIgnored) return WriteAll(Fd(Out), data, size);
    // A decoder that has died closes its end: the write fails with EPIPE, and the SIGPIPE it
    // raises must not end the host. The signal is blocked meanwhile and any taken back, so
    // that the program's own disposition (a closed standard output ends it) stays as it is.
    sigset_t pipe, saved;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe, &saved);
    const bool written = WriteAll(Fd(Out), data, size);
    if (!written && !alreadyPending) {
        const timespec now{0, 0};
        while (::sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return written;
}

ChannelRead Channel::ReadSome(void* data, size_t capacity, int64_t deadline, size_t& got) {
    got = 0;
    for (;;) {
        if (deadline >= 0) {
            const int64_t left = deadline - MonotonicMilliseconds();
            if (left <= 0) return ChannelRead::TimedOut;
            pollfd ready{Fd(In), POLLIN, 0};
            const int n = ::poll(&ready, 1, static_cast<int>(left < 60000 ? left : 60000));
            if (n < 0 && errno != EINTR) return ChannelRead::Closed;
            if (n <= 0) continue;
        }
        const ssize_t n = ::read(Fd(In), data, capacity);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return ChannelRead::Closed;
        got = static_cast<size_t>(n);
        return ChannelRead::Done;
    }
}

// ---- the host's side ----

DecoderProcess* DecoderProcess::Start(std::string& error) {
    int requests[2] = {-1, -1};
    int replies[2] = {-1, -1};
    if (::pipe2(requests, O_CLOEXEC) != 0 || ::pipe2(replies, O_CLOEXEC) != 0) {
        error = std::string("no pipe for the decoder process: ") + std::strerror(errno);
        for (const int fd : {requests[0], requests[1], replies[0], replies[1]})
            if (fd >= 0) ::close(fd);
        return nullptr;
    }
    auto* process = new DecoderProcess;
    process->FChannel.Out = requests[1];
    process->FChannel.In = replies[0];
    process->FShared.Handle =
        ::memfd_create("pelloria-decoder", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // Neither side can shrink it under the other's reading.
    if (process->FShared.Handle >= 0 &&
        ::fcntl(Fd(process->FShared.Handle), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        ::close(Fd(process->FShared.Handle));
        process->FShared.Handle = -1;
    }
    // The large blocks the decoder hands over where they lie: sealed the same way.
    if (process->FShared.Handle >= 0) {
        process->BlockFile =
            ::memfd_create("pelloria-decoder-blocks", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (process->BlockFile >= 0 &&
            ::fcntl(Fd(process->BlockFile), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
            CloseFd(process->BlockFile);
        if (process->BlockFile < 0) CloseFd(process->FShared.Handle);
    }
    if (process->FShared.Handle < 0) {
        error = std::string("no shared memory for the decoder process: ") + std::strerror(errno);
        ::close(requests[0]);
        ::close(replies[1]);
        delete process;
        return nullptr;
    }

    // Its descriptors at fixed numbers; every other descriptor of the host is closed on exec.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, requests[0], kRequestFd);
    posix_spawn_file_actions_adddup2(&actions, replies[1], kReplyFd);
    posix_spawn_file_actions_adddup2(&actions, Fd(process->FShared.Handle), kSharedFd);
    posix_spawn_file_actions_adddup2(&actions, Fd(process->BlockFile), kBlockFd);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, kDecoderVariable, std::strlen(kDecoderVariable)) != 0)
            env.emplace_back(*e);
    env.push_back(std::string(kDecoderVariable) + "=1");
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::string argument = kDecoderArgument;
    char* argv[] = {program.data(), argument.data(), nullptr};
    // The host's ignored signals and mask are not the decoder's.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(requests[0]);
    ::close(replies[1]);
    if (spawned != 0) {
        error = std::string("the decoder process could not be started: ") + std::strerror(spawned);
        delete process;
        return nullptr;
    }
    process->Process = pid;
    return process;
}

DecoderProcess::~DecoderProcess() {
    End();
    CloseFd(BlockFile);
}

DecoderEnd DecoderProcess::End() {
    DecoderEnd end;
    if (FEnded || Process < 0) return end;
    FEnded = true;
    // Closing the requests asks a healthy decoder to end; one that is busy or stuck is killed.
    CloseFd(FChannel.Out);
    const auto pid = static_cast<pid_t>(Process);
    int status = 0;
    rusage usage{};
    pid_t waited = 0;
    // It has 100 ms to end. Its descriptor says at once when it has (a run's end waits for
    // this); without one, the host looks every millisecond.
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (handle >= 0) {
        pollfd ended{handle, POLLIN, 0};
        const int64_t deadline = MonotonicMilliseconds() + 100;
        for (int64_t left = 100; left > 0; left = deadline - MonotonicMilliseconds())
            if (::poll(&ended, 1, static_cast<int>(left)) >= 0 || errno != EINTR) break;
        ::close(handle);
    }
    for (int i = 0; i < 100 && waited == 0; ++i) {
        waited = ::wait4(pid, &status, WNOHANG, &usage);
        if (waited == 0 && handle >= 0) break;
        if (waited == 0) {
            const timespec pause{0, 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
    }
    if (waited == 0) {
        ::kill(pid, SIGKILL);
        do
            waited = ::wait4(pid, &status, 0, &usage);
        while (waited < 0 && errno == EINTR);
    }
    end.PeakBytes = static_cast<int64_t>(usage.ru_maxrss) * 1024;
    if (WIFEXITED(status)) {
        end.What = "ended the decoder process (exit status " + std::to_string(WEXITSTATUS(status)) +
                   ")";
    } else if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        end.Forbidden = signal == SIGSYS;
        end.What = end.Forbidden ? "tried something the decoder sandbox forbids"
                                 : "crashed (" + SignalText(signal) + ")";
    }
    Process = -1;
    return end;
}

int64_t DecoderProcess::ResidentBytes() const {
    if (Process < 0) return -1;
    const std::string path = "/proc/" + std::to_string(Process) + "/statm";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[128] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return -1;
    unsigned long long size = 0, resident = 0;
    if (std::sscanf(text, "%llu %llu", &size, &resident) != 2) return -1;
    return static_cast<int64_t>(resident) * ::sysconf(_SC_PAGESIZE);
}

int64_t DecoderProcess::SharedBytes() const {
    int64_t bytes = 0;
    for (const intptr_t file : {FShared.Handle, BlockFile}) {
        if (file < 0) continue;
        struct stat state{};
        if (::fstat(Fd(file), &state) != 0) return -1;
        bytes += static_cast<int64_t>(state.st_blocks) * 512;
    }
    return bytes;
}

bool DecoderProcess::LimitAddressSpace(int64_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory takes terabytes of address space: under it the limit is
    // the host's watch of the resident memory alone.
    (void)bytes;
    return false;
#else
    if (Process < 0) return false;
    if (FBaseAddressSpace < 0) {
        const std::string path = "/proc/" + std::to_string(Process) + "/statm";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        char text[128] = {};
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        unsigned long long size = 0;
        if (n <= 0 || std::sscanf(text, "%llu", &size) != 1) return false;
        FBaseAddressSpace = static_cast<int64_t>(size) * ::sysconf(_SC_PAGESIZE);
    }
    rlimit limit{};
    limit.rlim_cur = bytes > 0 ? static_cast<rlim_t>(FBaseAddressSpace + bytes) : RLIM_INFINITY;
    limit.rlim_max = RLIM_INFINITY;
    return ::prlimit(static_cast<pid_t>(Process), RLIMIT_AS, &limit, nullptr) == 0;
#endif
}

// ---- the decoder's side ----

bool IsDecoderProcess(int argc, char** argv) {
    const char* variable = std::getenv(kDecoderVariable);
    return argc == 2 && std::strcmp(argv[1], kDecoderArgument) == 0 && variable != nullptr &&
           std::strcmp(variable, "1") == 0;
}

bool OpenDecoderSide(Channel& channel, SharedRegion& shared) {
    for (const int fd : {kRequestFd, kReplyFd, kSharedFd, kBlockFd})
        if (::fcntl(fd, F_GETFD) < 0) return false;
    // Nothing else of the host's, whatever it left open.
    ::close_range(kBlockFd + 1, ~0U, 0);
    for (const int fd : {kRequestFd, kReplyFd, kSharedFd, kBlockFd})
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ShareLargeLocalBlocks(kBlockFd);
    ::unsetenv(kDecoderVariable);
    channel.In = kRequestFd;
    channel.Out = kReplyFd;
    shared.Handle = kSharedFd;
    // A host that is gone must not leave a decoder behind writing into a closed pipe; and a
    // shared file that cannot grow past the file-size limit only fails to grow.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    pipeSignalIgnored = true;
    return true;
}

int64_t PeakResidentBytes() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return -1;
    return static_cast<int64_t>(usage.ru_maxrss) * 1024;
}

void EndDecoderProcess(int status) {
    ::_exit(status);
}

} // namespace platform
