// The benchmark's peer: the least a converter must do for the same job. It reads a 24-bit
// BMP, the first frame of a GIF or a JPEG (libjpeg-turbo's default decode, a row at a time)
// and writes a PNG beside it with libpng at the same settings as ours by default (zlib's
// default level, filter None, palette kept).
//   minimal_converter FILE...
#include <gif_lib.h>
#include <png.h>

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Replaces only an extension after the last slash: "a.b.gif" becomes "a.b.png", while "dir.v/file"
// has none and becomes "dir.v/file.png".
std::string Target(const std::string& name) {
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('/');
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExt ? name.substr(0, dot) : name) + ".png";
}

// Owns the output FILE and the libpng write structures; the fields start null, so the destructor
// also works after a failed or absent Open.
struct Writer {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool Open(const std::string& name) {
        file = std::fopen(name.c_str(), "wb");
        if (!file) return false;
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        info = png_create_info_struct(png);
        png_init_io(png, file);
        png_set_compression_level(png, Z_DEFAULT_COMPRESSION);
        // Every row is written unfiltered, which spares libpng its per-row filter choice.
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        return true;
    }
    ~Writer() {
        if (png) png_destroy_write_struct(&png, &info);
        if (file) std::fclose(file);
    }
};

uint32_t Le32(const uint8_t* p) {
    // p[3] is widened before the shift because a uint8_t promotes to int, where shifting 128 or
    // more by 24 would reach the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

bool ConvertBmp(const std::string& name) {
    FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return false;
    uint8_t head[54];
    // Offset 28 is the low byte of the bit count; only 24-bit pictures go on.
    if (std::fread(head, 1, 54, f) != 54 || head[0] != 'B' || head[1] != 'M' || head[28] != 24) {
        std::fclose(f);
        return false;
    }
    const int width = static_cast<int>(Le32(head + 18));
    const int height = static_cast<int>(Le32(head + 22));
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    std::vector<uint8_t> pixels(stride * height);
    // Offset 10 holds where the pixel rows start, which need not be right after the 54-byte
    // header.
    std::fseek(f, static_cast<long>(Le32(head + 10)), SEEK_SET);
    const bool read = std::fread(pixels.data(), 1, pixels.size(), f) == pixels.size();
    std::fclose(f);
    // The source is read whole and closed before any PNG is created, so a short file leaves no
    // output.
    if (!read) return false;
    Writer w;
    if (!w.Open(Target(name))) return false;
    // A libpng error jumps back here; returning false lets Writer's destructor release the
    // structures and the file.
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_set_IHDR(w.png, w.info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(w.png, w.info);
    // BMP pixels are blue, green, red; this makes libpng swap each triple back to RGB as it
    // writes.
    png_set_bgr(w.png);
    for (int y = 0; y < height; ++y)
        png_write_row(w.png, pixels.data() + stride * (height - 1 - y));
    png_write_end(w.png, nullptr);
    return true;
}

// Expects one palette index byte per pixel, width bytes per row, top row first.
bool WritePalettePng(const std::string& name, int width, int height,
                     const std::vector<uint8_t>& pixels, const std::vector<png_color>& palette) {
    Writer w;
    if (!w.Open(name)) return false;
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_set_IHDR(w.png, w.info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_PLTE(w.png, w.info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(w.png, w.info);
    for (int y = 0; y < height; ++y)
        png_write_row(w.png, pixels.data() + static_cast<size_t>(y) * width);
    png_write_end(w.png, nullptr);
    return true;
}

bool ConvertGif(const std::string& name) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(name.c_str(), &error);
    if (!gif) return false;
    GifRecordType record;
    bool ok = false;
    // Extension records are skipped; the first image descriptor is converted and ends the loop;
    // any other record or a read error leaves ok false.
    while (DGifGetRecordType(gif, &record) == GIF_OK && record != TERMINATE_RECORD_TYPE) {
        if (record == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* ext;
            DGifGetExtension(gif, &code, &ext);
            // Every sub-block has to be read before the next record type can be fetched.
            while (ext)
                DGifGetExtensionNext(gif, &ext);
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) != GIF_OK) break;
        const int width = gif->SWidth, height = gif->SHeight;
        // A frame's local colour map wins over the global one.
        const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
        if (!map) break;
        // The canvas is the logical screen filled with the background index, and the frame is
        // drawn at its Left and Top within it; e.g. a 10 × 10 frame at (5, 5) on a 20 × 20 screen
        // leaves the rest as background.
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * height, gif->SBackGroundColor);
        const GifImageDesc& d = gif->Image;
        for (int y = 0; y < d.Height; ++y)
            DGifGetLine(gif, pixels.data() + static_cast<size_t>(d.Top + y) * width + d.Left,
                        d.Width);
        std::vector<png_color> palette(static_cast<size_t>(map->ColorCount));
        for (int i = 0; i < map->ColorCount; ++i)
            palette[i] = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue};
        ok = WritePalettePng(Target(name), width, height, pixels, palette);
        break;
    }
    DGifCloseFile(gif, &error);
    return ok;
}

bool ConvertJpeg(const std::string& name) {
    FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return false;
    jpeg_decompress_struct jpeg{};
    jpeg_error_mgr errors{};
    jpeg.err = jpeg_std_error(&errors); // a broken file ends the program: fine for a benchmark
    jpeg_create_decompress(&jpeg);
    jpeg_stdio_src(&jpeg, f);
    jpeg_read_header(&jpeg, TRUE);
    // Set between reading the header and starting decompression, so that the decoder's output
    // matches the three-byte RGB rows the PNG is written with.
    jpeg.out_color_space = JCS_RGB;
    jpeg_start_decompress(&jpeg);
    bool ok = false;
    {
        // The inner block ends Writer, finishing the PNG file, before the decoder is finished and
        // the source closed.
        Writer w;
        std::vector<JSAMPLE> row(static_cast<size_t>(jpeg.output_width) * 3);
        if (w.Open(Target(name)) && !setjmp(png_jmpbuf(w.png))) {
            png_set_IHDR(w.png, w.info, jpeg.output_width, jpeg.output_height, 8,
                         PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                         PNG_FILTER_TYPE_BASE);
            png_write_info(w.png, w.info);
            // output_scanline advances by one for each jpeg_read_scanlines call, so each row is
            // read exactly once.
            while (jpeg.output_scanline < jpeg.output_height) {
                JSAMPROW rows[1] = {row.data()};
                jpeg_read_scanlines(&jpeg, rows, 1);
                png_write_row(w.png, row.data());
            }
            png_write_end(w.png, nullptr);
            ok = true;
        }
    }
    jpeg_finish_decompress(&jpeg);
    jpeg_destroy_decompress(&jpeg);
    std::fclose(f);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Extensions are matched case-sensitively: only ".gif" and ".jpg" pick their readers;
        // anything else, ".jpeg" included, goes to the BMP reader, which rejects files not
        // starting with "BM".
        const bool gif = name.size() > 4 && name.compare(name.size() - 4, 4, ".gif") == 0;
        const bool jpeg = name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0;
        if (!(jpeg ? ConvertJpeg(name) : gif ? ConvertGif(name) : ConvertBmp(name))) {
            std::fprintf(stderr, "%s: not converted\n", name.c_str());
            // A failure is reported and the remaining files are still converted; the exit status
            // is 1 if any of them failed.
            status = 1;
        }
    }
    return status;
}
