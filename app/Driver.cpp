#include "app/Driver.h"

#include "app/AppBarHook.h"
#include "app/Main.h"
#include "platform/Dialogs.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "png/PNG.h"
#include "spi/SPIBmp.h"

#include <memory>

bool DeleteGifSource = false;
bool DeleteAnySource = false;
uint8_t CompressionOption = 1;
uint8_t InterlaceOption = 0;
bool ConversionFailed = false;

namespace {

const char* const kFailureSuffix = " は処理できませんでした.";

// The switches and what each sets. "/c1" asks for the fastest level and "/c2" for the
// default one, so the switches rise in strength from /c0 to /c3.
struct Switch {
    const char* text;
    void (*apply)();
};
constexpr Switch kSwitches[] = {
    {"/g", [] { DeleteGifSource = true; }}, {"/d", [] { DeleteAnySource = true; }},
    {"/c0", [] { CompressionOption = 0; }}, {"/c1", [] { CompressionOption = 2; }},
    {"/c2", [] { CompressionOption = 1; }}, {"/c3", [] { CompressionOption = 3; }},
    {"/i", [] { InterlaceOption = 1; }},
};

} // namespace

bool ApplySwitch(const std::string& argument) {
    const std::string lower = platform::LowerCaseAscii(argument);
    for (const Switch& s : kSwitches) {
        if (lower == s.text) {
            s.apply();
            return true;
        }
    }
    return false;
}

bool PassesExistenceTest(const std::string& name) {
    platform::WIN32_FIND_DATAA data;
    platform::HFIND find = platform::FindFirstFileA(name, &data);
    if (find == nullptr) return false;
    platform::FindClose(find);
    if ((data.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    return platform::FileTimeToDosDateTime(data.ftLastWriteTime, nullptr, nullptr);
}

std::string ExpandLongFileName(const std::string& path) {
    const size_t sep = platform::LastPathDelimiter(path);
    std::string dir = sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
    const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    if (name.empty()) return path;
    // The root keeps its '/', so that an absolute name stays absolute.
    if (dir.size() > 1 && dir.back() == platform::kPathDelimiter) dir.pop_back();
    dir = ExpandLongFileName(dir);
    if (!dir.empty() && dir.back() != platform::kPathDelimiter) dir += platform::kPathDelimiter;
    platform::WIN32_FIND_DATAA data;
    platform::HFIND find = platform::FindFirstFileA(dir + name, &data);
    if (find == nullptr) return dir + name;
    std::string result = dir + data.cFileName;
    platform::FindClose(find);
    return result;
}

void ConvertFile(const std::string& fileName) {
    const std::string ext = platform::LowerCaseAscii(platform::ExtractFileExt(fileName));
    if (ext == ".png") return;
    auto source = std::make_unique<TSPIBitmap>();
    auto png = std::make_unique<TPNGImage>();
    png->Compression = CompressionOption;
    png->Interlaced = InterlaceOption != 0;
    try {
        source->LoadFromFile(fileName);
        png->Assign(source.get());
        // SaveToFile writes beside the target and replaces it only after a complete write,
        // so the source is deleted only once its PNG is safely in place.
        png->SaveToFile(platform::ChangeFileExt(fileName, ".png"));
        if ((ext == ".gif" && DeleteGifSource) || DeleteAnySource) platform::DeleteFileA(fileName);
    } catch (...) {
        ConversionFailed = true;
        platform::MessageBeep(platform::MB_ICONEXCLAMATION);
        platform::ShowMessage(platform::ExtractFileName(fileName) + kFailureSuffix);
    }
}

void ConvertArguments(const std::vector<std::string>& arguments) {
    // An argument that is a switch is never also taken as a file name: on this system
    // "/d" or "/c1" is a valid absolute path, and a file there must not be converted (or,
    // with "/d", deleted) because a switch happens to name it.
    std::vector<bool> isSwitch;
    isSwitch.reserve(arguments.size());
    for (const std::string& argument : arguments)
        isSwitch.push_back(ApplySwitch(argument));
    for (size_t i = 0; i < arguments.size(); ++i)
        if (!isSwitch[i] && PassesExistenceTest(arguments[i]))
            ConvertFile(ExpandLongFileName(arguments[i]));
}

void ConvertDroppedFiles(platform::HDROP drop) {
    const uint32_t count = platform::DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0);
    for (uint32_t i = 0; i < count; ++i) {
        char buffer[256] = {};
        platform::DragQueryFileA(drop, i, buffer, sizeof buffer);
        const std::string name(buffer);
        if (PassesExistenceTest(name)) ConvertFile(ExpandLongFileName(name));
    }
    platform::DragFinish(drop);
}

// ---- the form's handlers that run the driver ----

void TForm1::FormCreate(ui::TObject*) {
    InstallAppBarHook();
    CompressionOption = 1;
    InterlaceOption = 0;
    std::vector<std::string> arguments;
    for (int i = 1; i <= ui::Application->ParamCount(); ++i)
        arguments.push_back(ui::Application->ParamStr(i));
    if (arguments.empty()) { // drop mode
        ui::DragAcceptFiles(Handle(), true);
        Show();
        return;
    }
    ConvertArguments(arguments);
    ui::Application->Terminate();
}

void TForm1::WMDropFiles(ui::TMessage& Message) {
    ConvertDroppedFiles(reinterpret_cast<platform::HDROP>(Message.WParam));
}
