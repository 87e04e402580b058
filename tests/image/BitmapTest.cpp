// TBitmap's behaviour as the decoders and the encoder rely on it: copy on write, pixel
// formats and their palettes, size changes, palettes carried by colour, transparency.
#include "TestBmp.h"

#include "image/BitFields.h"
#include "image/ByteOrder.h"
#include "image/Exceptions.h"
#include "image/GraphicHelpers.h"
#include "platform/Display.h"

#include <gtest/gtest.h>

namespace {

// A 24-bit bitmap from a top-down picture.
void Fill(TBitmap& bitmap, const std::vector<std::vector<TColor>>& picture) {
    // Assign(nullptr) empties the bitmap, so no format, palette, transparency or image shared with
    // another bitmap carries over into the filled picture.
    bitmap.Assign(nullptr);
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetWidth(static_cast<int>(picture[0].size()));
    bitmap.SetHeight(static_cast<int>(picture.size()));
    for (size_t y = 0; y < picture.size(); ++y) {
        // Row 0 is the top row of the picture whatever the storage order, so `picture` can be
        // copied row for row.
        uint8_t* row = bitmap.GetScanline(static_cast<int>(y));
        for (size_t x = 0; x < picture[y].size(); ++x) {
            // TColor keeps red in its low byte and a 24-bit row stores blue, green, red; 0x112233
            // is written as 0x11, 0x22, 0x33, which is why writing 0x99 to byte 0 later reads back
            // as 0x992233.
            row[3 * x] = GetBValue(picture[y][x]);
            row[3 * x + 1] = GetGValue(picture[y][x]);
            row[3 * x + 2] = GetRValue(picture[y][x]);
        }
    }
}

// The entries are TRGBQuad in blue, green, red order with a zero fourth byte; the returned handle
// belongs to the caller until a bitmap is given it through SetPalette.
HPALETTE MakePalette(std::vector<TColor> colors) {
    std::vector<TRGBQuad> entries;
    for (TColor c : colors)
        entries.push_back({GetBValue(c), GetGValue(c), GetRValue(c), 0});
    return CreatePaletteFromEntries(entries.data(), static_cast<int>(entries.size()));
}

// An 8-bit bitmap of one row: indices 0, 1 and 2 of the palette.
void MakeIndices012(TBitmap& bitmap, std::vector<TColor> palette) {
    bitmap.SetPixelFormat(TPixelFormat::pf8bit);
    // The palette goes in while there are no pixels yet, so the indices written below stay as
    // written and pixel x shows palette entry x.
    bitmap.SetPalette(MakePalette(std::move(palette)));
    bitmap.SetWidth(3);
    bitmap.SetHeight(1);
    uint8_t* row = bitmap.GetScanline(0);
    row[0] = 0;
    row[1] = 1;
    row[2] = 2;
}

// A new bitmap has no palette at all; a default palette comes only with a paletted pixel format,
// as the pf4bit and pf8bit cases further down show.
TEST(Bitmap, ANewBitmapIsEmpty) {
    TBitmap bitmap;
    EXPECT_TRUE(bitmap.GetEmpty());
    EXPECT_EQ(bitmap.GetWidth(), 0);
    EXPECT_FALSE(bitmap.GetTransparent());
    EXPECT_EQ(bitmap.GetPalette(), nullptr);
    bitmap.SetWidth(5); // a width alone makes no image
    EXPECT_TRUE(bitmap.GetEmpty());
}

TEST(Bitmap, AssignSharesUntilEitherChanges) {
    TBitmap a;
    Fill(a, {{0x112233, 0x445566}});
    TBitmap b;
    b.Assign(&a);
    // Assign does not copy the pixels: both bitmaps point at one image until one of them asks for
    // a writable row.
    EXPECT_TRUE(b.SharesImageWith(a));
    EXPECT_EQ(b.GetPixelColor(1, 0), 0x445566);

    b.GetScanline(0)[0] = 0x99; // b gets its own copy first
    EXPECT_FALSE(b.SharesImageWith(a));
    EXPECT_EQ(a.GetPixelColor(0, 0), 0x112233);
    // Byte 0 of a 24-bit row is the first pixel's blue, so 0x112233 becomes 0x992233 in b alone.
    EXPECT_EQ(b.GetPixelColor(0, 0), 0x992233);

    TBitmap c;
    c.Assign(&a);
    // Byte 3 is the second pixel's blue: a alone changes from 0x445566 to 0x005566, and c keeps
    // the value it shared.
    a.GetScanline(0)[3] = 0; // and the other way round
    EXPECT_EQ(c.GetPixelColor(1, 0), 0x445566);
    EXPECT_EQ(a.GetPixelColor(1, 0), 0x005566);

    // Reading rows never copies.
    TBitmap d;
    d.Assign(&c);
    // Equal pointers show that GetScanlineForRead left d and c on the same buffer, unlike
    // GetScanline above.
    EXPECT_EQ(d.GetScanlineForRead(0), c.GetScanlineForRead(0));
}

TEST(Bitmap, AssignCopiesTransparencyAndNilEmpties) {
    TBitmap a;
    Fill(a, {{0x010203}});
    a.SetTransparent(true);
    a.SetTransparentColor(0x0A0B0C);
    TBitmap b;
    b.Assign(&a);
    EXPECT_TRUE(b.GetTransparent());
    // The reported colour carries 0x02 in its top byte over the colour that was set, 0x0A0B0C
    // here.
    EXPECT_EQ(b.GetTransparentColor(), 0x020A0B0C);
    EXPECT_TRUE(b.TransparentColorFixed());
    b.Assign(nullptr);
    EXPECT_TRUE(b.GetEmpty());
    // Emptying b drops only b's hold on the shared image; a keeps its picture.
    EXPECT_FALSE(a.GetEmpty());
}

// Any TPersistent that is not a bitmap will do; Assign must refuse it with EConvertError.
class NotABitmap : public TPersistent {};

TEST(Bitmap, AssigningSomethingElseIsAConvertError) {
    TBitmap bitmap;
    NotABitmap other;
    try {
        bitmap.Assign(&other);
        FAIL();
    } catch (const EConvertError& e) {
        // The message is compared word for word, so a change to its text in the exception code
        // breaks this test.
        EXPECT_EQ(e.Message(), "TPersistent を TBitmap に代入することはできません");
    }
}

TEST(Bitmap, ChangesAreNotified) {
    TBitmap bitmap;
    int changes = 0;
    // The handler counts one call for each setter that really changes the bitmap and checks that
    // the bitmap passes itself as sender.
    bitmap.OnChange = [&](TObject* sender) {
        EXPECT_EQ(sender, &bitmap);
        ++changes;
    };
    bitmap.SetPixelFormat(TPixelFormat::pf8bit);
    bitmap.SetWidth(2);
    bitmap.SetHeight(2);
    // One notification each for the format, the width and the height.
    EXPECT_EQ(changes, 3);
    bitmap.SetPixelFormat(TPixelFormat::pf8bit); // the same format changes nothing
    bitmap.SetWidth(2);
    EXPECT_EQ(changes, 3);
    // Modified stays set after the changes even though the last two calls changed nothing.
    EXPECT_TRUE(bitmap.Modified);
}

TEST(Bitmap, PixelFormatsGetTheirLayoutAndPalette) {
    // Per format: the bits per pixel and compression written to the DIB header, and the size of
    // the colour table, which only the 1-, 4- and 8-bit formats have.
    struct Case {
        TPixelFormat format;
        int bits;
        uint32_t compression;
        size_t colors;
    } cases[] = {
        {TPixelFormat::pf1bit, 1, BI_RGB, 2},         {TPixelFormat::pf4bit, 4, BI_RGB, 16},
        {TPixelFormat::pf8bit, 8, BI_RGB, 256},       {TPixelFormat::pf15bit, 16, BI_RGB, 0},
        {TPixelFormat::pf16bit, 16, BI_BITFIELDS, 0}, {TPixelFormat::pf24bit, 24, BI_RGB, 0},
        {TPixelFormat::pf32bit, 32, BI_RGB, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        TBitmap bitmap;
        bitmap.SetPixelFormat(c.format);
        bitmap.SetWidth(3);
        bitmap.SetHeight(2);
        EXPECT_EQ(bitmap.GetPixelFormat(), c.format);
        EXPECT_EQ(bitmap.DIBHeader().biBitCount, c.bits);
        EXPECT_EQ(bitmap.DIBHeader().biCompression, c.compression);
        EXPECT_EQ(bitmap.ColorTable().size(), c.colors);
        // Each new bitmap starts white in every format, paletted or not.
        EXPECT_GT(bitmap.DIBHeader().biHeight, 0); // bottom-up
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(bitmap.GetPixelColor(x, y), clWhite);
    }
    TBitmap sixteen;
    sixteen.SetPixelFormat(TPixelFormat::pf16bit);
    // pf16bit is the 5-6-5 layout; its masks are what BI_BITFIELDS in the header refers to.
    EXPECT_EQ(sixteen.ColorMasks()[0], 0xF800u);
    EXPECT_EQ(sixteen.ColorMasks()[1], 0x07E0u);
    EXPECT_EQ(sixteen.ColorMasks()[2], 0x001Fu);

    TBitmap four;
    four.SetPixelFormat(TPixelFormat::pf4bit);
    EXPECT_TRUE(
        std::equal(four.ColorTable().begin(), four.ColorTable().end(), SystemPalette16().begin()));
    TBitmap eight;
    eight.SetPixelFormat(TPixelFormat::pf8bit);
    EXPECT_TRUE(std::equal(eight.ColorTable().begin(), eight.ColorTable().end(),
                           HalftonePalette().begin()));
    // GetPaletteEntries with a count of 0 and no buffer returns the number of entries the palette
    // handle holds.
    EXPECT_EQ(platform::GetPaletteEntries(eight.GetPalette(), 0, 0, nullptr), 256u);
}

TEST(Bitmap, CustomFormatIsRefused) {
    TBitmap bitmap;
    try {
        // pfCustom names layouts the reader can produce (unusual bit fields) but cannot be asked
        // for.
        bitmap.SetPixelFormat(TPixelFormat::pfCustom);
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), "画像フォーマットが不正です");
    }
}

TEST(Bitmap, ConvertingKeepsColoursAsNearAsTheFormatAllows) {
    TBitmap bitmap;
    Fill(bitmap, {{0xFF0000, 0x00FF00, 0x0000FF}, {0xFFFFFF, 0x000000, 0x808080}});
    bitmap.SetPixelFormat(TPixelFormat::pf4bit); // all six are system colours
    EXPECT_EQ(bitmap.GetPixelColor(0, 0), 0xFF0000);
    EXPECT_EQ(bitmap.GetPixelColor(2, 1), 0x808080);
    bitmap.SetPixelFormat(TPixelFormat::pf32bit);
    EXPECT_EQ(bitmap.GetPixelColor(1, 0), 0x00FF00);
    // pfDevice is kept as the reported format, and colours survive the change to it.
    bitmap.SetPixelFormat(TPixelFormat::pfDevice);
    EXPECT_EQ(bitmap.GetPixelFormat(), TPixelFormat::pfDevice);
    EXPECT_EQ(bitmap.GetPixelColor(2, 0), 0x0000FF);
    // Asking for a DIB handle turns the device format into a concrete DIB format while keeping
    // every pixel's colour.
    bitmap.SetHandleType(TBitmapHandleType::bmDIB);
    EXPECT_NE(bitmap.GetPixelFormat(), TPixelFormat::pfDevice);
    EXPECT_EQ(bitmap.GetPixelColor(2, 0), 0x0000FF);
}

TEST(Bitmap, ResizingKeepsTheFormatAndFillsWhite) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf8bit);
    bitmap.SetWidth(2);
    bitmap.SetHeight(2);
    // The index of black is looked up in the default 8-bit palette instead of being assumed.
    const uint8_t black = static_cast<uint8_t>(NearestPaletteIndex(bitmap.GetPalette(), clBlack));
    bitmap.GetScanline(0)[0] = black;
    bitmap.SetWidth(3);
    bitmap.SetHeight(3);
    EXPECT_EQ(bitmap.GetPixelFormat(), TPixelFormat::pf8bit);
    // Growing keeps the old pixels where they were, counted from the top left, and fills every new
    // pixel white.
    EXPECT_EQ(bitmap.GetPixelColor(0, 0), clBlack); // the old picture at the top left
    EXPECT_EQ(bitmap.GetPixelColor(2, 2), clWhite);
    EXPECT_EQ(bitmap.GetPixelColor(1, 0), clWhite);

    TBitmap mono;
    mono.SetPixelFormat(TPixelFormat::pf1bit);
    mono.SetWidth(9);
    mono.SetHeight(1);
    // In a 1-bit row byte 1 holds pixels 8 to 15, the leftmost in the high bit; only pixel 8 lies
    // inside the 9-pixel width.
    mono.GetScanline(0)[1] = 0x00; // pixel 8 black
    mono.SetWidth(12);
    EXPECT_EQ(mono.GetPixelColor(8, 0), clBlack);
    // Byte 1's bits for pixels 9 to 11 were zeroed above, yet pixel 9 reads white: widening fills
    // the new columns white instead of exposing the old padding bits.
    EXPECT_EQ(mono.GetPixelColor(9, 0), clWhite);
}

TEST(Bitmap, SettingAPaletteKeepsColoursNotIndices) {
    TBitmap bitmap;
    MakeIndices012(bitmap, {0x0000FF, 0x00FF00, 0xFF0000});
    // The same colours in another order, plus one near red.
    HPALETTE reordered = MakePalette({0xFF0000, 0x0000F0, 0x00FF00});
    // Old entries were red, green, blue; new ones are blue, near-red 0x0000F0, green. Each pixel
    // moves to the nearest new entry: red 0 to 1, green 1 to 2, blue 2 to 0.
    bitmap.SetPalette(reordered);
    // SetPalette keeps the very handle it is given and takes charge of freeing it.
    EXPECT_EQ(bitmap.GetPalette(), reordered); // the very handle
    EXPECT_EQ(bitmap.GetScanline(0)[0], 1);
    EXPECT_EQ(bitmap.GetScanline(0)[1], 2);
    EXPECT_EQ(bitmap.GetScanline(0)[2], 0);
    EXPECT_EQ(bitmap.GetPixelColor(1, 0), 0x00FF00);
}

TEST(Bitmap, TransparencyBelongsToTheImageAndGoesWhereItsIndicesGo) {
    // Entries 0 and 2 are alike; entry 2 is transparent, entry 1 half so.
    TBitmap bitmap;
    MakeIndices012(bitmap, {0x0000FF, 0x00FF00, 0x0000FF});
    // Alpha is kept per palette entry and cut to the table's three entries.
    bitmap.SetPaletteAlpha({255, 128, 0, 0, 255}); // past the table: dropped
    const std::vector<uint8_t> alpha = {255, 128, 0};
    EXPECT_EQ(bitmap.PaletteAlpha(), alpha);

    TBitmap copy;
    copy.Assign(&bitmap);
    EXPECT_EQ(copy.PaletteAlpha(), alpha);
    // Writing gives copy its own image; the alphas go with it instead of staying behind on the
    // shared one.
    copy.GetScanline(0)[0] = 1; // its own image, alphas and all
    EXPECT_EQ(copy.PaletteAlpha(), alpha);
    copy.SetPaletteAlpha({});
    // Clearing the copy's alphas leaves the original's, since they are no longer shared.
    EXPECT_EQ(bitmap.PaletteAlpha(), alpha);
    copy.SetWidth(5);
    // The copy's alphas were cleared just before; a new size does not bring them back from the
    // bitmap it was copied from.
    EXPECT_TRUE(copy.PaletteAlpha().empty());

    // The same colours again: every index stays, the two alike entries apart, with their
    // alphas. Other colours move the indices and drop the alphas.
    bitmap.SetPalette(MakePalette({0x0000FF, 0x00FF00, 0x0000FF}));
    // With identical colours each index stays where it was, even index 2 whose colour equals entry
    // 0's, so each pixel keeps its own alpha.
    EXPECT_EQ(bitmap.GetScanline(0)[2], 2);
    EXPECT_EQ(bitmap.PaletteAlpha(), alpha);
    bitmap.SetWidth(4); // a new size keeps them
    EXPECT_EQ(bitmap.PaletteAlpha(), alpha);
    // 0x0000FE differs from entry 2 by one step of one channel, yet that is enough to count as
    // other colours and drop every alpha.
    bitmap.SetPalette(MakePalette({0x0000FF, 0x00FF00, 0x0000FE}));
    EXPECT_TRUE(bitmap.PaletteAlpha().empty());
    bitmap.SetPaletteAlpha({0});
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    // A 24-bit image has no palette, so the alphas set just before go with the format change.
    EXPECT_TRUE(bitmap.PaletteAlpha().empty());

    // A fourth byte of alpha: only a plain 32-bit image has one; a new size fills opaque.
    TBitmap deep;
    Fill(deep, {{0x112233, 0x445566}});
    deep.SetAlphaChannel(true);
    // The alpha channel is refused on a 24-bit image and stays off.
    EXPECT_FALSE(deep.AlphaChannel());
    deep.SetPixelFormat(TPixelFormat::pf32bit);
    deep.SetAlphaChannel(true);
    EXPECT_TRUE(deep.AlphaChannel());
    // Byte 3 of a 32-bit pixel is its alpha; the first pixel gets 7.
    deep.GetScanline(0)[3] = 7;
    TBitmap shared;
    shared.Assign(&deep);
    EXPECT_TRUE(shared.AlphaChannel());
    shared.SetWidth(3);
    EXPECT_TRUE(shared.AlphaChannel());
    // After widening to 3, the old first pixel keeps alpha 7 and the new third pixel, bytes 8 to
    // 11, gets 255 in byte 11.
    EXPECT_EQ(shared.GetScanline(0)[3], 7);
    EXPECT_EQ(shared.GetScanline(0)[11], 255);
    // Resizing shared gave it its own image, so deep keeps its width of 2 and, below, its alpha
    // channel.
    EXPECT_EQ(deep.GetWidth(), 2);
    shared.SetPixelFormat(TPixelFormat::pf24bit);
    EXPECT_FALSE(shared.AlphaChannel());
    EXPECT_TRUE(deep.AlphaChannel());
}

TEST(Bitmap, PalettesAreOwnedAndFreed) {
    // LivePaletteCount counts palette handles alive; matching it after the block shows every
    // palette made inside was freed, including replaced, copied and format-dropped ones.
    const long before = platform::LivePaletteCount();
    {
        TBitmap a;
        a.SetPixelFormat(TPixelFormat::pf8bit);
        a.SetWidth(1);
        a.SetHeight(1);
        a.SetPalette(MakePalette({1, 2}));
        a.SetPalette(MakePalette({3, 4})); // the first is deleted
        TBitmap b;
        b.Assign(&a);
        // Asking for a writable row copies the palette with the image, so the two bitmaps end up
        // with different handles.
        b.GetScanline(0); // b copies image and palette
        EXPECT_NE(a.GetPalette(), b.GetPalette());
        // CopyPalette makes a new handle; b takes it over and must free both it and the palette it
        // replaces.
        HPALETTE own = platform::CopyPalette(a.GetPalette());
        b.SetPalette(own);
        // Going to 24 bits drops a's palette, and going to 1 bit makes a new default one, both to
        // be freed.
        a.SetPixelFormat(TPixelFormat::pf24bit);
        a.SetPixelFormat(TPixelFormat::pf1bit);
    }
    EXPECT_EQ(platform::LivePaletteCount(), before);
}

TEST(Bitmap, TransparentColourRules) {
    TBitmap bitmap;
    Fill(bitmap, {{0x111111, 0x222222}, {0x333333, 0x444444}});
    EXPECT_EQ(bitmap.GetTransparentColor(), 0x02333333); // automatic: bottom-left pixel
    bitmap.SetTransparentColor(0x00ABCDEF);
    EXPECT_EQ(bitmap.GetTransparentColor(), 0x02ABCDEF);
    // clBtnFace is reported as the colour GetSysColor(15) gives, with 0x02 in the top byte.
    bitmap.SetTransparentColor(clBtnFace); // a system colour is reported as its colour
    EXPECT_EQ(bitmap.GetTransparentColor(),
              0x02000000 | static_cast<TColor>(platform::GetSysColor(15)));
    bitmap.SetTransparentColor(clDefault);
    // clDefault returns to the automatic colour: no longer fixed, and the bottom-left pixel again.
    EXPECT_FALSE(bitmap.TransparentColorFixed());
    EXPECT_EQ(bitmap.GetTransparentColor(), 0x02333333);

    TBitmap mono;
    mono.SetPixelFormat(TPixelFormat::pf1bit);
    mono.SetWidth(1);
    mono.SetHeight(1);
    mono.GetScanline(0)[0] = 0; // black
    // The automatic colour of this 1-bit image is white, although its one pixel was set to black.
    EXPECT_EQ(mono.GetTransparentColor(), 0x02FFFFFF);
}

TEST(Bitmap, ScanlineOutOfRange) {
    TBitmap bitmap;
    Fill(bitmap, {{0}});
    // Both one row above the top and the row just past the last of a one-row image are refused
    // with the same error.
    for (int row : {-1, 1}) {
        try {
            bitmap.GetScanline(row);
            FAIL();
        } catch (const EInvalidGraphicOperation& e) {
            EXPECT_EQ(e.Message(), "スキャンライン のインデックスが範囲を越えました");
        }
    }
}

TEST(Bitmap, AnImageTooLargeToHoldIsAnInvalidBitmap) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf32bit);
    bitmap.SetWidth(70000);
    // 70000 × 70000 at 4 bytes is about 19.6 billion bytes; the width alone is accepted since no
    // image exists yet, the height is refused and the bitmap stays empty.
    EXPECT_THROW(bitmap.SetHeight(70000), EInvalidGraphic);
    EXPECT_TRUE(bitmap.GetEmpty());
}

} // namespace

// The byte-order helpers every file layout goes through: a round trip through each order and
// the bytes each one writes.
TEST(ByteOrder, EachOrderWritesItsBytesAndReadsThemBack) {
    uint8_t le[4] = {};
    uint8_t be[4] = {};
    StoreLe32(le, 0x11223344);
    StoreBe32(be, 0x11223344);
    EXPECT_EQ((std::vector<uint8_t>(le, le + 4)), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ((std::vector<uint8_t>(be, be + 4)), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(LoadLe32(le), 0x11223344u);
    EXPECT_EQ(LoadBe32(be), 0x11223344u);
    // The 16-bit loads read the first two bytes of the same buffers: 44 33 little-endian is
    // 0x3344, 11 22 big-endian is 0x1122.
    EXPECT_EQ(LoadLe16(le), 0x3344u);
    EXPECT_EQ(LoadBe16(be), 0x1122u);
    StoreLe16(le, 0xABCD);
    StoreBe16(be, 0xABCD);
    EXPECT_EQ(le[0], 0xCD);
    EXPECT_EQ(be[0], 0xAB);
    const uint8_t high[4] = {0xFF, 0xFE, 0xFD, 0xFC}; // no sign extension from the top byte
    EXPECT_EQ(LoadLe32(high), 0xFCFDFEFFu);
    EXPECT_EQ(LoadBe32(high), 0xFFFEFDFCu);
}

// A bit-field channel widens narrow channels by repeating their bits (full scale stays full
// scale), cuts wide ones to their top 8 bits, and scales 8 bits back into its range.
TEST(BitFieldChannel, WidensNarrowsAndPutsBack) {
    struct Case {
        uint32_t mask, pixel, get;
    };
    // 0x7C00 with 0x4000 is the 5-bit value 10000b, widened by repeating its top bits to
    // 10000100b, 0x84; 0x0003 with 0x0002 is 10b repeated to 0xAA; a 10-bit 0x200 keeps its top 8
    // bits, 0x80; an empty mask gives 0.
    const Case cases[] = {
        {0x7C00, 0x7C00, 255},          {0x7C00, 0x4000, 0x84},
        {0x07E0, 0x07E0, 255},          {0x07E0, 0x0400, 0x82},
        {0x0001, 0x0001, 255},          {0x0003, 0x0002, 0xAA},
        {0xFF000000, 0x80FFFFFF, 0x80}, {0x3FF00000, 0x3FF00000, 255},
        {0x3FF00000, 0x20000000, 0x80}, {0, 0xFFFFFFFF, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BitFieldChannel(c.mask).Get(c.pixel), c.get)
            << std::hex << c.mask << " " << c.pixel;
    EXPECT_EQ(BitFieldChannel(0x7C00).Put(255), 0x7C00u);
    EXPECT_EQ(BitFieldChannel(0x7C00).Put(0), 0u);
    EXPECT_EQ(BitFieldChannel(0x07E0).Put(128), 32u << 5); // 128 * 63 / 255, rounded
    // A full 32-bit mask turns 255 into all ones, and an empty mask puts nothing for any value.
    EXPECT_EQ(BitFieldChannel(0xFFFFFFFF).Put(255), 0xFFFFFFFFu);
    EXPECT_EQ(BitFieldChannel(0).Put(255), 0u);
}
