// Writes the whole-process benchmark's JPEG input, deterministically: a photo-like 4000 × 3000
// picture (soft light over a few shapes, with sensor-like noise) as a baseline 4:2:0 JPEG of
// quality 90, as a camera or phone writes it.
//   make_bench_jpeg FILE
#include <cstdio>

#include <jpeglib.h>

#include <cmath>
#include <cstdint>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_bench_jpeg FILE\n");
        return 2;
    }
    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) return 1;
    const int width = 4000, height = 3000;
    jpeg_compress_struct jpeg{};
    jpeg_error_mgr errors{};
    // With the standard error manager, an encoding error ends the process instead of returning.
    jpeg.err = jpeg_std_error(&errors);
    jpeg_create_compress(&jpeg);
    jpeg_stdio_dest(&jpeg, out);
    jpeg.image_width = width;
    jpeg.image_height = height;
    jpeg.input_components = 3;
    jpeg.in_color_space = JCS_RGB;
    // The defaults are chosen from in_color_space, so it and the component count must be set
    // first.
    jpeg_set_defaults(&jpeg);
    // TRUE forces baseline-compatible quantisation tables.
    jpeg_set_quality(&jpeg, 90, TRUE);
    jpeg_start_compress(&jpeg, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(width) * 3);
    uint32_t seed = 2024;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A fixed seed and a linear congruential step make every run write the same file.
            seed = seed * 1664525u + 1013904223u;
            // Uses the top byte of the state, giving noise in -6..6, shared by the three channels
            // of a pixel.
            const double noise = static_cast<double>((seed >> 24) % 13) - 6;
            // u and v each run from 0 to 10 across the whole picture.
            const double u = x / 400.0, v = y / 300.0;
            // light lies between 0.1 and 1.0; at light 1 and shape 0 the pixel is (200, 150, 90)
            // before noise.
            const double light = 0.55 + 0.45 * std::sin(u * 0.7 + v * 0.4);
            const double shape = std::cos(u * 1.3) * std::sin(v * 1.7);
            const double channel[3] = {200 * light + 40 * shape, 150 * light + 60 * shape * shape,
                                       90 + 100 * (1 - light) - 30 * shape};
            for (int c = 0; c < 3; ++c) {
                const double value = channel[c] + noise;
                row[static_cast<size_t>(x) * 3 + c] = static_cast<JSAMPLE>(value < 0     ? 0
                                                                           : value > 255 ? 255
                                                                                         : value);
            }
        }
        JSAMPROW rows[1] = {row.data()};
        // Rows go to the encoder one at a time, top row first.
        jpeg_write_scanlines(&jpeg, rows, 1);
    }
    jpeg_finish_compress(&jpeg);
    jpeg_destroy_compress(&jpeg);
    // jpeg_finish_compress has already flushed the data to out; a failing close still gives status
    // 1.
    return std::fclose(out) == 0 ? 0 : 1;
}
