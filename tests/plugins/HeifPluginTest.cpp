// Our HEIF plug-in: HEIC and AVIF pictures written by libheif's own encoders (x265 and aom)
// in colour and gray, 8 and 10 bits, with and without alpha, and in every orientation;
// the plug-in's DIB and the PNG the program writes must hold exactly what libheif decodes
// (samples above 8 bits rounded), the stored picture turned as its transformations say.
#include "PluginTestSupport.h"

#include "TestBmp.h"

#include <libheif/heif.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

struct HeifLayout {
    int width = 24, height = 16;
    heif_compression_format format = heif_compression_HEVC;
    int bits = 8;
    bool alpha = false;
    bool gray = false;
    heif_orientation orientation = heif_orientation_normal;
};

uint16_t Value(const HeifLayout& l, int x, int y, int c) {
    const int max = (1 << l.bits) - 1;
    if (c == 3) return static_cast<uint16_t>(x * max / (l.width - 1)); // alpha ramp
    return static_cast<uint16_t>(
        ((x * (9 + c * 4) + y * (5 + c * 3)) * (max / 255 ? max / 255 : 1) + c * 40) % (max + 1));
}

heif_error Write(heif_context*, const void* data, size_t size, void* user) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    out->insert(out->end(), static_cast<const uint8_t*>(data),
                static_cast<const uint8_t*>(data) + size);
    return {heif_error_Ok, heif_suberror_Unspecified, ""};
}

std::vector<uint8_t> EncodeHeif(const HeifLayout& l) {
    heif_image* image = nullptr;
    const bool deep = l.bits > 8;
    if (l.gray) {
        heif_image_create(l.width, l.height, heif_colorspace_monochrome, heif_chroma_monochrome,
                          &image);
        heif_image_add_plane(image, heif_channel_Y, l.width, l.height, l.bits);
        if (l.alpha) heif_image_add_plane(image, heif_channel_Alpha, l.width, l.height, l.bits);
    } else {
        const heif_chroma chroma =
            deep ? (l.alpha ? heif_chroma_interleaved_RRGGBBAA_LE
                            : heif_chroma_interleaved_RRGGBB_LE)
                 : (l.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
        heif_image_create(l.width, l.height, heif_colorspace_RGB, chroma, &image);
        heif_image_add_plane(image, heif_channel_interleaved, l.width, l.height, l.bits);
    }
    auto fill = [&](heif_channel channel, int channels, int first) {
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(image, channel, &stride);
        for (int y = 0; y < l.height; ++y)
            for (int x = 0; x < l.width; ++x)
                for (int c = 0; c < channels; ++c) {
                    const uint16_t v = Value(l, x, y, first + c);
                    const size_t i = static_cast<size_t>(y) * stride +
                                     static_cast<size_t>(x * channels + c) * (deep ? 2 : 1);
                    plane[i] = static_cast<uint8_t>(v);
                    if (deep) plane[i + 1] = static_cast<uint8_t>(v >> 8);
                }
    };
    if (l.gray) {
        fill(heif_channel_Y, 1, 0);
        if (l.alpha) fill(heif_channel_Alpha, 1, 3);
    } else {
        fill(heif_channel_interleaved, l.alpha ? 4 : 3, 0);
    }
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    EXPECT_EQ(heif_context_get_encoder_for_format(context, l.format, &encoder).code, heif_error_Ok);
    heif_encoder_set_lossy_quality(encoder, 70);
    if (l.format == heif_compression_AV1) heif_encoder_set_parameter(encoder, "speed", "9");
    // aom 3.6 stops the process on deep 4:2:0 and 4:4:4 pictures from libheif 1.15; 4:2:2 it
    // writes.
    if (l.format == heif_compression_AV1 && deep)
        heif_encoder_set_parameter(encoder, "chroma", "422");
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = l.orientation;
    const heif_error error = heif_context_encode_image(context, image, encoder, options, nullptr);
    EXPECT_EQ(error.code, heif_error_Ok) << error.message;
    heif_encoding_options_free(options);
    heif_encoder_release(encoder);
    std::vector<uint8_t> bytes;
    heif_writer writer{1, Write};
    heif_context_write(context, &writer, &bytes);
    heif_context_free(context);
    heif_image_release(image);
    return bytes;
}

uint8_t Round(uint32_t v, int bits) {
    const uint32_t max = (1u << bits) - 1;
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

// libheif's decode of the primary image as RGB(A); `asStored` leaves its transformations out.
Picture DecodeWithLibheif(const std::vector<uint8_t>& file, const HeifLayout& l,
                          bool asStored = false) {
    heif_context* context = heif_context_alloc();
    heif_context_read_from_memory_without_copy(context, file.data(), file.size(), nullptr);
    heif_image_handle* handle = nullptr;
    heif_context_get_primary_image_handle(context, &handle);
    const bool deep = l.bits > 8;
    heif_decoding_options* options = heif_decoding_options_alloc();
    options->ignore_transformations = asStored;
    heif_image* image = nullptr;
    const heif_error error = heif_decode_image(
        handle, &image, heif_colorspace_RGB,
        deep ? (l.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (l.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB),
        options);
    EXPECT_EQ(error.code, heif_error_Ok) << error.message;
    heif_decoding_options_free(options);
    Picture picture(heif_image_get_width(image, heif_channel_interleaved),
                    heif_image_get_height(image, heif_channel_interleaved));
    const int bits = heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    const int channels = l.alpha ? 4 : 3;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const uint8_t* in = plane + static_cast<size_t>(y) * stride;
            for (int c = 0; c < channels; ++c) {
                const int i = x * channels + c;
                picture.At(x, y)[c] = deep ? Round(in[2 * i] | (in[2 * i + 1] << 8), bits) : in[i];
            }
        }
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(context);
    return picture;
}

// libheif's decode of a deep picture at its own depth: red, green, blue (and alpha), or gray
// for a monochrome one without alpha (whose DIB is a gray one), whose three are equal.
DeepPicture DecodeDeepWithLibheif(const std::vector<uint8_t>& file, const HeifLayout& l) {
    heif_context* context = heif_context_alloc();
    heif_context_read_from_memory_without_copy(context, file.data(), file.size(), nullptr);
    heif_image_handle* handle = nullptr;
    heif_context_get_primary_image_handle(context, &handle);
    heif_image* image = nullptr;
    const heif_error error = heif_decode_image(
        handle, &image, heif_colorspace_RGB,
        l.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE, nullptr);
    EXPECT_EQ(error.code, heif_error_Ok) << error.message;
    DeepPicture deep;
    deep.width = heif_image_get_width(image, heif_channel_interleaved);
    deep.height = heif_image_get_height(image, heif_channel_interleaved);
    deep.bits = heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved);
    const bool gray = l.gray && !l.alpha;
    deep.channels = (gray ? 1 : 3) + (l.alpha ? 1 : 0);
    deep.samples.resize(static_cast<size_t>(deep.width) * deep.height * deep.channels);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    const int decoded = l.alpha ? 4 : 3;
    for (int y = 0; y < deep.height; ++y)
        for (int x = 0; x < deep.width; ++x) {
            const uint8_t* in = plane + static_cast<size_t>(y) * stride + 2 * x * decoded;
            const auto sample = [&](int c) {
                return static_cast<uint16_t>(in[2 * c] | in[2 * c + 1] << 8);
            };
            for (int c = 0; c < (gray ? 1 : 3); ++c)
                deep.At(x, y, c) = sample(c);
            EXPECT_TRUE(!l.gray || (sample(0) == sample(1) && sample(0) == sample(2)));
            if (l.alpha) deep.At(x, y, deep.channels - 1) = sample(3);
        }
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(context);
    return deep;
}

class HeifPlugin : public ConversionTest {};

TEST_F(HeifPlugin, HeicAndAvifPicturesAreExactlyWhatLibheifDecodes) {
    struct Case {
        const char* name;
        HeifLayout layout;
        int bits;
    } cases[] = {
        {"HEIC", {}, 24},
        {"HEIC, odd size", {.width = 33, .height = 21}, 24},
        {"HEIC with alpha", {.alpha = true}, 32},
        {"HEIC, 10 bits with alpha", {.bits = 10, .alpha = true}, 32},
        {"HEIC, 10 bits", {.bits = 10}, 24},
        {"HEIC, 12 bits, odd size", {.width = 19, .height = 7, .bits = 12}, 24},
        {"HEIC, 10 bits, monochrome", {.bits = 10, .gray = true}, 8},
        {"HEIC, 12 bits, monochrome with alpha", {.bits = 12, .alpha = true, .gray = true}, 32},
        {"AVIF, 10 bits", {.format = heif_compression_AV1, .bits = 10}, 24},
        {"AVIF, 12 bits with alpha",
         {.format = heif_compression_AV1, .bits = 12, .alpha = true},
         32},
        {"HEIC, monochrome", {.gray = true}, 8},
        {"HEIC, monochrome with alpha", {.alpha = true, .gray = true}, 32},
        {"AVIF", {.format = heif_compression_AV1}, 24},
        {"AVIF with alpha",
         {.width = 17, .height = 9, .format = heif_compression_AV1, .alpha = true},
         32},
        {"AVIF, monochrome", {.format = heif_compression_AV1, .gray = true}, 8},
    };
    FormatPlugin plugin("ifheif.spi");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = EncodeHeif(c.layout);
        const Picture expected = DecodeWithLibheif(file, c.layout);
        const auto decoded = plugin.Decode(file);
        ASSERT_EQ(decoded.code, SPI_ALL_RIGHT);
        EXPECT_EQ(decoded.bits, c.bits);
        EXPECT_EQ(decoded.transparency,
                  c.bits == 32 ? SPI_TRANSPARENCY_ALPHA : SPI_TRANSPARENCY_NONE);
        EXPECT_TRUE(SamePixels(expected, decoded.picture));
        const std::string path =
            Put(c.layout.format == heif_compression_AV1 ? "picture.avif" : "picture.heic", file);
        if (c.layout.bits == 8) {
            EXPECT_TRUE(Converted(path, expected));
            continue;
        }
        // A deep picture: its samples at 16 bits, and with /8 the DIB's rounding of them.
        EXPECT_TRUE(ConvertedDeep(path, DecodeDeepWithLibheif(file, c.layout)));
        ConversionSettings eightBit;
        eightBit.EightBitOption = true;
        EXPECT_TRUE(Converted(path, expected, eightBit));
    }
}

TEST_F(HeifPlugin, TheRotationAndMirrorPropertiesTurnThePicture) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(::testing::Message() << "orientation " << orientation);
        const HeifLayout layout{
            .width = 20, .height = 12, .orientation = static_cast<heif_orientation>(orientation)};
        const auto file = EncodeHeif(layout);
        const Picture expected = Oriented(DecodeWithLibheif(file, layout, true), orientation);
        PictureInfo info{};
        ASSERT_EQ(FormatPlugin("ifheif.spi").GetPictureInfo(file, info), SPI_ALL_RIGHT);
        EXPECT_EQ(info.width, expected.width);
        EXPECT_EQ(info.height, expected.height);
        EXPECT_TRUE(Converted(Put("turned.hif", file), expected));
    }
}

// ---- Editing the boxes of a file libheif wrote: one image item, its data in `mdat` ----

uint32_t Get32(const std::vector<uint8_t>& file, size_t at) {
    return static_cast<uint32_t>(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 |
           file[at + 3];
}

void Put32(std::vector<uint8_t>& file, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        file[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The offset of the first box of `type` between `from` and `to` (its header included), or
// `to`, looking into the boxes that hold the properties.
size_t FindBox(const std::vector<uint8_t>& file, size_t from, size_t to, const char* type) {
    for (size_t at = from; at + 8 <= to;) {
        const uint32_t size = Get32(file, at);
        const auto is = [&](const char* name) { return std::memcmp(&file[at + 4], name, 4) == 0; };
        if (is(type)) return at;
        if (size < 8 || size > to - at) break;
        if (is("meta") || is("iprp") || is("ipco")) {
            // meta is a full box: its children start after its version and flags.
            const size_t inside = FindBox(file, at + (is("meta") ? 12 : 8), at + size, type);
            if (inside < at + size) return inside;
        }
        at += size;
    }
    return to;
}

// The property associations of the file's first item (its colour picture): where its count
// byte is, and where each association is (7-bit property indices).
struct Associations {
    size_t countAt = 0;
    std::vector<size_t> at;
};
Associations ItemAssociations(const std::vector<uint8_t>& file) {
    const size_t ipma = FindBox(file, 0, file.size(), "ipma");
    Associations result;
    EXPECT_LT(ipma, file.size());
    if (ipma >= file.size()) return result;
    // Version 0, flags 0: 16-bit item ids, a count, one byte per association.
    EXPECT_EQ(Get32(file, ipma + 8), 0u);
    EXPECT_EQ(file[ipma + 16] << 8 | file[ipma + 17], 1);
    result.countAt = ipma + 18;
    for (size_t i = 0; i < file[result.countAt]; ++i)
        result.at.push_back(result.countAt + 1 + i);
    return result;
}

// The boxes in ipco, in their order: property index i is boxes[i - 1].
std::vector<size_t> Properties(const std::vector<uint8_t>& file) {
    const size_t ipco = FindBox(file, 0, file.size(), "ipco");
    std::vector<size_t> boxes;
    for (size_t at = ipco + 8; at < ipco + Get32(file, ipco); at += Get32(file, at))
        boxes.push_back(at);
    return boxes;
}

// Where the first item's association with a property of `type` is, or 0.
size_t AssociationWith(const std::vector<uint8_t>& file, const char* type) {
    const std::vector<size_t> boxes = Properties(file);
    for (size_t at : ItemAssociations(file).at) {
        const size_t index = file[at] & 0x7F;
        if (index >= 1 && index <= boxes.size() &&
            std::memcmp(&file[boxes[index - 1] + 4], type, 4) == 0)
            return at;
    }
    return 0;
}

// Adds `box` as the last property and associates it with the item just before `before`:
// the boxes around grow, and the item's data in mdat moves by as much.
std::vector<uint8_t> InsertProperty(std::vector<uint8_t> file, const std::vector<uint8_t>& box,
                                    const char* before) {
    const size_t ipco = FindBox(file, 0, file.size(), "ipco");
    const size_t ipcoEnd = ipco + Get32(file, ipco);
    const auto newIndex = static_cast<uint8_t>(Properties(file).size() + 1);
    // The association goes first (it lies after ipco), then the property.
    const Associations items = ItemAssociations(file);
    const size_t insertAt = AssociationWith(file, before);
    EXPECT_NE(insertAt, 0u);
    file.insert(file.begin() + static_cast<long>(insertAt), newIndex);
    ++file[items.countAt];
    file.insert(file.begin() + static_cast<long>(ipcoEnd), box.begin(), box.end());
    const auto grown = static_cast<uint32_t>(box.size() + 1);
    for (const char* type : {"meta", "iprp"}) {
        const size_t at = FindBox(file, 0, file.size(), type);
        Put32(file, at, Get32(file, at) + grown);
    }
    Put32(file, ipco, Get32(file, ipco) + static_cast<uint32_t>(box.size()));
    const size_t ipma = FindBox(file, 0, file.size(), "ipma");
    Put32(file, ipma, Get32(file, ipma) + 1);
    // iloc version 0 with 4-byte offsets, lengths and base offsets; each item of one extent.
    const size_t iloc = FindBox(file, 0, file.size(), "iloc");
    EXPECT_EQ(file[iloc + 12], 0x44);
    EXPECT_EQ(file[iloc + 13] & 0xF0, 0x40);
    const size_t count = file[iloc + 14] << 8 | file[iloc + 15];
    for (size_t i = 0, item = iloc + 16; i < count; ++i, item += 18) {
        EXPECT_EQ(file[item + 8] << 8 | file[item + 9], 1);
        Put32(file, item + 4, Get32(file, item + 4) + grown);
    }
    return file;
}

TEST_F(HeifPlugin, ARotationOrCropNamedBeforeTheSizeGivesThePictureLibheifDecodes) {
    // libheif 1.15 sizes a picture by its properties in their order, so a rotation or crop
    // named before the size property is left out of the size it reports, while its decode
    // applies them. The decoded picture's own size is the one to take, for the picture and
    // for what GetPictureInfo says of it.
    struct Case {
        const char* name;
        HeifLayout layout;
        bool crop;
    } cases[] = {
        {"rotated a quarter turn",
         {.width = 40,
          .height = 24,
          .format = heif_compression_AV1,
          .orientation = heif_orientation_rotate_90_cw},
         false},
        {"cropped to 32 x 16", {.width = 40, .height = 24, .format = heif_compression_AV1}, true},
        {"rotated a quarter turn, with alpha",
         {.width = 40,
          .height = 24,
          .format = heif_compression_AV1,
          .alpha = true,
          .orientation = heif_orientation_rotate_270_cw},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = EncodeHeif(c.layout);
        if (!c.crop) {
            // libheif writes the size the picture is shown at; the coded size belongs there,
            // which its rotation then turns.
            for (const size_t box : Properties(file))
                if (std::memcmp(&file[box + 4], "ispe", 4) == 0) {
                    Put32(file, box + 12, static_cast<uint32_t>(c.layout.width));
                    Put32(file, box + 16, static_cast<uint32_t>(c.layout.height));
                }
            ASSERT_LT(AssociationWith(file, "irot"), AssociationWith(file, "ispe"));
        } else {
            // A clean aperture of 32 x 16 around the centre: width, height and the two
            // offsets, each a fraction.
            std::vector<uint8_t> clap(40, 0);
            Put32(clap, 0, 40);
            std::memcpy(clap.data() + 4, "clap", 4);
            const uint32_t fractions[8] = {32, 1, 16, 1, 0, 1, 0, 1};
            for (size_t i = 0; i < 8; ++i)
                Put32(clap, 8 + 4 * i, fractions[i]);
            file = InsertProperty(file, clap, "ispe");
        }
        const Picture expected = DecodeWithLibheif(file, c.layout);
        ASSERT_EQ(expected.width, c.crop ? 32 : 24);
        const FormatPlugin plugin("ifheif.spi");
        const auto decoded = plugin.Decode(file);
        EXPECT_EQ(decoded.code, SPI_ALL_RIGHT);
        EXPECT_TRUE(SamePixels(expected, decoded.picture));
        PictureInfo info{};
        ASSERT_EQ(plugin.GetPictureInfo(file, info), SPI_ALL_RIGHT);
        EXPECT_EQ(info.width, expected.width);
        EXPECT_EQ(info.height, expected.height);
        EXPECT_TRUE(Converted(Put("picture.avif", file), expected));
    }
}

TEST_F(HeifPlugin, AStillOfAFewKilobytesDecodesTo4K) {
    // AV1 codes a smooth picture in very little: these 3840 x 2160 pictures take 7 kB each,
    // and their data, not the file's length, is what the memory rule measures them by.
    for (const auto& [name, alpha] : {std::pair{"3840x2160-photo-7k.avif", false},
                                      std::pair{"3840x2160-alpha-7k.avif", true}}) {
        SCOPED_TRACE(name);
        const auto file = ReadFile(std::string(PELLORIA_PLUGIN_DATA_DIR) + "/" + name);
        ASSERT_LT(file.size(), 8000u);
        const auto decoded = FormatPlugin("ifheif.spi").Decode(file);
        ASSERT_EQ(decoded.code, SPI_ALL_RIGHT);
        EXPECT_EQ(decoded.bits, alpha ? 32 : 24);
        EXPECT_TRUE(SamePixels(DecodeWithLibheif(file, {.alpha = alpha}), decoded.picture));
    }
}

} // namespace

std::vector<uint8_t> SampleHeif(bool avif) {
    return EncodeHeif(
        {.width = 40, .height = 30, .format = avif ? heif_compression_AV1 : heif_compression_HEVC});
}
