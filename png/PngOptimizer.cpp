// The PNG optimizer. Chunk layout, chunk ordering rules, the safe-to-copy bit and the sample
// encodings of bKGD, sBIT and tRNS are the PNG standard's (ISO/IEC 15948, clauses 5 and 11).
#include "png/PngOptimizer.h"
#include "png/DeflateJoin.h"
#include "png/FilterStrategies.h"
#include "png/OptimizerPixels.h"
#include "png/PNGTypes.h"
#include "png/RowDeflater.h"
#include "png/TrialDeflater.h"
#include "png/ZlibMemoryChecksums.h"
#include "png/ZlibTrial.h"

#include "image/ByteOrder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <thread>

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Pictures whose filtered rows are at most this many bytes also get the per-row trial by
// deflate: a few compressions of a few KiB a row.
constexpr size_t kBruteLimit = 64 * 1024;
// Filter choices of larger pictures are ranked on a sample of their rows (SampleRows) of this
// size, or of this share of the rows up to twice the size: the ranking hardly changes, and
// the trials cost little beside the kept stream. On the benchmark corpus (pictures of up to
// 6 MB of rows) 256 KiB ranked every picture as 512 KiB did, in half the time, and 128 KiB
// cost up to 7% on some; a 6000 x 4000 picture needs more than two stripes (6.6% lost with
// two, nothing with four).
constexpr size_t kSampleBytes = 256 * 1024;
constexpr size_t kSampleShare = 64;
// The sample's stripes: long enough that deflate finds a picture's repeats in them as it
// would in the whole.
constexpr size_t kStripeBytes = 128 * 1024;
// Layouts within 3% of the best after the first round go on to every filter choice; rarely
// does a layout that far behind win after the filters.
constexpr size_t kLayoutsKept = 2;
// From this many filtered bytes on, the kept stream is written in pieces on the threads.
constexpr size_t kSplitBytes = 1 << 20;

[[noreturn]] void Fail() {
    throw EZIZPNG(SPNGWriteError);
}

struct Chunk {
    std::string_view Type;
    const uint8_t* Data = nullptr;
    uint32_t Length = 0;
    const uint8_t* Whole = nullptr; // length, type, data and CRC as they stand in the file

    bool Is(std::string_view type) const { return Type == type; }
    std::vector<uint8_t> Bytes() const { return {Data, Data + Length}; }
};

// The chunks of a file up to and including IEND; nullopt when it is not a whole PNG.
std::optional<std::vector<Chunk>> ParseChunks(const uint8_t* png, size_t size) {
    if (size < 8 || std::memcmp(png, kSignature, 8) != 0) return std::nullopt;
    std::vector<Chunk> chunks;
    size_t at = 8;
    while (true) {
        if (size - at < 12) return std::nullopt;
        Chunk c;
        c.Length = LoadBe32(png + at);
        if (c.Length > size - at - 12) return std::nullopt;
        c.Type = std::string_view(reinterpret_cast<const char*>(png + at + 4), 4);
        c.Data = png + at + 8;
        c.Whole = png + at;
        chunks.push_back(c);
        at += 12 + size_t{c.Length};
        if (c.Is("IEND")) return chunks;
    }
}

void AppendChunk(std::vector<uint8_t>& out, std::string_view type, const uint8_t* data,
                 size_t length) {
    uint8_t head[8];
    StoreBe32(head, static_cast<uint32_t>(length));
    std::memcpy(head + 4, type.data(), 4);
    out.insert(out.end(), head, head + 8);
    if (length > 0) out.insert(out.end(), data, data + length);
    uint32_t crc = ChunkCrc(0, nullptr, 0);
    crc = ChunkCrc(crc, head + 4, 4);
    if (length > 0) crc = ChunkCrc(crc, data, length);
    uint8_t tail[4];
    StoreBe32(tail, crc);
    out.insert(out.end(), tail, tail + 4);
}

void AppendChunk(std::vector<uint8_t>& out, std::string_view type, const std::vector<uint8_t>& d) {
    AppendChunk(out, type, d.data(), d.size());
}

bool SafeToCopy(std::string_view type) {
    return (static_cast<uint8_t>(type[3]) & 0x20) != 0;
}

template <size_t N> bool OneOf(std::string_view type, const std::string_view (&list)[N]) {
    return std::find(std::begin(list), std::end(list), type) != std::end(list);
}

// Chunks that must stand before PLTE, and those that must follow it.
constexpr std::string_view kBeforePalette[] = {"gAMA", "cHRM", "iCCP", "sRGB",
                                               "sBIT", "cICP", "mDCV", "cLLI"};
constexpr std::string_view kAfterPalette[] = {"bKGD", "tRNS", "hIST", "IDAT"};
// Chunks that say what the samples mean for a kind of picture (a profile is for gray or for
// colour pictures): with one of them a gray picture stays gray and a colour one colour.
constexpr std::string_view kKindFixing[] = {"iCCP", "cICP", "mDCV", "cLLI"};
// Chunks whose safe-to-copy bit is clear that the optimizer carries over a change of layout:
// those it rewrites, and those that hold for the pixels whatever their encoding.
constexpr std::string_view kUnderstood[] = {"IHDR", "PLTE", "IDAT", "IEND", "tRNS",
                                            "bKGD", "sBIT", "gAMA", "cHRM", "sRGB",
                                            "iCCP", "cICP", "mDCV", "cLLI", "tIME"};

// The background colour a bKGD chunk names, as 8-bit RGB.
std::optional<Rgba> ReadBackground(const Chunk& c, const PngHeader& h,
                                   const std::vector<uint8_t>& palette) {
    if (h.ColorType == 3) {
        if (c.Length != 1 || size_t{c.Data[0]} * 3 + 3 > palette.size()) return std::nullopt;
        const uint8_t* p = palette.data() + 3 * size_t{c.Data[0]};
        return MakeRgba(p[0], p[1], p[2], 255);
    }
    if (h.IsGray()) {
        if (c.Length != 2) return std::nullopt;
        const unsigned top = (1u << h.BitDepth) - 1, v = LoadBe16(c.Data);
        if (v > top) return std::nullopt;
        const unsigned g = v * 255 / top;
        return MakeRgba(g, g, g, 255);
    }
    if (c.Length != 6) return std::nullopt;
    const unsigned r = LoadBe16(c.Data), g = LoadBe16(c.Data + 2), b = LoadBe16(c.Data + 4);
    if (r > 255 || g > 255 || b > 255) return std::nullopt;
    return MakeRgba(r, g, b, 255);
}

// sBIT's values as red, green, blue and alpha (gray in all three; alpha 0 when none).
std::optional<std::array<uint8_t, 4>> ReadSignificantBits(const Chunk& c, const PngHeader& h) {
    const size_t expected = h.ColorType == 0 ? 1 : h.ColorType == 4 ? 2 : h.ColorType == 6 ? 4 : 3;
    if (c.Length != expected) return std::nullopt;
    const uint8_t* d = c.Data;
    if (h.IsGray())
        return std::array<uint8_t, 4>{d[0], d[0], d[0], h.ColorType == 4 ? d[1] : uint8_t{0}};
    return std::array<uint8_t, 4>{d[0], d[1], d[2], h.ColorType == 6 ? d[3] : uint8_t{0}};
}

// What stands in the input besides its pixels, and what it allows.
struct Source {
    PngHeader Header;
    std::vector<Chunk> Chunks;
    std::vector<uint8_t> Palette, Transparency, ImageData;
    std::optional<Rgba> Background;                    // with bKGD
    std::optional<std::array<uint8_t, 4>> Significant; // with sBIT
    bool HasBackground = false, HasSignificant = false;
    bool KindFixed = false;
    bool LayoutFixed = false;
};

Source ReadSource(const uint8_t* png, size_t size, bool keepLayout) {
    Source s;
    auto chunks = ParseChunks(png, size);
    if (!chunks || chunks->empty() || !(*chunks)[0].Is("IHDR") || (*chunks)[0].Length != 13) Fail();
    s.Chunks = std::move(*chunks);
    const uint8_t* ihdr = s.Chunks[0].Data;
    s.Header.Width = LoadBe32(ihdr);
    s.Header.Height = LoadBe32(ihdr + 4);
    s.Header.BitDepth = ihdr[8];
    s.Header.ColorType = ihdr[9];
    s.Header.Interlace = ihdr[12];
    if (!s.Header.Valid() || ihdr[10] != 0 || ihdr[11] != 0) Fail();
    s.LayoutFixed = keepLayout || s.Header.BitDepth == 16;
    for (const Chunk& c : s.Chunks) {
        if (c.Is("IDAT")) s.ImageData.insert(s.ImageData.end(), c.Data, c.Data + c.Length);
        if (c.Is("PLTE")) s.Palette = c.Bytes();
        if (c.Is("tRNS")) s.Transparency = c.Bytes();
        if (OneOf(c.Type, kKindFixing)) s.KindFixed = true;
        if (!SafeToCopy(c.Type) && !OneOf(c.Type, kUnderstood)) s.LayoutFixed = true;
    }
    // A suggested palette of a colour picture is the picture's own business.
    if (!s.Palette.empty() && s.Header.ColorType != 3) s.LayoutFixed = true;
    for (const Chunk& c : s.Chunks) {
        if (c.Is("bKGD")) {
            s.HasBackground = true;
            s.Background = ReadBackground(c, s.Header, s.Palette);
            if (!s.Background) s.LayoutFixed = true;
        }
        if (c.Is("sBIT")) {
            s.HasSignificant = true;
            s.Significant = ReadSignificantBits(c, s.Header);
            if (!s.Significant) s.LayoutFixed = true;
        }
    }
    return s;
}

// One layout the pixels may be written in, with the chunks it needs.
struct Candidate {
    std::string Name;
    RawImage Image;
    bool Palette = false;
    std::vector<uint8_t> PLTE, TRNS, BKGD, SBIT; // empty: none
    int BiasDepth = 8;

    // The bytes its own chunks add to the file, which the image data of another layout does
    // not pay.
    size_t ChunkBytes() const {
        size_t bytes = 0;
        for (const auto* d : {&PLTE, &TRNS})
            if (!d->empty()) bytes += 12 + d->size();
        return bytes;
    }
};

// The chunks of `layout` for the source's bKGD and sBIT; false when the layout cannot say the
// same.
bool LayoutChunks(const Source& s, PixelLayout& layout, Candidate& c) {
    const bool palette = layout.ColorType == 3;
    const bool gray = layout.ColorType == 0 || layout.ColorType == 4;
    const int depth = layout.BitDepth;
    const unsigned step = 255 / ((1u << depth) - 1);
    if (s.HasBackground) {
        const Rgba bg = *s.Background;
        if (palette) {
            int index = -1;
            for (size_t i = 0; i < layout.Palette.size() && index < 0; ++i)
                if ((layout.Palette[i] & 0xFFFFFF) == (bg & 0xFFFFFF)) index = static_cast<int>(i);
            if (index < 0) return false; // the caller made room for it
            c.BKGD = {static_cast<uint8_t>(index)};
        } else if (gray) {
            if (RedOf(bg) != GreenOf(bg) || GreenOf(bg) != BlueOf(bg) || RedOf(bg) % step != 0)
                return false;
            c.BKGD = {0, static_cast<uint8_t>(RedOf(bg) / step)};
        } else {
            c.BKGD = {0, RedOf(bg), 0, GreenOf(bg), 0, BlueOf(bg)};
        }
    }
    if (s.HasSignificant) {
        const auto& v = *s.Significant;
        const uint8_t alpha = v[3] != 0 ? v[3] : 8;
        const int limit = palette ? 8 : depth;
        if (gray) {
            if (v[0] != v[1] || v[1] != v[2] || v[0] > limit) return false;
            c.SBIT = {v[0]};
            if (layout.ColorType == 4) c.SBIT.push_back(alpha);
        } else {
            if (std::max({v[0], v[1], v[2]}) > limit) return false;
            c.SBIT = {v[0], v[1], v[2]};
            if (layout.ColorType == 6) c.SBIT.push_back(alpha);
        }
    }
    if (palette) {
        for (const Rgba e : layout.Palette) {
            c.PLTE.push_back(RedOf(e));
            c.PLTE.push_back(GreenOf(e));
            c.PLTE.push_back(BlueOf(e));
        }
        size_t alphas = layout.Palette.size();
        while (alphas > 0 && AlphaOf(layout.Palette[alphas - 1]) == 255)
            --alphas;
        for (size_t i = 0; i < alphas; ++i)
            c.TRNS.push_back(AlphaOf(layout.Palette[i]));
    } else if (layout.HasKey) {
        const Rgba k = layout.Key;
        if (gray)
            c.TRNS = {0, static_cast<uint8_t>(RedOf(k) / step)};
        else
            c.TRNS = {0, RedOf(k), 0, GreenOf(k), 0, BlueOf(k)};
    }
    c.Palette = palette;
    return true;
}

int DepthFor(size_t entries) {
    return entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
}

// The palette orders worth a trial: as the input had it (a palette input), by use, and by
// brightness; entries that are not opaque go first in each, so that tRNS stays short.
std::vector<std::pair<std::string, std::vector<Rgba>>> PaletteOrders(const Source& s,
                                                                     const ColourStats& stats) {
    std::vector<std::pair<std::string, std::vector<Rgba>>> orders;
    auto clearFirst = [](std::vector<Rgba> p) {
        std::stable_partition(p.begin(), p.end(), [](Rgba c) { return AlphaOf(c) != 255; });
        return p;
    };
    std::vector<size_t> order(stats.Colours.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    auto byOrder = [&](const std::vector<size_t>& o) {
        std::vector<Rgba> p;
        for (const size_t i : o)
            p.push_back(stats.Colours[i]);
        return clearFirst(p);
    };

    if (s.Header.ColorType == 3) {
        // The input's own order: each colour at the first entry that shows it.
        std::vector<Rgba> entries;
        for (size_t i = 0; i * 3 + 2 < s.Palette.size(); ++i)
            entries.push_back(MakeRgba(s.Palette[3 * i], s.Palette[3 * i + 1], s.Palette[3 * i + 2],
                                       i < s.Transparency.size() ? s.Transparency[i] : 255));
        std::vector<size_t> own = order;
        auto rank = [&](size_t i) {
            return static_cast<size_t>(std::find(entries.begin(), entries.end(), stats.Colours[i]) -
                                       entries.begin());
        };
        std::stable_sort(own.begin(), own.end(),
                         [&](size_t a, size_t b) { return rank(a) < rank(b); });
        orders.emplace_back("own order", byOrder(own));
    } else {
        orders.emplace_back("first use", byOrder(order));
    }
    std::vector<size_t> popular = order;
    std::stable_sort(popular.begin(), popular.end(),
                     [&](size_t a, size_t b) { return stats.Counts[a] > stats.Counts[b]; });
    orders.emplace_back("by use", byOrder(popular));
    std::vector<size_t> bright = order;
    auto luma = [&](size_t i) {
        const Rgba c = stats.Colours[i];
        return 299 * RedOf(c) + 587 * GreenOf(c) + 114 * BlueOf(c);
    };
    std::stable_sort(bright.begin(), bright.end(),
                     [&](size_t a, size_t b) { return luma(a) < luma(b); });
    orders.emplace_back("by brightness", byOrder(bright));
    return orders;
}

std::string LayoutName(const PixelLayout& l) {
    static constexpr const char* kKinds[] = {"gray",       "", "rgb", "palette",
                                             "gray+alpha", "", "rgba"};
    std::string name = std::to_string(l.BitDepth) + "-bit " + kKinds[l.ColorType];
    if (l.HasKey) name += " + tRNS";
    return name;
}

// Every layout that holds the pixels exactly and keeps what the chunks say.
std::vector<Candidate> MakeCandidates(const Source& s, const std::vector<Rgba>& pixels) {
    const ColourStats stats = AnalyseColours(pixels);
    std::vector<Candidate> out;
    auto add = [&](PixelLayout layout, const std::string& detail) {
        Candidate c;
        if (!LayoutChunks(s, layout, c)) return;
        c.Name = LayoutName(layout) + (detail.empty() ? "" : " (" + detail + ")");
        c.Image = PackLayout(pixels, s.Header.Width, s.Header.Height, s.Header.Interlace, layout);
        c.BiasDepth = layout.ColorType == 3 || layout.ColorType == 0 ? layout.BitDepth
                                                                     : c.Image.Header.PixelBits();
        out.push_back(std::move(c));
    };
    const bool wasGray = s.Header.IsGray();
    const bool grayAllowed = !s.KindFixed || wasGray;
    const bool colourAllowed = !s.KindFixed || !wasGray;
    const bool clear = !stats.Opaque;

    if (stats.AllGray && grayAllowed) {
        if (!clear || stats.Keyable) {
            PixelLayout l;
            l.ColorType = 0;
            l.BitDepth = static_cast<uint8_t>(stats.GrayDepth);
            // The background must be a level of the depth too.
            while (s.HasBackground && l.BitDepth < 8 &&
                   RedOf(*s.Background) % (255 / ((1u << l.BitDepth) - 1)) != 0)
                l.BitDepth = static_cast<uint8_t>(l.BitDepth * 2);
            while (s.HasSignificant && l.BitDepth < 8 && (*s.Significant)[0] > l.BitDepth)
                l.BitDepth = static_cast<uint8_t>(l.BitDepth * 2);
            l.HasKey = clear;
            l.Key = stats.Key;
            add(l, "");
        } else {
            PixelLayout l;
            l.ColorType = 4;
            add(l, "");
        }
    }
    // A palette as deep as the gray layout only adds its PLTE; one that is shallower may win.
    const bool grayTaken = !out.empty();
    if (stats.FewColours && colourAllowed &&
        (!grayTaken || DepthFor(stats.Colours.size()) < out.front().Image.Header.PixelBits())) {
        for (auto& [name, entries] : PaletteOrders(s, stats)) {
            PixelLayout l;
            l.ColorType = 3;
            l.Palette = entries;
            if (s.HasBackground) {
                const Rgba bg = *s.Background;
                const bool held = std::any_of(entries.begin(), entries.end(), [&](Rgba e) {
                    return (e & 0xFFFFFF) == (bg & 0xFFFFFF);
                });
                if (!held && l.Palette.size() < 256) l.Palette.push_back(bg);
            }
            l.BitDepth = static_cast<uint8_t>(DepthFor(l.Palette.size()));
            add(l, name);
        }
    }
    if (colourAllowed && (!stats.AllGray || out.empty())) {
        PixelLayout l;
        if (!clear || stats.Keyable) {
            l.ColorType = 2;
            l.HasKey = clear;
            l.Key = stats.Key;
        } else {
            l.ColorType = 6;
        }
        add(l, "");
    }
    return out;
}

// The input's own layout, rows as they are.
Candidate KeepCandidate(const Source& s, RawImage raw) {
    Candidate c;
    c.Name = "layout kept";
    c.Image = std::move(raw);
    c.Palette = s.Header.ColorType == 3;
    c.PLTE = s.Palette;
    c.TRNS = s.Transparency;
    for (const Chunk& ch : s.Chunks) {
        if (ch.Is("bKGD")) c.BKGD = ch.Bytes();
        if (ch.Is("sBIT")) c.SBIT = ch.Bytes();
    }
    c.BiasDepth = c.Image.Header.PixelBits();
    return c;
}

// Runs task(i) for every i below `count` on up to `threads` threads (the caller's among them);
// the first exception a task raises is raised again once all have stopped.
void RunTasks(int threads, size_t count, const std::function<void(size_t, TrialDeflater&)>& task) {
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto work = [&] {
        TrialDeflater deflater;
        for (size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                task(i, deflater);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure) failure = std::current_exception();
                next = count;
            }
        }
    };
    std::vector<std::thread> helpers;
    const size_t extra = std::min<size_t>(static_cast<size_t>(std::max(threads, 1)), count) - 1;
    try {
        for (size_t i = 0; i < extra; ++i)
            helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads than hoped: the ones there are share the work.
    }
    work();
    for (std::thread& t : helpers)
        t.join();
    if (failure) std::rethrow_exception(failure);
}

std::vector<uint8_t> Assemble(const Source& s, const Candidate& c, const std::vector<uint8_t>& zlib,
                              int32_t idatSize) {
    std::vector<uint8_t> out(kSignature, kSignature + 8);
    out.reserve(zlib.size() + 4096);
    const bool hadPalette = std::any_of(s.Chunks.begin(), s.Chunks.end(),
                                        [](const Chunk& ch) { return ch.Is("PLTE"); });
    const bool hadTransparency = !s.Transparency.empty();
    bool paletteDue = c.Palette && !hadPalette;
    bool transparencyDue = !c.TRNS.empty() && !hadTransparency;
    bool imageWritten = false;
    for (const Chunk& ch : s.Chunks) {
        if (paletteDue && OneOf(ch.Type, kAfterPalette)) {
            AppendChunk(out, "PLTE", c.PLTE);
            paletteDue = false;
        }
        if (transparencyDue && ch.Is("IDAT")) {
            AppendChunk(out, "tRNS", c.TRNS);
            transparencyDue = false;
        }
        if (ch.Is("IHDR")) {
            uint8_t ihdr[13];
            std::memcpy(ihdr, ch.Data, 13);
            ihdr[8] = c.Image.Header.BitDepth;
            ihdr[9] = c.Image.Header.ColorType;
            AppendChunk(out, "IHDR", ihdr, 13);
        } else if (ch.Is("PLTE")) {
            if (c.Palette) AppendChunk(out, "PLTE", c.PLTE);
        } else if (ch.Is("tRNS")) {
            if (!c.TRNS.empty()) AppendChunk(out, "tRNS", c.TRNS);
        } else if (ch.Is("bKGD")) {
            AppendChunk(out, "bKGD", c.BKGD);
        } else if (ch.Is("sBIT")) {
            AppendChunk(out, "sBIT", c.SBIT);
        } else if (ch.Is("IDAT")) {
            if (imageWritten) continue;
            imageWritten = true;
            for (size_t at = 0; at < zlib.size(); at += static_cast<size_t>(idatSize))
                AppendChunk(out, "IDAT", zlib.data() + at,
                            std::min(zlib.size() - at, static_cast<size_t>(idatSize)));
        } else {
            out.insert(out.end(), ch.Whole, ch.Whole + 12 + size_t{ch.Length});
        }
    }
    return out;
}

// A palette placed before the first chunk that must follow it is also behind every chunk
// that must precede it.
bool PaletteFits(const Source& s) {
    bool after = false;
    for (const Chunk& ch : s.Chunks) {
        if (OneOf(ch.Type, kAfterPalette)) after = true;
        if (after && OneOf(ch.Type, kBeforePalette)) return false;
    }
    return true;
}

// A zlib stream (RFC 1950) around a raw deflate stream of `data`.
// The zlib stream of raw deflate pieces that hold `data`: each piece is freed once it is in.
std::vector<uint8_t> ZlibWrap(std::vector<std::vector<uint8_t>>& pieces,
                              const std::vector<uint8_t>& data) {
    size_t total = 6;
    for (const auto& piece : pieces)
        total += piece.size();
    std::vector<uint8_t> out;
    out.reserve(total);
    out.push_back(0x78); // deflate, 32 KiB window
    out.push_back(0xDA); // the strongest compression; the check bits make the pair a multiple of 31
    for (auto& piece : pieces) {
        out.insert(out.end(), piece.begin(), piece.end());
        std::vector<uint8_t>().swap(piece);
    }
    uint8_t adler[4];
    StoreBe32(adler, StreamAdler(1, data.data(), data.size()));
    out.insert(out.end(), adler, adler + 4);
    return out;
}

struct Trial {
    size_t Candidate = 0;
    FilterStrategy Strategy = FilterStrategy::None;
    size_t Size = SIZE_MAX;
};

// Below this share of the quick coder's estimate, literals (ZlibTrial.h) are kept without a
// trial of the strong coder. On the benchmark corpus literals came to 0.85-0.955 of it on
// scans and soft gradients under alpha, where the strong coder beat them by 0.3% at most for
// ten times the time, and to 1.01 or more on everything else.
constexpr double kLiteralsWin = 0.97;
// From this share of the rows' size on, the quick estimate says the rows are grainy (photos):
// there, as on palette rows, the strong coder's lighter setting is worth as much.
constexpr double kGrainyShare = 0.25;

struct FinalStream {
    std::vector<uint8_t> Zlib; // empty when it could not be written
    std::string Coder;
};

std::vector<uint8_t> Filtered(const RawImage& image, const Candidate& c, FilterStrategy strategy,
                              TrialDeflater& deflater) {
    std::vector<uint8_t> filtered;
    FilterImage(image, strategy, c.BiasDepth, deflater, filtered);
    return filtered;
}

// Whether literals may be kept without a trial of the strong coder: only on rows of whole
// samples that are not palette indices. On palette and packed rows the strong coder gains up
// to a fifth over the quick estimate (long repeats that a quick coder half finds), so
// literals below the estimate may still lose to it by far.
bool LiteralsAlone(const Candidate& c) {
    return !c.Palette && c.Image.Header.BitDepth >= 8;
}

// Whether the strong coder's lighter setting (TrialDeflater::BestStream) is enough.
bool Lighter(const Trial& t, const Candidate& c) {
    return c.Palette ||
           double(t.Size - c.ChunkBytes()) >= kGrainyShare * double(c.Image.FilteredSize());
}

FinalStream Literals(const std::vector<uint8_t>& filtered, int memoryLevel) {
    std::vector<std::vector<uint8_t>> raw(1);
    raw[0] = LiteralStream(filtered.data(), filtered.size(), memoryLevel);
    if (raw[0].empty()) return {};
    return {ZlibWrap(raw, filtered), "literals"};
}

// The strong coder's stream of `filtered`. With several threads the rows are cut into one
// piece a thread, each written on its own and joined (DeflateJoin.h): the matches lost at a
// cut cost a few hundred bytes of megabytes.
FinalStream StrongStream(const std::vector<uint8_t>& filtered, int threads, bool lighter) {
    const size_t pieces = std::clamp<size_t>(filtered.size() / (kSplitBytes / 2), 1,
                                             static_cast<size_t>(std::max(threads, 1)));
    const size_t step = filtered.size() / pieces;
    std::vector<std::vector<uint8_t>> raws(pieces);
    std::atomic<bool> failed{false};
    std::atomic<const char*> coder{""};
    RunTasks(threads, pieces, [&](size_t i, TrialDeflater& deflater) {
        const size_t from = i * step;
        const size_t to = i + 1 == pieces ? filtered.size() : from + step;
        raws[i] = deflater.BestStream(filtered.data() + from, to - from, lighter);
        coder = deflater.BestCoder();
        if (raws[i].empty() || (i + 1 < pieces && !OpenDeflateEnd(raws[i]))) failed = true;
    });
    if (failed) return {};
    FinalStream out{ZlibWrap(raws, filtered), coder.load()};
    if (pieces > 1) out.Coder += " in " + std::to_string(pieces) + " pieces";
    return out;
}

// One trial's kept stream written whole on one thread (a picture below the split size, or no
// second thread): literals where they beat the quick estimate clearly, else the strong
// coder's stream, or literals where they are smaller after all.
FinalStream SmallStream(const Candidate& c, const Trial& t, TrialDeflater& deflater) {
    const std::vector<uint8_t> filtered = Filtered(c.Image, c, t.Strategy, deflater);
    const double estimate = double(t.Size - c.ChunkBytes());
    // Beyond the estimate literals lose to the strong coder, which comes below it.
    const LiteralChoice literals =
        ChooseLiterals(filtered.data(), filtered.size(), static_cast<size_t>(estimate));
    if (LiteralsAlone(c) && literals.Size != SIZE_MAX &&
        double(literals.Size) <= estimate * kLiteralsWin)
        return Literals(filtered, literals.MemoryLevel);
    FinalStream strong = StrongStream(filtered, 1, Lighter(t, c));
    if (literals.Size != SIZE_MAX &&
        (strong.Zlib.empty() || literals.Size + 6 < strong.Zlib.size()))
        return Literals(filtered, literals.MemoryLevel);
    return strong;
}

} // namespace

// Whether `image` shows exactly `colours`. A picture that is not interlaced is compared a
// stripe of rows at a time, so that its colours are never held whole a second time.
bool ShowsColours(const RawImage& image, const std::vector<uint8_t>& palette,
                  const std::vector<uint8_t>& transparency, const std::vector<Rgba>& colours) {
    const size_t width = image.Header.Width, height = image.Header.Height;
    if (image.Passes.size() != 1 || colours.size() != width * height) {
        const std::optional<std::vector<Rgba>> all = PixelColours(image, palette, transparency);
        return all && *all == colours;
    }
    const size_t rowBytes = image.Passes.front().RowBytes;
    const size_t stripe = std::max<size_t>(1, kStripeBytes / std::max<size_t>(rowBytes, 1));
    RawImage part;
    for (size_t y = 0; y < height; y += stripe) {
        const size_t rows = std::min(stripe, height - y);
        part.Header = image.Header;
        part.Header.Height = static_cast<uint32_t>(rows);
        size_t bytes = 0;
        std::optional<std::vector<RowPass>> passes = PlanPasses(part.Header, &bytes);
        if (!passes || bytes != rows * rowBytes) return false;
        part.Passes = std::move(*passes);
        const auto from = image.Rows.begin() + static_cast<std::ptrdiff_t>(y * rowBytes);
        part.Rows.assign(from, from + static_cast<std::ptrdiff_t>(bytes));
        const std::optional<std::vector<Rgba>> shown = PixelColours(part, palette, transparency);
        if (!shown || !std::equal(shown->begin(), shown->end(),
                                  colours.begin() + static_cast<std::ptrdiff_t>(y * width)))
            return false;
    }
    return true;
}

OptimizeResult OptimizePng(const uint8_t* png, size_t size, const OptimizeSettings& settings) {
    try {
        Source s = ReadSource(png, size, settings.KeepLayout);
        std::optional<RawImage> raw = DecodeRows(s.Header, s.ImageData.data(), s.ImageData.size());
        if (!raw) Fail();
        // The rows are what the rest works on; their stream is written anew.
        std::vector<uint8_t>().swap(s.ImageData);

        std::optional<std::vector<Rgba>> pixels;
        if (!s.LayoutFixed) pixels = PixelColours(*raw, s.Palette, s.Transparency);
        std::vector<Candidate> candidates;
        if (pixels) {
            candidates = MakeCandidates(s, *pixels);
            if (!PaletteFits(s) && s.Header.ColorType != 3)
                std::erase_if(candidates, [](const Candidate& c) { return c.Palette; });
        }
        if (candidates.empty()) candidates.push_back(KeepCandidate(s, std::move(*raw)));
        raw.reset();

        const int threads = RowDeflater::WorkerThreads(settings.Parallel);
        // A large picture is ranked on the same rows in every layout, and each layout's trial
        // sizes are scaled up to its whole rows, so that layouts compare as they would whole.
        size_t largest = 0, widest = 0;
        for (const Candidate& c : candidates) {
            largest = std::max(largest, c.Image.FilteredSize());
            widest = std::max(widest, c.Image.Passes.front().RowBytes + 1);
        }
        size_t sampleRows = 0;
        const size_t sampleBytes =
            std::clamp(largest / kSampleShare, kSampleBytes, 2 * kSampleBytes);
        if (largest > sampleBytes + sampleBytes / 2)
            sampleRows = static_cast<size_t>(double(s.Header.Height) * sampleBytes / largest);
        const size_t stripeRows = std::max<size_t>(1, kStripeBytes / widest);
        std::vector<RawImage> samples(candidates.size());
        std::vector<const RawImage*> ranked(candidates.size());
        std::vector<double> scale(candidates.size());
        for (size_t i = 0; i < candidates.size(); ++i) {
            ranked[i] = &SampleRows(candidates[i].Image, sampleRows, stripeRows, samples[i]);
            scale[i] = double(candidates[i].Image.FilteredSize()) / ranked[i]->FilteredSize();
        }
        auto runTrials = [&](std::vector<Trial>& trials) {
            RunTasks(threads, trials.size(), [&](size_t i, TrialDeflater& deflater) {
                std::vector<uint8_t> filtered;
                const size_t c = trials[i].Candidate;
                FilterImage(*ranked[c], trials[i].Strategy, candidates[c].BiasDepth, deflater,
                            filtered);
                const size_t bytes = deflater.TrialSize(filtered.data(), filtered.size(),
                                                        TrialDeflater::Effort::Quick);
                if (bytes != SIZE_MAX)
                    trials[i].Size =
                        static_cast<size_t>(double(bytes) * scale[c]) + candidates[c].ChunkBytes();
            });
        };

        // First the layout: each by the two choices that tell layouts apart best, no filter and
        // the smallest signed sum; the one or two best layouts go on.
        std::vector<Trial> trials;
        if (candidates.size() > 1) {
            for (size_t i = 0; i < candidates.size(); ++i)
                for (const FilterStrategy f : {FilterStrategy::None, FilterStrategy::MinSum})
                    trials.push_back({i, f, SIZE_MAX});
            runTrials(trials);
            std::stable_sort(trials.begin(), trials.end(),
                             [](const Trial& a, const Trial& b) { return a.Size < b.Size; });
        }
        std::vector<size_t> layouts;
        for (const Trial& t : trials)
            if (layouts.size() < kLayoutsKept && t.Size <= trials.front().Size / 100 * 103 + 64 &&
                std::find(layouts.begin(), layouts.end(), t.Candidate) == layouts.end())
                layouts.push_back(t.Candidate);
        if (layouts.empty()) layouts.push_back(0);

        // Then every filter choice on those layouts.
        std::vector<Trial> more;
        for (const size_t i : layouts) {
            const bool small = candidates[i].Image.FilteredSize() <= kBruteLimit;
            for (int k = 0; k <= static_cast<int>(FilterStrategy::Brute); ++k) {
                const auto strategy = static_cast<FilterStrategy>(k);
                if (strategy == FilterStrategy::Brute && !small) continue;
                const bool done = std::any_of(trials.begin(), trials.end(), [&](const Trial& t) {
                    return t.Candidate == i && t.Strategy == strategy;
                });
                if (!done) more.push_back({i, strategy, SIZE_MAX});
            }
        }
        runTrials(more);
        trials.insert(trials.end(), more.begin(), more.end());
        std::stable_sort(trials.begin(), trials.end(),
                         [](const Trial& a, const Trial& b) { return a.Size < b.Size; });
        if (trials.front().Size == SIZE_MAX) Fail();

        // The kept stream, for the best trial and (on two threads) the next one that filters
        // other rows: the same layout at the same size has the same rows.
        std::vector<size_t> finalists{0};
        for (size_t i = 1; i < trials.size() && finalists.size() < 2 && threads >= 2; ++i)
            if (trials[i].Size != SIZE_MAX &&
                (trials[i].Candidate != trials[0].Candidate || trials[i].Size != trials[0].Size))
                finalists.push_back(i);
        std::vector<FinalStream> finals(finalists.size());
        if (candidates[trials[0].Candidate].Image.FilteredSize() < kSplitBytes || threads < 2) {
            // Both written whole side by side, since the quick ranking is not always the
            // strong coder's.
            RunTasks(threads, finals.size(), [&](size_t i, TrialDeflater& deflater) {
                const Trial& t = trials[finalists[i]];
                finals[i] = SmallStream(candidates[t.Candidate], t, deflater);
            });
        } else {
            // A large picture: whether its rows are noise is told by the finalists' ranked
            // rows coded as literals. Noise has the better of the two coded so whole; other
            // rows have the best trial go to the strong coder in pieces.
            std::vector<LiteralChoice> literals(finalists.size());
            std::vector<double> guesses(finalists.size(), HUGE_VAL);
            RunTasks(threads, finalists.size(), [&](size_t i, TrialDeflater& deflater) {
                const Trial& t = trials[finalists[i]];
                const Candidate& c = candidates[t.Candidate];
                if (!LiteralsAlone(c)) return;
                const std::vector<uint8_t> rows =
                    Filtered(*ranked[t.Candidate], c, t.Strategy, deflater);
                // Past this, literals would not be kept: only one block length is tried.
                const double limit =
                    (kLiteralsWin * double(trials[0].Size) - double(c.ChunkBytes())) /
                    scale[t.Candidate];
                literals[i] = ChooseLiterals(rows.data(), rows.size(),
                                             static_cast<size_t>(std::max(limit, 0.0)));
                if (literals[i].Size != SIZE_MAX)
                    guesses[i] =
                        double(literals[i].Size) * scale[t.Candidate] + double(c.ChunkBytes());
            });
            samples.clear(); // the ranked rows are not needed again
            const size_t pick = static_cast<size_t>(
                std::min_element(guesses.begin(), guesses.end()) - guesses.begin());
            TrialDeflater unused; // no strategy of a picture this size measures with it
            if (guesses[pick] <= kLiteralsWin * double(trials[0].Size)) {
                const Trial& t = trials[finalists[pick]];
                const Candidate& c = candidates[t.Candidate];
                finals[pick] =
                    Literals(Filtered(c.Image, c, t.Strategy, unused), literals[pick].MemoryLevel);
            } else {
                const Candidate& c = candidates[trials[0].Candidate];
                finals[0] = StrongStream(Filtered(c.Image, c, trials[0].Strategy, unused), threads,
                                         Lighter(trials[0], c));
            }
        }
        samples.clear();
        size_t kept = finals.size();
        for (size_t i = 0; i < finals.size(); ++i) {
            if (finals[i].Zlib.empty()) continue;
            const auto bytes = [&](size_t k) {
                return finals[k].Zlib.size() +
                       candidates[trials[finalists[k]].Candidate].ChunkBytes();
            };
            if (kept == finals.size() || bytes(i) < bytes(kept)) kept = i;
        }
        if (kept == finals.size()) Fail();
        const size_t best = finalists[kept];
        std::vector<uint8_t> zlib = std::move(finals[kept].Zlib);
        const std::string coder = finals[kept].Coder;
        finals.clear();

        const size_t chosenIndex = trials[best].Candidate;
        const Candidate& chosen = candidates[chosenIndex];
        OptimizeResult result;
        result.Png = Assemble(s, chosen, zlib, settings.IDATSize);
        result.Choice = chosen.Name + ", " + StrategyName(trials[best].Strategy) + ", " + coder;
        std::vector<uint8_t>().swap(zlib);
        // What the check below needs of the layouts: the chosen rows, and only when there are
        // no colours to compare with.
        for (size_t i = 0; i < candidates.size(); ++i)
            if (pixels || i != chosenIndex) std::vector<uint8_t>().swap(candidates[i].Image.Rows);

        // The file handed back shows what the input showed, or there is none.
        Source check = ReadSource(result.Png.data(), result.Png.size(), true);
        std::optional<RawImage> back =
            DecodeRows(check.Header, check.ImageData.data(), check.ImageData.size());
        if (!back) Fail();
        std::vector<uint8_t>().swap(check.ImageData);
        if (pixels) {
            if (!ShowsColours(*back, check.Palette, check.Transparency, *pixels)) Fail();
        } else if (back->Rows != chosen.Image.Rows) {
            Fail();
        }
        return result;
    } catch (const std::bad_alloc&) {
        Fail();
    }
}
