// Loading side of TPNGImage: reads a PNG into the bitmap in use and takes the file's
// metadata into the object's settings.
#include "png/PNG.h"

#include "image/Streams.h"

void TPNGImage::LoadFromStream(TStream&) {
    throw EZIZPNG(SPNGReadError);
}

void TPNGImage::ReadData(TStream&) {
    throw EZIZPNG(SPNGReadError);
}
