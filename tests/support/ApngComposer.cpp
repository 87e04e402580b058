/*
 * Takes an animated PNG apart and rebuilds each frame as a PNG of its own, then composes the
 * frames onto an RGBA canvas. The chunks are first split into a list. One pass over that list
 * checks acTL, the shared fcTL/fdAT sequence numbers and each frame's rectangle, and collects each
 * frame's compressed data. A second pass wraps each frame's data in its own IHDR, the file's PLTE
 * and tRNS, and IEND. That PNG must pass DecodeStrict, and the libpng RGBA decode supplies the
 * pixels. Those pixels are blended into the canvas, the canvas is recorded, and then the frame's
 * disposal is applied.
 */
#include "ApngComposer.h"
#include "LibpngReference.h"

#include <zlib.h>

#include <cstring>

namespace {

// Reads a big-endian 32-bit value, the byte order PNG uses for lengths, sizes and sequence
// numbers; the caller must make sure four bytes are readable at p.
uint32_t Be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Appends one whole chunk: a 4-byte big-endian length, the type, the data, then a CRC-32 over the
// type and data only. An empty IEND therefore takes 12 bytes.
void PutChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
    const auto length = static_cast<uint32_t>(size);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(length >> shift));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size > 0) out.insert(out.end(), data, data + size);
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, out.data() + start, static_cast<uInt>(out.size() - start)));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(crc >> shift));
}

// A chunk as read from the file: its type and payload, without the length or CRC.
struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

} // namespace

bool ComposeApng(const std::vector<uint8_t>& file, ComposedApng& out, std::string& error) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) {
        error = "no PNG signature";
        return false;
    }
    std::vector<Chunk> chunks;
    // Each chunk takes 12 bytes for its length, type and CRC, plus its payload. The CRC bytes are
    // stepped over and not checked here.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = Be32(&file[at]);
        if (at + 12 + length > file.size()) {
            error = "a chunk runs past the file";
            return false;
        }
        chunks.push_back({std::string(reinterpret_cast<const char*>(&file[at + 4]), 4),
                          std::vector<uint8_t>(&file[at + 8], &file[at + 8] + length)});
        at += 12 + length;
    }
    if (chunks.empty() || chunks[0].type != "IHDR" || chunks[0].data.size() != 13) {
        error = "no IHDR first";
        return false;
    }
    const std::vector<uint8_t>& ihdr = chunks[0].data;
    out = {};
    // IHDR stores the width in bytes 0–3, the height in bytes 4–7 and the colour type in byte 9.
    out.width = Be32(&ihdr[0]);
    out.height = Be32(&ihdr[4]);
    out.colorType = ihdr[9];
    // What every frame's own PNG carries besides its size and data.
    std::vector<Chunk> shared;
    uint32_t frameCount = 0;
    bool seenActl = false, seenIdat = false;
    // fcTL and fdAT share this one counter. The first must carry 0 and each later one the next
    // number, so fcTL 0, fdAT 1, fcTL 2 is in order.
    uint32_t sequence = 0;
    // Compressed data for each frame, at the same index as its control in out.controls.
    std::vector<std::vector<uint8_t>> data;
    for (const Chunk& chunk : chunks) {
        if (chunk.type == "PLTE" || chunk.type == "tRNS") shared.push_back(chunk);
        if (chunk.type == "acTL") {
            if (seenIdat || chunk.data.size() != 8) {
                error = "acTL after IDAT or of the wrong size";
                return false;
            }
            seenActl = true;
            frameCount = Be32(&chunk.data[0]);
            out.plays = Be32(&chunk.data[4]);
        } else if (chunk.type == "fcTL" || chunk.type == "fdAT") {
            if (chunk.data.size() < 4 || Be32(&chunk.data[0]) != sequence++) {
                error = "sequence number out of order at " + chunk.type;
                return false;
            }
            if (chunk.type == "fcTL") {
                if (chunk.data.size() != 26) {
                    error = "fcTL of the wrong size";
                    return false;
                }
                const uint8_t* d = chunk.data.data();
                ApngFrameControl control;
                control.width = Be32(d + 4);
                control.height = Be32(d + 8);
                control.left = Be32(d + 12);
                control.top = Be32(d + 16);
                control.delayNumerator = static_cast<uint16_t>(d[20] << 8 | d[21]);
                control.delayDenominator = static_cast<uint16_t>(d[22] << 8 | d[23]);
                control.dispose = d[24];
                control.blend = d[25];
                // The 64-bit sums keep left + width from wrapping. For example, left 0xFFFFFFF0
                // with width 0x20 would wrap to 0x10 in 32 bits and pass the check.
                if (control.width == 0 || control.height == 0 ||
                    uint64_t{control.left} + control.width > out.width ||
                    uint64_t{control.top} + control.height > out.height) {
                    error = "a frame outside the canvas";
                    return false;
                }
                out.controls.push_back(control);
                data.emplace_back();
            } else {
                // An fdAT needs an open frame. It may not add to the first frame when that frame's
                // data came from IDAT.
                if (data.empty() || (data.size() == 1 && seenIdat)) {
                    error = "fdAT without its fcTL";
                    return false;
                }
                // The first four bytes are the sequence number; the rest of the fdAT is the
                // frame's zlib data.
                data.back().insert(data.back().end(), chunk.data.begin() + 4, chunk.data.end());
            }
        } else if (chunk.type == "IDAT") {
            // The IDAT must be the first frame's data, so exactly one fcTL may come before it. A
            // file whose IDAT is not part of the animation is refused here.
            if (!seenActl || out.controls.size() != 1) {
                error = "IDAT not preceded by acTL and the first frame's fcTL";
                return false;
            }
            seenIdat = true;
            data.back().insert(data.back().end(), chunk.data.begin(), chunk.data.end());
        }
    }
    if (out.controls.size() != frameCount || frameCount == 0) {
        error = "acTL counts " + std::to_string(frameCount) + " frames, the file has " +
                std::to_string(out.controls.size());
        return false;
    }
    const ApngFrameControl& first = out.controls[0];
    if (first.left != 0 || first.top != 0 || first.width != out.width ||
        first.height != out.height) {
        error = "the first frame does not cover the canvas";
        return false;
    }

    // Every byte starts at zero: each pixel is transparent black before the first frame.
    std::vector<uint8_t> canvas(static_cast<size_t>(out.width) * out.height * 4, 0);
    for (size_t i = 0; i < out.controls.size(); ++i) {
        const ApngFrameControl& c = out.controls[i];
        std::vector<uint8_t> png(kSignature, kSignature + 8);
        // A copy of the file's IDAT header with only the width and height replaced by the frame's,
        // so bit depth, colour type and interlace carry over.
        std::vector<uint8_t> header = ihdr;
        for (int k = 0; k < 4; ++k) {
            header[k] = static_cast<uint8_t>(c.width >> (24 - 8 * k));
            header[4 + k] = static_cast<uint8_t>(c.height >> (24 - 8 * k));
        }
        PutChunk(png, "IHDR", header.data(), header.size());
        for (const Chunk& chunk : shared)
            PutChunk(png, chunk.type.c_str(), chunk.data.data(), chunk.data.size());
        PutChunk(png, "IDAT", data[i].data(), data[i].size());
        PutChunk(png, "IEND", nullptr, 0);
        ReferenceImage strict;
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> rgba;
        // The strict decode runs first, so any warning fails the frame. The failing decoder's
        // message is then prefixed with the 1-based frame number.
        if (!DecodeStrict(png, strict, error) || !DecodeRgbaWithLibpng(png, w, h, rgba, error)) {
            error = "frame " + std::to_string(i + 1) + ": " + error;
            return false;
        }
        out.frames.push_back(rgba);
        // The canvas as it was before this frame, kept for disposal 2, which restores it.
        const std::vector<uint8_t> before = canvas;
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t x = 0; x < c.width; ++x) {
                const uint8_t* s = &rgba[(static_cast<size_t>(y) * c.width + x) * 4];
                uint8_t* d = &canvas[((static_cast<size_t>(c.top) + y) * out.width + c.left + x) * 4];
                // Blend 0 replaces the pixel outright, alpha included. An opaque source gives the
                // same result under blend 1.
                if (c.blend == 0 || s[3] == 255) {
                    std::memcpy(d, s, 4);
                } else if (s[3] != 0) {
                    // Straight alpha over straight alpha.
                    const int sa = s[3], da = d[3] * (255 - sa) / 255, a = sa + da;
                    // Example: source alpha 128 over an opaque pixel gives da = 255·127/255 = 127
                    // and a = 255. Each channel becomes (s·128 + d·127 + 127)/255, where adding
                    // a/2 rounds the division. A source with alpha 0 leaves the canvas pixel as it
                    // was.
                    for (int k = 0; k < 3; ++k)
                        d[k] = static_cast<uint8_t>((s[k] * sa + d[k] * da + a / 2) / a);
                    d[3] = static_cast<uint8_t>(a);
                }
            }
        // Recorded before disposal, so canvases[i] is exactly what frame i shows.
        out.canvases.push_back(canvas);
        // The first frame's "previous" is the empty canvas it started on.
        const int dispose = i == 0 && c.dispose == 2 ? 1 : c.dispose;
        // Only the frame's rectangle is touched. Disposal 0 leaves it, 1 clears it to transparent
        // black, and 2 copies it back from the pre-frame canvas, row by row.
        for (uint32_t y = 0; y < c.height && dispose != 0; ++y) {
            const size_t row = ((static_cast<size_t>(c.top) + y) * out.width + c.left) * 4;
            if (dispose == 1)
                std::memset(&canvas[row], 0, 4 * static_cast<size_t>(c.width));
            else
                std::memcpy(&canvas[row], &before[row], 4 * static_cast<size_t>(c.width));
        }
    }
    return true;
}
