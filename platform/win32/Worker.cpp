// The decoder process is not built on Windows yet: plug-ins run in the program itself there
// (DecoderProcessSupported says so), and the rest of this file only keeps the link whole.
#include "platform/Worker.h"

#include <windows.h>

#include <cstdlib>

namespace platform {

bool DecoderProcessSupported() {
    return false;
}

int64_t MonotonicMilliseconds() {
    return static_cast<int64_t>(GetTickCount64());
}

SharedRegion::~SharedRegion() = default;
bool SharedRegion::Grow(size_t) {
    return false;
}
bool SharedRegion::Follow(size_t) {
    return false;
}

Channel::~Channel() = default;
bool Channel::Write(const void*, size_t) {
    return false;
}
ChannelRead Channel::Read(void*, size_t, int64_t) {
    return ChannelRead::Closed;
}

DecoderProcess* DecoderProcess::Start(std::string& error) {
    error = "plug-ins run in the program itself on this system";
    return nullptr;
}
DecoderProcess::~DecoderProcess() = default;
DecoderEnd DecoderProcess::End() {
    return {};
}
int64_t DecoderProcess::ResidentBytes() const {
    return -1;
}
bool DecoderProcess::LimitAddressSpace(int64_t) {
    return false;
}

bool IsDecoderProcess(int, char**) {
    return false;
}
bool OpenDecoderSide(Channel&, SharedRegion&) {
    return false;
}
bool ConfineDecoderProcess(std::string&) {
    return false;
}
int64_t PeakResidentBytes() {
    return -1;
}
void EndDecoderProcess(int status) {
    ExitProcess(static_cast<UINT>(status));
}

} // namespace platform
