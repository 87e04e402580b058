// Encode benchmark: our TPNGImage::SaveToStream into a TMemoryStream against libpng writing
// the same pixels to memory at the same settings, and against a bare zlib deflate of the
// very bytes our zlib stream carries (the filtered rows, fed a row at a time into an output
// buffer of IDAT size, as any row-streaming encoder must): the floor for filter None.
//
// Pictures (BenchPictures.h, generated, shared with the decode benchmark): a 3000 × 2000
// photo-like 24-bit picture (smooth gradients with noise), a 1920 × 1080 screenshot-like one
// (flat areas, text-like strokes, icons) and an 8-bit palette version of the screenshot. Settings:
// filter None at zlib's default level 6 (the program's default), filter None at level 0 (/c0: zlib
// only copies, so the encoder's own work shows), and the adaptive filter choice at level 6 against
// libpng's adaptive one.
//
// Ours runs twice: "ours" with the worker threads the processor gives (large pictures are
// deflated in blocks on them) and "ours-1t" with one thread, today's single stream. Times are
// wall times, since ours may work on several threads; the peers use one.
//
// Names are Encode/<who>/<picture>/<setting>; bench/run.sh prints ours ÷ each peer of the
// same picture and setting, and the output sizes (the "bytes" counter).
#include "BenchPictures.h"

#include "image/Bitmap.h"
#include "image/GraphicHelpers.h"
#include "image/Streams.h"
#include "png/PNG.h"

#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using ByteList = std::vector<uint8_t>;

// ---- the pictures ----

// The shared pictures as bitmaps: blue, green, red rows, or indices with their palette.
void ToBitmap(const BenchPicture& picture, TBitmap& bitmap) {
    bitmap.Assign(nullptr);
    if (picture.indexed) {
        bitmap.SetPixelFormat(TPixelFormat::pf8bit);
        std::vector<TRGBQuad> entries;
        for (const auto& c : picture.palette)
            entries.push_back({c[2], c[1], c[0], 0});
        bitmap.SetPalette(
            CreatePaletteFromEntries(entries.data(), static_cast<int>(entries.size())));
    } else {
        bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    }
    bitmap.SetWidth(picture.width);
    bitmap.SetHeight(picture.height);
    const size_t rowBytes = static_cast<size_t>(picture.width) * (picture.indexed ? 1 : 3);
    for (int y = 0; y < picture.height; ++y) {
        const uint8_t* in = picture.pixels.data() + rowBytes * static_cast<size_t>(y);
        uint8_t* out = bitmap.GetScanline(y);
        if (picture.indexed) {
            std::memcpy(out, in, rowBytes);
            continue;
        }
        for (int x = 0; x < picture.width; ++x) {
            out[3 * x] = in[3 * x + 2];
            out[3 * x + 1] = in[3 * x + 1];
            out[3 * x + 2] = in[3 * x];
        }
    }
}

struct Picture {
    std::string name;
    TBitmap bitmap;
    ByteList filtered; // the PNG rows with filter None, for the zlib floor
    size_t rowLength = 0;
};

ByteList FilteredRows(const TBitmap& bitmap, size_t& rowLength);

std::vector<std::unique_ptr<Picture>>& Pictures() {
    static std::vector<std::unique_ptr<Picture>> pictures = [] {
        std::vector<std::unique_ptr<Picture>> list;
        for (const BenchPicture& made :
             {MakePhotoPicture(), MakeScreenPicture(false), MakeScreenPicture(true)}) {
            list.push_back(std::make_unique<Picture>());
            list.back()->name = made.name;
            ToBitmap(made, list.back()->bitmap);
            list.back()->filtered = FilteredRows(list.back()->bitmap, list.back()->rowLength);
        }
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

// Threads for our encoder: 0 for what the processor gives, 1 for the single stream.
void EncodeOurs(benchmark::State& state, const Picture* picture, Setting setting,
                int32_t threads) {
    TPNGImage png;
    png.Assign(const_cast<TBitmap*>(&picture->bitmap));
    png.Parallel.Threads = threads;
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
    const ByteList& rows = picture->filtered;
    const size_t rowLength = picture->rowLength;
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
                    ->MinTime(1.0)
                    ->UseRealTime();
            };
            add("ours", [](benchmark::State& state, const Picture* p, Setting s) {
                EncodeOurs(state, p, s, 0);
            });
            add("ours-1t", [](benchmark::State& state, const Picture* p, Setting s) {
                EncodeOurs(state, p, s, 1);
            });
            add("libpng", EncodeLibpng);
            if (!setting.adaptive) add("floor", DeflateFloor);
        }
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
