#include "spi/SPIs.h"
#include "image/GraphicRegistry.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Paths.h"
#include "platform/Registry.h"

#include <algorithm>

PELLORIA_CLASS_INFO(TSPIs, TComponent, nullptr);

namespace {

TSPIs* instance = nullptr;
TGraphicClass pictureClass = nullptr;

// Room for a folder given by the build; longer ones are skipped like a failed call.
constexpr uint32_t kFolderLength = 4096;

[[noreturn]] void ListIndexError(int index) {
    throw EListError(FormatMessage(SListIndexError, {std::to_string(index)}));
}

std::string SusieFolder() {
    platform::HKEY key = nullptr;
    if (platform::RegOpenKeyExA(platform::HKEY_CURRENT_USER, kSusieRegistryKey, &key) !=
        platform::ERROR_SUCCESS)
        return std::string();
    std::string path;
    // A missing value reads as empty, which skips the option like any registry error.
    if (platform::RegQueryValueExA(key, kSusieRegistryValue, &path) != platform::ERROR_SUCCESS)
        path.clear();
    platform::RegCloseKey(key);
    return path;
}

std::string FixedFolder(uint32_t (*get)(char*, uint32_t)) {
    char buffer[kFolderLength];
    const uint32_t length = get(buffer, sizeof buffer);
    if (length == 0 || length >= sizeof buffer) return std::string();
    return std::string(buffer, length);
}

} // namespace

std::string SPISearchFolder(TSPISearchOption option) {
    switch (option) {
    case spsSusieDir:
        return SusieFolder();
    case spsAppDir:
        return platform::ExtractFilePath(platform::GetModuleFileNameA(nullptr));
    case spsCurrentDir:
        return platform::GetCurrentDir();
    case spsSystemDir:
        return FixedFolder(platform::GetSystemDirectoryA);
    case spsWindowsDir:
        return FixedFolder(platform::GetWindowsDirectoryA);
    }
    return std::string();
}

TSPIs* GlobalSPIs() {
    return instance;
}

std::string AddBackslash(const std::string& s) {
    return platform::IncludeTrailingDelimiter(s);
}

// ---- construction ----

TSPIs::TSPIs(TComponent* owner) : TComponent(owner) {
    // A component made for a form being designed is being designed too.
    if (owner != nullptr && owner->Designing()) ComponentState |= csDesigning;
    if (!Designing()) {
        if (instance != nullptr) throw ESPIDupCreateSPIs(SSPIDupCreateSPIs);
        instance = this;
    }
}

TSPIs::~TSPIs() {
    if (instance == this) instance = nullptr;
    Clear();
}

void TSPIs::Loaded() {
    TComponent::Loaded();
    if (!Designing() && AutoSearch) Search("*.spi");
}

void TSPIs::SetPictureClass(TGraphicClass graphicClass) {
    pictureClass = graphicClass;
}

TGraphicClass TSPIs::PictureClass() {
    return pictureClass;
}

// ---- the list ----

TSPI* TSPIs::Items(int index) const {
    if (index < 0 || index >= Count()) ListIndexError(index);
    return FList[static_cast<size_t>(index)].get();
}

void TSPIs::Add(std::unique_ptr<TSPI> spi) {
    Insert(Count(), std::move(spi));
}

void TSPIs::Insert(int index, std::unique_ptr<TSPI> spi) {
    if (index < 0 || index > Count()) ListIndexError(index);
    // No plug-in (CreateSPI's answer for a file that is no library) takes no place.
    if (spi == nullptr) return;
    TSPI* added = spi.get();
    FList.insert(FList.begin() + index, std::move(spi));
    if (!Designing() && added->InheritsFrom(&TInSPI::ClassInfo))
        RegisterPatterns(static_cast<TInSPI*>(added));
}

void TSPIs::RegisterPatterns(TInSPI* spi) {
    const auto& extensions = spi->Extensions();
    const auto& descriptions = spi->Descriptions();
    for (size_t i = 0; i < extensions.size(); ++i) {
        const std::string& description = descriptions[i];
        TGraphicClass graphicClass = pictureClass;
        // The patterns from the last to the first; each stands for the text after its
        // first '.' ("*.tar.gz" registers "tar.gz").
        std::string rest = extensions[i];
        while (!rest.empty()) {
            std::string extension;
            const size_t semicolon = rest.rfind(';');
            if (semicolon != std::string::npos) {
                extension = rest.substr(semicolon + 1);
                rest.erase(semicolon);
            } else {
                extension = std::move(rest);
                rest.clear();
            }
            const size_t dot = extension.find('.');
            if (dot != std::string::npos) extension.erase(0, dot + 1);
            if (OnPictureRegister)
                OnPictureRegister(this, spi, extension, description, graphicClass);
            if (graphicClass != nullptr)
                TPicture::RegisterFileFormat(extension, description, graphicClass);
        }
    }
}

void TSPIs::Delete(int index) {
    if (index < 0 || index >= Count()) ListIndexError(index);
    // Out of the list first, then destroyed: the library is unloaded last.
    std::unique_ptr<TSPI> spi = std::move(FList[static_cast<size_t>(index)]);
    FList.erase(FList.begin() + index);
}

int TSPIs::IndexOf(const std::string& fileName) const {
    for (int i = 0; i < Count(); ++i)
        if (platform::SameTextAscii(FList[static_cast<size_t>(i)]->FileName(), fileName)) return i;
    return -1;
}

int TSPIs::IndexOfName(const std::string& name) const {
    for (int i = 0; i < Count(); ++i)
        if (platform::SameTextAscii(
                platform::ExtractFileName(FList[static_cast<size_t>(i)]->FileName()), name))
            return i;
    return -1;
}

void TSPIs::Clear() {
    while (Count() >= 1)
        Delete(0);
}

// ---- the search ----

void TSPIs::Search(const std::string& mask) {
    const std::string folder = platform::ExtractFilePath(mask);
    if (!folder.empty()) {
        SearchFolder(AddBackslash(folder), platform::ExtractFileName(mask));
        return;
    }
    for (const TSPISearchOption option :
         {spsSusieDir, spsAppDir, spsCurrentDir, spsSystemDir, spsWindowsDir}) {
        if (!SearchOptions.Contains(option)) continue;
        const std::string dir = SPISearchFolder(option);
        if (!dir.empty()) SearchFolder(AddBackslash(dir), mask);
    }
}

void TSPIs::SearchFolder(const std::string& folder, const std::string& pattern) {
    // Collected before anything is loaded; directories and hidden files are left out, as
    // the attribute filter (read-only, system, archive) of the directory search does, and so
    // is anything else that is no regular file (links followed): loading a FIFO would wait
    // for a writer for ever, and a device is no library. A plug-in is known by its file name:
    // one of a name already loaded (from an earlier folder, often a copy of the same plug-in
    // in the registry's folder and the program's) is not loaded a second time.
    std::vector<std::string> paths;
    platform::WIN32_FIND_DATAA data;
    if (platform::HFIND find = platform::FindFirstFileA(folder + pattern, &data)) {
        constexpr uint32_t excluded = platform::FILE_ATTRIBUTE_DIRECTORY |
                                      platform::FILE_ATTRIBUTE_HIDDEN |
                                      platform::FILE_ATTRIBUTE_DEVICE;
        do {
            if ((data.dwFileAttributes & excluded) != 0) continue;
            const std::string name = data.cFileName;
            const bool known =
                IndexOfName(name) >= 0 ||
                std::any_of(paths.begin(), paths.end(), [&name](const std::string& path) {
                    return platform::SameTextAscii(platform::ExtractFileName(path), name);
                });
            if (!known) paths.push_back(folder + name);
        } while (platform::FindNextFileA(find, &data));
        platform::FindClose(find);
    }

    for (const std::string& path : paths) {
        bool accept = true;
        if (OnSearching) OnSearching(this, path, accept);
        if (!accept) continue;
        // A library lacking a required export ends the whole search here (ESPIInvalidAPI).
        std::unique_ptr<TSPI> spi = CreateSPI(path);
        if (spi == nullptr) continue;
        TSPI* built = spi.get();
        try {
            accept = true;
            if (OnSearch) OnSearch(this, built, accept);
            if (accept) Add(std::move(spi));
        } catch (...) {
            // A failing handler or registration drops this plug-in; the search goes on.
            const auto it = std::find_if(FList.begin(), FList.end(),
                                         [built](const auto& p) { return p.get() == built; });
            if (it != FList.end()) FList.erase(it);
        }
    }
}

// ---- the candidates of a load ----

void TSPIs::GetSPIList(const std::vector<TSPIClass>& classes, const std::string& fileName,
                       std::vector<TSPI*>& list) const {
    const std::string ext = platform::ExtractFileExt(fileName);
    for (const auto& owned : FList) {
        TSPI* spi = owned.get();
        const bool wanted = std::any_of(classes.begin(), classes.end(),
                                        [spi](TSPIClass c) { return spi->InheritsFrom(c); });
        if (!wanted) continue;
        // An entry counts whole: the extension of its last pattern is the one compared.
        const bool matches =
            !ext.empty() &&
            std::any_of(spi->Extensions().begin(), spi->Extensions().end(),
                        [&ext](const std::string& patterns) {
                            return platform::SameTextAscii(platform::ExtractFileExt(patterns), ext);
                        });
        if (matches)
            list.insert(list.begin(), spi);
        else
            list.push_back(spi);
    }
}
