// What a file says about its colours and its picture, in the image model: a BMP's V4 and V5
// colour space (sRGB with its intent, an embedded profile, read from where the header says
// and only from within the file), the bitmap keeping it through a new depth, and the edits a
// writer makes to EXIF and XMP (the orientation, and nothing else).
#include "TestBmp.h"

#include "image/PictureMetadata.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ByteList = std::vector<uint8_t>;

void Set32(ByteList& file, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        file[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// A 2x1 24-bit BMP with a header of `headerSize` bytes whose colour-space type is `type`.
ByteList ColourBmp(uint32_t headerSize, uint32_t type, uint32_t intent = 0) {
    BmpLayout layout;
    layout.headerSize = headerSize;
    layout.width = 2;
    layout.height = 1;
    layout.pixels = {1, 2, 3, 4, 5, 6, 0, 0};
    ByteList file = MakeBmp(layout);
    Set32(file, 14 + 56, type);
    if (headerSize >= 124) Set32(file, 14 + 108, intent);
    return file;
}

constexpr uint32_t kSrgb = 0x73524742, kWindows = 0x57696E20, kEmbedded = 0x4D424544,
                   kLinked = 0x4C494E4B;

TEST(BmpColourSpace, SrgbAndItsIntentFromV4AndV5Headers) {
    const struct {
        const char* what;
        uint32_t header, type, intent;
        bool srgb;
        uint8_t iccIntent;
    } cases[] = {
        {"V4, LCS_sRGB", 108, kSrgb, 0, true, 0},
        {"V4, the system's colour space", 108, kWindows, 0, true, 0},
        {"V5, images: perceptual", 124, kSrgb, 4, true, 0},
        {"V5, graphics: relative colorimetric", 124, kSrgb, 2, true, 1},
        {"V5, business: saturation", 124, kSrgb, 1, true, 2},
        {"V5, absolute colorimetric", 124, kSrgb, 8, true, 3},
        {"V4, calibrated RGB", 108, 0, 0, false, 0},
        {"V5, a linked profile (a file name)", 124, kLinked, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TBitmap bitmap;
        LoadBmp(bitmap, ColourBmp(c.header, c.type, c.intent));
        EXPECT_EQ(bitmap.Metadata().Srgb, c.srgb);
        EXPECT_EQ(bitmap.Metadata().SrgbIntent, c.iccIntent);
        EXPECT_TRUE(bitmap.Metadata().IccProfile.empty());
        EXPECT_EQ(bitmap.GetPixelColor(1, 0), TColor(0x040506));
    }
    // A 40-byte header says nothing, whatever follows it.
    TBitmap plain;
    LoadBmp(plain, ColourBmp(40, kSrgb));
    EXPECT_TRUE(plain.Metadata().Empty());
}

TEST(BmpColourSpace, AV5EmbeddedProfileIsReadFromWithinTheFileOnly) {
    const ByteList profile = {'p', 'r', 'o', 'f', 'i', 'l', 'e', '!'};
    const struct {
        const char* what;
        int64_t offsetFromEnd; // where the profile starts, from the pixels' end
        uint32_t size;
        bool read;
    } cases[] = {
        {"after the pixels", 0, 8, true},
        {"running past the file's end", 0, 9, false},
        {"starting past the file's end", 100, 8, false},
        {"of no bytes", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ByteList file = ColourBmp(124, kEmbedded);
        const size_t at = file.size();
        file.insert(file.end(), profile.begin(), profile.end());
        Set32(file, 14 + 112, static_cast<uint32_t>(at - 14 + c.offsetFromEnd));
        Set32(file, 14 + 116, c.size);
        TBitmap bitmap;
        LoadBmp(bitmap, file);
        EXPECT_EQ(bitmap.Metadata().IccProfile, c.read ? profile : ByteList{});
        // The picture is read either way.
        EXPECT_EQ(bitmap.GetPixelColor(0, 0), TColor(0x010203));
    }
}

TEST(BmpColourSpace, TheBitmapKeepsItThroughANewDepthAndAShare) {
    TBitmap bitmap;
    LoadBmp(bitmap, ColourBmp(108, kSrgb));
    bitmap.SetPixelFormat(TPixelFormat::pf32bit);
    EXPECT_TRUE(bitmap.Metadata().Srgb);
    TBitmap copy;
    copy.Assign(&bitmap);
    EXPECT_TRUE(copy.Metadata().Srgb);
    copy.SetMetadata({});
    EXPECT_TRUE(copy.Metadata().Empty());
    EXPECT_TRUE(bitmap.Metadata().Srgb); // the other bitmap's image is its own
}

// ---- the orientation in EXIF and XMP ----

// A one-directory EXIF block: Make, then Orientation of `type` (3 SHORT, 4 LONG) holding 6.
ByteList Exif(bool big, uint16_t type) {
    ByteList b =
        big ? ByteList{'M', 'M', 0, 42, 0, 0, 0, 8} : ByteList{'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b.push_back(static_cast<uint8_t>(v >> (big ? 8 * (bytes - 1 - i) : 8 * i)));
    };
    put(2, 2);
    put(0x010F, 2), put(2, 2), put(4, 4), b.insert(b.end(), {'A', 'b', 'c', 0});
    put(0x0112, 2), put(type, 2), put(1, 4);
    if (type == 3)
        put(6, 2), put(0, 2);
    else
        put(6, 4);
    put(0, 4);
    return b;
}

TEST(UprightOrientation, TheExifTagBecomesOneAndNothingElseChanges) {
    for (const bool big : {false, true})
        for (const uint16_t type : {uint16_t{3}, uint16_t{4}}) {
            SCOPED_TRACE(std::string(big ? "MM" : "II") + (type == 3 ? " SHORT" : " LONG"));
            const ByteList source = Exif(big, type);
            ByteList expected = source;
            const size_t value = 8 + 2 + 12 + 8; // the second entry's value
            const size_t low = big ? value + (type == 3 ? 1 : 3) : value;
            ASSERT_EQ(expected[low], 6);
            expected[low] = 1;
            EXPECT_EQ(ExifWithUprightOrientation(source), expected);
        }
    // Blocks without the tag, or that cannot be read, stay as they are.
    ByteList noTag = Exif(false, 3);
    noTag[8 + 2 + 12] = 0x13; // the tag is now 0x0113
    ByteList cut = Exif(true, 3);
    cut.resize(30); // within the Orientation entry
    for (const ByteList& block : {noTag, cut, ByteList{'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F},
                                  ByteList{'J', 'F', 'I', 'F'}})
        EXPECT_EQ(ExifWithUprightOrientation(block), block);
}

TEST(UprightOrientation, EveryXmpOrientationBecomesOne) {
    const struct {
        std::string in, out;
    } cases[] = {
        {R"(<rdf:Description tiff:Orientation="6" tiff:Make="x"/>)",
         R"(<rdf:Description tiff:Orientation="1" tiff:Make="x"/>)"},
        {"<d tiff:Orientation = '8'/>", "<d tiff:Orientation = '1'/>"},
        {"<tiff:Orientation>3</tiff:Orientation>", "<tiff:Orientation>1</tiff:Orientation>"},
        {"<a tiff:Orientation=\"6\"/><b><tiff:Orientation>6</tiff:Orientation></b>",
         "<a tiff:Orientation=\"1\"/><b><tiff:Orientation>1</tiff:Orientation></b>"},
        {"<dc:title>tiff:Orientation</dc:title>", "<dc:title>tiff:Orientation</dc:title>"},
        {"<x tiff:Orientation=\"6", "<x tiff:Orientation=\"6"},
        {"no orientation here", "no orientation here"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XmpWithUprightOrientation(c.in), c.out);
}

} // namespace
