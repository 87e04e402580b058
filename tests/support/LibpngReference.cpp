/*
 * Decodes PNGs from memory through libpng, using a custom reader and error handlers that report
 * into a Source. Run keeps the samples at the file's own depth and unpacks them into
 * ReferenceImage. RunRgba instead asks libpng for 8-bit RGBA. Errors go through png_longjmp back
 * to the setjmp in Run or RunRgba, which return false. The caller then destroys the libpng structs
 * and copies out the messages. In the strict mode, every warning is recorded too, and bytes left
 * unread after the decode are reported.
 */
#include "LibpngReference.h"

#include <png.h>

#include <cstring>

namespace {

struct Source {
    const std::vector<uint8_t>* file;
    // Bytes handed to libpng so far. After a successful strict decode it is compared with the file
    // size to find trailing bytes.
    size_t offset;
    bool strict;          // every warning is a failure too
    std::string messages; // lenient: the error; strict: every error and warning
};

void ReadFromMemory(png_structp png, png_bytep out, size_t count) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    // A read past the end becomes a libpng error, so it takes the OnError path rather than reading
    // out of bounds.
    if (source->offset + count > source->file->size()) png_error(png, "read past the end");
    std::memcpy(out, source->file->data() + source->offset, count);
    source->offset += count;
}

void OnError(png_structp png, png_const_charp message) {
    auto* source = static_cast<Source*>(png_get_error_ptr(png));
    if (source->strict)
        source->messages += std::string("error: ") + message + "; ";
    else
        source->messages = message;
    // The handler must not return to libpng, so it jumps back to the setjmp in Run or RunRgba.
    png_longjmp(png, 1);
}

void OnWarning(png_structp png, png_const_charp message) {
    auto* source = static_cast<Source*>(png_get_error_ptr(png));
    // Warnings in the lenient mode are dropped.
    if (source->strict) source->messages += std::string("warning: ") + message + "; ";
}

// Everything that must survive the longjmp lives outside the function that calls setjmp.
struct Decode {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop endInfo = nullptr;
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
};

bool Run(Decode& d, ReferenceImage& image, Source& source) {
    // setjmp returns nonzero when OnError jumps back, and the decode then reports failure.
    if (setjmp(png_jmpbuf(d.png))) return false;
    png_set_read_fn(d.png, &source, ReadFromMemory);
    if (source.strict) {
        // Strict: a CRC mismatch in any chunk is fatal, benign errors are raised as errors, and
        // the zlib Adler-32 is checked.
        png_set_crc_action(d.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
        png_set_benign_errors(d.png, 0);
        png_set_option(d.png, PNG_IGNORE_ADLER32, PNG_OPTION_OFF);
    } else {
        // Lenient: chunks with a wrong CRC are used without a message.
        png_set_crc_action(d.png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    }
    png_read_info(d.png, d.info);
    image.width = png_get_image_width(d.png, d.info);
    image.height = png_get_image_height(d.png, d.info);
    image.bitDepth = png_get_bit_depth(d.png, d.info);
    image.colorType = png_get_color_type(d.png, d.info);
    image.interlace = png_get_interlace_type(d.png, d.info);
    image.channels = png_get_channels(d.png, d.info);
    png_colorp palette = nullptr;
    int paletteCount = 0;
    if (png_get_PLTE(d.png, d.info, &palette, &paletteCount) != 0)
        for (int i = 0; i < paletteCount; ++i)
            image.palette.push_back({palette[i].red, palette[i].green, palette[i].blue});
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    png_color_16p color = nullptr;
    if (png_get_tRNS(d.png, d.info, &alpha, &alphaCount, &color) != 0) {
        if (image.colorType == PNG_COLOR_TYPE_PALETTE) {
            image.paletteAlpha.assign(alpha, alpha + alphaCount);
        } else if (color != nullptr) {
            image.hasTransparentColor = true;
            image.transparentColor =
                image.colorType == PNG_COLOR_TYPE_GRAY
                    ? std::array<uint16_t, 3>{color->gray, 0, 0}
                    : std::array<uint16_t, 3>{color->red, color->green, color->blue};
        }
    }
    // With interlace handling on, png_read_image delivers finished rows for Adam7 files too.
    png_set_interlace_handling(d.png);
    png_read_update_info(d.png, d.info);
    const size_t rowBytes = png_get_rowbytes(d.png, d.info);
    d.pixels.resize(rowBytes * image.height);
    d.rows.resize(image.height);
    for (uint32_t y = 0; y < image.height; ++y)
        d.rows[y] = d.pixels.data() + y * rowBytes;
    png_read_image(d.png, d.rows.data());
    png_read_end(d.png, d.endInfo);

    // Unpack the samples, most significant bits first, 16-bit samples big-endian.
    const int depth = image.bitDepth;
    const size_t perRow = static_cast<size_t>(image.width) * static_cast<size_t>(image.channels);
    image.samples.resize(perRow * image.height);
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = d.rows[y];
        for (size_t i = 0; i < perRow; ++i) {
            uint16_t value;
            if (depth == 16)
                value = static_cast<uint16_t>((row[2 * i] << 8) | row[2 * i + 1]);
            else if (depth == 8)
                value = row[i];
            else {
                const size_t bit = i * static_cast<size_t>(depth);
                // Low depths pack samples from the high bits down. For example, at depth 2, sample
                // 5 sits at bit 10: byte 1, shifted right by 8 − 2 − 2 = 4, masked with 3.
                value = static_cast<uint16_t>((row[bit / 8] >> (8 - depth - bit % 8)) &
                                              ((1 << depth) - 1));
            }
            image.samples[y * perRow + i] = value;
        }
    }
    return true;
}

bool RunRgba(Decode& d, Source& source, uint32_t& width, uint32_t& height,
             std::vector<uint8_t>& rgba) {
    if (setjmp(png_jmpbuf(d.png))) return false;
    png_set_read_fn(d.png, &source, ReadFromMemory);
    png_set_crc_action(d.png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_read_info(d.png, d.info);
    width = png_get_image_width(d.png, d.info);
    height = png_get_image_height(d.png, d.info);
    // Expand palettes, low depths and tRNS to 8-bit samples with alpha, cut 16-bit samples to 8,
    // spread gray to RGB, and add an opaque alpha only where none came from tRNS or the colour
    // type.
    png_set_expand(d.png);
    png_set_strip_16(d.png);
    png_set_gray_to_rgb(d.png);
    png_set_add_alpha(d.png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(d.png);
    png_read_update_info(d.png, d.info);
    rgba.resize(static_cast<size_t>(width) * height * 4);
    d.rows.resize(height);
    for (uint32_t y = 0; y < height; ++y)
        d.rows[y] = rgba.data() + static_cast<size_t>(y) * width * 4;
    png_read_image(d.png, d.rows.data());
    png_read_end(d.png, nullptr);
    return true;
}

} // namespace

bool DecodeRgbaWithLibpng(const std::vector<uint8_t>& file, uint32_t& width, uint32_t& height,
                          std::vector<uint8_t>& rgba, std::string& error) {
    Source source{&file, 0, false, {}};
    Decode d;
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, OnError, OnWarning);
    d.info = png_create_info_struct(d.png);
    const bool ok = RunRgba(d, source, width, height, rgba);
    png_destroy_read_struct(&d.png, &d.info, nullptr);
    if (!ok) error = source.messages;
    return ok;
}

namespace {

bool DecodeInto(const std::vector<uint8_t>& file, ReferenceImage& image, bool strict,
                std::string& messages) {
    Source source{&file, 0, strict, {}};
    // Reset first, so a failed decode leaves no values from an earlier image.
    image = ReferenceImage{};
    Decode d;
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, OnError, OnWarning);
    d.info = png_create_info_struct(d.png);
    // Only the strict decode keeps the chunks after the image data apart.
    if (strict) d.endInfo = png_create_info_struct(d.png);
    const bool ok = Run(d, image, source);
    png_destroy_read_struct(&d.png, &d.info, &d.endInfo);
    messages = source.messages;
    // A successful strict decode must have consumed the whole file; any remaining bytes are added
    // as a message.
    if (ok && strict && source.offset != file.size()) messages += "bytes after IEND; ";
    return ok;
}

} // namespace

bool DecodeWithLibpng(const std::vector<uint8_t>& file, ReferenceImage& image, std::string& error) {
    std::string messages;
    const bool ok = DecodeInto(file, image, false, messages);
    if (!ok) error = messages;
    return ok;
}

bool DecodeStrict(const std::vector<uint8_t>& file, ReferenceImage& image, std::string& error) {
    const bool ok = DecodeInto(file, image, true, error);
    // A strict decode that finished but left warnings still fails, even though the image is filled
    // in.
    return ok && error.empty();
}
