// The decoder process on Windows: the program started again with CreateProcess, in a job
// object that ends it with the program and holds its memory limit; requests go down an
// anonymous pipe, replies come back through a named pipe the host reads with a deadline
// (overlapped), and the shared region is a pagefile-backed file mapping. A mapping cannot
// grow: a larger one is made under a name both sides derive from the program's process id,
// the decoder's generation and the size, and the other side opens it by that name when a
// message says the new size. No restricted token or low integrity level: plug-ins written
// for Windows expect to run as the user (their settings in the registry, their own DLLs).
#include "platform/Worker.h"

#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

constexpr const char* kDecoderArgument = "--decoder-process";
constexpr const char* kDecoderVariable = "PELLORIA_DECODER_PROCESS";

// "Local\pelloria-<program's process id>-<generation>-": the names of the decoder's regions.
std::string mappingPrefix;
unsigned generation = 0;

HANDLE H(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}
intptr_t I(HANDLE handle) {
    return reinterpret_cast<intptr_t>(handle);
}

std::string MappingName(size_t size) {
    return mappingPrefix + std::to_string(size);
}

void Close(intptr_t& handle) {
    if (handle != -1 && handle != 0) CloseHandle(H(handle));
    handle = -1;
}

std::string ExceptionText(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return "access violation";
    case EXCEPTION_STACK_OVERFLOW:
        return "stack overflow";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "division by zero";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return "illegal instruction";
    default: {
        char text[32];
        std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
        return text;
    }
    }
}

int64_t Memory(HANDLE process, bool peak) {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(process, &counters, sizeof counters)) return -1;
    return static_cast<int64_t>(peak ? counters.PeakWorkingSetSize : counters.WorkingSetSize);
}

} // namespace

bool DecoderProcessSupported() {
    return true;
}

int64_t MonotonicMilliseconds() {
    return static_cast<int64_t>(GetTickCount64());
}

// ---- the shared region ----

SharedRegion::~SharedRegion() {
    if (FData != nullptr) UnmapViewOfFile(FData);
    Close(Handle);
}

bool SharedRegion::Follow(size_t size) {
    if (size == FSize && FData != nullptr) return true;
    if (size == 0) return FData == nullptr;
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE,
                                      MappingName(size).c_str());
    if (mapping == nullptr) return false;
    void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
    if (view == nullptr) {
        CloseHandle(mapping);
        return false;
    }
    if (FData != nullptr) UnmapViewOfFile(FData);
    Close(Handle);
    Handle = I(mapping);
    FData = static_cast<uint8_t*>(view);
    FSize = size;
    return true;
}

bool SharedRegion::Grow(size_t size) {
    if (size <= FSize) return true;
    const size_t grown = GrownSize(size);
    const auto wide = static_cast<uint64_t>(grown);
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                        static_cast<DWORD>(wide >> 32),
                                        static_cast<DWORD>(wide & 0xFFFFFFFFu),
                                        MappingName(grown).c_str());
    if (mapping == nullptr) return false;
    void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, grown);
    if (view == nullptr) {
        CloseHandle(mapping);
        return false;
    }
    // What the old region held stays (the file's bytes a later request may reuse).
    if (FData != nullptr) {
        std::memcpy(view, FData, FSize);
        UnmapViewOfFile(FData);
    }
    Close(Handle);
    Handle = I(mapping);
    FData = static_cast<uint8_t*>(view);
    FSize = grown;
    return true;
}

// Pagefile-backed pages stay until the mapping goes; the memory is given back when the
// region is mapped anew.
void SharedRegion::Discard(size_t) {}

// Blocks come from the system's heap here, whose pages are left alone.
void ReleasePages(void*, size_t) {}

// No block file here: every block is copied into the region.
HandedBlock::HandedBlock(intptr_t, uint64_t, uint64_t) {}
HandedBlock::~HandedBlock() = default;
void HandedBlock::GiveBack(intptr_t, uint64_t, uint64_t) {}
bool BlockInFile(const void*, size_t, uint64_t&) {
    return false;
}
void HandOverBlock(const void*) {}

// ---- the pipes ----

bool Channel::Ready() const {
    DWORD available = 0;
    if (!PeekNamedPipe(H(In), nullptr, 0, nullptr, &available, nullptr)) return true;
    return available > 0;
}

Channel::~Channel() {
    Close(In);
    Close(Out);
}

bool Channel::Write(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        DWORD written = 0;
        const DWORD chunk = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
        if (!WriteFile(H(Out), p, chunk, &written, nullptr) || written == 0) return false;
        p += written;
        size -= written;
    }
    return true;
}

// The host's end is overlapped, so that a read can wait with a deadline; the decoder's is
// not, and ReadFile with an OVERLAPPED record simply completes there.
ChannelRead Channel::ReadSome(void* data, size_t capacity, int64_t deadline, size_t& got) {
    got = 0;
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) return ChannelRead::Closed;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD read = 0;
    const DWORD chunk = capacity > (1u << 20) ? (1u << 20) : static_cast<DWORD>(capacity);
    ChannelRead result = ChannelRead::Done;
    if (!ReadFile(H(In), data, chunk, &read, &overlapped)) {
        if (GetLastError() != ERROR_IO_PENDING) {
            result = ChannelRead::Closed;
        } else {
            DWORD wait = INFINITE;
            if (deadline >= 0) {
                const int64_t left = deadline - MonotonicMilliseconds();
                wait = left > 0 ? static_cast<DWORD>(left) : 0;
            }
            if (WaitForSingleObject(event, wait) != WAIT_OBJECT_0) {
                CancelIo(H(In));
                // The read may have completed meanwhile; what it got counts.
                if (!GetOverlappedResult(H(In), &overlapped, &read, TRUE) || read == 0)
                    result = ChannelRead::TimedOut;
            } else if (!GetOverlappedResult(H(In), &overlapped, &read, FALSE)) {
                result = ChannelRead::Closed;
            }
        }
    }
    CloseHandle(event);
    if (result == ChannelRead::Done && read == 0) result = ChannelRead::Closed;
    if (result == ChannelRead::Done) got = read;
    return result;
}

// ---- the host's side ----

DecoderProcess* DecoderProcess::Start(std::string& error) {
    ++generation;
    const std::string name = "pelloria-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(generation);
    mappingPrefix = "Local\\" + name + "-";
    const std::string pipeName = "\\\\.\\pipe\\" + name;

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE requestRead = nullptr, requestWrite = nullptr;
    if (!CreatePipe(&requestRead, &requestWrite, &inherit, 0)) {
        error = "no pipe for the decoder process";
        return nullptr;
    }
    SetHandleInformation(requestWrite, HANDLE_FLAG_INHERIT, 0);
    HANDLE replyRead = CreateNamedPipeA(
        pipeName.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr);
    HANDLE replyWrite = replyRead == INVALID_HANDLE_VALUE
                            ? INVALID_HANDLE_VALUE
                            : CreateFileA(pipeName.c_str(), GENERIC_WRITE, 0, &inherit,
                                          OPEN_EXISTING, 0, nullptr);
    if (replyWrite == INVALID_HANDLE_VALUE) {
        error = "no pipe for the decoder process";
        for (HANDLE h : {requestRead, requestWrite, replyRead})
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        return nullptr;
    }

    // The program's path in UTF-16: a folder's name need not fit the ANSI code page.
    wchar_t program[32768];
    const DWORD length = GetModuleFileNameW(nullptr, program, 32768);
    if (length == 0 || length >= 32768) {
        error = "the program's own path is not known";
        for (HANDLE h : {requestRead, requestWrite, replyRead, replyWrite})
            CloseHandle(h);
        return nullptr;
    }
    std::wstring command = L"\"" + std::wstring(program, length) + L"\" --decoder-process";
    char handles[96];
    std::snprintf(handles, sizeof handles, "%lu,%lu,%s",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(requestRead)),
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(replyWrite)),
                  name.c_str());
    SetEnvironmentVariableA(kDecoderVariable, handles);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const BOOL created =
        CreateProcessW(program, command.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &info);
    SetEnvironmentVariableA(kDecoderVariable, nullptr);
    CloseHandle(requestRead);
    CloseHandle(replyWrite);
    if (!created) {
        error = "the decoder process could not be started (error " +
                std::to_string(GetLastError()) + ")";
        CloseHandle(requestWrite);
        CloseHandle(replyRead);
        return nullptr;
    }
    // The job ends the decoder with the program, whatever ends the program.
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        if (!AssignProcessToJobObject(job, info.hProcess)) {
            CloseHandle(job);
            job = nullptr;
        }
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);

    auto* process = new DecoderProcess;
    process->Process = I(info.hProcess);
    process->Job = I(job);
    process->FChannel.Out = I(requestWrite);
    process->FChannel.In = I(replyRead);
    return process;
}

DecoderProcess::~DecoderProcess() {
    End();
    if (Job != -1 && Job != 0) CloseHandle(H(Job));
}

DecoderEnd DecoderProcess::End() {
    DecoderEnd end;
    if (FEnded || Process == -1) return end;
    FEnded = true;
    Close(FChannel.Out);
    HANDLE process = H(Process);
    if (WaitForSingleObject(process, 100) != WAIT_OBJECT_0) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, INFINITE);
    }
    if (Job != -1 && Job != 0) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        if (QueryInformationJobObject(H(Job), JobObjectExtendedLimitInformation, &limits,
                                      sizeof limits, nullptr))
            end.PeakBytes = static_cast<int64_t>(limits.PeakProcessMemoryUsed);
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    if (code >= 0xC0000000u)
        end.What = "crashed (" + ExceptionText(code) + ")";
    else
        end.What = "ended the decoder process (exit status " + std::to_string(code) + ")";
    CloseHandle(process);
    Process = -1;
    return end;
}

int64_t DecoderProcess::ResidentBytes() const {
    return Process == -1 ? -1 : Memory(H(Process), false);
}

// A section is committed whole when it is made, at the size asked for, not page by page as
// it is written: the system does not say how much of it the decoder filled.
int64_t DecoderProcess::SharedBytes() const {
    return -1;
}

bool DecoderProcess::LimitAddressSpace(int64_t bytes) {
    if (Job == -1 || Job == 0 || Process == -1) return false;
    if (FBaseAddressSpace < 0) {
        PROCESS_MEMORY_COUNTERS counters{};
        if (!GetProcessMemoryInfo(H(Process), &counters, sizeof counters)) return false;
        FBaseAddressSpace = static_cast<int64_t>(counters.PagefileUsage);
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (bytes > 0) {
        const int64_t limit = FBaseAddressSpace + bytes;
        limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        limits.ProcessMemoryLimit =
            static_cast<SIZE_T>(limit > int64_t{0x7FFFFFFF} ? 0x7FFFFFFF : limit);
    }
    return SetInformationJobObject(H(Job), JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits) != 0;
}

// ---- the decoder's side ----

bool IsDecoderProcess(int argc, char** argv) {
    return argc == 2 && std::strcmp(argv[1], kDecoderArgument) == 0 &&
           std::getenv(kDecoderVariable) != nullptr;
}

bool OpenDecoderSide(Channel& channel, SharedRegion& shared) {
    const char* value = std::getenv(kDecoderVariable);
    if (value == nullptr) return false;
    unsigned long in = 0, out = 0;
    char name[64] = {};
    if (std::sscanf(value, "%lu,%lu,%63s", &in, &out, name) != 3) return false;
    channel.In = static_cast<intptr_t>(in);
    channel.Out = static_cast<intptr_t>(out);
    shared.Handle = -1;
    mappingPrefix = "Local\\" + std::string(name) + "-";
    SetEnvironmentVariableA(kDecoderVariable, nullptr);
    // A plug-in's crash ends the process at once, with no dialog to wait on.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    return true;
}

bool ConfineDecoderProcess(std::string& notes) {
    notes += "no sandbox on this system; ";
    return true;
}

int64_t PeakResidentBytes() {
    return Memory(GetCurrentProcess(), true);
}

void EndDecoderProcess(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status));
}

} // namespace platform
