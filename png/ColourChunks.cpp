/*
 * Examines ICC colour profiles held as byte vectors and makes one from a pair of H.273 colour code
 * points. All header and tag fields are read as big-endian 32-bit values at fixed offsets. The tag
 * lookup walks the table that follows the 128-byte header, and the description text it reaches
 * serves both the sRGB recognition and the keyword naming. The problem check runs its tests in a
 * fixed order and reports the first that fails as a sentence. Profiles are built from the two
 * lookup tables, and only when lcms2 is available; otherwise that step yields nothing.
 */
#include "png/ColourChunks.h"

#include "image/ByteOrder.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(PELLORIA_HAVE_LCMS2)
#include <lcms2.h>
#endif

namespace {

// The tag count sits right after the header, at offset 128, and 12-byte tag entries (signature,
// offset, size) follow it.
constexpr size_t kHeaderBytes = 128;
// Packs four characters in the order ICC stores them, so Signature("desc") equals LoadBe32 of the
// bytes 'd','e','s','c'.
constexpr uint32_t Signature(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
           uint32_t(uint8_t(text[2])) << 8 | uint32_t(uint8_t(text[3]));
}

// No bounds test of its own: each caller checks the vector's size before reading.
uint32_t At32(const std::vector<uint8_t>& p, size_t at) {
    return LoadBe32(p.data() + at);
}

// The part of the profile that tag `signature` names: its offset and size, within the
// profile; false when there is no such tag (or it lies outside).
bool FindTag(const std::vector<uint8_t>& profile, uint32_t signature, size_t& offset,
             size_t& size) {
    if (profile.size() < kHeaderBytes + 4) return false;
    const uint64_t count = At32(profile, kHeaderBytes);
    // Stops at the declared count or at the first entry that would reach past the vector,
    // whichever comes first, so an inflated count reads nothing outside.
    for (uint64_t i = 0; i < count && kHeaderBytes + 4 + 12 * (i + 1) <= profile.size(); ++i) {
        const size_t entry = kHeaderBytes + 4 + 12 * static_cast<size_t>(i);
        if (At32(profile, entry) != signature) continue;
        const uint64_t start = At32(profile, entry + 4), length = At32(profile, entry + 8);
        // Only the first entry with the signature counts: if it points outside, the search fails
        // rather than trying a later one. Subtracting from the size keeps start plus length from
        // overflowing.
        if (start > profile.size() || length > profile.size() - start) return false;
        offset = static_cast<size_t>(start);
        size = static_cast<size_t>(length);
        return true;
    }
    return false;
}

// The description's characters (Unicode code points) from a v2 'desc' or a v4 'mluc' tag.
std::vector<uint32_t> DescriptionText(const std::vector<uint8_t>& profile) {
    size_t offset = 0, size = 0;
    std::vector<uint32_t> text;
    // Twelve bytes are the least either tag type needs: type, reserved word, and a count or the
    // record header.
    if (!FindTag(profile, Signature("desc"), offset, size) || size < 12) return text;
    const uint8_t* tag = profile.data() + offset;
    const uint32_t type = LoadBe32(tag);
    if (type == Signature("desc")) {
        // A v2 'desc' holds an ASCII count at offset 8 and the characters from 12; the copy stops
        // at that count, at the tag's end or at a NUL.
        const uint64_t count = LoadBe32(tag + 8);
        for (uint64_t i = 0; i < count && 12 + i < size && tag[12 + i] != 0; ++i)
            text.push_back(tag[12 + i]);
    } else if (type == Signature("mluc") && size >= 16) {
        // The first record: the profile's own language, as profile readers take it.
        const uint32_t records = LoadBe32(tag + 8), recordSize = LoadBe32(tag + 12);
        // The record count is at 8, each record's size at 12, and the first record starts at 16.
        if (records < 1 || recordSize < 12 || size < 16 + uint64_t{recordSize}) return text;
        // Inside the record the byte length is at +4 and the offset at +8, counted from the tag's
        // start; the text is UTF-16 big-endian.
        const uint64_t length = LoadBe32(tag + 16 + 4), start = LoadBe32(tag + 16 + 8);
        if (start > size || length > size - start) return text;
        for (uint64_t i = 0; i + 1 < length; i += 2) {
            uint32_t unit = LoadBe16(tag + start + i);
            // Example: 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
            // and the index then moves past both units.
            if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < length) { // a surrogate pair
                unit = 0x10000 + ((unit - 0xD800) << 10) + (LoadBe16(tag + start + i + 2) - 0xDC00);
                i += 2;
            }
            // A zero unit ends the text even when the length goes on.
            if (unit == 0) break;
            text.push_back(unit);
        }
    }
    return text;
}

// PNG keywords: printable Latin-1.
bool KeywordCharacter(uint32_t c) {
    // Leaves out 127 to 160, the delete character and the C1 controls.
    return (c >= 32 && c <= 126) || (c >= 161 && c <= 255);
}

} // namespace

std::vector<uint8_t> IccProfileBytes(const std::vector<uint8_t>& block) {
    if (block.size() < kHeaderBytes) return {};
    // The profile's own length is its first word; example: a 3200-byte block declaring 3144 gives
    // 3144 bytes, and one declaring 100 or 4000 gives none.
    const uint32_t declared = At32(block, 0);
    if (declared < kHeaderBytes || declared > block.size()) return {};
    return {block.begin(), block.begin() + declared};
}

// libpng's own checks of an iCCP profile, its warnings included: a file we write must read
// without either.
std::string IccProfileProblem(const std::vector<uint8_t>& profile, bool colourImage) {
    // An empty result means every test passed; the order of the tests decides which message a
    // profile with several problems gets.
    if (profile.size() < kHeaderBytes + 4) return "it is shorter than its header";
    const uint64_t length = At32(profile, 0);
    if (length != profile.size()) return "its length does not match the profile";
    // Byte 8 is the major version; only versions above 3 must have a length that is a multiple of
    // 4.
    if (profile[8] > 3 && (length & 3) != 0) return "its length is not a multiple of 4";
    const uint64_t tags = At32(profile, 128);
    // Computed in 64 bits so a huge count cannot wrap; passing this also keeps every entry the
    // loop below reads inside the profile.
    if (length < kHeaderBytes + 4 + 12 * tags) return "its tag count is too large";
    if (At32(profile, 64) > 3) return "its rendering intent is outside the defined range";
    if (At32(profile, 36) != Signature("acsp")) return "it has no profile signature";
    static constexpr uint8_t kD50[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
    if (std::memcmp(profile.data() + 68, kD50, sizeof kD50) != 0)
        return "its connection space's illuminant is not D50";
    // The colour space at offset 16 must agree with whether the picture has colour.
    const uint32_t space = At32(profile, 16);
    if (space == Signature("RGB ")) {
        if (!colourImage) return "it is an RGB profile, and the picture is gray";
    } else if (space == Signature("GRAY")) {
        if (colourImage) return "it is a gray profile, and the picture has colour";
    } else {
        return "it describes neither RGB nor gray pictures";
    }
    // The profile class at offset 12 must be one of four kinds.
    const uint32_t kind = At32(profile, 12);
    if (kind != Signature("scnr") && kind != Signature("mntr") && kind != Signature("prtr") &&
        kind != Signature("spac"))
        return "it is not an input, display, output or colour space profile";
    const uint32_t connection = At32(profile, 20);
    if (connection != Signature("XYZ ") && connection != Signature("Lab "))
        return "its connection space is neither XYZ nor Lab";
    for (uint64_t i = 0; i < tags; ++i) {
        const size_t entry = kHeaderBytes + 4 + 12 * static_cast<size_t>(i);
        const uint64_t start = At32(profile, entry + 4), size = At32(profile, entry + 8);
        // Subtracting from the length keeps start plus size from overflowing.
        if (start > length || size > length - start) return "a tag lies outside the profile";
        if ((start & 3) != 0) return "a tag does not start at a multiple of 4";
    }
    return {};
}

bool IccProfileIsGray(const std::vector<uint8_t>& profile) {
    return profile.size() >= kHeaderBytes && At32(profile, 16) == Signature("GRAY");
}

uint8_t IccProfileIntent(const std::vector<uint8_t>& profile) {
    // A profile too short to hold a header, or an intent above 3, gives 0.
    const uint32_t intent = profile.size() >= kHeaderBytes ? At32(profile, 64) : 0;
    return intent <= 3 ? static_cast<uint8_t>(intent) : 0;
}

bool IsKnownSrgbProfile(const std::vector<uint8_t>& profile) {
    // The sizes of the sRGB profiles a PNG decoder checks by their checksums: the ICC's own
    // (two v2, two v4) and the one most cameras and editors embed.
    static constexpr size_t kSizes[] = {3048, 3052, 60960, 60988, 3144};
    // The size test is cheap and rules out most profiles before the description is decoded.
    if (std::find(std::begin(kSizes), std::end(kSizes), profile.size()) == std::end(kSizes))
        return false;
    const std::vector<uint32_t> text = DescriptionText(profile);
    static constexpr char kName[] = "sRGB";
    // The description must begin with these four characters; "sRGB IEC61966-2.1" passes, "Display
    // sRGB" does not.
    return text.size() >= 4 && std::equal(kName, kName + 4, text.begin());
}

std::string IccProfileName(const std::vector<uint8_t>& profile) {
    std::string name;
    for (const uint32_t c : DescriptionText(profile)) {
        if (!KeywordCharacter(c)) {
            // Control characters part words; letters outside Latin-1 are left out.
            if (c < 32 || (c >= 127 && c <= 160)) name.push_back(' ');
            continue;
        }
        name.push_back(static_cast<char>(c));
    }
    std::string keyword;
    for (const char c : name) {
        // Collapses runs of spaces and drops leading ones; example: "  sRGB\t\tv4 " becomes "sRGB
        // v4". The keyword is cut at 79 characters.
        if (c == ' ' && (keyword.empty() || keyword.back() == ' ')) continue;
        if (keyword.size() == 79) break;
        keyword.push_back(c);
    }
    while (!keyword.empty() && keyword.back() == ' ')
        keyword.pop_back();
    // A description that leaves no printable character gives this fixed name.
    return keyword.empty() ? "ICC profile" : keyword;
}

bool SaysColours(const TColourCodePoints& points) {
    // 0 and 3 are reserved, 2 unspecified, for both.
    const auto given = [](uint8_t code) { return code != 0 && code != 2 && code != 3; };
    // Both codes must be given; primaries 1 with transfer 2 gives false.
    return given(points.Primaries) && given(points.Transfer);
}

bool IsSrgbCodePoints(const TColourCodePoints& points) {
    // BT.709 primaries with the sRGB transfer.
    return points.Primaries == 1 && points.Transfer == 13;
}

namespace {

struct Primaries {
    uint8_t code;
    const char* name;
    double red[2], green[2], blue[2], white[2];
};
// ITU-T H.273, Table 2 (without 10, CIE XYZ, whose primaries have no chromaticity ICC can
// hold).
constexpr double kD65[2] = {0.3127, 0.3290};
constexpr double kC[2] = {0.310, 0.316};
// Looked up by code, so the order does not matter; a code not listed, such as 2, 3 or 10, makes no
// profile.
constexpr Primaries kPrimaries[] = {
    {1, "BT.709", {0.640, 0.330}, {0.300, 0.600}, {0.150, 0.060}, {kD65[0], kD65[1]}},
    {4, "BT.470 M", {0.67, 0.33}, {0.21, 0.71}, {0.14, 0.08}, {kC[0], kC[1]}},
    {5, "BT.601 625", {0.64, 0.33}, {0.29, 0.60}, {0.15, 0.06}, {kD65[0], kD65[1]}},
    {6, "BT.601 525", {0.630, 0.340}, {0.310, 0.595}, {0.155, 0.070}, {kD65[0], kD65[1]}},
    {7, "SMPTE 240M", {0.630, 0.340}, {0.310, 0.595}, {0.155, 0.070}, {kD65[0], kD65[1]}},
    {8, "generic film", {0.681, 0.319}, {0.243, 0.692}, {0.145, 0.049}, {kC[0], kC[1]}},
    {9, "BT.2020", {0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}, {kD65[0], kD65[1]}},
    {11, "P3-DCI", {0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, {0.314, 0.351}},
    {12, "P3-D65", {0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, {kD65[0], kD65[1]}},
    {22, "EBU 3213", {0.630, 0.340}, {0.295, 0.605}, {0.155, 0.077}, {kD65[0], kD65[1]}},
};

// A transfer function as ICC's parametric curve of type 4, Y = (aX + b)^g above d and cX
// below it (type 1, Y = X^g, when only g is given): the inverse of H.273's function.
struct Transfer {
    uint8_t code;
    const char* name;
    int type;
    // In the order lcms2 takes type 4 parameters; type 1 uses only the first.
    double params[5]; // g, a, b, c, d
};
// Example, sRGB: below 0.04045 Y = X / 12.92, above it Y = ((X + 0.055) / 1.055)^2.4.
constexpr Transfer kTransfers[] = {
    {1, "BT.709", 4, {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081}},
    {4, "gamma 2.2", 1, {2.2}},
    {5, "gamma 2.8", 1, {2.8}},
    {6, "BT.601", 4, {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081}},
    {7, "SMPTE 240M", 4, {1 / 0.45, 1 / 1.1115, 0.1115 / 1.1115, 1 / 4.0, 0.0912}},
    {8, "linear", 1, {1.0}},
    {11, "xvYCC", 4, {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081}},
    {12, "BT.1361", 4, {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081}},
    {13, "sRGB", 4, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}},
    {14, "BT.2020", 4, {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081}},
    {15, "BT.2020", 4, {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081}},
};

} // namespace

std::vector<uint8_t> IccProfileFromCodePoints(const TColourCodePoints& points) {
    const auto primaries =
        std::find_if(std::begin(kPrimaries), std::end(kPrimaries),
                     [&](const Primaries& p) { return p.code == points.Primaries; });
    const auto transfer =
        std::find_if(std::begin(kTransfers), std::end(kTransfers),
                     [&](const Transfer& t) { return t.code == points.Transfer; });
    // Both codes must be in the tables, or the result is empty.
    if (primaries == std::end(kPrimaries) || transfer == std::end(kTransfers)) return {};
#if defined(PELLORIA_HAVE_LCMS2)
    const cmsCIExyY white{primaries->white[0], primaries->white[1], 1.0};
    const cmsCIExyYTRIPLE colorants{{primaries->red[0], primaries->red[1], 1.0},
                                    {primaries->green[0], primaries->green[1], 1.0},
                                    {primaries->blue[0], primaries->blue[1], 1.0}};
    // The one curve serves all three channels.
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, transfer->type, transfer->params);
    if (curve == nullptr) return {};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &colorants, curves);
    cmsFreeToneCurve(curve);
    if (profile == nullptr) return {};
    std::vector<uint8_t> bytes;
    // Example: primaries 1 with transfer 13 gives "BT.709 primaries, sRGB transfer".
    const std::string description =
        std::string(primaries->name) + " primaries, " + transfer->name + " transfer";
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsUInt32Number size = 0;
    // The first save call with a null buffer only asks for the size; any failing step leaves the
    // bytes empty.
    if (text != nullptr && cmsMLUsetASCII(text, "en", "US", description.c_str()) &&
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, text) &&
        cmsSaveProfileToMem(profile, nullptr, &size) && size >= kHeaderBytes) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
    }
    cmsMLUfree(text);
    cmsCloseProfile(profile);
    // The same code points make the same bytes: the creation time lcms2 puts into the header
    // becomes a fixed one (2000-01-01 00:00:00).
    static constexpr uint8_t kDate[12] = {0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    if (!bytes.empty()) std::copy(std::begin(kDate), std::end(kDate), bytes.begin() + 24);
    return bytes;
#else
    // Without lcms2 no profile can be made from code points.
    return {};
#endif
}
