// Reading and writing BMP files (image/BmpFile.cpp says which forms), for TBitmap's
// ReadStream and SaveToStream.
#pragma once

#include <cstdint>
#include <memory>

class TBitmapImage;
class TStream;

// Reads a BMP file of at most `size` bytes (more than 0) from the stream's position. Sets
// `pixelsIncomplete` when the pixel data runs out before the picture is full (the rest stays
// black); raises EReadError or EInvalidGraphic, with the reason, for a file it cannot read.
std::shared_ptr<TBitmapImage> ReadBmpFile(TStream& stream, int64_t size, bool& pixelsIncomplete);

// Writes the image as a BMP file: the file header, a 40-byte info header, the colour masks
// of a bit-field image, the colour table and the rows as they are stored.
void WriteBmpFile(TStream& stream, const TBitmapImage& image);
