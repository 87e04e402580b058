// The graphic-format registry: a process-wide list that maps a file extension to a graphic
// class. It starts with the framework's four formats (wmf, emf, ico, bmp); lookups walk from
// the last entry to the first, so a later registration of an extension wins.
#pragma once

#include "image/Graphic.h"

#include <string>
#include <vector>

// The framework's metafile and icon classes: known to the registry, never made here.
extern const TClassInfo TMetafileClass;
extern const TClassInfo TIconClass;

struct TFileFormat {
    std::string Extension; // lower-cased, without the dot
    std::string Description;
    TGraphicClass GraphicClass;
};

namespace TPicture {

void RegisterFileFormat(const std::string& extension, const std::string& description,
                        TGraphicClass graphicClass);
// Removes every entry whose class is `graphicClass` or derives from it.
void UnregisterGraphicClass(TGraphicClass graphicClass);
TGraphicClass FindGraphicClassByName(const std::string& className);
// `extension` with or without its dot, in any letter case; null when none is registered.
TGraphicClass FindGraphicClassByExtension(const std::string& extension);
std::vector<TFileFormat> FileFormats();

} // namespace TPicture
