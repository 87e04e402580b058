// Decode benchmark: our TPNGImage loading from a TMemoryStream against libpng and libspng
// decoding the same files to 8-bit pixels, in one run. The files are the encode benchmark's
// pictures (BenchPictures.h: photo, screen, palette) written by libpng with its adaptive
// filter choice at zlib's default level, interlaced and not.
//
// Each decoder does the whole job a caller needs: from the PNG bytes in memory to a fresh
// picture of 8-bit samples (ours: the bitmap; libpng and libspng: RGB rows, palettes
// expanded). Names are Decode/<who>/<picture>/<interlace>; bench/run.sh prints ours ÷ each
// peer of the same file.
#include "BenchPictures.h"
#include "image/Streams.h"
#include "png/PNG.h"

#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void AppendBytes(png_structp png, png_bytep data, size_t count) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + count);
}

void NoFlush(png_structp) {}

// libpng's writer with its adaptive filter choice at its default level.
Bytes WritePng(const BenchPicture& p, bool interlaced) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng could not write the benchmark picture");
    }
    png_set_write_fn(png, &out, AppendBytes, NoFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height),
                 8, p.indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    for (const auto& c : p.palette)
        palette.push_back({c[0], c[1], c[2]});
    if (p.indexed) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    const size_t rowBytes = static_cast<size_t>(p.width) * (p.indexed ? 1 : 3);
    std::vector<png_bytep> rows(static_cast<size_t>(p.height));
    for (size_t y = 0; y < rows.size(); ++y)
        rows[y] = const_cast<png_bytep>(p.pixels.data() + y * rowBytes);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

struct File {
    std::string name;
    Bytes bytes;
};

const std::vector<File>& Files() {
    static const std::vector<File> files = [] {
        std::vector<File> list;
        for (const BenchPicture& picture :
             {MakePhotoPicture(), MakeScreenPicture(false), MakeScreenPicture(true)})
            for (bool interlaced : {false, true})
                list.push_back({picture.name + (interlaced ? "/adam7" : "/plain"),
                                WritePng(picture, interlaced)});
        return list;
    }();
    return files;
}

// ---- the decoders ----

void DecodeOurs(benchmark::State& state, const File& file) {
    TMemoryStream stream;
    stream.WriteBuffer(file.bytes.data(), static_cast<int64_t>(file.bytes.size()));
    for (auto _ : state) {
        stream.SetPosition(0);
        TPNGImage png;
        png.LoadFromStream(stream);
        benchmark::DoNotOptimize(png.Image()->GetScanlineForRead(0));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.bytes.size()));
}

struct MemoryReader {
    const Bytes* bytes;
    size_t offset;
};

void ReadMemory(png_structp png, png_bytep out, size_t count) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (reader->offset + count > reader->bytes->size()) png_error(png, "read past the end");
    std::memcpy(out, reader->bytes->data() + reader->offset, count);
    reader->offset += count;
}

// libpng to 8-bit samples: palettes expanded and 16-bit samples stripped, as a caller
// that wants 8-bit pixels asks for them. The peers' pixel buffers are left uncleared.
std::unique_ptr<uint8_t[]> LibpngDecode(const Bytes& bytes, std::vector<png_bytep>& rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error("libpng could not read the benchmark file");
    }
    MemoryReader reader{&bytes, 0};
    png_set_read_fn(png, &reader, ReadMemory);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[rowBytes * height]);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = pixels.get() + y * rowBytes;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return pixels;
}

void DecodeLibpng(benchmark::State& state, const File& file) {
    for (auto _ : state) {
        std::vector<png_bytep> rows;
        const std::unique_ptr<uint8_t[]> pixels = LibpngDecode(file.bytes, rows);
        benchmark::DoNotOptimize(pixels.get());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.bytes.size()));
}

void DecodeLibspng(benchmark::State& state, const File& file) {
    for (auto _ : state) {
        spng_ctx* ctx = spng_ctx_new(0);
        spng_set_png_buffer(ctx, file.bytes.data(), file.bytes.size());
        const int format = SPNG_FMT_RGB8;
        size_t size = 0;
        spng_decoded_image_size(ctx, format, &size);
        const std::unique_ptr<uint8_t[]> pixels(new uint8_t[size]);
        const int result = spng_decode_image(ctx, pixels.get(), size, format, 0);
        spng_ctx_free(ctx);
        if (result != 0) throw std::runtime_error(spng_strerror(result));
        benchmark::DoNotOptimize(pixels.get());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.bytes.size()));
}

// Each file's three decoders are registered next to each other, so that the report shows
// the peers of each of ours right beside it.
const bool kRegistered = [] {
    for (const File& file : Files()) {
        benchmark::RegisterBenchmark(("Decode/ours/" + file.name).c_str(), DecodeOurs, file)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Decode/libpng/" + file.name).c_str(), DecodeLibpng, file)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Decode/libspng/" + file.name).c_str(), DecodeLibspng, file)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
