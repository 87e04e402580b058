// The graphic-format registry: its initial entries, last-registration-wins lookups and
// unregistration by class, derived classes included.
#include "image/Bitmap.h"
#include "image/GraphicRegistry.h"

#include <gtest/gtest.h>

namespace {

// A class derived from TBitmap and registered with the class system, so the test can show that
// unregistering TBitmap also reaches its descendants.
class TDerivedBitmap : public TBitmap {
    PELLORIA_CLASS(TDerivedBitmap)
};
PELLORIA_CLASS_INFO(TDerivedBitmap, TBitmap, nullptr);

// A second descendant of TBitmap, beside TDerivedBitmap; its entry is the older registration that
// the extension lookup falls back to.
class TOtherBitmap : public TBitmap {
    PELLORIA_CLASS(TOtherBitmap)
};
PELLORIA_CLASS_INFO(TOtherBitmap, TBitmap, nullptr);

TEST(Registry, StartsWithTheFrameworkFormats) {
    const auto formats = TPicture::FileFormats();
    // ASSERT rather than EXPECT, so a list shorter than four entries ends the test before
    // formats[3] is indexed.
    ASSERT_GE(formats.size(), 4u);
    EXPECT_EQ(formats[0].Extension, "wmf");
    EXPECT_EQ(formats[0].Description, "メタファイル");
    EXPECT_EQ(formats[1].Extension, "emf");
    EXPECT_EQ(formats[1].Description, "エンハンス メタファイル");
    EXPECT_EQ(formats[2].Extension, "ico");
    EXPECT_EQ(formats[2].Description, "アイコン");
    EXPECT_EQ(formats[3].Extension, "bmp");
    EXPECT_EQ(formats[3].Description, "ビットマップ");
    EXPECT_EQ(formats[3].GraphicClass, &TBitmap::ClassInfo);
    // The lookup ignores letter case and a leading dot, so ".BMP" finds the "bmp" entry.
    EXPECT_EQ(TPicture::FindGraphicClassByExtension(".BMP"), &TBitmap::ClassInfo);
}

TEST(Registry, TheLastRegistrationWinsAndUnregisteringTakesDerivedClasses) {
    // "XYZ" and "xyz" count as one extension. The later entry shadows this one but does not
    // replace it: the name lookup still finds TOtherBitmap, and removing the later entry uncovers
    // this one again.
    TPicture::RegisterFileFormat("XYZ", "first", &TOtherBitmap::ClassInfo);
    TPicture::RegisterFileFormat("xyz", "second", &TDerivedBitmap::ClassInfo);
    EXPECT_EQ(TPicture::FindGraphicClassByExtension("xyz"), &TDerivedBitmap::ClassInfo);
    EXPECT_EQ(TPicture::FindGraphicClassByName("TOtherBitmap"), &TOtherBitmap::ClassInfo);

    TPicture::UnregisterGraphicClass(&TDerivedBitmap::ClassInfo);
    EXPECT_EQ(TPicture::FindGraphicClassByExtension("xyz"), &TOtherBitmap::ClassInfo);

    TPicture::RegisterFileFormat("xyz", "third", &TDerivedBitmap::ClassInfo);
    // Unregistering the base removes the entries of every class derived from it, but the
    // classes merely beside it stay.
    const size_t before = TPicture::FileFormats().size();
    TPicture::RegisterFileFormat("abc", "plain", &TBitmap::ClassInfo);
    TPicture::UnregisterGraphicClass(&TBitmap::ClassInfo);
    EXPECT_EQ(TPicture::FindGraphicClassByExtension("xyz"), nullptr);
    EXPECT_EQ(TPicture::FindGraphicClassByExtension("bmp"), nullptr);
    // The icon class is not derived from TBitmap, so its entry survives.
    EXPECT_EQ(TPicture::FindGraphicClassByExtension("ico"), &TIconClass);
    // Worked count: from before, "abc" adds one entry, then four go with TBitmap: "bmp", "abc" and
    // both "xyz" entries (TOtherBitmap's and TDerivedBitmap's "third").
    EXPECT_EQ(TPicture::FileFormats().size(), before + 1 - 4);
    // Re-registers bmp so that tests run later in this process find TBitmap again.
    TPicture::RegisterFileFormat("bmp", "ビットマップ", &TBitmap::ClassInfo);
}

} // namespace
