// pelloria-icons: writes the program's icon as PNG files for the desktop's icon theme, at
// build time, with our own encoder.
//
//   pelloria-icons SIZE OUT.png [SIZE OUT.png ...]
//
// Each file is an RGBA PNG of SIZE × SIZE pixels. No tIME chunk, so that a build gives the
// same bytes every time. Exits with status 1 and the error on standard error on a failure.
#include "app/Resources.h"
#include "image/Bitmap.h"
#include "png/PNG.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

void WriteIcon(int size, const std::string& fileName) {
    const ui::TIconImage icon = DrawProgramIcon(size);
    TPNGImage png;
    TBitmap* picture = png.Image();
    picture->SetPixelFormat(TPixelFormat::pf24bit);
    picture->SetWidth(icon.Width);
    picture->SetHeight(icon.Height);
    // The encoder's alpha mask holds transparency: 255 − alpha.
    TBitmap* mask = png.AlphaBitmap();
    mask->SetPixelFormat(TPixelFormat::pf8bit);
    mask->SetWidth(icon.Width);
    mask->SetHeight(icon.Height);
    for (int y = 0; y < icon.Height; ++y) {
        uint8_t* bgr = picture->GetScanline(y);
        uint8_t* transparency = mask->GetScanline(y);
        for (int x = 0; x < icon.Width; ++x) {
            const uint32_t argb = icon.Pixels[static_cast<size_t>(y * icon.Width + x)];
            bgr[3 * x] = static_cast<uint8_t>(argb);
            bgr[3 * x + 1] = static_cast<uint8_t>(argb >> 8);
            bgr[3 * x + 2] = static_cast<uint8_t>(argb >> 16);
            transparency[x] = static_cast<uint8_t>(255 - (argb >> 24));
        }
    }
    png.UseAlpha = true;
    png.Compression = 3;
    png.FilterMode = 0;
    png.TimeStampNow = false;
    png.TimeStamp = PngTimeRecord{};
    png.SaveToFile(fileName);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 == 0) {
        std::fputs("usage: pelloria-icons SIZE OUT.png [SIZE OUT.png ...]\n", stderr);
        return 1;
    }
    try {
        for (int i = 1; i + 1 < argc; i += 2) {
            const int size = std::atoi(argv[i]);
            if (size < 16 || size > 1024)
                throw std::runtime_error(std::string("bad size ") + argv[i]);
            WriteIcon(size, argv[i + 1]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pelloria-icons: %s\n", e.what());
        return 1;
    }
    return 0;
}
