/*
 * Marks a picture as upright in its EXIF and XMP blocks, editing the bytes where they lie. The
 * EXIF path reads the byte order from the TIFF header and walks the 12-byte entries of the first
 * directory through TiffBytes. The XMP path rewrites the text value of each tiff:Orientation
 * attribute or element. No new structure is built, so all other bytes keep their places.
 */
#include "image/PictureMetadata.h"

#include <cstddef>

namespace {

constexpr uint16_t kOrientationTag = 0x0112;

// Numbers of a TIFF structure in its own byte order.
struct TiffBytes {
    // A reference to the caller's block, so Put16 and Put32 write into it even though the methods
    // are const; the methods do no bounds checks, so callers check offsets first.
    std::vector<uint8_t>& data;
    bool big;
    uint32_t Get16(size_t at) const {
        return big ? uint32_t{data[at]} << 8 | data[at + 1]
                   : uint32_t{data[at + 1]} << 8 | data[at];
    }
    uint32_t Get32(size_t at) const {
        // Built from two 16-bit halves: the bytes 00 00 00 08 read big-endian, or 08 00 00 00 read
        // little-endian, both give 8.
        return big ? Get16(at) << 16 | Get16(at + 2) : Get16(at + 2) << 16 | Get16(at);
    }
    // The high byte goes first in big-endian order and second in little-endian order.
    void Put16(size_t at, uint32_t v) const {
        data[at + (big ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
        data[at + (big ? 1 : 0)] = static_cast<uint8_t>(v);
    }
    void Put32(size_t at, uint32_t v) const {
        Put16(at + (big ? 0 : 2), v >> 16);
        Put16(at + (big ? 2 : 0), v & 0xFFFF);
    }
};

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

bool IsExifBlock(const std::vector<uint8_t>& exif) {
    static constexpr uint8_t kLittle[4] = {'I', 'I', 42, 0};
    static constexpr uint8_t kBig[4] = {'M', 'M', 0, 42};
    // Eight bytes: the 4-byte signature plus the 4-byte offset of the first directory.
    if (exif.size() < 8) return false;
    // Both flags start true, and each drops at its first mismatch.
    bool little = true, big = true;
    for (int i = 0; i < 4; ++i) {
        little = little && exif[i] == kLittle[i];
        big = big && exif[i] == kBig[i];
    }
    return little || big;
}

std::vector<uint8_t> ExifWithUprightOrientation(std::vector<uint8_t> exif) {
    if (!IsExifBlock(exif)) return exif;
    // IsExifBlock has already ensured the first byte is 'I' or 'M', and 'M' means big-endian.
    const TiffBytes tiff{exif, exif[0] == 'M'};
    const size_t size = exif.size();
    const size_t directory = tiff.Get32(4);
    // The directory must leave room for its 2-byte entry count; the size is at least 8, so size -
    // 2 cannot wrap.
    if (directory > size - 2) return exif;
    const size_t count = tiff.Get16(directory);
    for (size_t i = 0; i < count; ++i) {
        // Entries follow the count at 12 bytes each: for a directory at 8, entry 0 is at 10 and
        // entry 1 at 22.
        const size_t entry = directory + 2 + 12 * i;
        if (entry > size - 12) break;
        if (tiff.Get16(entry) != kOrientationTag) continue;
        // The value sits in the entry itself: a SHORT as the standard has it, or the LONG
        // (and signed kinds) some writers store.
        const uint32_t type = tiff.Get16(entry + 2);
        // The count field sits at entry + 4, and a count of 0 leaves the value untouched.
        if (tiff.Get32(entry + 4) < 1) break;
        // Types 3 and 8 are 16-bit values and 4 and 9 are 32-bit; any other type is left as it is.
        if (type == 3 || type == 8)
            tiff.Put16(entry + 8, 1);
        else if (type == 4 || type == 9)
            tiff.Put32(entry + 8, 1);
        // Only the first Orientation entry is looked at.
        break;
    }
    return exif;
}

std::string XmpWithUprightOrientation(std::string xmp) {
    static const std::string kName = "tiff:Orientation";
    for (size_t at = xmp.find(kName); at != std::string::npos;
         at = xmp.find(kName, at + kName.size())) {
        // Without this, the name inside "</tiff:Orientation>" would be taken for a new value.
        if (at >= 2 && xmp.compare(at - 2, 2, "</") == 0) continue; // a closing tag
        size_t p = at + kName.size();
        // Blanks may come between the name and its '=' or '>'.
        while (p < xmp.size() && IsSpace(xmp[p]))
            ++p;
        if (p >= xmp.size()) break;
        size_t start = 0, end = std::string::npos;
        if (xmp[p] == '=') {
            // An attribute: tiff:Orientation="6".
            ++p;
            while (p < xmp.size() && IsSpace(xmp[p]))
                ++p;
            // An unquoted value is left as it is.
            if (p >= xmp.size() || (xmp[p] != '"' && xmp[p] != '\'')) continue;
            start = p + 1;
            // The value ends at the next quote of the same kind it opened with.
            end = xmp.find(xmp[p], start);
        } else if (xmp[p] == '>' && at >= 1 && xmp[at - 1] == '<') {
            // An element: <tiff:Orientation>6</tiff:Orientation>.
            start = p + 1;
            // Element content runs up to the next '<'.
            end = xmp.find('<', start);
        }
        // A match that is neither form (such as the start of a longer name) or whose value never
        // closes stays unchanged.
        if (end == std::string::npos) continue;
        // The value becomes "1" whatever its length: tiff:Orientation="6" becomes
        // tiff:Orientation="1". The next search starts at at + kName.size(), which lies before the
        // edit, so the change in length does not skip anything.
        xmp = xmp.substr(0, start) + '1' + xmp.substr(end);
    }
    return xmp;
}
