/*
 * Builds the benchmark pictures from fixed-seed linear congruential generators, so every run
 * produces identical pixels. The photo combines per-column and per-row sine and cosine tables with
 * noise for each pixel. The screenshot paints palette indices with clipped rectangle fills, where
 * later fills overwrite earlier ones, then either keeps the indices or expands them to RGB through
 * the palette.
 */
#include "BenchPictures.h"

#include <algorithm>
#include <cmath>

namespace {

class Random {
public:
    explicit Random(uint32_t seed) : state_(seed) {}
    uint32_t Next() {
        // Unsigned arithmetic wraps modulo 2^32; shifting out the low 8 bits, whose periods are
        // shortest in such a generator, leaves 24 bits.
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }
    // n must be positive; Below(13) yields 0 to 12.
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }

private:
    uint32_t state_;
};

uint8_t Clamp(double v) {
    // Truncates rather than rounds: 127.7 gives 127, -3 gives 0, 300 gives 255.
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

} // namespace

BenchPicture MakePhotoPicture() {
    BenchPicture p{"photo", 3000, 2000, false, {}, {}};
    const int w = p.width, h = p.height;
    p.pixels.resize(static_cast<size_t>(w) * h * 3);
    // Separable tables: 5000 trigonometric calls instead of several per pixel for 6,000,000
    // pixels.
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
        uint8_t* row = p.pixels.data() + static_cast<size_t>(y) * w * 3;
        for (int x = 0; x < w; ++x) {
            // Noise from -6 to 6, scaled by 0.8 for green and 1.2 for blue.
            const double noise = random.Below(13) - 6;
            row[3 * x] = Clamp(128 + 90 * sx[x] * cy[y] + 25 * sy[y] + noise);
            row[3 * x + 1] = Clamp(120 + 70 * cx[x] * sy[y] + 40 * cy[y] + noise * 0.8);
            row[3 * x + 2] = Clamp(110 + 80 * sx[x] * sy[y] - 30 * cx[x] + noise * 1.2);
        }
    }
    return p;
}

// A desktop: title bars, windows with borders, lines of text-like strokes and small icons,
// every colour from one short list.
BenchPicture MakeScreenPicture(bool indexed) {
    BenchPicture p{indexed ? "palette" : "screen", 1920, 1080, indexed, {}, {}};
    p.palette = {{58, 110, 165},  {240, 240, 240}, {255, 255, 255}, {0, 0, 128},
                 {160, 160, 160}, {20, 20, 20},    {0, 0, 200},     {200, 30, 30},
                 {30, 150, 60},   {230, 180, 20},  {100, 100, 100}, {210, 225, 245}};
    const int width = p.width, height = p.height;
    // Index 0, the first palette colour, is the desktop background.
    std::vector<uint8_t> index(static_cast<size_t>(width) * height, 0); // desktop background
    // Bounds are half-open and clipped to the picture, so windows reaching past an edge are cut
    // off.
    auto fill = [&](int x0, int y0, int x1, int y1, uint8_t c) {
        for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(width, x1); ++x)
                index[static_cast<size_t>(y) * width + x] = c;
    };
    Random random(777);
    fill(0, height - 40, width, height, 4); // task bar
    const int windows[][4] = {{60, 40, 1100, 760}, {700, 200, 1860, 1000}, {200, 500, 900, 1020}};
    for (const auto& win : windows) {
        const int x0 = win[0], y0 = win[1], x1 = win[2], y1 = win[3];
        // Border first, then the client area over it, leaving a one-pixel ring of index 10: for
        // the first window, 59 to 1100 by 39 to 760 around 60 to 1099 by 40 to 759.
        fill(x0 - 1, y0 - 1, x1 + 1, y1 + 1, 10); // border
        fill(x0, y0, x1, y1, 2);                  // client area
        fill(x0, y0, x1, y0 + 28, 3);             // title bar
        fill(x0, y0 + 28, x1, y0 + 52, 1);        // tool bar
        for (int i = 0; i < 12; ++i)              // tool bar icons
            fill(x0 + 8 + 28 * i, y0 + 32, x0 + 24 + 28 * i, y0 + 48,
                 static_cast<uint8_t>(6 + random.Below(4)));
        for (int line = y0 + 64; line + 12 < y1 - 8; line += 18) { // lines of glyphs
            int x = x0 + 10;
            // The line ends at a random point from x0 + 40 onwards; max keeps Below's argument
            // positive for narrow windows.
            const int end = x0 + 40 + random.Below(std::max(1, x1 - x0 - 60));
            while (x + 8 < std::min(end, x1 - 10)) {
                if (random.Below(6) == 0) {
                    x += 6; // a space
                    continue;
                }
                // About one glyph in ten uses index 6, the rest index 5.
                const uint8_t ink = random.Below(10) == 0 ? 6 : 5;
                const int gw = 4 + random.Below(3);
                // Each glyph is three strokes, each either one pixel wide and about 8 to 14 tall,
                // or gw wide and one pixel tall.
                for (int k = 0; k < 3; ++k) {
                    if (random.Below(2)) {
                        const int gx = x + random.Below(gw);
                        fill(gx, line + random.Below(4), gx + 1, line + 8 + random.Below(4), ink);
                    } else {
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

    if (indexed) {
        p.pixels = std::move(index);
        return p;
    }
    // Each index becomes its three palette bytes, and the palette is dropped so the RGB picture
    // carries none.
    p.pixels.resize(index.size() * 3);
    for (size_t i = 0; i < index.size(); ++i)
        std::copy(p.palette[index[i]].begin(), p.palette[index[i]].end(), &p.pixels[3 * i]);
    p.palette.clear();
    return p;
}
