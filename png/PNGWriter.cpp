// The PNG writer. File structure, chunk layout, CRC-32, IHDR fields, colour types and
// Adam7 follow the PNG standard (ISO/IEC 15948); which chunks are written, in which
// order and with which content is this program's own choice.
#include "png/PNGWriter.h"
#include "png/AnimationFrames.h"
#include "png/ColourChunks.h"
#include "png/Memory.h"

#include "image/Bitmap.h"
#include "image/ByteOrder.h"
#include "image/Exceptions.h"
#include "image/GraphicHelpers.h"
#include "image/ScopeExit.h"
#include "platform/Palette.h"
#include "platform/System.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

PELLORIA_CLASS_INFO(TZIZPNGWriteStream, TZIZCustomGraphicWriteStream, nullptr);

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Masks of the 16-bit bit-field layout that holds the same pixels as a plain 15-bit DIB.
constexpr uint32_t kMasks555[3] = {0x7C00, 0x03E0, 0x001F};

int DeflateLevel(uint8_t compression) {
    switch (compression) {
    case 0:
        return 0;
    case 2:
        return 1;
    case 3:
        return 9;
    default:
        return Z_DEFAULT_COMPRESSION;
    }
}

// The gray level a colour gets at a gray bit depth (1 and 4 bits scale Y down).
uint16_t GrayValue(int bits, TColor colour) {
    const int y = Lightness(GetRValue(colour), GetGValue(colour), GetBValue(colour));
    if (bits == 1) return y > 127 ? 1 : 0;
    if (bits == 4) return static_cast<uint16_t>(y / 16);
    return static_cast<uint16_t>(y);
}

bool ValidTime(const PngTimeRecord& t) {
    return t.Year >= 1 && t.Month >= 1 && t.Month <= 12 && t.Day >= 1 && t.Day <= 31 &&
           t.Hour <= 23 && t.Minute <= 59 && t.Second <= 60;
}

// A PNG four-byte number: at most 2^31 − 1.
uint32_t ClampPngNumber(double v) {
    constexpr double kMax = std::numeric_limits<int32_t>::max();
    return v >= kMax ? static_cast<uint32_t>(kMax) : static_cast<uint32_t>(v);
}

// The highest palette index that the rows of a 1-, 4- or 8-bit bitmap use; it stops early
// once the depth's highest index is seen.
int HighestIndexUsed(const TBitmap& bitmap, int bits) {
    const int top = (1 << bits) - 1;
    const int32_t width = bitmap.GetWidth();
    int highest = 0;
    for (int32_t y = 0; y < bitmap.GetHeight() && highest < top; ++y) {
        const uint8_t* row = bitmap.GetScanlineForRead(y);
        if (bits == 8) {
            highest = std::max<int>(highest, *std::max_element(row, row + width));
            continue;
        }
        for (int32_t x = 0; x < width; ++x) {
            const int index = bits == 4 ? (x & 1 ? row[x >> 1] & 0x0F : row[x >> 1] >> 4)
                                        : (row[x >> 3] >> (7 - (x & 7))) & 1;
            highest = std::max(highest, index);
        }
    }
    return highest;
}

// Whether the palette is gray and a gray PNG of its depth gives each index its very level:
// any gray entries at 8 bits, the depth's even ramp below (a 4-bit gray PNG holds 0, 17, ...).
bool ExactGrayPalette(const TRGBQuad* entries, int count, int bits) {
    if (count <= 0 || bits > 8) return false;
    const int levels = 1 << bits;
    for (int i = 0; i < count; ++i) {
        const TRGBQuad& e = entries[i];
        if (e.rgbRed != e.rgbGreen || e.rgbRed != e.rgbBlue) return false;
        if (bits < 8 && e.rgbRed != i * 255 / (levels - 1)) return false;
    }
    return true;
}

const char* const kProfileLeftOut = "the colour profile was left out: ";
// The smallest iCCP chunk libpng reads.
constexpr size_t kShortestIccpChunk = 92;

} // namespace

PngTimeRecord CurrentUtcTime() {
    platform::SYSTEMTIME now;
    platform::GetSystemTime(&now);
    PngTimeRecord t;
    t.Year = now.wYear;
    t.Month = static_cast<uint8_t>(now.wMonth);
    t.Day = static_cast<uint8_t>(now.wDay);
    t.Hour = static_cast<uint8_t>(now.wHour);
    t.Minute = static_cast<uint8_t>(now.wMinute);
    t.Second = static_cast<uint8_t>(now.wSecond);
    return t;
}

TZIZPNGWriteStream::TZIZPNGWriteStream() {
    FDeflater.FlushOutput = [this](RowDeflater& deflater) { return WriteIDAT(deflater); };
}

TZIZPNGWriteStream::~TZIZPNGWriteStream() = default;

void TZIZPNGWriteStream::SetIDATSize(int32_t value) {
    if (value < MinIDATSize || value > MaxIDATSize) throw EZIZPNG(SPNGIDATSize);
    FIDATSize = value;
}

void TZIZPNGWriteStream::WriteChunk(const char* type, const void* data, uint32_t length) {
    if (Stopped()) return;
    const auto* typeBytes = reinterpret_cast<const uint8_t*>(type);
    WriteLongBE(length);
    WriteLongBE(LoadBe32(typeBytes));
    uint32_t crc = ChunkCrc(0, nullptr, 0);
    crc = ChunkCrc(crc, typeBytes, 4);
    if (data != nullptr && length >= 1) {
        WriteBytes(data, static_cast<int32_t>(length));
        crc = ChunkCrc(crc, data, length);
    }
    WriteLongBE(crc);
}

int32_t TZIZPNGWriteStream::WriteIDAT(RowDeflater& deflater) {
    const auto filled = static_cast<size_t>(deflater.OutputFilled());
    if (FFrame == 0) {
        WriteChunk("IDAT", deflater.OutputBuffer(), static_cast<uint32_t>(filled));
        return 0;
    }
    // A later frame's data: the same bytes behind the chunk's sequence number.
    FFrameData.resize(4 + filled);
    StoreBe32(FFrameData.data(), FSequence++);
    if (filled > 0) std::memcpy(FFrameData.data() + 4, deflater.OutputBuffer(), filled);
    WriteChunk("fdAT", FFrameData.data(), static_cast<uint32_t>(FFrameData.size()));
    return 0;
}

// ---- the whole file ----

void TZIZPNGWriteStream::WriteImage() {
    TBitmap& bitmap = *Graphic;
    // PNG has no empty images: a bitmap without pixels is refused before anything is written.
    if (bitmap.GetEmpty() || bitmap.GetWidth() <= 0 || bitmap.GetHeight() <= 0)
        throw EZIZPNG(SPNGWriteError);
    Notices.clear();
    if (Animation != nullptr && Animation->Animated()) {
        WriteAnimation();
        return;
    }
    FLayout = ChooseLayout(bitmap);
    ChooseColourChunks(FLayout);

    BeginProgress();
    StartPhase(10, 30);
    WriteBytes(kSignature, sizeof kSignature);
    WriteHeaderChunks(bitmap);
    UpdateProgress(10);
    if (Stopped()) return;
    WriteImageData(bitmap);
    if (Stopped()) return;
    WriteChunk("IEND", nullptr, 0);
    EndProgress();
}

// ---- an animation ----

void TZIZPNGWriteStream::WriteAnimation() {
    const TAnimation& animation = *Animation;
    if (const std::string problem = FrameSetProblem(animation); !problem.empty())
        throw EZIZPNG(SPNGWriteError, "the animation cannot be written: " + problem);
    PngFrameSet set = ChooseFrameSet(animation);
    // The settings that speak of one picture's pixels give way to the frames' own: the
    // shared palette's alphas, or each frame's mask.
    // Every frame is written in the first one's layout from its 8-bit rows: deep samples
    // of one frame would not describe the others.
    const ScopeExit restore{[this, alpha = PaletteAlpha, grayscale = Grayscale,
                             transparent = TransparentColor, mask = AlphaBitmap,
                             eightBit = EightBit] {
        PaletteAlpha = alpha;
        Grayscale = grayscale;
        TransparentColor = transparent;
        AlphaBitmap = mask;
        EightBit = eightBit;
        FFrame = 0;
        FHighestIndex = -1;
    }};
    PaletteAlpha = set.PaletteAlpha;
    Grayscale = false;
    TransparentColor = -1;
    EightBit = true;
    FHighestIndex = set.SharedPalette ? set.HighestIndex : -1;
    FSequence = 0;
    FFrame = 0;

    PngFrame frame = PrepareFrame(animation, 0, set);
    AlphaBitmap = frame.Mask.get();
    FLayout = ChooseLayout(*frame.Picture);
    ChooseColourChunks(FLayout);

    BeginProgress();
    StartPhase(10, 30);
    WriteBytes(kSignature, sizeof kSignature);
    WriteHeaderChunks(*frame.Picture);
    uint8_t control[8];
    StoreBe32(control, static_cast<uint32_t>(animation.Frames.size()));
    StoreBe32(control + 4, animation.Plays);
    WriteChunk("acTL", control, sizeof control);
    UpdateProgress(10);
    for (size_t i = 0; i < animation.Frames.size(); ++i) {
        if (Stopped()) return;
        if (i > 0) {
            frame = PrepareFrame(animation, i, set);
            AlphaBitmap = frame.Mask.get();
            // Every frame is written in the first one's layout; only its mask is its own.
            FLayout.Alpha = FLayout.HasAlpha ? frame.Mask.get() : nullptr;
        }
        WriteFrameControl(animation.Frames[i], frame.Picture->GetWidth(),
                          frame.Picture->GetHeight(), frame.Left, frame.Top);
        FFrame = i;
        WriteImageData(*frame.Picture);
    }
    if (Stopped()) return;
    WriteChunk("IEND", nullptr, 0);
    EndProgress();
}

void TZIZPNGWriteStream::WriteFrameControl(const TAnimationFrame& frame, int32_t width,
                                           int32_t height, int32_t left, int32_t top) {
    uint8_t data[26];
    StoreBe32(data, FSequence++);
    StoreBe32(data + 4, static_cast<uint32_t>(width));
    StoreBe32(data + 8, static_cast<uint32_t>(height));
    StoreBe32(data + 12, static_cast<uint32_t>(left));
    StoreBe32(data + 16, static_cast<uint32_t>(top));
    uint16_t numerator = 0, denominator = 0;
    PngFrameDelay(frame.DelayNumerator, frame.DelayDenominator, numerator, denominator);
    StoreBe16(data + 20, numerator);
    StoreBe16(data + 22, denominator);
    data[24] = frame.Dispose == TFrameDispose::Background ? 1
               : frame.Dispose == TFrameDispose::Previous ? 2
                                                          : 0;
    data[25] = frame.Blend == TFrameBlend::Over ? 1 : 0;
    WriteChunk("fcTL", data, sizeof data);
}

TZIZPNGWriteStream::Layout TZIZPNGWriteStream::DeepLayout(const TDeepSamples& deep,
                                                          const TBitmap* mask) {
    static constexpr uint8_t kColourTypes[4] = {0, 4, 2, 6};
    Layout layout;
    layout.Deep = &deep;
    layout.Source = PixelSource::Deep16;
    // The samples' own alpha, else the alpha mask's as a fourth channel of 8 bits.
    if (!deep.HasAlpha()) layout.Alpha = mask;
    const int channels = deep.Channels + (layout.Alpha != nullptr ? 1 : 0);
    layout.SourceBits = 16 * channels;
    layout.Depth = layout.SourceBits;
    layout.OutputBits = layout.SourceBits;
    layout.BitDepth = 16;
    layout.ColorType = kColourTypes[channels - 1];
    layout.IsGray = deep.IsGray();
    layout.HasAlpha = layout.ColorType == 4 || layout.ColorType == 6;
    return layout;
}

TZIZPNGWriteStream::Layout TZIZPNGWriteStream::ChooseLayout(TBitmap& bitmap) const {
    // The alpha mask is used only when it is a separate 8-bit picture of the bitmap's size.
    const TBitmap* mask = AlphaBitmap;
    if (mask == nullptr || mask == &bitmap || mask->GetEmpty() ||
        mask->GetWidth() != bitmap.GetWidth() || mask->GetHeight() != bitmap.GetHeight() ||
        mask->GetPixelFormat() != TPixelFormat::pf8bit)
        mask = nullptr;
    // A gray rendering of a colour picture is made from the 8-bit rows: deep samples are
    // written as the source has them or not at all.
    if (const TDeepSamples* deep = bitmap.DeepSamples();
        deep != nullptr && !EightBit && (!Grayscale || deep->IsGray()))
        return DeepLayout(*deep, mask);
    Layout layout;
    const TBitmapInfoHeader& header = bitmap.DIBHeader();
    const TPixelFormat format = bitmap.GetPixelFormat();
    layout.SourceBits = PixelFormatToBits(format);
    switch (format) {
    case TPixelFormat::pf1bit:
        layout.Source = PixelSource::Index1;
        break;
    case TPixelFormat::pf4bit:
        layout.Source = PixelSource::Index4;
        break;
    case TPixelFormat::pf8bit:
        layout.Source = PixelSource::Index8;
        break;
    case TPixelFormat::pf15bit:
        layout.Source = PixelSource::Rgb555;
        break;
    case TPixelFormat::pf16bit:
        layout.Source = PixelSource::Rgb565;
        break;
    case TPixelFormat::pf24bit:
        layout.Source = PixelSource::Bgr24;
        break;
    case TPixelFormat::pf32bit:
        layout.Source = PixelSource::Bgrx32;
        break;
    case TPixelFormat::pfDevice:
        // Device bitmaps hold rows of the screen's depth, 24 or 32 bits: read them as such.
        layout.SourceBits = header.biBitCount == 32 ? 32 : 24;
        layout.Source = layout.SourceBits == 32 ? PixelSource::Bgrx32 : PixelSource::Bgr24;
        break;
    case TPixelFormat::pfCustom:
        if (header.biBitCount == 16 && std::equal(kMasks555, kMasks555 + 3, bitmap.ColorMasks())) {
            layout.SourceBits = 15;
            layout.Source = PixelSource::Rgb555;
        } else if ((header.biBitCount == 16 || header.biBitCount == 32) &&
                   header.biCompression == BI_BITFIELDS) {
            // Any other bit-field layout: each channel through its mask, written as 8-bit RGB.
            layout.SourceBits = 24;
            layout.Source = header.biBitCount == 16 ? PixelSource::Masked16 : PixelSource::Masked32;
            std::copy(bitmap.ColorMasks(), bitmap.ColorMasks() + 3, layout.Masks);
        } else {
            throw EZIZPNG(SPNGWriteError);
        }
        break;
    }
    layout.Depth = layout.SourceBits == 15 || layout.SourceBits == 16 ? 24 : layout.SourceBits;

    layout.Alpha = mask;

    if (Grayscale) {
        layout.IsGray = true;
        layout.Depth = std::min(layout.Depth, 8);
    }
    if (layout.Depth <= 8) {
        // PLTE may hold no more entries than the bit depth can index.
        TRGBQuad entries[256];
        const int read = PaletteToEntries(bitmap.GetPalette(), entries);
        layout.PaletteCount = std::min(read, 1 << std::min(layout.SourceBits, 8));
        std::copy(entries, entries + layout.PaletteCount, layout.Palette);
        // A gray profile describes gray PNGs only: a gray palette it came with is written as
        // the gray PNG it is, the same level in every pixel, unless entries are transparent
        // by index, which only a palette PNG can say.
        if (!layout.IsGray && Metadata != nullptr &&
            IccProfileIsGray(IccProfileBytes(Metadata->IccProfile)) &&
            ExactGrayPalette(layout.Palette, layout.PaletteCount, layout.SourceBits) &&
            std::all_of(PaletteAlpha.begin(), PaletteAlpha.end(),
                        [](uint8_t alpha) { return alpha == 255; }))
            layout.IsGray = true;
        layout.BitDepth = static_cast<uint8_t>(layout.Depth);
        layout.OutputBits = layout.Depth;
        layout.ColorType = layout.IsGray ? 0 : 3;
        if (layout.IsGray && layout.Depth == 8 && layout.Alpha != nullptr) {
            layout.ColorType = 4;
            layout.OutputBits = 16;
        }
    } else {
        layout.BitDepth = 8;
        layout.ColorType = layout.Alpha != nullptr ? 6 : 2;
        layout.OutputBits = layout.Alpha != nullptr ? 32 : 24;
    }
    layout.HasAlpha = layout.ColorType == 4 || layout.ColorType == 6;
    if (!layout.HasAlpha) layout.Alpha = nullptr;
    return layout;
}

void TZIZPNGWriteStream::ChooseColourChunks(Layout& layout) {
    if (Metadata == nullptr) return;
    const TPictureMetadata& metadata = *Metadata;
    layout.CodePoints = metadata.HasCodePoints && SaysColours(metadata.CodePoints);
    const bool srgbPoints = layout.CodePoints && IsSrgbCodePoints(metadata.CodePoints);
    // The file's own profile; else, for code points, the profile that means the same.
    std::vector<uint8_t> profile;
    if (!metadata.IccProfile.empty()) {
        profile = IccProfileBytes(metadata.IccProfile);
        if (profile.empty())
            Notices.push_back(std::string(kProfileLeftOut) + "it is shorter than its header says");
    } else if (layout.CodePoints && !srgbPoints) {
        profile = IccProfileFromCodePoints(metadata.CodePoints);
    }
    if (!profile.empty() && IsKnownSrgbProfile(profile)) {
        // The standard sRGB profiles mean what the sRGB chunk says, and decoders know some
        // of them for their faults.
        layout.Srgb = true;
        layout.SrgbIntent = IccProfileIntent(profile);
        return;
    }
    if (!profile.empty()) {
        const std::string problem = IccProfileProblem(profile, !layout.IsGray);
        if (problem.empty())
            layout.Profile = std::move(profile);
        else
            Notices.push_back(kProfileLeftOut + problem);
        return;
    }
    if (metadata.Srgb || srgbPoints) {
        layout.Srgb = true;
        layout.SrgbIntent = metadata.Srgb ? std::min<uint8_t>(metadata.SrgbIntent, 3) : 0;
    }
}

void TZIZPNGWriteStream::SetUpPacker(int32_t width) {
    ScanlinePacker& packer = FPacker;
    packer.Source = FLayout.Source;
    std::copy(FLayout.Masks, FLayout.Masks + 3, packer.Masks);
    packer.IsGray = FLayout.IsGray;
    packer.HasAlpha = FLayout.HasAlpha;
    packer.Channels = FLayout.Deep != nullptr ? FLayout.Deep->Channels : 0;
    packer.SourceBits = FLayout.SourceBits;
    packer.SourceStride = DibRowBytes(width, FLayout.Depth);
    if (FLayout.IsGray && FLayout.Depth <= 8)
        packer.BuildGrayMap(FLayout.Palette, FLayout.PaletteCount);
}

// ---- header chunks ----

void TZIZPNGWriteStream::WriteHeaderChunks(TBitmap& bitmap) {
    WriteIHDR(bitmap);
    WriteTime();
    if (!Comment.empty()) {
        std::string text = "Comment";
        text.push_back('\0');
        text += Comment;
        WriteChunk("tEXt", text.data(), static_cast<uint32_t>(text.size()));
    }
    const uint8_t tpng[8] = {
        'Z', 'I', 'Z', '3', static_cast<uint8_t>(!Password.empty() && OnEncodeRow ? 1 : 0),
        0,   0,   0};
    WriteChunk("tpNg", tpng, sizeof tpng);
    if (GIFControl != nullptr &&
        std::any_of(GIFControl->begin(), GIFControl->end(), [](uint8_t b) { return b != 0; }))
        WriteChunk("gIFg", GIFControl->data(), 4);
    if (const double g = std::trunc(Gamma * 100000); g >= 1) {
        uint8_t data[4];
        StoreBe32(data, ClampPngNumber(g));
        WriteChunk("gAMA", data, 4);
    }
    if (Chromaticities != nullptr && (*Chromaticities)[0] != 0 && (*Chromaticities)[1] != 0) {
        uint8_t data[32];
        for (int i = 0; i < 8; ++i)
            StoreBe32(data + 4 * i, (*Chromaticities)[i]);
        WriteChunk("cHRM", data, 32);
    }
    WriteColourChunks();
    WriteSignificantBits();
    WritePalette(bitmap);
    if (BackgroundColor != -1) WriteColourChunk("bKGD", BackgroundColor);
    if (!FLayout.HasAlpha && !WritePaletteAlpha()) {
        const TColor transparent =
            bitmap.GetTransparent() ? bitmap.GetTransparentColor() : TransparentColor;
        if (transparent != -1) WriteColourChunk("tRNS", transparent);
    }
    WritePhysicalSize();
    WriteMetadataChunks();
}

void TZIZPNGWriteStream::WriteIHDR(const TBitmap& bitmap) {
    uint8_t data[13];
    StoreBe32(data, static_cast<uint32_t>(bitmap.GetWidth()));
    StoreBe32(data + 4, static_cast<uint32_t>(bitmap.GetHeight()));
    data[8] = FLayout.BitDepth;
    data[9] = FLayout.ColorType;
    data[10] = 0; // deflate
    data[11] = 0; // adaptive filtering with the five basic types
    data[12] = Interlaced ? 1 : 0;
    WriteChunk("IHDR", data, sizeof data);
}

void TZIZPNGWriteStream::WriteTime() {
    PngTimeRecord time;
    if (TimeStampNow)
        time = CurrentUtcTime();
    else if (TimeStamp != nullptr)
        time = *TimeStamp;
    else
        return;
    if (!ValidTime(time)) return;
    uint8_t data[7];
    StoreBe16(data, time.Year);
    data[2] = time.Month;
    data[3] = time.Day;
    data[4] = time.Hour;
    data[5] = time.Minute;
    data[6] = time.Second;
    WriteChunk("tIME", data, sizeof data);
}

void TZIZPNGWriteStream::WriteSignificantBits() {
    if (FLayout.Deep != nullptr) {
        // The bits of each channel the source held: a decoder that wants the source's own
        // values shifts each sample right by 16 minus these. A mask's alpha has 8.
        std::array<uint8_t, 4> bits = FLayout.Deep->SignificantBits;
        auto channels = static_cast<uint32_t>(FLayout.Deep->Channels);
        if (FLayout.Alpha != nullptr) bits[channels++] = 8;
        WriteChunk("sBIT", bits.data(), channels);
        return;
    }
    if (FLayout.IsGray) return;
    if (FLayout.SourceBits == 15 || FLayout.SourceBits == 16) {
        SignificantBits = {5, static_cast<uint8_t>(FLayout.SourceBits == 15 ? 5 : 6), 5,
                           static_cast<uint8_t>(FLayout.HasAlpha ? 8 : 0)};
    }
    // Bits beyond the 8 a sample is written with (a 16-bit source's, written from its 8-bit
    // rows) are not in the file: a decoder refuses an sBIT that claims them.
    PngSignificantBits s = SignificantBits;
    for (uint8_t& bits : s)
        bits = std::min<uint8_t>(bits, 8);
    const auto value = static_cast<int32_t>(LoadLe32(s.data()));
    if (value > 0) WriteChunk("sBIT", s.data(), FLayout.HasAlpha ? 4 : 3);
}

void TZIZPNGWriteStream::WritePalette(const TBitmap& bitmap) {
    if (FLayout.IsGray || FLayout.Depth > 8) return;
    // PLTE must have an entry for every index the rows use: decoders treat an index past it
    // as an error or show black. A shorter palette is padded with black entries up to the
    // highest index used.
    int count = FLayout.PaletteCount;
    if (count < (1 << FLayout.Depth))
        count = std::max({count, HighestIndexUsed(bitmap, FLayout.Depth) + 1, FHighestIndex + 1});
    uint8_t data[256 * 3] = {};
    for (int i = 0; i < FLayout.PaletteCount; ++i) {
        data[3 * i] = FLayout.Palette[i].rgbRed;
        data[3 * i + 1] = FLayout.Palette[i].rgbGreen;
        data[3 * i + 2] = FLayout.Palette[i].rgbBlue;
    }
    WriteChunk("PLTE", data, static_cast<uint32_t>(3 * count));
}

void TZIZPNGWriteStream::WriteColourChunk(const char* type, TColor colour) {
    const bool transparency = std::strcmp(type, "tRNS") == 0;
    if (FLayout.BitDepth == 16) {
        // An 8-bit colour at 16 bits: 255 is 65535. Where the deep samples keep the source's
        // own 16-bit samples of this very colour (its top bytes are the colour), those.
        std::array<uint16_t, 3> samples{};
        if (FLayout.IsGray)
            samples[0] = static_cast<uint16_t>(GrayValue(8, colour) * 257);
        else
            samples = {static_cast<uint16_t>(GetRValue(colour) * 257),
                       static_cast<uint16_t>(GetGValue(colour) * 257),
                       static_cast<uint16_t>(GetBValue(colour) * 257)};
        if (FLayout.Deep != nullptr) {
            const auto& exact =
                transparency ? FLayout.Deep->TransparentKey : FLayout.Deep->Background;
            const int count = FLayout.IsGray ? 1 : 3;
            if (exact && std::equal(samples.begin(), samples.begin() + count, exact->begin(),
                                    [](uint16_t wide, uint16_t own) {
                                        return wide >> 8 == own >> 8;
                                    }))
                samples = *exact;
        }
        uint8_t data[6];
        for (int i = 0; i < 3; ++i)
            StoreBe16(data + 2 * i, samples[static_cast<size_t>(i)]);
        WriteChunk(type, data, FLayout.IsGray ? 2 : 6);
        return;
    }
    if (FLayout.IsGray) {
        uint8_t data[2];
        StoreBe16(data, GrayValue(FLayout.SourceBits, colour));
        WriteChunk(type, data, 2);
    } else if (FLayout.SourceBits > 8) {
        uint8_t data[6];
        StoreBe16(data, GetRValue(colour));
        StoreBe16(data + 2, GetGValue(colour));
        StoreBe16(data + 4, GetBValue(colour));
        WriteChunk(type, data, 6);
    } else {
        // The nearest of the entries PLTE carries.
        HPALETTE palette = CreatePaletteFromEntries(FLayout.Palette, FLayout.PaletteCount);
        const int index = NearestPaletteIndex(palette, colour & 0xFFFFFF);
        platform::DeletePalette(palette);
        if (index < 0) return;
        if (!transparency) {
            const auto entry = static_cast<uint8_t>(index);
            WriteChunk(type, &entry, 1);
            return;
        }
        // Entries before the index stay opaque; exactly the entry itself is transparent.
        uint8_t alphas[256];
        std::fill_n(alphas, index, uint8_t{255});
        alphas[index] = 0;
        WriteChunk(type, alphas, static_cast<uint32_t>(index + 1));
    }
}

bool TZIZPNGWriteStream::WritePaletteAlpha() {
    if (FLayout.ColorType != 3) return false;
    // One byte per entry up to the last one that is not opaque.
    size_t count = std::min(PaletteAlpha.size(), static_cast<size_t>(FLayout.PaletteCount));
    while (count > 0 && PaletteAlpha[count - 1] == 255)
        --count;
    if (count == 0) return false;
    WriteChunk("tRNS", PaletteAlpha.data(), static_cast<uint32_t>(count));
    return true;
}

void TZIZPNGWriteStream::WritePhysicalSize() {
    if (PixelsPerUnitX < 1 || PixelsPerUnitY < 1) return;
    uint8_t data[9];
    uint32_t x = static_cast<uint32_t>(PixelsPerUnitX);
    uint32_t y = static_cast<uint32_t>(PixelsPerUnitY);
    uint8_t unit = PixelUnit;
    if (PixelUnit == 2) {
        // Pixels per inch to pixels per metre.
        auto perMetre = [](int32_t v) {
            return ClampPngNumber(std::trunc(static_cast<double>(int64_t{v} * 100) / 254 * 100));
        };
        x = perMetre(PixelsPerUnitX);
        y = perMetre(PixelsPerUnitY);
        unit = 1;
    } else if (PixelUnit > 2) {
        unit = 0; // no unit PNG knows: keep the aspect ratio only
    }
    StoreBe32(data, x);
    StoreBe32(data + 4, y);
    data[8] = unit;
    WriteChunk("pHYs", data, sizeof data);
}

// cICP, then iCCP or sRGB: a decoder that knows cICP takes it over the other two, one that
// does not finds the same colours in the profile.
void TZIZPNGWriteStream::WriteColourChunks() {
    if (FLayout.CodePoints) {
        // The rows are full-range RGB whatever the source was coded in: only the primaries
        // and the transfer function come from it.
        const uint8_t data[4] = {Metadata->CodePoints.Primaries, Metadata->CodePoints.Transfer, 0,
                                 1};
        WriteChunk("cICP", data, sizeof data);
    }
    if (!FLayout.Profile.empty()) {
        std::string name = IccProfileName(FLayout.Profile);
        std::vector<uint8_t> data(name.begin(), name.end());
        data.push_back(0); // the name's end
        data.push_back(0); // deflate
        const size_t start = data.size();
        const auto pack = [&](int level) {
            uLongf packed = compressBound(static_cast<uLong>(FLayout.Profile.size()));
            data.resize(start + packed);
            if (compress2(data.data() + start, &packed, FLayout.Profile.data(),
                          static_cast<uLong>(FLayout.Profile.size()), level) != Z_OK)
                throw EZIZPNG(SPNGWriteError);
            data.resize(start + packed);
        };
        pack(Z_BEST_COMPRESSION);
        // libpng (1.6) calls an iCCP chunk of fewer than 92 bytes "too short", which only a
        // tiny, very compressible profile makes: that one is stored instead.
        if (data.size() < kShortestIccpChunk) pack(0);
        WriteChunk("iCCP", data.data(), static_cast<uint32_t>(data.size()));
    } else if (FLayout.Srgb) {
        WriteChunk("sRGB", &FLayout.SrgbIntent, 1);
    }
}

// eXIf and the XMP packet, both saying that the picture is upright as its rows are.
void TZIZPNGWriteStream::WriteMetadataChunks() {
    if (Metadata == nullptr) return;
    if (IsExifBlock(Metadata->Exif)) {
        const std::vector<uint8_t> exif = ExifWithUprightOrientation(Metadata->Exif);
        WriteChunk("eXIf", exif.data(), static_cast<uint32_t>(exif.size()));
    } else if (!Metadata->Exif.empty()) {
        Notices.push_back("the EXIF data was left out: it is no TIFF structure");
    }
    if (!Metadata->Xmp.empty()) {
        // iTXt: keyword, its end, not compressed, method 0, no language, no translated
        // keyword, the text. A NUL would end the text early for some readers: it ends here.
        const std::string xmp =
            XmpWithUprightOrientation(Metadata->Xmp.substr(0, Metadata->Xmp.find('\0')));
        static constexpr char kKeyword[] = "XML:com.adobe.xmp";
        std::vector<uint8_t> data(kKeyword, kKeyword + sizeof kKeyword); // with its NUL
        data.insert(data.end(), {0, 0, 0, 0});
        data.insert(data.end(), xmp.begin(), xmp.end());
        WriteChunk("iTXt", data.data(), static_cast<uint32_t>(data.size()));
    }
}

// ---- image data ----

void TZIZPNGWriteStream::WriteImageData(TBitmap& bitmap) {
    // Four row buffers (current, previous, best, scratch) and the histogram in one block.
    // Each row starts 4 bytes into its buffer, so the filter type byte fits before it.
    const int64_t rowBufferSize = DibRowBytes(bitmap.GetWidth(), FLayout.OutputBits) + 4;
    // zlib takes at most 2^32 − 1 bytes a call; rows anywhere near that are refused.
    if (rowBufferSize > std::numeric_limits<int32_t>::max() / 4) throw EZIZPNG(SPNGWriteError);
    FRows = TryAllocate<uint8_t>(static_cast<size_t>(4 * rowBufferSize + 1024));
    if (!FRows) throw EZIZPNG(SPNGWriteError);
    SetUpPacker(bitmap.GetWidth());

    RowDeflater& deflater = FDeflater;
    deflater.FilterMode = FilterMode;
    deflater.BitsPerPixel = FLayout.OutputBits;
    deflater.BiasDepth = FLayout.Depth;
    deflater.ExpectedInput = FilteredBytes(bitmap.GetWidth(), bitmap.GetHeight());
    deflater.Parallel = Parallel;
    deflater.DeflaterBegin(DeflateLevel(Compression), FIDATSize);
    int32_t finished = 0;
    {
        // The stream is ended and the rows freed as soon as the write ends, however it ends.
        const ScopeExit release{[&] {
            deflater.DeflaterEnd();
            FRows.reset();
        }};
        try {
            WritePasses(bitmap, FRows.get(), rowBufferSize);
        } catch (...) {
            // A failed write still finishes the stream; the original failure wins over
            // anything finishing it might raise.
            try {
                deflater.DeflaterFinish();
            } catch (...) {
            }
            throw;
        }
        finished = deflater.DeflaterFinish();
    }
    // A stream whose end could not be written would leave the file without its last image
    // data: that is a failed write, not a finished one.
    if (finished < 0) throw EZIZPNG(SPNGWriteError);
}

int64_t TZIZPNGWriteStream::FilteredBytes(int32_t width, int32_t height) const {
    int64_t total = 0;
    const int passes = Interlaced ? Adam7Passes : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const PassGeometry geometry =
            Interlaced ? Adam7Pass(pass, width, height) : WholeImagePass(width, height);
        if (geometry.HasPixels())
            total += int64_t{geometry.PassHeight} *
                     ((int64_t{geometry.PassWidth} * FLayout.OutputBits + 7) / 8 + 1);
    }
    return total;
}

void TZIZPNGWriteStream::WritePasses(TBitmap& bitmap, uint8_t* rows, int64_t rowBufferSize) {
    const int32_t width = bitmap.GetWidth();
    const int32_t height = bitmap.GetHeight();
    RowDeflater& deflater = FDeflater;
    uint8_t* current = rows + 4;
    uint8_t* previous = rows + rowBufferSize + 4;
    deflater.BestRow = rows + 2 * rowBufferSize + 3;
    deflater.ScratchRow = rows + 3 * rowBufferSize + 3;
    deflater.Histogram = reinterpret_cast<uint32_t*>(rows + 4 * rowBufferSize);
    const bool hook = !Password.empty() && static_cast<bool>(OnEncodeRow);

    StartPhase(PassRowsByHeight(Interlaced, height), 0);
    int64_t n = 1;
    const int passes = Interlaced ? Adam7Passes : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const PassGeometry geometry =
            Interlaced ? Adam7Pass(pass, width, height) : WholeImagePass(width, height);
        if (!geometry.HasPixels()) continue;
        // Rows that would only be copied are read where they stand, unless a hook may change
        // them.
        const bool inPlace = geometry.Whole && !hook && FPacker.CopiesWholeRows();
        const int64_t dataBytes = (int64_t{geometry.PassWidth} * FLayout.OutputBits + 7) / 8;
        deflater.RowLength = static_cast<int32_t>(dataBytes + 1);
        std::memset(previous, 0, static_cast<size_t>(dataBytes));
        deflater.PreviousRow = previous;
        for (int32_t r = 0; r < geometry.PassHeight; ++r) {
            const int32_t y = geometry.ImageRow(r);
            const uint8_t* source = FLayout.Deep != nullptr
                                        ? reinterpret_cast<const uint8_t*>(FLayout.Deep->Row(y))
                                        : bitmap.GetScanlineForRead(y);
            if (uint8_t* target = deflater.RowTarget()) {
                // Stored and unfiltered: packed straight into the compressed data.
                const uint8_t* alpha =
                    FLayout.Alpha != nullptr ? FLayout.Alpha->GetScanlineForRead(y) : nullptr;
                FPacker.PackRow(source, alpha, target, geometry);
                if (hook)
                    OnEncodeRow(this, target, deflater.RowLength - 1, static_cast<int32_t>(n - 1),
                                Password);
                deflater.CurrentRow = target;
            } else if (inPlace) {
                deflater.CurrentRow = source;
            } else {
                const uint8_t* alpha =
                    FLayout.Alpha != nullptr ? FLayout.Alpha->GetScanlineForRead(y) : nullptr;
                FPacker.PackRow(source, alpha, current, geometry);
                if (hook)
                    OnEncodeRow(this, current, deflater.RowLength - 1, static_cast<int32_t>(n - 1),
                                Password);
                deflater.CurrentRow = current;
                std::swap(current, previous);
            }
            if (deflater.DeflaterWriteRow() < 0) throw EZIZPNG(SPNGWriteError);
            deflater.PreviousRow = deflater.CurrentRow;
            if (n % 4 == 2 || height < 4) UpdateProgress(n);
            ++n;
            if (Stopped()) return;
        }
    }
}
