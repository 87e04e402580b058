/*
 * Keeps the list of graphic formats in a function-local static and answers lookups by name and by
 * extension. RegisterFileFormat and UnregisterGraphicClass change that one list.
 */
#include "image/GraphicRegistry.h"
#include "image/Bitmap.h"
#include "platform/Paths.h"

// Class records whose parent is TGraphic and that have no factory.
const TClassInfo TMetafileClass{"TMetafile", &TGraphic::ClassInfo, nullptr};
const TClassInfo TIconClass{"TIcon", &TGraphic::ClassInfo, nullptr};

namespace {

// Built on the first call, so the list exists before any code that registers a format reaches it,
// in whatever order files start up.
std::vector<TFileFormat>& Formats() {
    static std::vector<TFileFormat> formats = {
        {"wmf", "メタファイル", &TMetafileClass},
        {"emf", "エンハンス メタファイル", &TMetafileClass},
        {"ico", "アイコン", &TIconClass},
        {"bmp", "ビットマップ", &TBitmap::ClassInfo},
    };
    return formats;
}

} // namespace

namespace TPicture {

void RegisterFileFormat(const std::string& extension, const std::string& description,
                        TGraphicClass graphicClass) {
    // Duplicates are kept; a newer entry shadows older ones because lookups scan backwards.
    Formats().push_back({platform::LowerCaseAscii(extension), description, graphicClass});
}

void UnregisterGraphicClass(TGraphicClass graphicClass) {
    std::erase_if(Formats(), [graphicClass](const TFileFormat& f) {
        return f.GraphicClass->InheritsFrom(graphicClass);
    });
}

TGraphicClass FindGraphicClassByName(const std::string& className) {
    const auto& formats = Formats();
    for (auto it = formats.rbegin(); it != formats.rend(); ++it)
        if (className == it->GraphicClass->Name) return it->GraphicClass;
    return nullptr;
}

TGraphicClass FindGraphicClassByExtension(const std::string& extension) {
    std::string ext = platform::LowerCaseAscii(extension);
    // Only one leading dot is removed, so "..png" is looked up as ".png".
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    const auto& formats = Formats();
    for (auto it = formats.rbegin(); it != formats.rend(); ++it)
        if (it->Extension == ext) return it->GraphicClass;
    return nullptr;
}

std::vector<TFileFormat> FileFormats() {
    // Returns a copy; changing it leaves the registry as it is.
    return Formats();
}

} // namespace TPicture
