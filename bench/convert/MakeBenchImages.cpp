// Writes the whole-process benchmark's inputs, deterministically: photo-like 24-bit BMPs
// (smooth gradients with noise) of 3000 × 2000 and 6000 × 4000 and a 2000 × 1500 GIF of 256
// colours; with --small, the batch benchmark's COUNT BMPs and COUNT GIFs of the same kinds,
// from 160 × 120 to 480 × 360.
//   make_bench_images FOLDER
//   make_bench_images --small FOLDER COUNT
#include <gif_lib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Seed of the shared noise generator; WriteBmp and WriteGif both advance it, so each file's pixels
// depend on every file written before it in the same run, and only the same order of calls gives
// the same bytes.
uint32_t state = 12345;
uint32_t Noise() {
    state = state * 1103515245u + 12345u;
    // Keeps bits 16 to 30 of the state, so the result lies in 0..32767.
    return (state >> 16) & 0x7FFF;
}

uint8_t Clamp(double v) {
    // The cast truncates toward zero, e.g. 254.9 becomes 254.
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

bool WriteBmp(const std::string& name, int width, int height) {
    // Rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes, rounded up to 16; width
    // 3000 gives 9000, unchanged.
    const uint32_t stride = (width * 3 + 3) & ~3u;
    std::vector<uint8_t> file = {'B', 'M'};
    // The 54 bytes are a 14-byte file header and a 40-byte info header, with no colour table
    // before the pixels.
    Put32(file, 54 + stride * height);
    Put32(file, 0);
    Put32(file, 54);
    Put32(file, 40);
    Put32(file, width);
    Put32(file, height);
    // Planes (1) and bit count (24), two 16-bit fields packed into one little-endian word.
    Put32(file, 1 | (24 << 16));
    // Compression, image size, two resolutions and two colour counts; only the image size is
    // non-zero.
    for (int i = 0; i < 6; ++i)
        Put32(file, i == 1 ? stride * height : 0);
    file.resize(54 + static_cast<size_t>(stride) * height, 0);
    for (int y = 0; y < height; ++y) {
        // A positive height means rows are stored bottom-up, so picture row y lands at stored row
        // height-1-y.
        uint8_t* row = file.data() + 54 + static_cast<size_t>(stride) * (height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const double fx = static_cast<double>(x) / width, fy = static_cast<double>(y) / height;
            // Noise in -8..8, the same for all three channels of a pixel.
            const double n = static_cast<double>(Noise() % 17) - 8;
            // Bytes go blue, green, red: red rises left to right, green swings through three sine
            // periods down the picture, and blue grows toward the bottom-left.
            row[3 * x + 2] = Clamp(255 * fx + n);
            row[3 * x + 1] = Clamp(128 + 100 * std::sin(6.28 * fy * 3) + n);
            row[3 * x + 0] = Clamp(255 * (1 - fx) * fy + n);
        }
    }
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && ok;
}

bool WriteGif(const std::string& name, int width, int height) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(name.c_str(), false, &error);
    if (!gif) return false;
    GifColorType colors[256];
    for (int i = 0; i < 256; ++i) {
        // Index bits 0-2 give red and bits 3-5 green, in steps of 36 (0..252); bits 6-7 give blue
        // in steps of 85 (0..255).
        colors[i].Red = static_cast<GifByteType>((i & 7) * 36);
        colors[i].Green = static_cast<GifByteType>(((i >> 3) & 7) * 36);
        colors[i].Blue = static_cast<GifByteType>((i >> 6) * 85);
    }
    ColorMapObject* map = GifMakeMapObject(256, colors);
    EGifPutScreenDesc(gif, width, height, 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
    std::vector<GifPixelType> row(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // r and g run 0..7 across and down; b runs 0..3 along the diagonal, because x+y stays
            // below width+height.
            const int r = (x * 8 / width), g = (y * 8 / height),
                      b = ((x + y) * 4 / (width + height));
            // About one pixel in five gets its red part moved up by one, wrapped within 0..7 by
            // the mask.
            const int jitter = (Noise() % 5 == 0) ? 1 : 0;
            row[x] = static_cast<GifPixelType>(((r + jitter) & 7) | (g << 3) | (b << 6));
        }
        EGifPutLine(gif, row.data(), width);
    }
    GifFreeMapObject(map);
    return EGifCloseFile(gif, &error) == GIF_OK;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--small") {
        const std::string folder = argv[2];
        const int count = std::atoi(argv[3]);
        for (int i = 0; i < count; ++i) {
            // (i*7)%21 is only ever 0, 7 or 14, so heights are 120, 204 or 288; e.g. i = 1 gives a
            // 176 × 204 BMP and, with the sizes swapped below, a 204 × 176 GIF.
            const int width = 160 + 16 * (i % 21), height = 120 + 12 * ((i * 7) % 21);
            char bmp[32], gif[32];
            std::snprintf(bmp, sizeof bmp, "/photo%04d.bmp", i);
            std::snprintf(gif, sizeof gif, "/palette%04d.gif", i);
            if (!WriteBmp(folder + bmp, width, height) || !WriteGif(folder + gif, height, width)) {
                std::fprintf(stderr, "make_bench_images: cannot write into %s\n", folder.c_str());
                return 1;
            }
        }
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_bench_images FOLDER | --small FOLDER COUNT\n");
        return 2;
    }
    const std::string folder = argv[1];
    if (!WriteBmp(folder + "/photo.bmp", 3000, 2000) ||
        !WriteGif(folder + "/palette.gif", 2000, 1500) ||
        !WriteBmp(folder + "/large.bmp", 6000, 4000)) {
        std::fprintf(stderr, "make_bench_images: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
