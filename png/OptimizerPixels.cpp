// Sample layouts, filters and Adam7 as the PNG standard (ISO/IEC 15948, clauses 7 to 9) gives
// them; the reductions are the lossless ones every PNG optimizer makes.
#include "png/OptimizerPixels.h"
#include "png/Unfilter.h"
#include "png/ZlibMemoryChecksums.h"

#include "image/ByteOrder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace {

// Whole-stream bounds: a picture whose rows do not fit in memory's addresses is no picture
// this process can hold anyway.
constexpr uint64_t kMaxBytes = uint64_t{1} << 46;

// Samples under 8 bits sit most significant first in each byte. Depth 2, index 5: bit 10, so byte
// 1, shifted right by 8 - 2 - 2 = 4 and masked with 3.
unsigned SampleAt(const uint8_t* row, size_t index, int depth) {
    if (depth == 8) return row[index];
    const size_t bit = index * static_cast<size_t>(depth);
    return (row[bit >> 3] >> (8 - depth - static_cast<int>(bit & 7))) & ((1u << depth) - 1);
}

// Sub-byte samples are ORed in, so the row must start zeroed and `value` must fit in `depth` bits,
// or neighbouring samples pick up stray bits.
void PutSample(uint8_t* row, size_t index, int depth, unsigned value) {
    if (depth == 8) {
        row[index] = static_cast<uint8_t>(value);
        return;
    }
    const size_t bit = index * static_cast<size_t>(depth);
    row[bit >> 3] |= static_cast<uint8_t>(value << (8 - depth - static_cast<int>(bit & 7)));
}

// A multiplicative hash: the product's bits from bit 7 up, masked to the table. `mask` must be a
// power of two minus one so that masking and the callers' wrap-around probing cover every slot.
size_t HashSlot(Rgba c, size_t mask) {
    return (c * 0x9E3779B1u >> 7) & mask;
}

} // namespace

int PngHeader::Channels() const {
    switch (ColorType) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 1;
    }
}

// Width and height must be 1 to 2^31 - 1 and interlace 0 or 1. Palette stops at 8 bits, RGB and
// the alpha types start at 8, and gray takes all five depths.
bool PngHeader::Valid() const {
    if (Width == 0 || Height == 0 || Width > 0x7FFFFFFFu || Height > 0x7FFFFFFFu) return false;
    if (Interlace > 1) return false;
    switch (ColorType) {
    case 0:
        return BitDepth == 1 || BitDepth == 2 || BitDepth == 4 || BitDepth == 8 || BitDepth == 16;
    case 3:
        return BitDepth == 1 || BitDepth == 2 || BitDepth == 4 || BitDepth == 8;
    case 2:
    case 4:
    case 6:
        return BitDepth == 8 || BitDepth == 16;
    default:
        return false;
    }
}

size_t RawImage::FilteredSize() const {
    size_t total = 0;
    for (const RowPass& pass : Passes)
        total += static_cast<size_t>(pass.Geometry.PassHeight) * (pass.RowBytes + 1);
    return total;
}

// Lays the passes (one, or Adam7's seven) out in one unfiltered buffer, each at its `Offset`.
// Writes that buffer's total to `rowBytes` only on success; gives nullopt for an invalid header or
// a filtered size over the bounds.
std::optional<std::vector<RowPass>> PlanPasses(const PngHeader& header, size_t* rowBytes) {
    if (!header.Valid()) return std::nullopt;
    std::vector<RowPass> passes;
    const auto width = static_cast<int32_t>(header.Width);
    const auto height = static_cast<int32_t>(header.Height);
    const int count = header.Interlace ? Adam7Passes : 1;
    uint64_t offset = 0;
    uint64_t filtered = 0;
    for (int p = 0; p < count; ++p) {
        const PassGeometry g =
            header.Interlace ? Adam7Pass(p, width, height) : WholeImagePass(width, height);
        // Adam7 passes of a small picture can be empty (a 1 by 1 picture has pixels only in the
        // first); they get no entry.
        if (!g.HasPixels()) continue;
        // Rows round up to whole bytes: 5 pixels of 1-bit gray take (5 + 7) / 8 = 1 byte, and 3
        // RGB pixels of 8 bits take 9.
        const uint64_t bytes = (uint64_t(g.PassWidth) * uint64_t(header.PixelBits()) + 7) / 8;
        RowPass pass;
        pass.Geometry = g;
        pass.RowBytes = static_cast<size_t>(bytes);
        pass.Offset = static_cast<size_t>(offset);
        offset += bytes * uint64_t(g.PassHeight);
        filtered += (bytes + 1) * uint64_t(g.PassHeight);
        // The unfiltered total never exceeds the filtered one, so bounding the filtered sum keeps
        // `offset` and the later size_t casts in range too.
        if (filtered > kMaxBytes || filtered > std::numeric_limits<size_t>::max() / 2)
            return std::nullopt;
        passes.push_back(pass);
    }
    *rowBytes = static_cast<size_t>(offset);
    return passes;
}

// Inflates a zlib stream (header included, not raw) into the filtered rows, then reverses the
// filters pass by pass. An inflate error, a short or overlong stream, or a bad type byte gives
// nullopt.
std::optional<RawImage> DecodeRows(const PngHeader& header, const uint8_t* zlibData, size_t size) {
    RawImage image;
    image.Header = header;
    size_t rowBytes = 0;
    auto passes = PlanPasses(header, &rowBytes);
    if (!passes) return std::nullopt;
    image.Passes = std::move(*passes);
    const size_t filteredSize = image.FilteredSize();

    std::vector<uint8_t> filtered(filteredSize);
    z_stream stream{};
    stream.zalloc = ZIZAlloc;
    stream.zfree = ZIZFree;
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    size_t inDone = 0;
    size_t outDone = 0;
    int result = Z_OK;
    while (result == Z_OK) {
        // zlib counts in 32 bits: large pictures go through in slices.
        const size_t inSlice = std::min<size_t>(size - inDone, 1u << 30);
        const size_t outSlice = std::min<size_t>(filteredSize - outDone, 1u << 30);
        stream.next_in = const_cast<uint8_t*>(zlibData + inDone);
        stream.avail_in = static_cast<uInt>(inSlice);
        stream.next_out = filtered.data() + outDone;
        stream.avail_out = static_cast<uInt>(outSlice);
        result = inflate(&stream, Z_NO_FLUSH);
        inDone += inSlice - stream.avail_in;
        outDone += outSlice - stream.avail_out;
        // Z_BUF_ERROR means this turn made no progress. While both sides still have bytes, fresh
        // slices go on; with the input spent it stands and ends the loop as a failure.
        if (result == Z_BUF_ERROR && outDone < filteredSize && inDone < size) result = Z_OK;
        if (result == Z_OK && outDone == filteredSize) {
            // The stream must end right here: more pixel data than the header holds is as
            // broken as less.
            uint8_t extra = 0;
            // A one-byte output probe: inflate gets the rest of the input to reach its end and
            // checksum, and one more byte produced means more data than the header allows.
            stream.next_out = &extra;
            stream.avail_out = 1;
            stream.next_in = const_cast<uint8_t*>(zlibData + inDone);
            stream.avail_in = static_cast<uInt>(std::min<size_t>(size - inDone, 1u << 30));
            result = inflate(&stream, Z_NO_FLUSH);
            if (stream.avail_out == 0) result = Z_DATA_ERROR;
        }
    }
    inflateEnd(&stream);
    if (result != Z_STREAM_END || outDone != filteredSize) return std::nullopt;

    image.Rows.resize(rowBytes);
    const int bpp = std::max(1, header.PixelBits() / 8);
    const uint8_t* in = filtered.data();
    for (const RowPass& pass : image.Passes) {
        // Each pass starts against a fresh zero row, as each Adam7 pass's first row is filtered as
        // a picture's first.
        std::vector<uint8_t> zero(pass.RowBytes, 0);
        const uint8_t* above = zero.data();
        uint8_t* out = image.Rows.data() + pass.Offset;
        for (int32_t r = 0; r < pass.Geometry.PassHeight; ++r) {
            const uint8_t type = *in++;
            if (type >= kFilterTypes) return std::nullopt;
            // Rows are unfiltered in place: copied first, then reversed against `above`, the
            // previous row already unfiltered.
            std::memcpy(out, in, pass.RowBytes);
            Unfilter(static_cast<FilterType>(type), out, above, static_cast<int32_t>(pass.RowBytes),
                     bpp);
            in += pass.RowBytes;
            above = out;
            out += pass.RowBytes;
        }
    }
    return image;
}

// Expands each pixel of up to 8 bits a sample to Rgba at its place in the whole picture,
// interlaced or not. 16-bit pictures give nullopt, as does a palette index past the palette.
std::optional<std::vector<Rgba>> PixelColours(const RawImage& image,
                                              const std::vector<uint8_t>& palette,
                                              const std::vector<uint8_t>& transparency) {
    const PngHeader& h = image.Header;
    if (h.BitDepth > 8) return std::nullopt;
    const int depth = h.BitDepth;
    const unsigned top = (1u << depth) - 1;

    // Gray and palette samples go through one table of what each value shows.
    std::array<Rgba, 256> table{};
    std::array<bool, 256> known{};
    if (h.ColorType == 0) {
        // The key is compared with the raw sample, so a key above the depth's largest value
        // matches nothing; under two tRNS bytes make it -1. At depth 2, sample 1 shows gray 1 *
        // 255 / 3 = 85.
        const int key = transparency.size() >= 2 ? LoadBe16(transparency.data()) : -1;
        for (unsigned v = 0; v <= top; ++v) {
            const unsigned g = v * 255 / top;
            table[v] = MakeRgba(g, g, g, static_cast<int>(v) == key ? 0 : 255);
            known[v] = true;
        }
    } else if (h.ColorType == 3) {
        // At most 256 entries; a tRNS shorter than the palette leaves the remaining entries
        // opaque.
        const size_t entries = std::min<size_t>(palette.size() / 3, 256);
        for (size_t i = 0; i < entries; ++i) {
            const uint8_t a = i < transparency.size() ? transparency[i] : 255;
            table[i] = MakeRgba(palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], a);
            known[i] = true;
        }
    }
    bool keyed = false;
    std::array<uint16_t, 3> key{};
    // The key is 16-bit but the samples here are 8-bit, so only channels of 255 or less can ever
    // match.
    if (h.ColorType == 2 && transparency.size() >= 6) {
        keyed = true;
        key = {LoadBe16(transparency.data()), LoadBe16(transparency.data() + 2),
               LoadBe16(transparency.data() + 4)};
    }

    std::vector<Rgba> pixels(size_t{h.Width} * h.Height);
    for (const RowPass& pass : image.Passes) {
        const PassGeometry& g = pass.Geometry;
        for (int32_t r = 0; r < g.PassHeight; ++r) {
            const uint8_t* row = image.Rows.data() + pass.Offset + size_t(r) * pass.RowBytes;
            Rgba* out = pixels.data() + size_t(g.ImageRow(r)) * h.Width + g.StartColumn;
            const size_t step = static_cast<size_t>(g.ColumnStep);
            for (int32_t i = 0; i < g.PassWidth; ++i, out += step) {
                switch (h.ColorType) {
                case 0:
                case 3: {
                    const unsigned v = SampleAt(row, static_cast<size_t>(i), depth);
                    if (!known[v]) return std::nullopt;
                    *out = table[v];
                    break;
                }
                case 2: {
                    const uint8_t* p = row + 3 * size_t(i);
                    const bool clear = keyed && p[0] == key[0] && p[1] == key[1] && p[2] == key[2];
                    *out = MakeRgba(p[0], p[1], p[2], clear ? 0 : 255);
                    break;
                }
                case 4: {
                    const uint8_t* p = row + 2 * size_t(i);
                    *out = MakeRgba(p[0], p[0], p[0], p[1]);
                    break;
                }
                default: {
                    const uint8_t* p = row + 4 * size_t(i);
                    *out = MakeRgba(p[0], p[1], p[2], p[3]);
                    break;
                }
                }
            }
        }
    }
    return pixels;
}

// One pass over the pixels finds whether all are gray and in how many bits, whether all are
// opaque, and whether one fully transparent colour carries all transparency. It also gathers
// distinct colours with their counts, up to 256.
ColourStats AnalyseColours(const std::vector<Rgba>& pixels) {
    ColourStats stats;
    bool binary = true;
    bool keyFound = false;
    bool keyOne = true;
    // Gray levels that need more than 1, 2 or 4 bits.
    bool beyond1 = false, beyond2 = false, beyond4 = false;

    constexpr size_t kSlots = 1024;
    std::vector<Rgba> slotColour(kSlots);
    std::vector<int16_t> slotIndex(kSlots, -1);
    stats.FewColours = true;
    Rgba last = 0;
    int16_t lastIndex = -1;

    for (const Rgba c : pixels) {
        const uint8_t r = RedOf(c), g = GreenOf(c), b = BlueOf(c), a = AlphaOf(c);
        if (stats.AllGray) {
            if (r != g || g != b) {
                stats.AllGray = false;
            } else {
                // A level fits 1 bit if 0 or 255, 2 bits if a multiple of 85, 4 bits if a multiple
                // of 17: gray 170 needs 2 bits, gray 68 needs 4.
                beyond1 = beyond1 || (r != 0 && r != 255);
                beyond2 = beyond2 || r % 85 != 0;
                beyond4 = beyond4 || r % 17 != 0;
            }
        }
        // Partial alpha rules out a key, and the fully transparent pixels must all share one Rgba
        // value, colour included.
        if (a != 255) {
            stats.Opaque = false;
            if (a != 0) {
                binary = false;
            } else if (!keyFound) {
                keyFound = true;
                stats.Key = c;
            } else if (c != stats.Key) {
                keyOne = false;
            }
        }
        if (!stats.FewColours) continue;
        if (c == last && lastIndex >= 0) {
            ++stats.Counts[static_cast<size_t>(lastIndex)];
            continue;
        }
        size_t slot = HashSlot(c, kSlots - 1);
        // Linear probing over 1024 slots. With at most 256 colours the table is never over a
        // quarter full, so an empty slot always ends the search.
        while (slotIndex[slot] >= 0 && slotColour[slot] != c)
            slot = (slot + 1) & (kSlots - 1);
        if (slotIndex[slot] < 0) {
            // The 257th distinct colour ends the count and empties Colours and Counts; the gray
            // and alpha checks still run for every pixel.
            if (stats.Colours.size() == 256) {
                stats.FewColours = false;
                stats.Colours.clear();
                stats.Counts.clear();
                continue;
            }
            slotColour[slot] = c;
            slotIndex[slot] = static_cast<int16_t>(stats.Colours.size());
            stats.Colours.push_back(c);
            stats.Counts.push_back(0);
        }
        last = c;
        lastIndex = slotIndex[slot];
        ++stats.Counts[static_cast<size_t>(lastIndex)];
    }

    stats.GrayDepth = !beyond1 ? 1 : !beyond2 ? 2 : !beyond4 ? 4 : 8;
    // Keyable is decided only when there is transparency, all of it full, carried by one Rgba
    // value; otherwise it keeps its default.
    if (!stats.Opaque && binary && keyOne) {
        // The key's colour may not also stand for an opaque pixel.
        const Rgba opaqueKey = stats.Key | 0xFF000000u;
        stats.Keyable = std::find(pixels.begin(), pixels.end(), opaqueKey) == pixels.end();
    }
    return stats;
}

// The table doubles from 16 until it has at least four slots per colour: 100 colours give 512. A
// negative value marks an empty slot.
ColourIndex::ColourIndex(const std::vector<Rgba>& colours) {
    size_t slots = 16;
    while (slots < colours.size() * 4)
        slots *= 2;
    FMask = slots - 1;
    FKeys.assign(slots, 0);
    FValues.assign(slots, -1);
    for (size_t i = 0; i < colours.size(); ++i) {
        size_t slot = HashSlot(colours[i], FMask);
        while (FValues[slot] >= 0 && FKeys[slot] != colours[i])
            slot = (slot + 1) & FMask;
        if (FValues[slot] >= 0) continue; // a colour twice: the first index stands
        FKeys[slot] = colours[i];
        FValues[slot] = static_cast<int16_t>(i);
    }
}

// Gives the first index of `colour`, or -1 when absent; the quarter-full table always holds an
// empty slot to stop the loop.
int ColourIndex::Find(Rgba colour) const {
    size_t slot = HashSlot(colour, FMask);
    while (FValues[slot] >= 0) {
        if (FKeys[slot] == colour) return FValues[slot];
        slot = (slot + 1) & FMask;
    }
    return -1;
}

// Packs Rgba pixels into `layout` with the passes PlanPasses gives, so the header built from the
// arguments must be one it accepts. Gray takes the red channel; palette takes the colour's index
// in layout.Palette.
RawImage PackLayout(const std::vector<Rgba>& pixels, uint32_t width, uint32_t height,
                    uint8_t interlace, const PixelLayout& layout) {
    RawImage image;
    image.Header.Width = width;
    image.Header.Height = height;
    image.Header.BitDepth = layout.BitDepth;
    image.Header.ColorType = layout.ColorType;
    image.Header.Interlace = interlace;
    size_t rowBytes = 0;
    image.Passes = *PlanPasses(image.Header, &rowBytes);
    image.Rows.assign(rowBytes, 0);

    const int depth = layout.BitDepth;
    // Gray's step at this depth is 1 at 8 bits, 17 at 4, 85 at 2 and 255 at 1, so gray 170 at
    // depth 2 is stored as 2.
    const unsigned grayStep = 255 / ((1u << depth) - 1);
    const ColourIndex index(layout.Palette);
    for (const RowPass& pass : image.Passes) {
        const PassGeometry& g = pass.Geometry;
        for (int32_t r = 0; r < g.PassHeight; ++r) {
            uint8_t* row = image.Rows.data() + pass.Offset + size_t(r) * pass.RowBytes;
            const Rgba* in = pixels.data() + size_t(g.ImageRow(r)) * width + g.StartColumn;
            const size_t step = static_cast<size_t>(g.ColumnStep);
            int lastIndex = 0;
            Rgba last = 0;
            bool haveLast = false;
            for (int32_t i = 0; i < g.PassWidth; ++i, in += step) {
                const Rgba c = *in;
                switch (layout.ColorType) {
                case 0:
                    PutSample(row, size_t(i), depth, RedOf(c) / grayStep);
                    break;
                case 3:
                    // A repeat of the previous colour reuses its index; the cache starts afresh
                    // each row.
                    if (!haveLast || c != last) {
                        lastIndex = index.Find(c);
                        last = c;
                        haveLast = true;
                    }
                    PutSample(row, size_t(i), depth, static_cast<unsigned>(lastIndex));
                    break;
                case 2: {
                    uint8_t* p = row + 3 * size_t(i);
                    p[0] = RedOf(c);
                    p[1] = GreenOf(c);
                    p[2] = BlueOf(c);
                    break;
                }
                case 4: {
                    uint8_t* p = row + 2 * size_t(i);
                    p[0] = RedOf(c);
                    p[1] = AlphaOf(c);
                    break;
                }
                default: {
                    uint8_t* p = row + 4 * size_t(i);
                    p[0] = RedOf(c);
                    p[1] = GreenOf(c);
                    p[2] = BlueOf(c);
                    p[3] = AlphaOf(c);
                    break;
                }
                }
            }
        }
    }
    return image;
}

// Copies about `rows` rows of a non-interlaced picture into `sample` as evenly spread stripes,
// each its own pass, and returns it. Otherwise it returns `image` itself, so the caller must keep
// whichever it gets alive.
const RawImage& SampleRows(const RawImage& image, size_t rows, size_t stripeRows,
                           RawImage& sample) {
    const size_t height = image.Header.Height;
    if (image.Header.Interlace || rows == 0 || rows >= height || stripeRows == 0) return image;
    const RowPass& pass = image.Passes.front();
    stripeRows = std::min(stripeRows, rows);
    // Stripes round up, so the sample can exceed `rows`: 50 rows in stripes of 16 make 4 stripes
    // and 64 rows.
    const size_t stripes = (rows + stripeRows - 1) / stripeRows;
    sample.Header = image.Header;
    sample.Rows.clear();
    sample.Passes.clear();
    size_t taken = 0;
    for (size_t k = 0; k < stripes; ++k) {
        // Stripe k starts at the (2k + 1)th of 2 × stripes equal parts of the free range: height
        // 1000 with 4 stripes of 16 starts them at rows 123, 369, 615 and 861.
        const size_t first = (height - stripeRows) * (2 * k + 1) / (2 * stripes);
        const size_t count = std::min(stripeRows, height - first);
        const uint8_t* from = image.Rows.data() + pass.Offset + first * pass.RowBytes;
        // Each stripe a pass of its own: its first row is filtered as a picture's first row,
        // not against the unrelated last row of the stripe before.
        RowPass stripe = pass;
        stripe.Geometry = WholeImagePass(pass.Geometry.PassWidth, static_cast<int32_t>(count));
        stripe.Offset = sample.Rows.size();
        sample.Passes.push_back(stripe);
        sample.Rows.insert(sample.Rows.end(), from, from + count * pass.RowBytes);
        taken += count;
    }
    sample.Header.Height = static_cast<uint32_t>(taken);
    return sample;
}
