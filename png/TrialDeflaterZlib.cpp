// TrialDeflater over zlib alone, for builds without libdeflate (the Windows cross build): the
// same roles at zlib's levels.
#include "png/TrialDeflater.h"
#include "png/ZlibTrial.h"

#include <cstdint>

namespace {

constexpr int kQuickLevel = 5;
constexpr int kRowLevel = 3;
constexpr int kBestLevel = 9;

} // namespace

struct TrialDeflater::Coders {
    std::vector<uint8_t> Output;
};

TrialDeflater::TrialDeflater() : FCoders(std::make_unique<Coders>()) {}
TrialDeflater::~TrialDeflater() = default;

size_t TrialDeflater::TrialSize(const uint8_t* data, size_t size, Effort effort) {
    if (!ZlibDeflate(effort == Effort::Quick ? kQuickLevel : kRowLevel, data, size,
                     FCoders->Output))
        return SIZE_MAX;
    return FCoders->Output.size();
}

std::vector<uint8_t> TrialDeflater::BestStream(const uint8_t* data, size_t size, bool) {
    std::vector<uint8_t> out;
    if (!ZlibDeflate(kBestLevel, data, size, out)) return {};
    FBestCoder = "zlib";
    return out;
}
