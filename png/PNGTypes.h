// Types shared by the PNG writer, the PNG reader and the PNG image object: the exception
// class with its messages, the records the metadata chunks fill, the colour encodings the
// reader reports and the row-hook events.
#pragma once

#include "image/Exceptions.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class TObject;

// The PNG classes' own failure: an invalid graphic that carries only its message.
PELLORIA_EXCEPTION(EZIZPNG, EInvalidGraphic);

inline constexpr const char* SPNGWriteError = "Write Image (PNG): Write Error";
inline constexpr const char* SPNGIDATSize = "Write PNG Param: Err IDAT Size(min:256  max:100000)";
inline constexpr const char* SPNGNotPNG = "PNG LoadStream: Not PNG Format";
inline constexpr const char* SPNGZlib = "PNG LoadStream: Error ZLIB";
inline constexpr const char* SPNGReadError = "Read Image (PNG): Read Error";
inline constexpr const char* SPNGTwoIHDR = "Read Header(PNG): appear two IHDR";
inline constexpr const char* SPNGColorType = "Read Header(PNG): Error ColorType";
inline constexpr const char* SPNGCompression = "Read Header(PNG): not support Compression";
inline constexpr const char* SPNGFilter = "Read Header(PNG): not supprt Filter";
inline constexpr const char* SPNGInterlace = "Read Header(PNG): not interlace type";
inline constexpr const char* SPNGGrayBitdepth = "Read Header(PNG): Error Bitdepth";
inline constexpr const char* SPNGAlphaChannel = "Read Header(PNG): not Use AlphaChannel";
inline constexpr const char* SPNGBitDepth = "Read Header(PNG): Error BitDepth";

// tIME: the time in UTC, year in the machine's byte order.
#pragma pack(push, 1)
struct PngTimeRecord {
    uint16_t Year = 0;
    uint8_t Month = 0;
    uint8_t Day = 0;
    uint8_t Hour = 0;
    uint8_t Minute = 0;
    uint8_t Second = 0;
};
#pragma pack(pop)
static_assert(sizeof(PngTimeRecord) == 7);

// cHRM: white x, white y, red x, red y, green x, green y, blue x, blue y, times 100000.
using PngChromaticities = std::array<uint32_t, 8>;
// gIFg: disposal method, user-input flag, delay time (big-endian), as stored in the file.
using PngGIFControl = std::array<uint8_t, 4>;
// sBIT: red, green, blue, alpha.
using PngSignificantBits = std::array<uint8_t, 4>;

// How the reader reports a colour that names a palette entry instead of a colour.
inline constexpr int32_t PaletteIndexFlag = 0x1000000;
inline constexpr int32_t PaletteAlphaMarker = 0x1FFFFFF;

// Row hooks: called with the packed row (without its filter byte) and the password.
using TPNGRowEvent = std::function<void(TObject* sender, uint8_t* row, int32_t rowBytes,
                                        int32_t rowIndex, const std::string& password)>;
using TPNGPasswordEvent = std::function<void(TObject* sender, std::string& password)>;
