// How large a picture a reader may make from the input it was given. Readers allocate a
// picture before they decode it, so a file of a few bytes whose header claims a huge size
// (a decompression bomb) would otherwise cost gigabytes of memory for a picture that its
// data can never fill. Each reader therefore measures the memory its picture takes (the
// pixel rows, an alpha mask and the row buffers that grow with the picture) against what
// its input can expand to:
//
//     picture bytes <= expansion × input bytes + 64 MiB
//
// where the expansion is the most picture bytes one input byte of the format can give. A
// picture beyond that is refused before anything is allocated, with the reader's own error.
// The environment variable PELLORIA_MAX_PIXELS, a whole number above 0, caps width × height
// of every picture on top of that.
#pragma once

#include <cstdint>
#include <string>

// Memory any picture may take, however small its input: small pictures are never refused.
inline constexpr int64_t kPictureAllowance = int64_t{64} << 20;
// Deflate (PNG image data) expands one byte to at most about 1032.
inline constexpr int64_t kDeflateExpansion = 1032;
// A run-length BMP code can skip a whole row or more; real pictures never come near
// deflate's bound, so run-length data is held to the same bound.
inline constexpr int64_t kRunLengthExpansion = 1032;
// Stored BMP rows take one byte of picture per byte of input. A file cut short is still read
// as far as it goes, as long as it holds at least a quarter of its picture.
inline constexpr int64_t kStoredExpansion = 4;

// The user's cap on the pixels of a picture (PELLORIA_MAX_PIXELS); 0 when it is unset or
// not a whole number above 0, which means no cap.
int64_t MaxPicturePixels();

// True when a picture of width × height pixels whose memory is pictureBytes may be made from
// inputBytes bytes of a format of that expansion: within the bound above and the user's cap.
bool PictureFitsInput(int64_t width, int64_t height, int64_t pictureBytes, int64_t inputBytes,
                      int64_t expansion);

// Why PictureFitsInput refused a picture, in English, for the reason a reader's failure
// carries: the user's cap when the picture is above it, the size of the input otherwise.
std::string PictureRefusal(int64_t width, int64_t height, int64_t inputBytes);

// The frames of an animation are held all at once, so the rule counts them together: their
// pixels against the user's cap, their memory against what the file can expand to. The
// expansion is that of LZW (a GIF's), the largest of the formats that carry frames; a
// frame's own reader has already held the frame to its format's own bound.
inline constexpr int64_t kFramesExpansion = 8 * 4096 / 12;

// True when frames of `pixels` pixels in all, taking `bytes` of memory, may be held for an
// input of inputBytes bytes.
bool FramesFitInput(int64_t pixels, int64_t bytes, int64_t inputBytes);

// Why FramesFitInput refused them, in English.
std::string FramesRefusal(int64_t frames, int64_t pixels, int64_t inputBytes);
