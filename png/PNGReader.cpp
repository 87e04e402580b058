// The chunk side of the PNG reader: signature, chunk loop, the handlers of the chunks it
// understands and the results it keeps for its owner. The image data is decoded in
// PNGReaderRows.cpp.
#include "png/PNGReader.h"
#include "image/GraphicHelpers.h"
#include "image/ScopeExit.h"

#include <algorithm>
#include <cstring>

PELLORIA_CLASS_INFO(TZIZPNGReadStream, TZIZCustomGraphicReadStream, nullptr);

namespace {

constexpr uint32_t ChunkCode(const char (&name)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(name[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(name[3]));
}

constexpr uint32_t kIHDR = ChunkCode("IHDR");
constexpr uint32_t kPLTE = ChunkCode("PLTE");
constexpr uint32_t kIDAT = ChunkCode("IDAT");
constexpr uint32_t kIEND = ChunkCode("IEND");
constexpr uint32_t kTRNS = ChunkCode("tRNS");
constexpr uint32_t kBKGD = ChunkCode("bKGD");
constexpr uint32_t kGAMA = ChunkCode("gAMA");
constexpr uint32_t kPHYS = ChunkCode("pHYs");
constexpr uint32_t kSBIT = ChunkCode("sBIT");
constexpr uint32_t kCHRM = ChunkCode("cHRM");
constexpr uint32_t kTIME = ChunkCode("tIME");
constexpr uint32_t kGIFG = ChunkCode("gIFg");
constexpr uint32_t kTEXT = ChunkCode("tEXt");
constexpr uint32_t kTPNG = ChunkCode("tpNg");
constexpr uint32_t kZIZ3 = ChunkCode("ZIZ3");

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

} // namespace

TZIZPNGReadStream::TZIZPNGReadStream() {
    Inflater.RefillInput = [this](RowInflater& inflater) { return RefillInput(inflater); };
}

TZIZPNGReadStream::~TZIZPNGReadStream() = default;

void TZIZPNGReadStream::ReadImage() {
    BeginProgress();
    // The chunks before the image data follow the stream position within 30 % of the points.
    StartPhase(0, 0, 30);
    ResetImageState();
    const ScopeExit cleanup{[this] {
        Inflater.InflaterEnd();
        RowBlock.reset();
        Deep.reset();
    }};

    CheckPngSignature();
    RunChunkLoop();
    // A damaged end leaves the picture as it is; so does a file whose image data never came.
    if (!EndOfData && !Aborted && !HasAlpha && TransparentColor != -1 && Has(ImageRead))
        ApplySimpleTransparency();
    if (NeedsPaletteAlpha && ActiveAlphaBitmap != nullptr) FillAlphaFromPalette();
    // Last, once no row of the bitmap is written again and every colour chunk has been read.
    HandOverDeepSamples();
    EndProgress();
}

void TZIZPNGReadStream::ResetImageState() {
    ActiveAlphaBitmap = nullptr;
    HasAlpha = IsGray = IndexedGray = NeedsPaletteAlpha = false;
    Interlace = 0;
    ColorType = -1;
    ActivePassword.clear();
    BackgroundColor = TransparentColor = -1;
    SignificantBits = 0;
    Gamma = 0;
    PaletteAlpha.fill(255);
    TransparentSamples.reset();
    BackgroundSamples.reset();
    DeepChannels = 0;
    Deep.reset();
    RowsComplete = false;
    if (TimeTarget != nullptr) *TimeTarget = PngTimeRecord{};
    if (GifExtTarget != nullptr) GifExtTarget->fill(0);
    if (ChromaTarget != nullptr) ChromaTarget->fill(0);
    if (InfoTarget != nullptr) *InfoTarget = TPNGInfoRecord{};
    SourceBitCount = 0;
}

void TZIZPNGReadStream::CheckPngSignature() {
    uint8_t signature[8] = {};
    ReadBlock(signature, 8);
    if (std::memcmp(signature, kSignature, 8) != 0) throw EZIZPNG(SPNGNotPNG);
}

void TZIZPNGReadStream::RunChunkLoop() {
    while (!EndOfData && !Aborted && !Has(EndSeen)) {
        const uint32_t length = ReadDWord();
        ChunkType = ReadDWord();
        // The PNG standard limits a chunk to 2^31 - 1 bytes: a longer one is a damaged file.
        if (length > 0x7FFFFFFFu) throw EZIZPNG(SPNGReadError);
        ChunkRemaining = static_cast<int32_t>(length);
        // A handler whose condition fails reads nothing, so the whole chunk is skipped.
        const bool beforeImage = Has(HeaderSeen) && !Has(ImageRead);
        const bool colourInfo = beforeImage && !Has(PaletteSeen);
        switch (ChunkType) {
        case kIHDR:
            ReadHeader();
            break;
        case kPLTE:
            if (beforeImage && !Has(PaletteSeen) &&
                (ColorType != 0 || (HasAlpha && SourceBitCount == 8 && IndexedGray)))
                ReadPalette();
            break;
        case kIDAT:
            ReadImageData();
            break;
        case kIEND:
            ChunkFlags |= EndSeen;
            break;
        case kTRNS:
            if (beforeImage && !HasAlpha) ReadTransparency();
            break;
        case kBKGD:
            if (Has(HeaderSeen) || !Has(ImageRead)) ReadBackground();
            break;
        case kGAMA:
            if (colourInfo) ReadGamma();
            break;
        case kPHYS:
            if (beforeImage) ReadPhysicalSize();
            break;
        case kSBIT:
            if (colourInfo && ColorType >= 0) ReadSignificantBits();
            break;
        case kCHRM:
            if (colourInfo && ChunkRemaining == 32 && ChromaTarget != nullptr) ReadChromaticities();
            break;
        case kTIME:
            if (ChunkRemaining == 7 && TimeTarget != nullptr) ReadTime();
            break;
        case kGIFG:
            if (colourInfo && ChunkRemaining == 4 && GifExtTarget != nullptr) ReadGifControl();
            break;
        case kTEXT:
            ReadText();
            break;
        case kTPNG:
            if (beforeImage && !Has(PrivateSeen)) ReadPrivate();
            break;
        default:
            break;
        }
        if (ChunkRemaining > 0) Skip(ChunkRemaining);
        ReadDWord(); // the CRC, never compared
    }
}

void TZIZPNGReadStream::ReadHeader() {
    if (Has(HeaderSeen)) throw EZIZPNG(SPNGTwoIHDR);
    // Sizes are taken as they stand here; they are checked when the bitmap is made.
    Width = static_cast<int32_t>(ReadDWord());
    Height = static_cast<int32_t>(ReadDWord());
    SourceBitCount = ReadByte(); // validated when the image data starts
    int colorType = ReadByte() & 7;
    if (colorType == 1 || colorType == 5 || colorType == 7) throw EZIZPNG(SPNGColorType);
    if ((colorType & 4) != 0) {
        HasAlpha = true;
        colorType &= ~4;
    }
    IsGray = colorType == 0;
    ColorType = colorType;
    if (ReadByte() > 1) throw EZIZPNG(SPNGCompression);
    if (ReadByte() > 1) throw EZIZPNG(SPNGFilter);
    const uint8_t interlace = ReadByte();
    if (interlace > 1) throw EZIZPNG(SPNGInterlace);
    Interlace = interlace;
    ChunkFlags |= HeaderSeen;
    UpdateProgress(0);
    ChunkRemaining -= 13;
}

void TZIZPNGReadStream::ReadPalette() {
    const int32_t count = std::clamp(ChunkRemaining / 3, 0, 256);
    TRGBQuad* entries = PaletteEntries();
    for (int32_t i = 0; i < count; ++i) {
        uint8_t rgb[3] = {};
        ReadBlock(rgb, 3);
        entries[i] = TRGBQuad{rgb[2], rgb[1], rgb[0], 0};
    }
    ChunkRemaining -= 3 * count;
    PaletteCount = count;
    ChunkFlags |= PaletteSeen;
    UpdateProgress(0);
}

uint8_t TZIZPNGReadStream::ReadSample() {
    return ReduceSample(ReadWord());
}

uint8_t TZIZPNGReadStream::ReduceSample(uint16_t value) const {
    if (SourceBitCount > 8) return static_cast<uint8_t>(value >> 8);
    // Gray levels of 1, 2 and 4 bits are spread over 0-255 as the bitmap's gray palette
    // spreads them, so that a transparent or background gray names the colour the pixels
    // of that value are shown in.
    if (IsGray && !IndexedGray &&
        (SourceBitCount == 1 || SourceBitCount == 2 || SourceBitCount == 4)) {
        const int maximum = (1 << SourceBitCount) - 1;
        if (value <= maximum) return static_cast<uint8_t>(value * (255 / maximum));
    }
    return static_cast<uint8_t>(value);
}

TColor TZIZPNGReadStream::ReadRgbSamples(std::optional<std::array<uint16_t, 3>>& samples) {
    std::array<uint16_t, 3> words{};
    for (uint16_t& word : words)
        word = ReadWord();
    samples = words;
    return RGB(ReduceSample(words[0]), ReduceSample(words[1]), ReduceSample(words[2]));
}

void TZIZPNGReadStream::ReadTransparency() {
    switch (ColorType) {
    case 0: {
        const uint16_t gray = ReadWord();
        TransparentSamples = std::array<uint16_t, 3>{gray, 0, 0};
        TransparentColor = ReduceSample(gray) * 0x010101;
        ChunkRemaining -= 2;
        break;
    }
    case 2:
        TransparentColor = ReadRgbSamples(TransparentSamples);
        ChunkRemaining -= 6;
        break;
    case 3: {
        if (!Has(PaletteSeen)) return;
        // An empty table says nothing (every entry stays opaque); reading zero bytes would
        // end the whole read.
        const int32_t n = std::min(ChunkRemaining, PaletteCount);
        if (n <= 0) return;
        ReadBlock(PaletteAlpha.data(), n);
        ChunkRemaining -= n;
        TransparentColor = PaletteAlphaMarker;
        break;
    }
    default:
        return;
    }
    UpdateProgress(0);
}

void TZIZPNGReadStream::ReadBackground() {
    switch (ColorType) {
    case 0: {
        const uint16_t gray = ReadWord();
        BackgroundSamples = std::array<uint16_t, 3>{gray, 0, 0};
        const uint8_t value = ReduceSample(gray);
        BackgroundColor = IndexedGray ? value | PaletteIndexFlag : value * 0x010101;
        ChunkRemaining -= 2;
        break;
    }
    case 2:
        BackgroundColor = ReadRgbSamples(BackgroundSamples);
        ChunkRemaining -= 6;
        break;
    case 3:
        BackgroundColor = ReadByte() | PaletteIndexFlag;
        ChunkRemaining -= 1;
        break;
    default:
        return; // before IHDR nothing is known about the colours
    }
    UpdateProgress(0);
}

void TZIZPNGReadStream::ReadGamma() {
    Gamma = ReadDWord() / 100000.0;
    ChunkRemaining -= 4;
    UpdateProgress(0);
}

void TZIZPNGReadStream::ReadPhysicalSize() {
    PixelsPerUnitX = static_cast<int32_t>(ReadDWord());
    PixelsPerUnitY = static_cast<int32_t>(ReadDWord());
    PixelUnit = ReadByte();
    ChunkRemaining -= 9;
    UpdateProgress(0);
}

void TZIZPNGReadStream::ReadSignificantBits() {
    uint32_t bits;
    if (ColorType == 0) {
        // A gray sample's bits are those of the colour it shows, in red, green and blue.
        bits = ReadByte() * 0x010101u;
        ChunkRemaining -= 1;
    } else {
        bits = ReadByte();
        bits |= static_cast<uint32_t>(ReadByte()) << 8;
        bits |= static_cast<uint32_t>(ReadByte()) << 16;
        ChunkRemaining -= 3;
    }
    if (HasAlpha) {
        bits |= static_cast<uint32_t>(ReadByte()) << 24;
        ChunkRemaining -= 1;
    }
    SignificantBits = bits;
    UpdateProgress(0);
}

void TZIZPNGReadStream::ReadChromaticities() {
    for (uint32_t& value : *ChromaTarget)
        value = ReadDWord();
    ChunkRemaining -= 32;
    UpdateProgress(0);
}

void TZIZPNGReadStream::ReadTime() {
    TimeTarget->Year = ReadWord();
    uint8_t rest[5] = {};
    ReadBlock(rest, 5);
    TimeTarget->Month = rest[0];
    TimeTarget->Day = rest[1];
    TimeTarget->Hour = rest[2];
    TimeTarget->Minute = rest[3];
    TimeTarget->Second = rest[4];
    ChunkRemaining -= 7;
    UpdateProgress(0);
}

void TZIZPNGReadStream::ReadGifControl() {
    ReadBlock(GifExtTarget->data(), 4);
    ChunkRemaining -= 4;
    UpdateProgress(0);
}

void TZIZPNGReadStream::ReadText() {
    if (ChunkRemaining <= 0) return;
    // A length beyond the data cannot be read anyway; refusing it before the buffer is made
    // keeps a hostile length from allocating gigabytes.
    if (ChunkRemaining > Remaining()) {
        EndOfData = true;
        return;
    }
    std::string data(static_cast<size_t>(ChunkRemaining), '\0');
    ReadBlock(data.data(), ChunkRemaining);
    ChunkRemaining = 0;
    const size_t zero = data.find('\0');
    if (data.compare(0, zero, "Comment") != 0) return;
    if (zero == std::string::npos || zero + 1 == data.size()) return;
    // Appended where it is: a file of many small comments costs time in proportion to its
    // length, not to the square of their number.
    if (!Comment.empty()) Comment += "\r\n";
    Comment.append(data, zero + 1);
    Comment += "\r\n";
    UpdateProgress(0);
}

void TZIZPNGReadStream::ReadPrivate() {
    ChunkFlags |= PrivateSeen;
    const uint32_t signature = ReadDWord();
    ChunkRemaining -= 4;
    if (ChunkRemaining <= 0 || signature != kZIZ3) return;
    if (ReadByte() != 0) {
        // The rows were transformed with a password: the owner may supply or change it.
        ActivePassword = Password;
        if (OnPassword) OnPassword(this, ActivePassword);
    }
    ChunkRemaining -= 1;
    if (ReadByte() == 1 && AllowIndexedGray) IndexedGray = true;
    ChunkRemaining -= 1;
    const uint16_t marker = ReadWord();
    if (marker != 3 || InfoTarget == nullptr) {
        ChunkRemaining -= 2;
        return;
    }
    const auto length = static_cast<int32_t>(ReadDWord());
    ChunkRemaining -= 6;
    InfoTarget->Text.clear();
    if (length > 0) {
        if (length > Remaining()) {
            EndOfData = true;
            return;
        }
        InfoTarget->Text.resize(static_cast<size_t>(length));
        ReadBlock(InfoTarget->Text.data(), length);
        ChunkRemaining -= length;
    }
    for (uint32_t& value : InfoTarget->Values)
        value = ReadDWord();
    for (uint16_t& value : InfoTarget->Words)
        value = ReadWord();
    Skip(32);
    ChunkRemaining -= 52;
    UpdateProgress(0);
}

TColor TZIZPNGReadStream::PaletteColor(int index) const {
    if (!Palette) return 0;
    const TRGBQuad& entry = Palette[static_cast<size_t>(index & 0xFF)];
    return RGB(entry.rgbRed, entry.rgbGreen, entry.rgbBlue);
}

void TZIZPNGReadStream::ApplySimpleTransparency() {
    if ((TransparentColor & PaletteIndexFlag) != 0)
        TransparentColor = PaletteColor(TransparentColor & 0xFF);
    Bitmap->SetTransparent(true);
    Bitmap->SetTransparentColor(TransparentColor);
}
