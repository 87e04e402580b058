// Encode benchmark: our TPNGImage::SaveToStream into a TMemoryStream against libpng writing
// the same pixels to memory at the same settings, and against a bare zlib deflate of the
// very bytes our zlib stream carries (the filtered rows, fed a row at a time into an output
// buffer of IDAT size, as any row-streaming encoder must): the floor for filter None.
//
// Pictures, generated here: a 3000 × 2000 photo-like 24-bit picture (smooth gradients with
// noise), a 1920 × 1080 screenshot-like one (flat areas, text-like strokes, icons) and an
// 8-bit palette version of the screenshot. Settings: filter None at zlib's default level 6
// (the program's default), filter None at level 0 (/c0: zlib only copies, so the encoder's
// own work shows), and the adaptive filter choice at level 6 against libpng's adaptive one.
//
// Names are Encode/<who>/<picture>/<setting>; bench/run.sh prints ours ÷ each peer of the
// same picture and setting, and the output sizes (the "bytes" counter).
#include "image/Bitmap.h"
#include "image/GraphicHelpers.h"
#include "image/Streams.h"
#include "png/PNG.h"

#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using ByteList = std::vector<uint8_t>;

// ---- the pictures ----

class Random {
public:
    explicit Random(uint32_t seed) : state_(seed) {}
    uint32_t Next() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }

private:
    uint32_t state_;
};

uint8_t Clamp(double v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

void NewBitmap(TBitmap& bitmap, TPixelFormat format, int width, int height) {
    bitmap.Assign(nullptr);
    bitmap.SetPixelFormat(format);
    bitmap.SetWidth(width);
    bitmap.SetHeight(height);
}

// Smooth colour fields with a little per-pixel noise, like a photograph.
void MakePhoto(TBitmap& bitmap) {
    const int w = 3000, h = 2000;
    NewBitmap(bitmap, TPixelFormat::pf24bit, w, h);
    std::vector<double> sx(w), cx(w), sy(h), cy(h);
    for (int x = 0; x < w; ++x) {
        sx[x] = std::sin(x * 0.0021);
        cx[x] = std::cos(x * 0.0043 + 0.5);
    }
    for (int y = 0; y < h; ++y) {
        sy[y] = std::sin(y * 0.0017 + 1.0);
        cy[y] = std::cos(y * 0.0031);
    }
    Random random(12345);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bitmap.GetScanline(y);
        for (int x = 0; x < w; ++x) {
            const double noise = random.Below(13) - 6;
            row[3 * x + 2] = Clamp(128 + 90 * sx[x] * cy[y] + 25 * sy[y] + noise);
            row[3 * x + 1] = Clamp(120 + 70 * cx[x] * sy[y] + 40 * cy[y] + noise * 0.8);
            row[3 * x] = Clamp(110 + 80 * sx[x] * sy[y] - 30 * cx[x] + noise * 1.2);
        }
    }
}

// A desktop: title bars, windows with borders, lines of text-like strokes and small icons.
// Every colour comes from one short list, so the palette version holds the same pixels.
struct Screen {
    int width = 1920, height = 1080;
    std::vector<uint8_t> index; // colour index per pixel
    std::vector<TColor> colours;
};

Screen MakeScreen() {
    Screen s;
    s.colours = {RGB(58, 110, 165),  RGB(240, 240, 240), RGB(255, 255, 255), RGB(0, 0, 128),
                 RGB(160, 160, 160), RGB(20, 20, 20),    RGB(0, 0, 200),     RGB(200, 30, 30),
                 RGB(30, 150, 60),   RGB(230, 180, 20),  RGB(100, 100, 100), RGB(210, 225, 245)};
    s.index.assign(static_cast<size_t>(s.width) * s.height, 0); // desktop background
    auto fill = [&](int x0, int y0, int x1, int y1, uint8_t c) {
        for (int y = std::max(0, y0); y < std::min(s.height, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(s.width, x1); ++x)
                s.index[static_cast<size_t>(y) * s.width + x] = c;
    };
    Random random(777);
    fill(0, s.height - 40, s.width, s.height, 4); // task bar
    const int windows[][4] = {{60, 40, 1100, 760}, {700, 200, 1860, 1000}, {200, 500, 900, 1020}};
    for (const auto& win : windows) {
        const int x0 = win[0], y0 = win[1], x1 = win[2], y1 = win[3];
        fill(x0 - 1, y0 - 1, x1 + 1, y1 + 1, 10); // border
        fill(x0, y0, x1, y1, 2);                  // client area
        fill(x0, y0, x1, y0 + 28, 3);             // title bar
        fill(x0, y0 + 28, x1, y0 + 52, 1);        // tool bar
        for (int i = 0; i < 12; ++i)              // tool bar icons
            fill(x0 + 8 + 28 * i, y0 + 32, x0 + 24 + 28 * i, y0 + 48,
                 static_cast<uint8_t>(6 + random.Below(4)));
        // Lines of text: glyphs of 1-pixel strokes, words separated by spaces.
        for (int line = y0 + 64; line + 12 < y1 - 8; line += 18) {
            int x = x0 + 10;
            const int end = x0 + 40 + random.Below(std::max(1, x1 - x0 - 60));
            while (x + 8 < std::min(end, x1 - 10)) {
                if (random.Below(6) == 0) {
                    x += 6; // a space
                    continue;
                }
                const uint8_t ink = random.Below(10) == 0 ? 6 : 5;
                const int gw = 4 + random.Below(3);
                for (int k = 0; k < 3; ++k) {
                    if (random.Below(2)) { // vertical stroke
                        const int gx = x + random.Below(gw);
                        fill(gx, line + random.Below(4), gx + 1, line + 8 + random.Below(4), ink);
                    } else { // horizontal stroke
                        const int gy = line + random.Below(11);
                        fill(x, gy, x + gw, gy + 1, ink);
                    }
                }
                x += gw + 2;
            }
        }
    }
    for (int i = 0; i < 8; ++i) // desktop icons
        fill(20, 60 + 90 * i, 52, 92 + 90 * i, static_cast<uint8_t>(7 + i % 4));
    return s;
}

void ScreenTo24Bit(const Screen& s, TBitmap& bitmap) {
    NewBitmap(bitmap, TPixelFormat::pf24bit, s.width, s.height);
    for (int y = 0; y < s.height; ++y) {
        uint8_t* row = bitmap.GetScanline(y);
        for (int x = 0; x < s.width; ++x) {
            const TColor c = s.colours[s.index[static_cast<size_t>(y) * s.width + x]];
            row[3 * x] = GetBValue(c);
            row[3 * x + 1] = GetGValue(c);
            row[3 * x + 2] = GetRValue(c);
        }
    }
}

void ScreenTo8Bit(const Screen& s, TBitmap& bitmap) {
    bitmap.Assign(nullptr);
    bitmap.SetPixelFormat(TPixelFormat::pf8bit);
    std::vector<TRGBQuad> entries;
    for (TColor c : s.colours)
        entries.push_back({GetBValue(c), GetGValue(c), GetRValue(c), 0});
    bitmap.SetPalette(CreatePaletteFromEntries(entries.data(), static_cast<int>(entries.size())));
    bitmap.SetWidth(s.width);
    bitmap.SetHeight(s.height);
    for (int y = 0; y < s.height; ++y)
        std::memcpy(bitmap.GetScanline(y), s.index.data() + static_cast<size_t>(y) * s.width,
                    static_cast<size_t>(s.width));
}

struct Picture {
    std::string name;
    TBitmap bitmap;
};

std::vector<std::unique_ptr<Picture>>& Pictures() {
    static std::vector<std::unique_ptr<Picture>> pictures = [] {
        std::vector<std::unique_ptr<Picture>> list;
        auto add = [&](const char* name) {
            list.push_back(std::make_unique<Picture>());
            list.back()->name = name;
            return &list.back()->bitmap;
        };
        MakePhoto(*add("photo"));
        const Screen screen = MakeScreen();
        ScreenTo24Bit(screen, *add("screen"));
        ScreenTo8Bit(screen, *add("palette"));
        return list;
    }();
    return pictures;
}

// ---- the settings ----

struct Setting {
    const char* name;
    int level;     // zlib level
    bool adaptive; // adaptive filter choice, else filter None
};
const Setting kSettings[] = {
    {"none-c6", 6, false}, {"none-c0", 0, false}, {"adaptive-c6", 6, true}};

constexpr int32_t kIdatSize = 32768;

bool IsPalette(const TBitmap& bitmap) {
    return bitmap.GetPixelFormat() == TPixelFormat::pf8bit;
}

// ---- ours ----

void EncodeOurs(benchmark::State& state, const Picture* picture, Setting setting) {
    TPNGImage png;
    png.Assign(const_cast<TBitmap*>(&picture->bitmap));
    png.Compression = setting.level == 0 ? 0 : 1;
    png.FilterMode = setting.adaptive ? 0 : 1;
    png.IDATSize = kIdatSize;
    TMemoryStream stream;
    int64_t size = 0;
    for (auto _ : state) {
        stream.SetPosition(0);
        png.SaveToStream(stream);
        size = stream.GetPosition();
        benchmark::DoNotOptimize(stream.Memory());
    }
    state.counters["bytes"] = static_cast<double>(size);
}

// ---- libpng ----

void AppendToVector(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<ByteList*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void FlushNothing(png_structp) {}

void EncodeLibpng(benchmark::State& state, const Picture* picture, Setting setting) {
    const TBitmap& bitmap = picture->bitmap;
    const bool palette = IsPalette(bitmap);
    TRGBQuad entries[256];
    const int count =
        palette ? PaletteToEntries(const_cast<TBitmap&>(bitmap).GetPalette(), entries) : 0;
    std::vector<png_color> plte;
    for (int i = 0; i < count; ++i)
        plte.push_back({entries[i].rgbRed, entries[i].rgbGreen, entries[i].rgbBlue});
    const auto w = static_cast<png_uint_32>(bitmap.GetWidth());
    const auto h = static_cast<png_uint_32>(bitmap.GetHeight());
    ByteList out;
    for (auto _ : state) {
        out.clear();
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            state.SkipWithError("libpng failed");
            break;
        }
        png_set_write_fn(png, &out, AppendToVector, FlushNothing);
        png_set_compression_level(png, setting.level);
        png_set_compression_mem_level(png, 8);
        png_set_compression_window_bits(png, 15);
        png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
        png_set_compression_buffer_size(png, kIdatSize);
        png_set_filter(png, PNG_FILTER_TYPE_BASE,
                       setting.adaptive ? PNG_ALL_FILTERS : PNG_FILTER_NONE);
        png_set_IHDR(png, info, w, h, 8, palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
        if (palette) png_set_PLTE(png, info, plte.data(), count);
        png_write_info(png, info);
        if (!palette) png_set_bgr(png); // the bitmap's rows are blue, green, red
        for (png_uint_32 y = 0; y < h; ++y)
            png_write_row(png, bitmap.GetScanlineForRead(static_cast<int32_t>(y)));
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}

// ---- the zlib floor ----

// The PNG rows with filter None: type byte 0, then the samples in PNG order.
ByteList FilteredRows(const TBitmap& bitmap, size_t& rowLength) {
    const int w = bitmap.GetWidth(), h = bitmap.GetHeight();
    const bool palette = IsPalette(bitmap);
    rowLength = 1 + static_cast<size_t>(w) * (palette ? 1 : 3);
    ByteList rows(rowLength * static_cast<size_t>(h), 0);
    for (int y = 0; y < h; ++y) {
        const uint8_t* in = bitmap.GetScanlineForRead(y);
        uint8_t* out = rows.data() + rowLength * static_cast<size_t>(y) + 1;
        if (palette) {
            std::memcpy(out, in, static_cast<size_t>(w));
            continue;
        }
        for (int x = 0; x < w; ++x) {
            out[3 * x] = in[3 * x + 2];
            out[3 * x + 1] = in[3 * x + 1];
            out[3 * x + 2] = in[3 * x];
        }
    }
    return rows;
}

void DeflateFloor(benchmark::State& state, const Picture* picture, Setting setting) {
    size_t rowLength = 0;
    const ByteList rows = FilteredRows(picture->bitmap, rowLength);
    ByteList buffer(kIdatSize);
    size_t total = 0;
    for (auto _ : state) {
        z_stream z{};
        deflateInit2(&z, setting.level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
        z.next_out = buffer.data();
        z.avail_out = kIdatSize;
        total = 0;
        for (size_t at = 0; at < rows.size(); at += rowLength) {
            z.next_in = const_cast<Bytef*>(rows.data() + at);
            z.avail_in = static_cast<uInt>(rowLength);
            while (z.avail_in > 0) {
                deflate(&z, Z_NO_FLUSH);
                if (z.avail_out == 0) {
                    total += kIdatSize;
                    z.next_out = buffer.data();
                    z.avail_out = kIdatSize;
                }
            }
        }
        int result;
        do {
            result = deflate(&z, Z_FINISH);
            total += kIdatSize - z.avail_out;
            z.next_out = buffer.data();
            z.avail_out = kIdatSize;
        } while (result == Z_OK);
        deflateEnd(&z);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["bytes"] = static_cast<double>(total);
}

const bool kRegistered = [] {
    for (const auto& picture : Pictures()) {
        for (const Setting& setting : kSettings) {
            const std::string tail = "/" + picture->name + "/" + setting.name;
            auto add = [&](const char* who, auto function) {
                benchmark::RegisterBenchmark(("Encode/" + std::string(who) + tail).c_str(),
                                             function, picture.get(), setting)
                    ->Unit(benchmark::kMillisecond)
                    ->MinTime(1.0);
            };
            add("ours", EncodeOurs);
            add("libpng", EncodeLibpng);
            if (!setting.adaptive) add("floor", DeflateFloor);
        }
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
