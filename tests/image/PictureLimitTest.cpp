// The rule every reader applies before it allocates a picture: the picture's memory against
// what its input can expand to, plus 64 MiB, and the user's pixel cap PELLORIA_MAX_PIXELS.
// The readers' own tests show that each of them applies it.
#include "TestBmp.h"

#include "image/PictureLimit.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr int64_t MiB = int64_t{1} << 20;

TEST(PictureLimit, MemoryUpToTheExpandedInputPlus64MiB) {
    const ScopedEnvironment noCap("PELLORIA_MAX_PIXELS", nullptr);
    struct Case {
        int64_t pictureBytes, inputBytes, expansion;
        bool fits;
    } cases[] = {
        {64 * MiB, 0, kDeflateExpansion, true}, // any input fills the allowance
        {64 * MiB + 1, 0, kDeflateExpansion, false},
        {64 * MiB + 1032 * 1000, 1000, kDeflateExpansion, true},
        {64 * MiB + 1032 * 1000 + 1, 1000, kDeflateExpansion, false},
        {64 * MiB + 4 * 1000, 1000, kStoredExpansion, true},
        {64 * MiB + 4 * 1000 + 1, 1000, kStoredExpansion, false},
        {INT64_MAX, INT64_MAX / 2, kDeflateExpansion, true}, // no overflow
    };
    for (const Case& c : cases)
        EXPECT_EQ(PictureFitsInput(1, 1, c.pictureBytes, c.inputBytes, c.expansion), c.fits)
            << c.pictureBytes << " bytes from " << c.inputBytes;
}

TEST(PictureLimit, TheUserCapsPixelsWithAWholeNumber) {
    struct Case {
        const char* value; // nullptr: unset
        int64_t cap;
    } cases[] = {
        {nullptr, 0},
        {"", 0},
        {"100", 100},
        {"0", 0},
        {"-5", 0},
        {"+5", 0},
        {" 5", 0},
        {"5 ", 0},
        {"5x", 0},
        {"many", 0},
        {"99999999999999999999", 0}, // beyond 64 bits: no cap rather than a wrong one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        const ScopedEnvironment cap("PELLORIA_MAX_PIXELS", c.value);
        EXPECT_EQ(MaxPicturePixels(), c.cap);
        EXPECT_TRUE(PictureFitsInput(100000, 1000, 100, 1, 1) == (c.cap == 0));
        if (c.cap == 100) {
            EXPECT_TRUE(PictureFitsInput(10, 10, 100, 1, 1));
            EXPECT_FALSE(PictureFitsInput(11, 10, 110, 1, 1));
            EXPECT_FALSE(PictureFitsInput(101, 1, 101, 1, 1));
        }
    }
}

} // namespace
