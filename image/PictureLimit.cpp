/*
 * Reads the user's pixel cap from the environment on every call and applies the input-size bound.
 * Each refusal function repeats the cap test of its matching fitting function, so its message
 * names the reason that actually applied.
 */
#include "image/PictureLimit.h"
#include "platform/System.h"

#include <charconv>
#include <limits>
#include <string>

int64_t MaxPicturePixels() {
    const std::optional<std::string> text =
        platform::GetEnvironmentVariableA("PELLORIA_MAX_PIXELS");
    // Unset or empty means no cap.
    if (!text || text->empty()) return 0;
    int64_t value = 0;
    const char* end = text->data() + text->size();
    // Digits only: no sign, no blanks, nothing after the number.
    if ((*text)[0] < '0' || (*text)[0] > '9') return 0;
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    // An out-of-range number, trailing text such as "100k", or a value of 0 all mean no cap.
    if (error != std::errc() || stop != end || value <= 0) return 0;
    return value;
}

bool PictureFitsInput(int64_t width, int64_t height, int64_t pictureBytes, int64_t inputBytes,
                      int64_t expansion) {
    if (const int64_t cap = MaxPicturePixels(); cap > 0 && width > 0 && height > 0) {
        // Dividing instead of multiplying cannot overflow. With cap 100 and height 30, cap /
        // height is 3, so width 4 (120 pixels) is refused and width 3 (90 pixels) passes.
        if (width > cap / height) return false;
    }
    // Within the 64 MiB allowance, a picture passes whatever its input.
    if (pictureBytes <= kPictureAllowance) return true;
    // Beyond the allowance, a picture with no input bytes or no expansion is refused.
    if (inputBytes <= 0 || expansion <= 0) return false;
    // inputBytes × expansion, without overflowing for inputs no machine holds anyway.
    if (inputBytes > (std::numeric_limits<int64_t>::max() - kPictureAllowance) / expansion)
        return true;
    // For example, 1000 input bytes at expansion 1032 allow 1,032,000 + 67,108,864 = 68,140,864
    // bytes.
    return pictureBytes <= inputBytes * expansion + kPictureAllowance;
}

std::string PictureRefusal(int64_t width, int64_t height, int64_t inputBytes) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (const int64_t cap = MaxPicturePixels(); cap > 0 && width > 0 && height > 0) {
        if (width > cap / height)
            return "the picture's " + size + " pixels are more than PELLORIA_MAX_PIXELS (" +
                   std::to_string(cap) + ") allows";
    }
    // The input-size reason, given whenever the cap did not apply.
    return "the picture's size (" + size + ") is far more than its " + std::to_string(inputBytes) +
           " bytes of data can fill";
}

bool FramesFitInput(int64_t pixels, int64_t bytes, int64_t inputBytes) {
    if (const int64_t cap = MaxPicturePixels(); cap > 0 && pixels > cap) return false;
    // A width and height of 0 skip the per-picture cap inside PictureFitsInput, because the total
    // pixels were checked against it just above.
    return PictureFitsInput(0, 0, bytes, inputBytes, kFramesExpansion);
}

std::string FramesRefusal(int64_t frames, int64_t pixels, int64_t inputBytes) {
    const std::string counted =
        "its first " + std::to_string(frames) + " frames hold " + std::to_string(pixels) + " pixels";
    // The same cap test as in FramesFitInput.
    if (const int64_t cap = MaxPicturePixels(); cap > 0 && pixels > cap)
        return counted + ", more than PELLORIA_MAX_PIXELS (" + std::to_string(cap) + ") allows";
    return counted + ", far more than its " + std::to_string(inputBytes) +
           " bytes of data can fill";
}
