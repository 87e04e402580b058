#include "app/Driver.h"

#include "app/AppBarHook.h"
#include "app/Main.h"
#include "platform/Dialogs.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "png/PNG.h"
#include "spi/SPIBmp.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <new>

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

// A target written in this run: its folder, its name there, the file it is, and the source
// it came from. No later file of the run may replace it, since with /g or /d that source may
// be gone and the PNG the only copy of its picture. The file's own identity catches a name
// that differs but leads to it: "P.png" and "p.png" on a file system that ignores case.
struct WrittenTarget {
    platform::FileIdentity folder;
    std::string name;
    std::string source;
    platform::FileIdentity file;
    bool fileKnown = false; // the name leads to a file
};
std::vector<WrittenTarget> writtenTargets;

WrittenTarget TargetRecord(const std::string& target, const std::string& source) {
    WrittenTarget record{{}, platform::ExtractFileName(target), platform::ExtractFileName(source)};
    const std::string folder = platform::ExtractFilePath(target);
    platform::GetFileIdentity(folder.empty() ? "." : folder, &record.folder);
    record.fileKnown = platform::GetFileIdentity(target, &record.file);
    return record;
}

const WrittenTarget* WrittenEarlier(const WrittenTarget& target) {
    for (const WrittenTarget& written : writtenTargets) {
        const bool sameName = written.folder == target.folder && written.name == target.name;
        const bool sameFile = written.fileKnown && target.fileKnown && written.file == target.file;
        if (sameName || sameFile) return &written;
    }
    return nullptr;
}

// A name or reason as one line of text: control characters are shown escaped, so that a
// file name holding a line break cannot split a report or forge another one.
std::string Printable(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F)
            out += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
        else
            out += ch;
    }
    return out;
}

std::string ReasonOf(const Exception& e) {
    if (!e.Reason().empty()) return e.Reason();
    // The plug-in host's text when nothing read the file: the English line needs its own.
    if (e.Message() == SUnknownGraphicFormat)
        return "not a picture that the BMP reader or any plug-in can read";
    return e.Message();
}

// Beeps and shows "<name> は処理できませんでした." with the reason: as the box's second line
// with a display, in brackets on the same line of standard error without one.
void ReportFailure(const std::string& fileName, const std::string& reason) {
    ConversionFailed = true;
    platform::MessageBeep(platform::MB_ICONEXCLAMATION);
    const std::string failed = Printable(platform::ExtractFileName(fileName)) + kFailureSuffix;
    platform::ShowMessage(ui::Application->HasDisplay() ? failed + "\n" + Printable(reason)
                                                        : failed + " (" + Printable(reason) + ")");
}

// Converts one file; returns why it failed, or nothing.
std::string Convert(const std::string& fileName, const std::string& ext) {
    const std::string target = platform::ChangeFileExt(fileName, ".png");
    auto source = std::make_unique<TSPIBitmap>();
    auto png = std::make_unique<TPNGImage>();
    png->Compression = CompressionOption;
    png->Interlaced = InterlaceOption != 0;
    try {
        // A target that may not be replaced ends the file before anything is read.
        WrittenTarget record = TargetRecord(target, fileName);
        if (const WrittenTarget* earlier = WrittenEarlier(record))
            return "the target " + record.name + " was written from " + earlier->source +
                   " earlier in this run";
        platform::FileIdentity sourceIdentity;
        const bool sourceKnown = platform::GetFileIdentity(fileName, &sourceIdentity);
        const std::string refusal =
            platform::TargetRefusal(target, sourceKnown ? &sourceIdentity : nullptr);
        if (!refusal.empty()) return refusal;

        // The source as it was before it was read: it is deleted only if it is still that
        // file, unwritten.
        platform::FileState readState;
        const bool readStateKnown = platform::GetFileState(fileName, &readState);
        source->LoadFromFile(fileName);
        png->Assign(source.get());
        // SaveToFile writes beside the target and replaces it only after a complete write,
        // so the source is deleted only once its PNG is safely in place.
        png->SaveToFile(target);
        record.fileKnown = platform::GetFileIdentity(target, &record.file);
        writtenTargets.push_back(record);
        // Black rows stand for what the file lacked: the source is the picture's only
        // full record, so it stays whatever the switches say.
        if (source->PixelsIncomplete())
            return "the source is incomplete (its pixel data ends early): the PNG holds what "
                   "could be read, and the source was kept";
        if ((ext == ".gif" && DeleteGifSource) || DeleteAnySource) {
            // A new version renamed over the source, or one written into it, while it was
            // converted is not the picture the PNG holds: deleting it would lose it. A source
            // that is gone has nothing left to delete.
            platform::FileState now;
            if (!platform::GetFileState(fileName, &now)) return {};
            if (!readStateKnown || now != readState)
                return "the source changed while it was converted: it was kept";
            platform::DeleteFileA(fileName);
        }
        return {};
    } catch (const Exception& e) {
        return ReasonOf(e);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unexpected failure";
    }
}

// "/x", "/c4": the form of a switch, a slash and no other. Such an argument that names
// nothing is an unknown switch, and unknown switches set nothing and pass without a word.
bool HasTheFormOfASwitch(const std::string& argument) {
    return argument.size() > 1 && argument[0] == '/' &&
           argument.find(platform::kPathDelimiter, 1) == std::string::npos;
}

platform::HFIND Find(const std::string& name, platform::WIN32_FIND_DATAA* data,
                     NameReading reading) {
    return reading == NameReading::Exact ? platform::FindExactFileA(name, data)
                                         : platform::FindFirstFileA(name, data);
}

bool Finds(const std::string& name, NameReading reading) {
    platform::WIN32_FIND_DATAA data;
    platform::HFIND find = Find(name, &data, reading);
    if (find == nullptr) return false;
    platform::FindClose(find);
    return true;
}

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

NameReading ReadingOf(const std::string& name) {
    return Finds(name, NameReading::Exact) ? NameReading::Exact : NameReading::Pattern;
}

bool PassesExistenceTest(const std::string& name, NameReading reading) {
    platform::WIN32_FIND_DATAA data;
    platform::HFIND find = Find(name, &data, reading);
    if (find == nullptr) return false;
    platform::FindClose(find);
    // Only regular files are sources: a device, a FIFO or a socket is passed over like a
    // folder (reading a FIFO could wait for ever).
    if ((data.dwFileAttributes &
         (platform::FILE_ATTRIBUTE_DIRECTORY | platform::FILE_ATTRIBUTE_DEVICE)) != 0)
        return false;
    return platform::FileTimeToDosDateTime(data.ftLastWriteTime, nullptr, nullptr);
}

std::string ExpandLongFileName(const std::string& path, NameReading reading) {
    const size_t sep = platform::LastPathDelimiter(path);
    std::string dir = sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
    const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    if (name.empty()) return path;
    // A root ("/"; on Windows "C:\", "C:" or "\\server\share\") stays as it is, so that an
    // absolute name stays absolute and a network or drive-relative one keeps its form. The
    // separator test is the path rule's own: on Windows the last byte of a folder's name may
    // be the second byte of a double-byte character with the value of '\'.
    if (!platform::IsPathRoot(dir)) {
        if (!dir.empty()) dir.pop_back(); // the separator found above
        dir = platform::IncludeTrailingDelimiter(ExpandLongFileName(dir, reading));
    }
    platform::WIN32_FIND_DATAA data;
    platform::HFIND find = Find(dir + name, &data, reading);
    if (find == nullptr) return dir + name;
    std::string result = dir + data.cFileName;
    platform::FindClose(find);
    return result;
}

void BeginConversionRun() {
    writtenTargets.clear();
}

void ConvertFile(const std::string& fileName) {
    const std::string ext = platform::LowerCaseAscii(platform::ExtractFileExt(fileName));
    if (ext == ".png") return;
    const std::string reason = Convert(fileName, ext);
    if (!reason.empty()) ReportFailure(fileName, reason);
}

void ConvertArguments(const std::vector<std::string>& arguments) {
    BeginConversionRun();
    // An argument that is a switch is never also taken as a file name: on this system
    // "/d" or "/c1" is a valid absolute path, and a file there must not be converted (or,
    // with "/d", deleted) because a switch happens to name it.
    std::vector<bool> isSwitch;
    isSwitch.reserve(arguments.size());
    for (const std::string& argument : arguments)
        isSwitch.push_back(ApplySwitch(argument));
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (isSwitch[i]) continue;
        if (const NameReading reading = ReadingOf(arguments[i]);
            PassesExistenceTest(arguments[i], reading)) {
            ConvertFile(ExpandLongFileName(arguments[i], reading));
        } else if (!HasTheFormOfASwitch(arguments[i]) &&
                   !Finds(arguments[i], NameReading::Pattern)) {
            // A misspelt name must not pass for a converted file in a script.
            ConversionFailed = true;
            platform::Printf(stderr, "%s: no such file\n", Printable(arguments[i]).c_str());
            std::fflush(stderr);
        }
    }
}

void ConvertDroppedFiles(platform::HDROP drop) {
    BeginConversionRun();
    const uint32_t count = platform::DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0);
    for (uint32_t i = 0; i < count; ++i) {
        // The name's length first, so that a long path is taken whole.
        std::vector<char> buffer(platform::DragQueryFileA(drop, i, nullptr, 0) + size_t{1});
        platform::DragQueryFileA(drop, i, buffer.data(), static_cast<uint32_t>(buffer.size()));
        const std::string name(buffer.data());
        const NameReading reading = ReadingOf(name);
        if (PassesExistenceTest(name, reading)) ConvertFile(ExpandLongFileName(name, reading));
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
