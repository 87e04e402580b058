// TPNGImage as the program and other graphics use it: defaults, taking over content, the
// bitmap in use, transparency, progress, registration, form data; and the encoder's
// failures: the IDAT size range, a dying deflate stream, stream errors, empty bitmaps and
// the safe file save.
#include "LibpngReference.h"
#include "TestBmp.h"
#include "EncoderSupport.h"

#include "image/Exceptions.h"
#include "image/GraphicHelpers.h"
#include "image/GraphicRegistry.h"
#include "png/PNG.h"
#include "png/PNGWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ByteList = std::vector<uint8_t>;

// Saves any graphic through SaveToStream into a memory stream and returns its bytes; an exception
// from the save propagates to the calling test.
ByteList Save(TGraphic& graphic) {
    TMemoryStream stream;
    graphic.SaveToStream(stream);
    return Bytes(stream);
}

// Reads a file with the strict reference decoder. A failure is recorded as a non-fatal test
// failure carrying the decoder's message, and the default image is returned so the test goes on to
// its other checks.
ReferenceImage Decode(const ByteList& file) {
    ReferenceImage out;
    std::string error;
    EXPECT_TRUE(DecodeStrict(file, out, error)) << error;
    return out;
}

// Runs the action and returns Message() of a caught E. An exception of any other type passes
// through uncaught. A normal return gives "(nothing raised)", which matches no expected message,
// so the comparison fails and shows that nothing was thrown.
template <typename E> std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const E& e) {
        return e.Message();
    }
    return "(nothing raised)";
}

// Pins the default of each public setting on a new TPNGImage, including that it already owns an
// Image and an empty alpha bitmap and has no external bitmap, so that Image is the bitmap in use.
TEST(PngImage, DefaultsOfEverySetting) {
    TPNGImage png;
    EXPECT_EQ(png.IDATSize, 32768);
    EXPECT_EQ(png.Compression, 1);
    EXPECT_EQ(png.FilterMode, 1);
    EXPECT_FALSE(png.Interlaced || png.Grayscale || png.UseAlpha || png.Use16BitFor555);
    EXPECT_EQ(png.BackgroundColor, -1);
    EXPECT_EQ(png.TransparentColor, -1);
    EXPECT_TRUE(png.Comment.empty() && png.Password.empty());
    EXPECT_EQ(png.Gamma, 0);
    EXPECT_EQ(png.SignificantBits, PngSignificantBits{});
    EXPECT_EQ(png.PixelUnit, 0);
    EXPECT_EQ(png.PixelsPerUnitX, 0);
    EXPECT_EQ(png.PixelsPerUnitY, 0);
    EXPECT_EQ(png.SourceBitCount, 0);
    EXPECT_TRUE(png.SkipMacBinary && png.TimeStampNow);
    EXPECT_GE(+png.TimeStamp.Year, 2024); // a packed field: read by value
    EXPECT_EQ(png.Chromaticities, PngChromaticities{});
    EXPECT_EQ(png.GIFControl, PngGIFControl{});
    EXPECT_FALSE(png.OnEncodeRow || png.OnDecodeRow || png.OnPassword);
    ASSERT_NE(png.Image(), nullptr);
    ASSERT_NE(png.AlphaBitmap(), nullptr);
    EXPECT_TRUE(png.AlphaBitmap()->GetEmpty());
    EXPECT_EQ(png.ExternalBitmap(), nullptr);
    EXPECT_EQ(png.BitmapInUse(), png.Image());
    EXPECT_TRUE(png.GetEmpty());
}

// Assigning a bitmap shares its pixel storage rather than copying it. Width and height come from
// the shared bitmap, and neither a save nor handing the image back to a TBitmap breaks the
// sharing.
TEST(PngImage, AssignAndSaveNeverCopiesTheBitmapsImage) {
    TBitmap bitmap;
    MakePicture(bitmap, Source::Rgb24, 6, 4);
    TPNGImage png;
    png.Assign(&bitmap);
    EXPECT_TRUE(png.Image()->SharesImageWith(bitmap));
    EXPECT_EQ(png.GetWidth(), 6);
    EXPECT_EQ(png.GetHeight(), 4);
    // The save only reads the bitmap, and the check after it shows that writing did not force a
    // private copy.
    Save(png);
    EXPECT_TRUE(png.Image()->SharesImageWith(bitmap));

    TBitmap back; // AssignTo: a graphic takes over the bitmap in use
    back.Assign(&png);
    EXPECT_TRUE(back.SharesImageWith(bitmap));
}

// Taking over another PNG image drops the external bitmap set beforehand and shares Image and the
// alpha mask with the source. Each saving setting checked below comes across, while UseAlpha and
// Password keep their defaults.
TEST(PngImage, AssignFromAnotherPngTakesImageAlphaAndSavingSettings) {
    TBitmap bitmap;
    MakePicture(bitmap, Source::Rgb24, 3, 2);
    TPNGImage source;
    source.Assign(&bitmap);
    MakeMask(*source.AlphaBitmap(), 3, 2);
    source.Compression = 3;
    source.FilterMode = 0;
    source.IDATSize = 1000;
    source.Interlaced = source.Grayscale = true;
    source.Comment = "c";
    source.BackgroundColor = 1;
    source.TransparentColor = 2;
    source.Gamma = 2.2;
    source.SignificantBits = {1, 2, 3, 4};
    source.PixelUnit = 1;
    source.PixelsPerUnitX = 5;
    source.PixelsPerUnitY = 6;
    source.TimeStampNow = false;
    source.TimeStamp = {2001, 2, 3, 4, 5, 6};
    source.Chromaticities = {1, 2, 3, 4, 5, 6, 7, 8};
    source.UseAlpha = true;
    source.Password = "p";
    source.Parallel.Threads = 3;

    TBitmap other;
    TPNGImage png;
    // Set only so the test can show that Assign from a PNG clears it rather than keeping it.
    png.SetExternalBitmap(&other);
    png.Assign(&source);
    EXPECT_EQ(png.ExternalBitmap(), nullptr);
    EXPECT_TRUE(png.Image()->SharesImageWith(bitmap));
    EXPECT_TRUE(png.AlphaBitmap()->SharesImageWith(*source.AlphaBitmap()));
    EXPECT_EQ(png.Compression, 3);
    EXPECT_EQ(png.FilterMode, 0);
    EXPECT_EQ(png.IDATSize, 1000);
    EXPECT_TRUE(png.Interlaced && png.Grayscale && !png.TimeStampNow);
    EXPECT_EQ(png.Comment, "c");
    EXPECT_EQ(png.BackgroundColor, 1);
    EXPECT_EQ(png.TransparentColor, 2);
    EXPECT_EQ(png.Gamma, 2.2);
    EXPECT_EQ(png.SignificantBits, (PngSignificantBits{1, 2, 3, 4}));
    EXPECT_EQ(png.PixelsPerUnitY, 6);
    EXPECT_EQ(+png.TimeStamp.Year, 2001);
    EXPECT_EQ(png.Chromaticities[7], 8u);
    EXPECT_EQ(png.Parallel.Threads, 3);
    // Not among the settings taken over.
    EXPECT_FALSE(png.UseAlpha);
    EXPECT_TRUE(png.Password.empty());
}

// Assign(nullptr) empties the image but leaves a valid Image object. Resizing an empty image keeps
// it empty. ReleaseImage gives the current Image to the caller and puts a new one in its place. A
// TPersistent that is not a graphic raises EConvertError.
TEST(PngImage, AssignNothingLeavesAnEmptyUsableImageAndOthersAreRefused) {
    TBitmap bitmap;
    MakePicture(bitmap, Source::Rgb24, 3, 2);
    TPNGImage png;
    png.Assign(&bitmap);
    png.Assign(nullptr);
    ASSERT_NE(png.Image(), nullptr);
    EXPECT_TRUE(png.GetEmpty());
    EXPECT_EQ(png.GetWidth(), 0);
    png.SetWidth(10); // nothing to resize
    EXPECT_TRUE(png.GetEmpty());

    // The caller owns the released bitmap through the unique_ptr, so the object must hold a
    // different Image afterwards, as the next two checks require.
    std::unique_ptr<TBitmap> released = png.ReleaseImage();
    ASSERT_NE(released, nullptr);
    ASSERT_NE(png.Image(), nullptr);
    EXPECT_NE(png.Image(), released.get());

    TPersistent notAGraphic;
    EXPECT_THROW(png.Assign(&notAGraphic), EConvertError);
}

// An external bitmap is used in place: the save reads its pixels, and Image only mirrors its
// transparency flag and stays empty. Transparency and size changes made on the object are passed
// on to the external bitmap.
TEST(PngImage, ExternalBitmapIsUsedInPlaceAndTransparencySyncsIntoImage) {
    TBitmap external;
    MakePicture(external, Source::Rgb24, 4, 3);
    external.SetTransparent(true);
    TPNGImage png;
    png.SetExternalBitmap(&external);
    EXPECT_EQ(png.BitmapInUse(), &external);
    EXPECT_TRUE(png.Image()->GetTransparent()); // Image takes the bitmap's flag ...
    EXPECT_TRUE(external.GetTransparent());     // ... which stays as it was
    EXPECT_FALSE(png.GetTransparent());         // and the object's own flag never changes
    EXPECT_EQ(png.GetWidth(), 4);

    const ReferenceImage out = Decode(Save(png));
    EXPECT_EQ(out.width, 4u);
    // (3, 2) is the bottom-right pixel of the 4×3 picture, and channel 2 must equal the blue that
    // MakePicture put there. This shows the written pixels came from the external bitmap.
    EXPECT_EQ(out.Sample(3, 2, 2), GetBValue(PictureColor(3, 2)));
    // Image is still empty after the save, so it cannot have supplied the pixels.
    EXPECT_TRUE(png.Image()->GetEmpty());

    png.SetTransparent(false); // reaches the bitmap in use and Image
    EXPECT_FALSE(external.GetTransparent());
    EXPECT_FALSE(png.Image()->GetTransparent());

    png.SetWidth(7); // sizes act on the bitmap in use, and on a non-empty alpha mask
    EXPECT_EQ(external.GetWidth(), 7);
    // The alpha bitmap is still empty here, so the width change left it alone. Once a 7×3 mask
    // exists, the height change resizes it together with the external bitmap.
    EXPECT_TRUE(png.AlphaBitmap()->GetEmpty());
    MakeMask(*png.AlphaBitmap(), 7, 3);
    png.SetHeight(5);
    EXPECT_EQ(external.GetHeight(), 5);
    EXPECT_EQ(png.AlphaBitmap()->GetHeight(), 5);
}

// A canvas that records the bitmap and rectangle of each StretchDrawBitmap call instead of
// drawing, so a test can see which bitmap Draw hands on.
class RecordingCanvas : public TCanvas {
public:
    void StretchDrawBitmap(const TRect& rect, TBitmap& bitmap) override {
        drawn.push_back(&bitmap);
        rects.push_back(rect);
    }
    std::vector<TBitmap*> drawn;
    std::vector<TRect> rects;
};

// Draw, GetPalette and SetPalette act on the external bitmap when one is set. OnChange fires with
// the PNG object as sender, both for a palette change there and, once the external bitmap is
// cleared, for changes made straight to Image.
TEST(PngImage, DrawingPaletteAndChangesGoThroughTheBitmapInUse) {
    TBitmap external;
    MakePicture(external, Source::Index8, 4, 3);
    TPNGImage png;
    int changes = 0;
    png.OnChange = [&](TObject* sender) {
        EXPECT_EQ(sender, &png);
        ++changes;
    };
    png.SetExternalBitmap(&external);
    RecordingCanvas canvas;
    png.Draw(&canvas, TRect{1, 2, 30, 40});
    EXPECT_EQ(canvas.drawn, std::vector<TBitmap*>{&external});
    EXPECT_EQ(canvas.rects[0], (TRect{1, 2, 30, 40}));
    EXPECT_EQ(png.GetPalette(), external.GetPalette());

    const std::vector<TColor> gray = {RGB(0, 0, 0), RGB(128, 128, 128), RGB(255, 255, 255)};
    std::vector<TRGBQuad> entries;
    // A TRGBQuad stores blue, green, red, then a reserved byte, so each TColor is split with its
    // blue first.
    for (TColor c : gray)
        entries.push_back({GetBValue(c), GetGValue(c), GetRValue(c), 0});
    // Reset so that only the changes caused by SetPalette are counted.
    changes = 0;
    png.SetPalette(CreatePaletteFromEntries(entries.data(), 3));
    EXPECT_EQ(external.ColorTable().size(), 3u);
    EXPECT_GE(changes, 1);

    // Image's own changes reach the object's change event too.
    png.SetExternalBitmap(nullptr);
    changes = 0;
    MakePicture(*png.Image(), Source::Rgb24, 2, 2);
    EXPECT_GE(changes, 1);
}

// During a save, progress is reported with Image as sender, from psStarting at 0 to psEnding at
// 100, with at least one event in between. Image's own OnProgress is empty again afterwards, both
// after a successful save and after a failed one.
TEST(PngImage, ProgressGoesThroughTheBitmapForTheWriteOnly) {
    TBitmap bitmap;
    MakePicture(bitmap, Source::Rgb24, 4, 8);
    TPNGImage png;
    png.Assign(&bitmap);
    std::vector<std::pair<TProgressStage, int>> events;
    TObject* sender = nullptr;
    png.OnProgress = [&](TObject* s, TProgressStage stage, uint8_t percent, bool, const TRect&,
                         const std::string&) {
        sender = s;
        events.emplace_back(stage, percent);
    };
    Save(png);
    EXPECT_EQ(sender, png.Image());
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), std::make_pair(TProgressStage::psStarting, 0));
    EXPECT_EQ(events.back(), std::make_pair(TProgressStage::psEnding, 100));
    EXPECT_FALSE(png.Image()->OnProgress); // cleared after the write

    // The row hook throws EWriteError on each call, so the save fails partway through. The check
    // after it shows the progress hook is also removed on that path.
    png.Password = "x"; // cleared after a failure too
    png.OnEncodeRow = [](TObject*, uint8_t*, int32_t, int32_t, const std::string&) {
        throw EWriteError(SWriteError);
    };
    EXPECT_THROW(Save(png), EWriteError);
    EXPECT_FALSE(png.Image()->OnProgress);
}

// RegisterPNGFormat makes "png" find the TPNGImage class with the description "PNG Format", and
// the class info creates TPNGImage objects. After UnregisterPNGFormat the extension finds nothing.
TEST(PngImage, RegistersAsPng) {
    RegisterPNGFormat();
    EXPECT_EQ(TPicture::FindGraphicClassByExtension("png"), &TPNGImage::ClassInfo);
    bool described = false;
    for (const TFileFormat& f : TPicture::FileFormats())
        if (f.Extension == "png") described = f.Description == "PNG Format";
    EXPECT_TRUE(described);
    std::unique_ptr<TObject> made(TPNGImage::ClassInfo.Create());
    EXPECT_NE(dynamic_cast<TPNGImage*>(made.get()), nullptr);
    UnregisterPNGFormat();
    EXPECT_EQ(TPicture::FindGraphicClassByExtension("png"), nullptr);
}

// WriteData ignores the image's Interlaced and Compression settings: it writes non-interlaced at
// zlib's default level and still keeps the comment as tEXt. TZIZGraphicFileObject also stores its
// image as PNG, at level 1. An empty image writes no bytes at all.
TEST(PngImage, FormDataIsAPngWithTheWritersDefaults) {
    TBitmap bitmap;
    MakePicture(bitmap, Source::Rgb24, 9, 9);
    TPNGImage png;
    png.Assign(&bitmap);
    png.Interlaced = true;
    png.Compression = 3;
    png.Comment = "kept";
    TMemoryStream stream;
    png.WriteData(stream);
    const ByteList file = Bytes(stream);
    EXPECT_EQ(Decode(file).interlace, 0);
    const std::vector<Chunk> chunks = ParseChunks(file);
    // Byte 1 of the zlib stream is the header's flag byte, and its top two bits give the level
    // class: 0x9C marks the default level, and 0x01 the fastest, as expected for the file object
    // below.
    EXPECT_EQ(IdatStream(chunks)[1], 0x9C); // zlib's default level
    EXPECT_TRUE(HasChunk(chunks, "tEXt"));

    // The plain file object stores its image the same way, at deflate level 1.
    TZIZGraphicFileObject object;
    object.Assign(&bitmap);
    TMemoryStream objectData;
    object.WriteData(objectData);
    const ByteList objectFile = Bytes(objectData);
    EXPECT_EQ(Decode(objectFile).width, 9u);
    EXPECT_EQ(IdatStream(ParseChunks(objectFile))[1], 0x01);

    TPNGImage empty;
    TMemoryStream none;
    empty.WriteData(none);
    EXPECT_EQ(none.GetSize(), 0);
}

// TZIZGraphicFileObject starts empty and takes a bitmap by Assign. It saves and loads its own
// format with the pixels intact, and a TPNGImage can take it over. After Assign(nullptr) it has no
// Image at all, unlike TPNGImage, which keeps an empty one.
TEST(GraphicFileObject, WrapsABitmapAndStoresItsOwnFormatAsBmp) {
    TBitmap bitmap;
    MakePicture(bitmap, Source::Rgb24, 5, 2);
    TZIZGraphicFileObject object;
    EXPECT_TRUE(object.GetEmpty());
    EXPECT_EQ(object.GetWidth(), 0);
    object.Assign(&bitmap);
    EXPECT_EQ(object.GetWidth(), 5);
    TMemoryStream bmp;
    object.SaveToStream(bmp);
    // Rewind, so that LoadFromStream reads from the first byte written.
    bmp.SetPosition(0);
    TZIZGraphicFileObject again;
    again.LoadFromStream(bmp);
    EXPECT_EQ(again.Image()->GetPixelColor(4, 1), PictureColor(4, 1));

    TPNGImage png; // a PNG image takes over a file object's image
    png.Assign(&again);
    EXPECT_TRUE(png.Image()->SharesImageWith(*again.Image()));
    object.Assign(nullptr);
    EXPECT_EQ(object.Image(), nullptr);
    EXPECT_TRUE(object.GetEmpty());
}

// ---- failures ----

TEST(PngFailures, IdatSizeOutsideItsRangeIsRefusedBeforeAnythingIsWritten) {
    // IDATSize accepts any value, but a value outside 256 to 100000 makes the save raise EZIZPNG
    // before any byte reaches the stream. Both bounds themselves give decodable files. On the
    // writer, SetIDATSize rejects a bad value at once and keeps the old one.
    TBitmap bitmap;
    MakePicture(bitmap, Source::Rgb24, 2, 2);
    TPNGImage png;
    png.Assign(&bitmap);
    // 255 and 100001 lie one step past each bound, and 100 and -1 lie further out.
    for (int32_t size : {100, 255, 100001, -1}) {
        png.IDATSize = size; // the field takes anything
        TMemoryStream stream;
        EXPECT_EQ(MessageOf<EZIZPNG>([&] { png.SaveToStream(stream); }),
                  "Write PNG Param: Err IDAT Size(min:256  max:100000)");
        EXPECT_EQ(stream.GetSize(), 0);
    }
    for (int32_t size : {256, 100000}) {
        png.IDATSize = size;
        Decode(Save(png));
    }
    TZIZPNGWriteStream writer;
    EXPECT_THROW(writer.SetIDATSize(255), EZIZPNG);
    EXPECT_EQ(writer.IDATSize(), 32768); // unchanged
}

// A zero height or zero width, made by shrinking a real picture, must raise the generic write
// error and leave the stream empty, so no file with a zero dimension is produced.
TEST(PngFailures, AnEmptyBitmapIsRefusedInsteadOfWritingAnInvalidPng) {
    TBitmap noHeight;
    MakePicture(noHeight, Source::Rgb24, 3, 1);
    noHeight.SetHeight(0);
    TBitmap noWidth;
    MakePicture(noWidth, Source::Rgb24, 3, 1);
    noWidth.SetWidth(0);
    for (TBitmap* bitmap : {&noHeight, &noWidth}) {
        TPNGImage png;
        png.Assign(bitmap);
        TMemoryStream stream;
        EXPECT_EQ(MessageOf<EZIZPNG>([&] { png.SaveToStream(stream); }),
                  "Write Image (PNG): Write Error");
        EXPECT_EQ(stream.GetSize(), 0);
    }
}

// Kills the deflate stream under the writer just before row `row` is fed.
class DyingWriter : public TZIZPNGWriteStream {
public:
    // The hook compares each row index it receives with row. On that one row it breaks the
    // writer's deflate stream through KillDeflateStream, and it leaves every other row untouched.
    explicit DyingWriter(int32_t row) {
        Password = "x";
        OnEncodeRow = [this, row](TObject*, uint8_t*, int32_t, int32_t index, const std::string&) {
            if (index == row) KillDeflateStream(*this);
        };
    }
};

// With 256-byte IDAT chunks and compression 0, output leaves in small pieces, so part of the file
// is already in the stream when row 30 of 40 fails. The test expects the generic write error, the
// deflater's output buffer gone, no rows held, and no IEND in what was written.
TEST(PngFailures, ADeflateFailureIsAWriteErrorAfterEverythingIsReleased) {
    TBitmap bitmap;
    MakePicture(bitmap, Source::Rgb24, 50, 40);
    DyingWriter writer(30);
    writer.SetIDATSize(256);
    writer.Compression = 0;
    TMemoryStream stream;
    EXPECT_EQ(MessageOf<EZIZPNG>([&] { writer.WriteGraphic(bitmap, stream); }),
              "Write Image (PNG): Write Error");
    EXPECT_EQ(PNGWriterTestPeer::Deflater(writer).OutputBuffer(), nullptr);
    EXPECT_FALSE(PNGWriterTestPeer::RowsHeld(writer));
    // Only whole blocks written out before the failure reached the stream: no IEND.
    const ByteList file = Bytes(stream);
    const char iend[] = "IEND";
    EXPECT_EQ(std::search(file.begin(), file.end(), iend, iend + 4), file.end());
}

// Kills the deflate stream after the last row, so that only finishing it fails.
class UnfinishedWriter : public TZIZPNGWriteStream {
public:
    // Breaks the deflate stream once progress reaches 99 percent, after every row has been fed.
    // The return value is false on each call.
    bool Progress(int32_t percent) override {
        if (percent == 99) KillDeflateStream(*this);
        return false;
    }
};

// For an 8×2 picture the whole output is still buffered when the final flush fails. So the stream
// stays empty, the generic write error is raised and no rows stay held.
TEST(PngFailures, AStreamThatCannotBeFinishedIsAWriteErrorNotATruncatedFile) {
    TBitmap bitmap;
    MakePicture(bitmap, Source::Rgb24, 8, 2);
    UnfinishedWriter writer;
    TMemoryStream stream;
    EXPECT_EQ(MessageOf<EZIZPNG>([&] { writer.WriteGraphic(bitmap, stream); }),
              "Write Image (PNG): Write Error");
    EXPECT_EQ(stream.GetSize(), 0); // everything was still in the block
    EXPECT_FALSE(PNGWriterTestPeer::RowsHeld(writer));
}

// A write error from the stream reaches the caller as the same EWriteError with the same message.
// This holds at compression 0 and 2, with and without the two-worker settings, and for stream
// limits of 0 and 70000.
TEST(PngFailures, StreamErrorsPassUnchanged) {
    TBitmap bitmap;
    MakePicture(bitmap, Source::Rgb24, 300, 300);
    TPNGImage png;
    png.Assign(&bitmap);
    for (uint8_t compression : {0, 2}) {
        for (bool workers : {false, true}) {
            png.Parallel = workers ? TinyBlocks(4000, 2) : ParallelSettings{};
            png.Compression = compression;
            for (int64_t limit : {0, 70000}) {
                RecordingStream stream;
                stream.limit = limit;
                EXPECT_EQ(MessageOf<EWriteError>([&] { png.SaveToStream(stream); }),
                          "ストリームへの書き込みエラー");
            }
        }
    }
}

// Workers whose zlib streams get no memory: both, or the second (five allocations start one
// stream).
TEST(PngFailures, AFailingWorkerIsAWriteErrorAndLeavesNoFile) {
    // granted counts allocation requests from both worker threads and is therefore atomic; grant
    // is how many of them succeed. Both are static, so the lambda uses them without capturing
    // anything.
    static std::atomic<int> granted;
    static int grant;
    auto rationed = [](voidpf opaque, uInt items, uInt size) -> voidpf {
        const int asked = granted++;
        // Once grant requests have been served, every later one gets Z_NULL. With grant 0 both
        // workers fail; with grant 5 only the stream that starts second fails.
        if (asked >= grant) return Z_NULL;
        // The worker that gets the last allocation waits until the other has asked for its
        // first: else, on a busy machine, it could deflate every block before the other
        // starts at all, and the save would rightly succeed with one worker.
        if (asked == grant - 1)
            while (granted.load() <= grant)
                std::this_thread::yield();
        return ZIZAlloc(opaque, items, size);
    };
    TBitmap bitmap;
    MakePicture(bitmap, Source::Rgb24, 400, 300);
    for (int allowed : {0, 5}) {
        grant = allowed;
        granted = 0;
        const std::string dir = TempDir();
        TPNGImage png;
        png.Assign(&bitmap);
        png.Parallel = TinyBlocks(5000, 2);
        png.Parallel.WorkerAlloc = rationed;
        EXPECT_EQ(MessageOf<EZIZPNG>([&] { png.SaveToFile(dir + "/picture.png"); }),
                  "Write Image (PNG): Write Error")
            << allowed;
        // An empty directory after the failure shows that no temporary file was left behind and no
        // target was created.
        EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{}) << allowed;
    }
}

// The target changes only after a complete write. A save refused at the start and a save that
// fails late both leave the old three bytes and no other file. A good save replaces the target
// with a decodable 400-pixel-wide PNG and leaves no other file behind.
TEST(PngFailures, SaveToFileReplacesTheTargetOnlyAfterACompleteWrite) {
    const std::string dir = TempDir();
    const std::string target = dir + "/picture.png";
    const ByteList old = {'o', 'l', 'd'};
    WriteFile(target, old);

    TBitmap empty;
    TPNGImage refused;
    refused.Assign(&empty);
    EXPECT_THROW(refused.SaveToFile(target), EZIZPNG);
    EXPECT_EQ(ReadFile(target), old);
    EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"picture.png"});

    // A failure late in a large write, after blocks reached the temporary file.
    TBitmap bitmap;
    MakePicture(bitmap, Source::Rgb24, 400, 300);
    TPNGImage failing;
    failing.Assign(&bitmap);
    failing.Compression = 0;
    failing.Password = "x";
    // At row 290 of 300, with compression 0, much of the output has already gone to the temporary
    // file when the hook throws.
    failing.OnEncodeRow = [](TObject*, uint8_t*, int32_t, int32_t index, const std::string&) {
        if (index == 290) throw EWriteError(SWriteError);
    };
    EXPECT_THROW(failing.SaveToFile(target), EWriteError);
    EXPECT_EQ(ReadFile(target), old);
    EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"picture.png"});

    TPNGImage good;
    good.Assign(&bitmap);
    good.SaveToFile(target);
    EXPECT_EQ(Decode(ReadFile(target)).width, 400u);
    EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"picture.png"});
}

} // namespace
