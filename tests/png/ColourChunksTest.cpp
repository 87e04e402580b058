// The writer's colour and metadata chunks: iCCP named by its profile's description in PNG's
// keyword rules, a profile a PNG decoder would refuse or warn about left out with a notice
// (never a file libpng complains about), a gray profile making a gray palette a gray PNG,
// code points giving cICP and sRGB or a profile of their own, the chunks' places, and
// eXIf and the XMP iTXt upright. Every file is read back by libpng with every check on.
#include "LibpngReference.h"
#include "TestFiles.h"
#include "EncoderSupport.h"

#include "png/ColourChunks.h"
#include "png/PNG.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using ByteList = std::vector<uint8_t>;

// The value is written big-endian into the four bytes from at, which must already exist. For
// example, 144 becomes 00 00 00 90.
void Put32(ByteList& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// space goes to header offset 16 and kind to offset 12, four characters each. padTo zero-fills the
// profile up to that length when it is longer.
struct ProfileRecipe {
    const char* space = "RGB ";
    const char* kind = "mntr";
    std::string description = "Test profile";
    bool v4 = false; // 'mluc' description (UTF-16) instead of v2's ASCII 'desc'
    // wide is read only when v4 is set, and description only when it is not.
    std::u16string wide;
    size_t padTo = 0;
};

// A small ICC profile with one tag, its description, built byte by byte.
ByteList Profile(const ProfileRecipe& s) {
    // The tag is built first, so that its size is known for the tag table.
    ByteList tag;
    const auto append32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            tag.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
    };
    if (s.v4) {
        // An 'mluc' tag holds its signature, 4 reserved bytes, a record count of 1 and a record
        // size of 12. Then comes one 'enUS' record with the string's length in bytes and its
        // offset of 28: 16 header bytes plus the one 12-byte record.
        tag = {'m', 'l', 'u', 'c', 0, 0, 0, 0};
        append32(1), append32(12);
        tag.insert(tag.end(), {'e', 'n', 'U', 'S'});
        append32(static_cast<uint32_t>(2 * s.wide.size())), append32(28);
        for (const char16_t c : s.wide)
            tag.push_back(static_cast<uint8_t>(c >> 8)), tag.push_back(static_cast<uint8_t>(c));
    } else {
        tag = {'d', 'e', 's', 'c', 0, 0, 0, 0};
        // The count includes the closing NUL, so "Test profile", at 12 characters, counts 13.
        append32(static_cast<uint32_t>(s.description.size() + 1));
        tag.insert(tag.end(), s.description.begin(), s.description.end());
        tag.push_back(0);
        tag.insert(tag.end(), 12 + 67, 0); // no Unicode or ScriptCode text
    }
    // The tag is padded to a multiple of 4. The default one is 8 + 4 + 13 + 79 = 104 bytes,
    // already a multiple, which makes the whole profile 248 bytes.
    while (tag.size() % 4 != 0)
        tag.push_back(0);
    // The layout is a 128-byte header, a 4-byte tag count and one 12-byte tag entry, so the tag
    // data starts at 144.
    ByteList p(128 + 4 + 12, 0);
    std::copy_n(s.kind, 4, p.begin() + 12);
    std::copy_n(s.space, 4, p.begin() + 16);
    std::copy_n("XYZ ", 4, p.begin() + 20);
    std::copy_n("acsp", 4, p.begin() + 36);
    // This is the version's major byte: 4 for the 'mluc' form, 2 for 'desc'.
    p[8] = s.v4 ? 4 : 2;
    const uint8_t d50[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
    // These bytes fill offsets 68 to 79. The "another illuminant" case changes byte 71 among them.
    std::copy_n(d50, 12, p.begin() + 68);
    Put32(p, 128, 1);
    std::copy_n("desc", 4, p.begin() + 132);
    // The entry holds the tag's signature at 132, its offset at 136 and its size at 140. The "a
    // tag outside" and "odd place" cases rewrite those last two fields.
    Put32(p, 136, 144);
    Put32(p, 140, static_cast<uint32_t>(tag.size()));
    p.resize(144 + tag.size());
    std::copy(tag.begin(), tag.end(), p.begin() + 144);
    if (s.padTo > p.size()) p.resize(s.padTo, 0);
    // The size is written last, so it counts any padding. For example, padTo 3144 gives 3144.
    Put32(p, 0, static_cast<uint32_t>(p.size()));
    return p;
}

// The chunks in file order, the writer's notices, and the image as libpng decoded it.
struct Saved {
    std::vector<Chunk> chunks;
    std::vector<std::string> notices;
    ReferenceImage image;
};

Saved SaveWith(TBitmap& bitmap, const TPictureMetadata& metadata,
               std::vector<uint8_t> paletteAlpha = {}) {
    TPNGImage png;
    png.Assign(&bitmap);
    png.Metadata = metadata;
    png.PaletteAlpha = std::move(paletteAlpha);
    TMemoryStream stream;
    png.SaveToStream(stream);
    const ByteList file = Bytes(stream);
    Saved saved{ParseChunks(file), png.SaveNotices, {}};
    std::string error;
    // DecodeStrict must accept every file saved, so each test also checks that libpng takes the
    // chunks without complaint.
    EXPECT_TRUE(DecodeStrict(file, saved.image, error)) << error;
    return saved;
}

// The iCCP chunk's name and profile.
std::pair<std::string, ByteList> ReadIccp(const Chunk& iccp) {
    // The name runs up to the first NUL. The byte after it is the compression method, and the rest
    // is the compressed profile.
    const auto end = std::find(iccp.data.begin(), iccp.data.end(), 0);
    // At least one byte of compressed data must follow the method byte.
    EXPECT_LT(end + 2, iccp.data.end());
    EXPECT_EQ(end[1], 0); // deflate
    return {std::string(iccp.data.begin(), end), Inflate(ByteList(end + 2, iccp.data.end()))};
}

void Rgb(TBitmap& bitmap) {
    // This is a 2 × 2 true-colour picture with four different colours, so no palette is involved.
    MakeRgb(bitmap, {{0x102030, 0x405060}, {0x708090, 0xA0B0C0}});
}

TEST(ColourChunks, ProfileNamesFollowPngKeywordRules) {
    const struct {
        const char* what;
        ProfileRecipe recipe;
        std::string name;
    } cases[] = {
        {"as it is", {.description = "P3 D65 test"}, "P3 D65 test"},
        {"spaces at the ends and twice", {.description = "  Two   spaces  "}, "Two spaces"},
        {"control characters part words", {.description = "tab\there\nthen"}, "tab here then"},
        {"Latin-1 letters stay", {.description = "Caf\xE9 \xB5"}, "Caf\xE9 \xB5"},
        {"cut to 79 bytes", {.description = std::string(100, 'a')}, std::string(79, 'a')},
        {"no space left at the cut",
         {.description = std::string(78, 'a') + " b"},
         std::string(78, 'a')},
        {"nothing left", {.description = "   "}, "ICC profile"},
        {"a v4 description", {.v4 = true, .wide = u"Wide \u00C9 gamut"}, "Wide \xC9 gamut"},
        {"letters outside Latin-1 left out",
         {.v4 = true, .wide = u"\u65E5\u672C sRGB \U0001F600"},
         "sRGB"},
    };
    // Only the name depends on the description. The profile bytes must come back unchanged, and no
    // notice may appear. In the cut case, 78 'a' characters plus " b" are cut at 79, which leaves
    // a trailing space, and that space is dropped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TBitmap bitmap;
        Rgb(bitmap);
        TPictureMetadata m;
        m.IccProfile = Profile(c.recipe);
        const Saved saved = SaveWith(bitmap, m);
        EXPECT_TRUE(saved.notices.empty());
        const auto [name, profile] = ReadIccp(FindChunk(saved.chunks, "iCCP"));
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(profile, m.IccProfile);
    }
}

TEST(ColourChunks, AProfileADecoderWouldRefuseIsLeftOutWithANotice) {
    // with starts from the default 248-byte profile and makes one change to it.
    const auto with = [](auto change) {
        ByteList p = Profile({});
        change(p);
        return p;
    };
    const struct {
        const char* what;
        ByteList profile;
        const char* notice;
    } cases[] = {
        {"its length says more than it holds", with([](ByteList& p) { Put32(p, 0, 4000); }),
         "shorter than its header says"},
        {"a block longer than its profile", with([](ByteList& p) {
             // These bytes are appended after the size field was written. The header still says
             // 248 while the block holds 252, so the iCCP profile is expected to be the block less
             // 4 bytes.
             p.insert(p.end(), {1, 2, 3, 4});
         }),
         ""},
        {"no signature", with([](ByteList& p) { p[36] = 'x'; }), "no profile signature"},
        {"another illuminant", with([](ByteList& p) { p[71] = 0xD5; }), "not D50"},
        {"a CMYK profile", Profile({.space = "CMYK"}), "neither RGB nor gray"},
        {"a gray profile for colours", Profile({.space = "GRAY"}), "gray profile"},
        {"an abstract profile", Profile({.kind = "abst"}), "not an input, display"},
        {"a device link", Profile({.kind = "link"}), "not an input, display"},
        {"a tag outside", with([](ByteList& p) { Put32(p, 140, 4000); }), "outside the profile"},
        {"a tag at an odd place", with([](ByteList& p) { Put32(p, 136, 146), Put32(p, 140, 8); }),
         "multiple of 4"},
        {"an intent past the defined ones", with([](ByteList& p) { p[67] = 4; }),
         "rendering intent"},
        {"too short for a header", ByteList(100, 0), "shorter than its header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TBitmap bitmap;
        Rgb(bitmap);
        TPictureMetadata m;
        m.IccProfile = c.profile;
        const Saved saved = SaveWith(bitmap, m);
        // An empty notice marks the one case where the profile must be written.
        if (*c.notice == '\0') {
            // A block may hold more than its profile: the profile is what its header sizes.
            EXPECT_TRUE(saved.notices.empty());
            EXPECT_EQ(ReadIccp(FindChunk(saved.chunks, "iCCP")).second.size(),
                      c.profile.size() - 4);
            continue;
        }
        EXPECT_FALSE(HasChunk(saved.chunks, "iCCP"));
        ASSERT_EQ(saved.notices.size(), 1u);
        // rfind(text, 0) == 0 means that the notice starts with that text.
        EXPECT_EQ(saved.notices[0].rfind("the colour profile was left out: ", 0), 0u);
        EXPECT_NE(saved.notices[0].find(c.notice), std::string::npos) << saved.notices[0];
    }
}

TEST(ColourChunks, AGrayProfileMakesAGrayPaletteAGrayPng) {
    // ramp16 gives levels 0, 17, ..., 255, exactly each 4-bit sample times 17. ramp256 has 52
    // entries: 0, 5, ..., 255.
    std::vector<TColor> ramp16, ramp256, colours = {0x0000FF, 0x00FF00};
    for (int i = 0; i < 16; ++i)
        ramp16.push_back(static_cast<TColor>(0x111111 * i));
    for (int i = 0; i < 256; i += 5) // gray, but no even ramp: fine at 8 bits
        ramp256.push_back(static_cast<TColor>(0x010101 * i));
    const struct {
        const char* what;
        int bits;
        std::vector<TColor> palette;
        std::vector<uint8_t> paletteAlpha;
        int colorType; // 0: gray, with the profile; 3: palette, without it
    } cases[] = {
        {"8 bits, gray entries", 8, ramp256, {}, 0},
        {"4 bits, the even ramp", 4, ramp16, {}, 0},
        {"coloured entries", 8, colours, {}, 3},
        {"an entry transparent by index", 8, ramp256, {255, 0}, 3},
    };
    // A profile built here, and one as lcms2 writes it.
    const ByteList lcms2Gray = ReadFile(std::string(PELLORIA_COLOUR_DATA_DIR) + "/gray.icc");
    // Both profiles go through every case. The trace names each profile by its size.
    for (const ByteList& profile : {Profile({.space = "GRAY"}), lcms2Gray}) {
        SCOPED_TRACE(profile.size());
        TPictureMetadata m;
        m.IccProfile = profile;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            TBitmap bitmap;
            // Index 1 sits at both (1, 0) and (0, 1), so Sample(1, 0, 0) reads index 1's level
            // whichever of its first two arguments is x.
            MakeIndexed(bitmap, c.bits, c.palette, {{0, 1}, {1, 0}});
            const Saved saved = SaveWith(bitmap, m, c.paletteAlpha);
            EXPECT_EQ(saved.image.colorType, c.colorType);
            EXPECT_EQ(HasChunk(saved.chunks, "iCCP"), c.colorType == 0);
            // When the picture stays a palette, the gray profile cannot apply to it and is left
            // out with one notice.
            EXPECT_EQ(saved.notices.size(), c.colorType == 0 ? 0u : 1u);
            if (c.colorType == 0) {
                EXPECT_EQ(ReadIccp(FindChunk(saved.chunks, "iCCP")).second, profile);
                // The same level in every pixel.
                EXPECT_EQ(saved.image.bitDepth, c.bits);
                // For example, at 4 bits palette[1] is 0x111111, level 17, and the sample 1 times
                // 17 is 17. At 8 bits 0x050505 gives 5, and the sample is 5.
                const int level = static_cast<int>(c.palette[1] & 0xFF);
                EXPECT_EQ(saved.image.Sample(1, 0, 0) * (c.bits == 4 ? 17 : 1), level);
            }
        }
    }
}

TEST(ColourChunks, CodePointsGiveCicpAndSrgbOrAProfileOfTheirOwn) {
    const struct {
        const char* what;
        TColourCodePoints points;
        bool cicp, srgb;
        const char* profile; // the name of the profile made; nullptr: none
    } cases[] = {
        {"sRGB", {1, 13, 6, false}, true, true, nullptr},
        {"P3", {12, 13, 6, true}, true, false, "P3-D65 primaries, sRGB transfer"},
        {"BT.2020, BT.709 transfer",
         {9, 1, 9, false},
         true,
         false,
         "BT.2020 primaries, BT.709 transfer"},
        {"BT.2020 PQ: no ICC form", {9, 16, 9, false}, true, false, nullptr},
        {"unspecified", {2, 2, 2, true}, false, false, nullptr},
        {"primaries unspecified", {2, 13, 6, true}, false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TBitmap bitmap;
        Rgb(bitmap);
        TPictureMetadata m;
        m.HasCodePoints = true;
        m.CodePoints = c.points;
        const Saved saved = SaveWith(bitmap, m);
        EXPECT_TRUE(saved.notices.empty());
        EXPECT_EQ(HasChunk(saved.chunks, "cICP"), c.cicp);
        if (c.cicp) {
            // cICP carries the primaries and the transfer, then 0 and 1 whatever matrix and range
            // were given. For example, {1, 13, 6, false} is written as {1, 13, 0, 1}.
            EXPECT_EQ(FindChunk(saved.chunks, "cICP").data,
                      (ByteList{c.points.Primaries, c.points.Transfer, 0, 1}));
        }
        EXPECT_EQ(HasChunk(saved.chunks, "sRGB"), c.srgb);
        EXPECT_EQ(HasChunk(saved.chunks, "iCCP"), c.profile != nullptr);
        if (c.profile != nullptr) {
            const auto [name, profile] = ReadIccp(FindChunk(saved.chunks, "iCCP"));
            EXPECT_EQ(name, c.profile);
            // Made the same way each time: the same bytes for the same code points.
            EXPECT_EQ(profile, IccProfileFromCodePoints(c.points));
        }
    }
}

TEST(ColourChunks, AStandardSrgbProfileIsWrittenAsTheSrgbChunk) {
    TBitmap bitmap;
    Rgb(bitmap);
    TPictureMetadata m;
    // padTo makes the profile 3144 bytes long. Byte 67 is the low byte of the rendering intent.
    m.IccProfile = Profile({.description = "sRGB IEC61966-2.1", .padTo = 3144});
    m.IccProfile[67] = 1; // relative colorimetric
    const Saved saved = SaveWith(bitmap, m);
    // The sRGB chunk carries the intent 1 that was set in the profile.
    EXPECT_EQ(FindChunk(saved.chunks, "sRGB").data, ByteList{1});
    EXPECT_FALSE(HasChunk(saved.chunks, "iCCP"));
    // Of another size, it is a profile like any other.
    m.IccProfile = Profile({.description = "sRGB IEC61966-2.1", .padTo = 3000});
    EXPECT_TRUE(HasChunk(SaveWith(bitmap, m).chunks, "iCCP"));
}

TEST(ColourChunks, EachChunkInItsPlaceAndTheMetadataUpright) {
    TBitmap bitmap;
    MakeIndexed(bitmap, 8, {0xFF0000, 0x00FF00}, {{0, 1}, {1, 0}});
    TPictureMetadata m;
    m.HasCodePoints = true;
    // These code points yield both cICP and a profile, so both chunk places are checked.
    m.CodePoints = {12, 13, 0, true};
    m.Exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
    // The string is 31 bytes: the XMP text, a NUL, then "junk". Only the text before the NUL
    // reaches the iTXt chunk.
    m.Xmp = std::string("<x tiff:Orientation=\"8\"/>\0junk", 31);
    const Saved saved = SaveWith(bitmap, m);
    // SaveWith does not turn TimeStampNow off, so a tIME chunk is expected.
    EXPECT_EQ(ChunkTypes(saved.chunks),
              (std::vector<std::string>{"IHDR", "tIME", "tpNg", "cICP", "iCCP", "PLTE", "eXIf",
                                        "iTXt", "IDAT", "IEND"}));
    ByteList upright = m.Exif;
    // The expected eXIf is the given block with only byte 18 changed to 1, just as the XMP's
    // Orientation goes from 8 to 1.
    upright[18] = 1;
    EXPECT_EQ(FindChunk(saved.chunks, "eXIf").data, upright);
    const ByteList& itxt = FindChunk(saved.chunks, "iTXt").data;
    // The keyword is followed by a NUL, compression flag 0, method 0, and an empty language tag
    // and translated keyword, each ending in NUL. That makes 17 + 5 = 22 bytes before the text.
    EXPECT_EQ(std::string(itxt.begin(), itxt.end()),
              std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + "<x tiff:Orientation=\"1\"/>");
    // EXIF that is no TIFF structure is left out, with a notice.
    m.Exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I'};
    const Saved other = SaveWith(bitmap, m);
    EXPECT_FALSE(HasChunk(other.chunks, "eXIf"));
    ASSERT_EQ(other.notices.size(), 1u);
    EXPECT_NE(other.notices[0].find("EXIF"), std::string::npos);
}

} // namespace
