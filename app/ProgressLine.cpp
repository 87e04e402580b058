#include "app/ProgressLine.h"

#include "platform/Paths.h"
#include "platform/System.h"

#include <algorithm>

namespace {

// The line appears after this long, and is drawn again at most this often.
constexpr double kQuietStart = 1.0;
constexpr double kRedrawInterval = 0.1;
// A long name is cut from the left, so that the line fits a narrow terminal and its end
// stays visible; never within a UTF-8 character.
constexpr size_t kLongestName = 32;

std::string Shortened(const std::string& name) {
    if (name.size() <= kLongestName) return name;
    size_t from = name.size() - (kLongestName - 3);
    while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80)
        ++from;
    return "..." + name.substr(from);
}

} // namespace

ProgressLine::ProgressLine(std::FILE* stream, bool enabled, std::function<double()> clock)
    : FStream(stream), FEnabled(enabled && stream != nullptr), FClock(std::move(clock)) {}

ProgressLine::~ProgressLine() {
    Clear();
}

void ProgressLine::Start(int totalFiles) {
    FTotal = totalFiles;
    FDone = 0;
    FBytesDone = 0;
    if (FEnabled) FStart = FClock();
}

void ProgressLine::StartFile(const std::string& name, int64_t bytes) {
    FName = Shortened(platform::ExtractFileName(name));
    FBytes = std::max<int64_t>(bytes, 0);
    FPercent = 0;
    Update(true);
}

void ProgressLine::FilePercent(int percent) {
    FPercent = std::clamp(percent, 0, 100);
    Update(false);
}

void ProgressLine::EndFile() {
    ++FDone;
    FBytesDone += FBytes;
    FBytes = 0;
    FPercent = 0;
    FName.clear();
    Update(true);
}

void ProgressLine::Clear() {
    if (FShown == 0) return;
    std::string wipe(FShown + 2, ' ');
    wipe.front() = wipe.back() = '\r';
    platform::Puts(FStream, wipe);
    std::fflush(FStream);
    FShown = 0;
    FLastDraw = -1;
}

void ProgressLine::Update(bool force) {
    if (!FEnabled) return;
    const double now = FClock();
    const double elapsed = now - FStart;
    if (elapsed <= kQuietStart) return;
    if (!force && FLastDraw >= 0 && now - FLastDraw < kRedrawInterval) return;
    const double bytes = static_cast<double>(FBytesDone) +
                         static_cast<double>(FBytes) * static_cast<double>(FPercent) / 100.0;
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f MB/s", bytes / elapsed / 1e6);
    std::string line = "\r";
    line += std::to_string(FDone) + "/" + std::to_string(FTotal) + " files";
    if (!FName.empty()) line += ", " + FName + " " + std::to_string(FPercent) + "%";
    line += std::string(", ") + rate;
    // Spaces over what is left of a longer line before.
    const size_t length = line.size() - 1;
    if (length < FShown) line.append(FShown - length, ' ');
    platform::Puts(FStream, line);
    std::fflush(FStream);
    FShown = std::max(length, FShown);
    FLastDraw = now;
}
