// pelloria-png: the PNG encoder and decoder from the command line, for users and for our own
// checks and benchmarks.
//
//   pelloria-png decode IN.png OUT.pam    decode with TPNGImage, write RGBA as PAM, print
//                                         what the reader found as name=value lines
//   pelloria-png encode IN OUT.png [...]  load IN through the graphic classes (BMP, PNG or
//                                         any format an installed plug-in reads) and save it
//                                         as PNG with the settings the options give
//
// A failure prints the exception's message on standard error and exits with status 1.
#include "image/Exceptions.h"
#include "image/GraphicHelpers.h"
#include "image/GraphicRegistry.h"
#include "image/Streams.h"
#include "platform/Files.h"
#include "platform/System.h"
#include "png/PNG.h"
#include "spi/SPIBmp.h"
#include "spi/SPIs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

// main prints this for --help or -h with status 0, and when no command is given with status 1.
constexpr const char* kHelp = R"(usage:
  pelloria-png decode IN.png OUT.pam
  pelloria-png encode IN OUT.png [options]
  pelloria-png --help

decode  Loads IN.png and writes OUT.pam (P7, TUPLTYPE RGB_ALPHA, 8 bits a sample):
        palette images are expanded; alpha is 255 - mask where the image has an alpha
        mask, 0 for pixels of the transparent colour of a transparent image, 255
        otherwise. Prints what the reader found, one name=value a line: width, height,
        bit_count (of the bitmap), source_bit_count (of the file), interlaced,
        grayscale, alpha, background, transparent_color, gamma, pixel_unit,
        pixels_per_unit_x, pixels_per_unit_y, significant_bits (red,green,blue,alpha)
        and comment (CR, LF and backslash written as \r, \n and \\). Colours are
        RRGGBB in hexadecimal, or none.

encode  Loads IN through the graphic classes (BMP, PNG, or any format that a plug-in
        in the program's folder or the system plug-in folder reads) and saves it as
        OUT.png. An alpha mask and 16-bit samples that a PNG input carries are
        kept. Options:
          --compression N      0 stored, 1 default (6), 2 fastest (1), 3 best (9); 1
          --filter MODE        adaptive, none, sub, up, average, paeth (or 0-5); none
          --idat-size N        compressed bytes per IDAT chunk, 256-100000; 32768
          --interlace          Adam7 interlace
          --grayscale          gray colour types
          --optimize           the smallest file that shows the same pixels, with the
                               same chunks (compression and filter are its own choice)
          --comment TEXT       a tEXt "Comment" chunk
          --gamma X            a gAMA chunk (for example 0.45455)
          --background RRGGBB  a bKGD chunk
          --transparent RRGGBB a tRNS chunk naming that colour
          --phys X,Y[,UNIT]    a pHYs chunk; UNIT 0 unknown, 1 per metre (the
                               default), 2 per inch (stored per metre)
          --time WHEN          tIME: now (the default), none, or
                               YYYY-MM-DDTHH:MM:SS in UTC

Failures print the error on standard error and exit with status 1.
)";

// Every error in this file is thrown from here and reaches main's catch, which prints it and exits
// with status 1; no function below main returns an error code.
[[noreturn]] void Fail(const std::string& message) {
    throw Exception(message);
}

// Accepts only base-10 text that strtol consumes entirely, within low..high inclusive. errno is
// cleared first because strtol sets ERANGE on overflow but never clears it. The empty check is
// needed because on empty text end already points at the terminator. For example, "12x" stops at
// the x and fails, and a 20-digit number sets ERANGE and fails.
long ParseInteger(const std::string& text, const std::string& option, long low, long high) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high)
        Fail(option + ": not a number from " + std::to_string(low) + " to " + std::to_string(high) +
             ": " + text);
    return value;
}

// "none" gives -1, the value FormatColor prints as none. An optional # is dropped and exactly six
// hex digits must remain, so "#FF8000" gives RGB(255, 128, 0). On empty text, text[0] reads the
// terminator, hex stays empty, and the size check fails.
TColor ParseColor(const std::string& text, const std::string& option) {
    if (text == "none") return -1;
    std::string hex = text[0] == '#' ? text.substr(1) : text;
    char* end = nullptr;
    const unsigned long rgb = std::strtoul(hex.c_str(), &end, 16);
    if (hex.size() != 6 || *end != '\0') Fail(option + ": expected RRGGBB: " + text);
    return RGB(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
               static_cast<uint8_t>(rgb));
}

// -1 prints none, and a colour with PaletteIndexFlag set prints its low byte as an index. Any
// other colour prints as uppercase RRGGBB, so RGB(255, 128, 0) prints FF8000.
std::string FormatColor(TColor color) {
    if (color == -1) return "none";
    char text[16];
    if ((color & PaletteIndexFlag) != 0) {
        // A palette reference the reader could not resolve (a bKGD after the image data).
        std::snprintf(text, sizeof text, "index %d", color & 0xFF);
        return text;
    }
    std::snprintf(text, sizeof text, "%02X%02X%02X", GetRValue(color), GetGValue(color),
                  GetBValue(color));
    return text;
}

// Backslashes are doubled as well as CR and LF escaped. A comment that really holds a backslash
// and an n therefore comes out as three characters, apart from a newline's two, and the value
// always stays on its one output line.
std::string EscapeLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// ---- decode ----

// One row of the bitmap as red, green, blue, alpha.
void RowToRgba(const TBitmap& bitmap, int32_t y, uint8_t* out) {
    const int32_t width = bitmap.GetWidth();
    const int bits = bitmap.DIBHeader().biBitCount;
    const uint8_t* row = bitmap.GetScanlineForRead(y);
    const std::vector<TRGBQuad>& table = bitmap.ColorTable();
    for (int32_t x = 0; x < width; ++x, out += 4) {
        // Bitmaps of 8 bits or fewer that are not device-dependent hold palette indices, which are
        // looked up in the colour table.
        if (bits <= 8 && bitmap.GetPixelFormat() != TPixelFormat::pfDevice) {
            // 1-bit rows pack the leftmost pixel in the high bit: x = 10 reads byte 1, shifted
            // right by 7 - 2 = 5. 4-bit rows put each even x in the high nibble.
            const uint32_t index = bits == 1   ? (row[x >> 3] >> (7 - (x & 7))) & 1
                                   : bits == 4 ? ((x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4)
                                               : row[x];
            // An index past the end of the table gives a value-initialized entry, all zero,
            // instead of a read beyond the table.
            const TRGBQuad entry = index < table.size() ? table[index] : TRGBQuad{};
            out[0] = entry.rgbRed;
            out[1] = entry.rgbGreen;
            out[2] = entry.rgbBlue;
        } else if (bits == 24) {
            // 24-bit rows store each pixel as blue, green, red, hence the reversed offsets.
            out[0] = row[3 * x + 2];
            out[1] = row[3 * x + 1];
            out[2] = row[3 * x];
        } else {
            // Every other depth goes through the bitmap's own per-pixel lookup.
            const TColor color = bitmap.GetPixelColor(x, y);
            out[0] = GetRValue(color);
            out[1] = GetGValue(color);
            out[2] = GetBValue(color);
        }
        // Opaque by default; WritePam lowers alpha afterwards from the mask or the transparent
        // colour.
        out[3] = 255;
    }
}

void WritePam(TPNGImage& png, const std::string& fileName) {
    const TBitmap& bitmap = *png.BitmapInUse();
    const TBitmap& mask = *png.AlphaBitmap();
    const int32_t width = bitmap.GetWidth(), height = bitmap.GetHeight();
    // The mask is used only when it matches the bitmap's size and holds one byte a pixel, since
    // its rows are indexed directly by x.
    const bool useMask = png.UseAlpha && mask.GetWidth() == width && mask.GetHeight() == height &&
                         mask.DIBHeader().biBitCount == 8;
    // A transparent colour applies only when there is no usable mask. Masking off the high byte
    // lets it compare equal with the RGB() value built from each pixel.
    const bool useColor = !useMask && bitmap.GetTransparent() && bitmap.TransparentColorFixed();
    const TColor transparent = bitmap.GetTransparentColor() & 0xFFFFFF;

    // The whole PAM is built in memory and written by one SaveToFile. Each pixel is 4 channels
    // with a maximum of 255, so a row of width 3 takes 12 bytes.
    TMemoryStream out;
    const std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " +
                               std::to_string(height) +
                               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    out.WriteBuffer(header.data(), static_cast<int64_t>(header.size()));
    std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
    for (int32_t y = 0; y < height; ++y) {
        RowToRgba(bitmap, y, row.data());
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = &row[static_cast<size_t>(x) * 4];
            // The mask stores transparency, so a mask value of 0 gives alpha 255 and 255 gives
            // alpha 0.
            if (useMask)
                p[3] = static_cast<uint8_t>(255 - mask.GetScanlineForRead(y)[x]);
            else if (useColor && RGB(p[0], p[1], p[2]) == transparent)
                p[3] = 0;
        }
        out.WriteBuffer(row.data(), static_cast<int64_t>(row.size()));
    }
    out.SaveToFile(fileName);
}

void PrintResults(TPNGImage& png) {
    const TBitmap& bitmap = *png.BitmapInUse();
    const PngSignificantBits& sbit = png.SignificantBits;
    // bit_count is the depth of the bitmap in memory, source_bit_count that of the file. The
    // uint8_t fields go through int{} so they print as numbers, not as characters.
    std::cout << "width=" << bitmap.GetWidth() << "\n"
              << "height=" << bitmap.GetHeight() << "\n"
              << "bit_count=" << PixelFormatToBits(bitmap.GetPixelFormat()) << "\n"
              << "source_bit_count=" << png.SourceBitCount << "\n"
              << "interlaced=" << (png.Interlaced ? 1 : 0) << "\n"
              << "grayscale=" << (png.Grayscale ? 1 : 0) << "\n"
              << "alpha=" << (png.UseAlpha ? 1 : 0) << "\n"
              << "background=" << FormatColor(png.BackgroundColor) << "\n"
              << "transparent_color=" << FormatColor(png.TransparentColor) << "\n"
              << "gamma=" << png.Gamma << "\n"
              << "pixel_unit=" << int{png.PixelUnit} << "\n"
              << "pixels_per_unit_x=" << png.PixelsPerUnitX << "\n"
              << "pixels_per_unit_y=" << png.PixelsPerUnitY << "\n"
              << "significant_bits=" << int{sbit[0]} << "," << int{sbit[1]} << "," << int{sbit[2]}
              << "," << int{sbit[3]} << "\n"
              << "comment=" << EscapeLine(png.Comment) << "\n";
}

int Decode(const std::vector<std::string>& args) {
    if (args.size() != 2) Fail("decode needs IN.png and OUT.pam (see --help)");
    // The output follows the program's rules for targets: never its own input, by whatever
    // name (checked before anything is read), and, as the save checks again, never a link,
    // a folder, a device or a read-only file.
    platform::FileIdentity input;
    // When the input's identity cannot be had, TargetRefusal gets null and checks only the
    // target's own rules.
    const bool inputKnown = platform::GetFileIdentity(args[0], &input);
    const std::string refusal = platform::TargetRefusal(args[1], inputKnown ? &input : nullptr);
    if (!refusal.empty()) Fail(refusal);
    TPNGImage png;
    png.LoadFromFile(args[0]);
    if (png.GetEmpty()) Fail(args[0] + ": no image data");
    // The PAM is written before anything is printed, so a load or a write that throws leaves
    // standard output empty.
    WritePam(png, args[1]);
    PrintResults(png);
    return 0;
}

// ---- encode ----

void ApplyOption(TPNGImage& png, const std::string& option, const std::string& value) {
    if (option == "--compression") {
        png.Compression = static_cast<uint8_t>(ParseInteger(value, option, 0, 3));
    } else if (option == "--filter") {
        // A name's position is its mode number, so "paeth" and "5" set the same mode; any other
        // text must be a number from 0 to 5.
        static const char* const names[] = {"adaptive", "none", "sub", "up", "average", "paeth"};
        for (uint8_t i = 0; i < 6; ++i)
            if (value == names[i]) {
                png.FilterMode = i;
                return;
            }
        png.FilterMode = static_cast<uint8_t>(ParseInteger(value, option, 0, 5));
    } else if (option == "--idat-size") {
        png.IDATSize = static_cast<int32_t>(ParseInteger(value, option, 256, 100000));
    } else if (option == "--comment") {
        png.Comment = value;
    } else if (option == "--gamma") {
        char* end = nullptr;
        // The whole value must parse as a number; negatives are refused, and 0 passes.
        png.Gamma = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0' || png.Gamma < 0)
            Fail(option + ": not a gamma: " + value);
    } else if (option == "--background") {
        png.BackgroundColor = ParseColor(value, option);
    } else if (option == "--transparent") {
        png.TransparentColor = ParseColor(value, option);
    } else if (option == "--phys") {
        // The value is split on every comma and empty parts are kept. "300,300" gives two parts
        // and unit 1, while "300,,2" has an empty Y and "300,300," an empty unit, and ParseInteger
        // refuses both.
        std::vector<std::string> parts(1);
        for (char c : value) {
            if (c == ',')
                parts.emplace_back();
            else
                parts.back() += c;
        }
        if (parts.size() < 2 || parts.size() > 3) Fail(option + ": expected X,Y[,UNIT]: " + value);
        png.PixelsPerUnitX = static_cast<int32_t>(ParseInteger(parts[0], option, 1, INT32_MAX));
        png.PixelsPerUnitY = static_cast<int32_t>(ParseInteger(parts[1], option, 1, INT32_MAX));
        png.PixelUnit =
            parts.size() == 3 ? static_cast<uint8_t>(ParseInteger(parts[2], option, 0, 2)) : 1;
    } else if (option == "--time") {
        // "now" sets the flag and leaves TimeStamp as it was. Any other value clears both first,
        // so "none" leaves no tIME chunk.
        if (value == "now") {
            png.TimeStampNow = true;
            return;
        }
        png.TimeStampNow = false;
        png.TimeStamp = PngTimeRecord{}; // not a valid time: no tIME chunk
        if (value == "none") return;
        unsigned year, month, day, hour, minute, second;
        char tail;
        // The trailing %c makes sscanf return 7 when anything follows the seconds, and missing
        // fields return fewer than 6, so only exactly six fields pass.
        if (std::sscanf(value.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u%c", &year, &month, &day, &hour,
                        &minute, &second, &tail) != 6)
            Fail(option + ": expected now, none or YYYY-MM-DDTHH:MM:SS: " + value);
        png.TimeStamp = PngTimeRecord{static_cast<uint16_t>(year),  static_cast<uint8_t>(month),
                                      static_cast<uint8_t>(day),    static_cast<uint8_t>(hour),
                                      static_cast<uint8_t>(minute), static_cast<uint8_t>(second)};
    } else {
        // Both the dry run in Encode and the real pass come through here, so an unknown option
        // fails before the input is read.
        Fail("unknown option " + option + " (see --help)");
    }
}

// The graphic class registered for the name's extension; the plug-in bitmap (which reads
// BMP itself and offers anything else to the plug-ins) when none is.
std::unique_ptr<TGraphic> GraphicFor(const std::string& fileName) {
    const size_t slash = fileName.rfind('/');
    const size_t dot = fileName.rfind('.');
    TGraphicClass cls = nullptr;
    // A dot starts an extension only when it comes after the last slash, so "dir.d/file" has none.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        cls = TPicture::FindGraphicClassByExtension(fileName.substr(dot));
    // TBitmap's own class and any class without a factory fall through to the plug-in bitmap, so
    // BMP files are read by TSPIBitmap.
    if (cls != nullptr && cls->Create != nullptr && cls != &TBitmap::ClassInfo) {
        std::unique_ptr<TObject> object(cls->Create());
        // release() hands the object to the returned pointer only after the cast succeeds;
        // otherwise the unique_ptr destroys it and the plug-in bitmap is used.
        if (auto* graphic = dynamic_cast<TGraphic*>(object.get())) {
            object.release();
            return std::unique_ptr<TGraphic>(graphic);
        }
    }
    return std::make_unique<TSPIBitmap>();
}

int Encode(const std::vector<std::string>& args) {
    if (args.size() < 2) Fail("encode needs IN and OUT.png (see --help)");
    TPNGImage png;
    std::vector<std::pair<std::string, std::string>> options;
    // Of the arguments after IN and OUT, the three flags stand alone. Every other argument takes
    // the one after it as its value, whether or not it is a known option.
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--interlace")
            png.Interlaced = true;
        else if (option == "--grayscale")
            png.Grayscale = true;
        else if (option == "--optimize")
            png.Optimize = true;
        else if (i + 1 < args.size())
            options.emplace_back(option, args[++i]);
        else
            Fail(option + " needs a value (see --help)");
    }
    // The flags are kept apart from png, whose fields Assign may set from the input, so that the
    // command line can still turn them on afterwards.
    const bool interlaced = png.Interlaced, grayscale = png.Grayscale, optimize = png.Optimize;
    {
        // A throwaway image runs every option once, so a bad name or value fails before the
        // plug-ins are loaded or the input is read.
        TPNGImage check; // a mistyped option fails before anything is read
        for (const auto& [option, value] : options)
            ApplyOption(check, option, value);
    }

    // The plug-ins beside the program and in the system plug-in folder, registered for the
    // plug-in bitmap.
    InitializeSPIBmp();
    TSPIs plugins(nullptr);
    plugins.SearchOptions = TSPISearchOptions{spsAppDir, spsSystemDir};
    plugins.Loaded();

    std::unique_ptr<TGraphic> input = GraphicFor(args[0]);
    input->LoadFromFile(args[0]);
    if (input->GetEmpty()) Fail(args[0] + ": no image");
    png.Assign(input.get());
    // Alpha use is carried over only from a PNG input.
    if (auto* source = dynamic_cast<TPNGImage*>(input.get())) png.UseAlpha = source->UseAlpha;
    // The options win over what a PNG input brought along.
    png.Interlaced = interlaced || png.Interlaced;
    png.Grayscale = grayscale || png.Grayscale;
    // Optimize comes from the command line alone, never from the input.
    png.Optimize = optimize;
    // The options apply after Assign, so they override the input's values, and in command-line
    // order: "--compression 1 --compression 3" saves at 3.
    for (const auto& [option, value] : options)
        ApplyOption(png, option, value);
    png.SaveToFile(args[1]);
    FinalizeSPIBmp();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // UTF-8 on every system: on Windows the names come from the wide command line.
    std::vector<std::string> args = platform::CommandLineArguments(argc, argv);
    // args[0] is the program's own name; once it is dropped, args[0] is the command.
    if (!args.empty()) args.erase(args.begin());
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::cout << kHelp;
        // No command at all is an error with status 1, while an explicit request for help
        // succeeds.
        return args.empty() ? 1 : 0;
    }
    try {
        RegisterPNGFormat();
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        if (args[0] == "decode") return Decode(rest);
        if (args[0] == "encode") return Encode(rest);
        // Fail throws, so an unknown command also ends in the catch below with status 1.
        Fail("unknown command " + args[0] + " (see --help)");
    } catch (const Exception& e) {
        // The reason says what the message alone does not: the rule that refused a target,
        // the system's words for a write it refused.
        std::cout.flush();
        platform::Puts(stderr, std::string(e.what()) +
                                   (e.Reason().empty() ? "" : " (" + e.Reason() + ")") + "\n");
        return 1;
    } catch (const std::exception& e) {
        std::cout.flush();
        platform::Puts(stderr, std::string(e.what()) + "\n");
        return 1;
    }
}
