#include "app/Resources.h"

#include "platform/ui/Win.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

namespace {

// ---- The icon. Shapes are given on a 16 by 16 grid and rendered at each size with 4 × 4
// samples per pixel, so that slanted edges come out smooth; rectangle edges sit on whole
// grid units, which keeps them sharp at 16, 32 and 48 pixels.

struct Rgba {
    float r = 0, g = 0, b = 0, a = 0;
};

constexpr Rgba Colour(uint32_t rgb) {
    return Rgba{static_cast<float>((rgb >> 16) & 0xFF) / 255.0f,
                static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
                static_cast<float>(rgb & 0xFF) / 255.0f, 1.0f};
}

constexpr Rgba kOutline = Colour(0x303030);
constexpr Rgba kSky = Colour(0x87C5F0);
constexpr Rgba kSun = Colour(0xFFD21F);
constexpr Rgba kHill = Colour(0x3FAE49);
constexpr Rgba kFarHill = Colour(0x2C8A3A);
constexpr Rgba kSheet = Colour(0xFFFFFF);
constexpr Rgba kFold = Colour(0xC8C8C8);
constexpr Rgba kArrow = Colour(0xF08A00);
constexpr Rgba kText = Colour(0x1A4FC4);

constexpr int kSamples = 4;

class IconPainter {
public:
    explicit IconPainter(int pixels)
        : size(pixels), n(pixels * kSamples), samples(static_cast<size_t>(n * n)) {}

    // Grid units to sample coordinates and back.
    float Unit() const { return static_cast<float>(n) / 16.0f; }

    template <class Inside> void Fill(const Rgba& colour, Inside inside) {
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const float gx = (static_cast<float>(x) + 0.5f) / Unit();
                const float gy = (static_cast<float>(y) + 0.5f) / Unit();
                if (inside(gx, gy)) samples[static_cast<size_t>(y * n + x)] = colour;
            }
    }
    void Rect(float l, float t, float r, float b, const Rgba& colour) {
        Fill(colour, [=](float x, float y) { return x >= l && x < r && y >= t && y < b; });
    }
    // A rectangle with a one-pixel outline, whatever the size.
    void FramedRect(float l, float t, float r, float b, const Rgba& fill) {
        const float px = 16.0f / static_cast<float>(size);
        Rect(l, t, r, b, kOutline);
        Rect(l + px, t + px, r - px, b - px, fill);
    }
    void Circle(float cx, float cy, float radius, const Rgba& colour) {
        Fill(colour, [=](float x, float y) {
            return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
        });
    }
    void Polygon(std::vector<std::array<float, 2>> points, const Rgba& colour) {
        Fill(colour, [&](float x, float y) {
            bool inside = false;
            for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
                const auto& a = points[i];
                const auto& b = points[j];
                if ((a[1] > y) != (b[1] > y) &&
                    x < (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]) + a[0])
                    inside = !inside;
            }
            return inside;
        });
    }

    // Averages the samples into 0xAARRGGBB pixels.
    std::vector<uint32_t> Pixels() const {
        std::vector<uint32_t> pixels(static_cast<size_t>(size * size));
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                Rgba sum;
                for (int sy = 0; sy < kSamples; ++sy)
                    for (int sx = 0; sx < kSamples; ++sx) {
                        const Rgba& s = samples[static_cast<size_t>((y * kSamples + sy) * n +
                                                                    x * kSamples + sx)];
                        sum.r += s.r * s.a;
                        sum.g += s.g * s.a;
                        sum.b += s.b * s.a;
                        sum.a += s.a;
                    }
                uint32_t pixel = 0;
                if (sum.a > 0) {
                    const auto channel = [&](float v) {
                        return static_cast<uint32_t>(
                            std::lround(std::clamp(v / sum.a, 0.0f, 1.0f) * 255));
                    };
                    const uint32_t alpha =
                        static_cast<uint32_t>(std::lround(sum.a / (kSamples * kSamples) * 255));
                    pixel =
                        alpha << 24 | channel(sum.r) << 16 | channel(sum.g) << 8 | channel(sum.b);
                }
                pixels[static_cast<size_t>(y * size + x)] = pixel;
            }
        return pixels;
    }

private:
    int size;
    int n;
    std::vector<Rgba> samples;
};

// "PNG" in two pixel fonts: 4 × 5 for 32 pixels, 5 × 7 for 48; too small to read at 16,
// where three stripes in red, green and blue stand for the format's colour channels.
struct PixelFont {
    int width, height;
    std::array<std::string_view, 3 * 7> rows; // P, N, G, `height` rows each
};
constexpr PixelFont kSmallFont{4, 5, {"###.", "#..#", "###.", "#...", "#...", "", "",
                                      "#..#", "##.#", "#.##", "#..#", "#..#", "", "",
                                      ".###", "#...", "#.##", "#..#", ".###", "", ""}};
constexpr PixelFont kLargeFont{5, 7, {"####.", "#...#", "#...#", "####.", "#....", "#....",
                                      "#....", "#...#", "##..#", "#.#.#", "#..##", "#...#",
                                      "#...#", "#...#", ".###.", "#...#", "#....", "#.###",
                                      "#...#", "#...#", ".####"}};

// Calls dot(x, y) for each set dot of "PNG" in `font`, x and y counted in font dots from the
// text's top left corner.
template <class Dot> void ForEachTextDot(const PixelFont& font, Dot dot) {
    for (int glyph = 0; glyph < 3; ++glyph)
        for (int row = 0; row < font.height; ++row) {
            const std::string_view bits = font.rows[static_cast<size_t>(glyph * 7 + row)];
            for (int col = 0; col < font.width; ++col)
                if (bits[static_cast<size_t>(col)] == '#') dot(glyph * (font.width + 1) + col, row);
        }
}

void PutText(std::vector<uint32_t>& pixels, int size, const PixelFont& font, int left, int top) {
    constexpr uint32_t text = 0xFF000000u | 0x1A4FC4u;
    ForEachTextDot(font, [&](int dx, int dy) {
        const int x = left + dx;
        const int y = top + dy;
        if (x >= 0 && x < size && y >= 0 && y < size)
            pixels[static_cast<size_t>(y * size + x)] = text;
    });
}

ui::TIconImage DrawIcon(int size) {
    IconPainter p(size);
    // The picture: a landscape under a blue sky with the sun.
    p.FramedRect(0, 1, 11, 10, kSky);
    const float px = 16.0f / static_cast<float>(size);
    p.Circle(7.8f, 3.9f, 1.5f, kSun);
    p.Polygon({{px, 10 - px}, {px, 6.6f}, {3.5f, 4.6f}, {6.5f, 7.2f}, {6.5f, 10 - px}}, kFarHill);
    p.Polygon({{2.0f, 10 - px}, {6.0f, 6.4f}, {8.5f, 7.6f}, {11 - px, 6.0f}, {11 - px, 10 - px}},
              kHill);
    // The PNG sheet, with its corner folded.
    p.FramedRect(6, 5, 15, 16, kSheet);
    p.Polygon({{12.5f, 5}, {15, 5}, {15, 7.5f}}, Rgba{});
    p.Polygon({{12.5f - px, 5}, {12.5f - px, 7.5f + px}, {15, 7.5f + px}}, kOutline);
    p.Polygon({{12.5f, 5 + px}, {12.5f, 7.5f}, {15 - px, 7.5f}}, kFold);
    // The arrow from the picture into the sheet.
    p.Rect(0.5f, 12, 4, 14, kArrow);
    p.Polygon({{4, 10.5f}, {7.5f, 13}, {4, 15.5f}}, kArrow);
    // Larger than the sizes the program carries (for a desktop's icon theme): the lettering
    // of 48 pixels, where a grid unit is 3 pixels, scaled with the rest and smoothed like it.
    if (size > 48) {
        constexpr float dot = 1.0f / 3;
        ForEachTextDot(kLargeFont, [&](int dx, int dy) {
            const float x = (23 + static_cast<float>(dx)) * dot;
            const float y = (28 + static_cast<float>(dy)) * dot;
            p.Rect(x, y, x + dot, y + dot, kText);
        });
        return ui::TIconImage{size, size, p.Pixels()};
    }
    ui::TIconImage image{size, size, p.Pixels()};
    if (size == 48) {
        PutText(image.Pixels, size, kLargeFont, 23, 28);
    } else if (size >= 32) {
        PutText(image.Pixels, size, kSmallFont, 14, 19);
    } else {
        const uint32_t stripes[] = {0xFFE03030u, 0xFF30A030u, 0xFF3050E0u};
        for (int i = 0; i < 3; ++i)
            for (int x = 9; x < 14; ++x)
                image.Pixels[static_cast<size_t>((9 + 2 * i) * size + x)] = stripes[i];
    }
    return image;
}

// ---- The hand cursor: '#' black, '-' white, '.' transparent; rows below the picture are
// transparent.
constexpr std::string_view kHand[] = {
    "................................", "......###.......................",
    ".....#---#......................", ".....#---#......................",
    ".....#---#......................", ".....#---#......................",
    ".....#---####...................", ".....#---#---####...............",
    ".....#---#---#---###............", ".....#---#---#---#--#...........",
    ".###.#---#---#---#--#...........", "#---##---#---#---#--#...........",
    "#----#--------------#...........", ".#------------------#...........",
    "..#-----------------#...........", "...#----------------#...........",
    "....#--------------#............", ".....#-------------#............",
    "......#-----------#.............", "......#-----------#.............",
    "......#############.............",
};

ui::TCursorImage DrawHand() {
    ui::TCursorImage cursor;
    cursor.Width = 32;
    cursor.Height = 32;
    cursor.HotX = 7;
    cursor.HotY = 1;
    cursor.AndMask.assign(32 * 4, 0xFF);
    cursor.XorMask.assign(32 * 4, 0x00);
    for (size_t y = 0; y < std::size(kHand); ++y)
        for (size_t x = 0; x < 32; ++x) {
            const char c = kHand[y][x];
            if (c == '.') continue;
            const size_t byte = y * 4 + x / 8;
            const auto bit = static_cast<uint8_t>(0x80u >> (x % 8));
            cursor.AndMask[byte] &= static_cast<uint8_t>(~bit);
            if (c == '-') cursor.XorMask[byte] |= bit;
        }
    return cursor;
}

} // namespace

ui::TIconImage DrawProgramIcon(int size) {
    return DrawIcon(size);
}

void RegisterProgramResources() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Drawn when first shown, not here: a batch run shows nothing and never pays for the
        // icon's supersampled drawing.
        ui::RegisterIconDrawing("MAINICON", [] {
            return std::vector<ui::TIconImage>{DrawIcon(16), DrawIcon(32), DrawIcon(48)};
        });
        ui::RegisterCursorDrawing("HANDPOINT", DrawHand);
    });
}
