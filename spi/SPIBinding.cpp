#include "spi/SPIBinding.h"
#include "platform/PluginText.h"
#include "spi/DecoderProcess.h"
#include "spi/PluginCall.h"

#include <algorithm>
#include <cstring>

PELLORIA_CLASS_INFO(TSPI, TObject, nullptr);
PELLORIA_CLASS_INFO(TLoaderSPI, TSPI, nullptr);
PELLORIA_CLASS_INFO(TInSPI, TLoaderSPI, nullptr);
PELLORIA_CLASS_INFO(TAmSPI, TLoaderSPI, nullptr);
PELLORIA_CLASS_INFO(TXnSPI, TSPI, nullptr);

namespace {

constexpr const char* kEntryNames[kSPIEntryCount] = {
    "GetPluginInfo",  "IsSupported", "GetPictureInfo", "GetPicture",       "GetPreview",
    "GetArchiveInfo", "GetFileInfo", "GetFile",        "ConfigurationDlg", "GetPictureEx",
    "GetFrameInfo",   "GetFrame",
};

// The length the plug-in is told its text buffer has, and the most of a text that is read.
constexpr int32_t kInfoLength = 255;
constexpr size_t kInfoMaxText = 256;
// Library paths on Linux run far past the 255 bytes a Windows buffer would hold; a cut path
// would no longer match the same plug-in found again.
constexpr uint32_t kModuleNameLength = 4096;

template <class F> F As(platform::FARPROC proc) {
    return reinterpret_cast<F>(proc);
}

} // namespace

const char* SPIEntryName(TSPIEntry entry) {
    return kEntryNames[static_cast<int>(entry)];
}

// ---- TSPI ----

TSPI::TSPI(const std::string& fileName) {
    Load(fileName);
}

// The library is unloaded last, after the lists (FHandle is the first member).
TSPI::~TSPI() = default;

void TSPI::Adopt(const TSPIDescription& description) {
    FFileName = description.FileName;
    FAPIVersion = description.APIVersion;
    FPluginInfo = description.PluginInfo;
    FExtensions = description.Extensions;
    FDescriptions = description.Descriptions;
    FExtensions.resize(std::min(FExtensions.size(), FDescriptions.size()));
    FDescriptions.resize(FExtensions.size());
    FRemoteId = description.Id;
    FRemoteEntries = description.Entries;
    FLoader = IsLoader();
}

TSPIDescription TSPI::Describe() const {
    TSPIDescription description;
    description.FileName = FFileName;
    description.APIVersion = FAPIVersion;
    description.PluginInfo = FPluginInfo;
    description.Extensions = FExtensions;
    description.Descriptions = FDescriptions;
    for (int i = 0; i < kSPIEntryCount; ++i)
        if (HasEntry(static_cast<TSPIEntry>(i))) description.Entries |= 1u << i;
    return description;
}

void TSPI::Load(const std::string& fileName) {
    FHandle.reset(platform::LoadLibraryA(fileName));
    if (FHandle == nullptr)
        throw ESPIFOpenErrorSPI(FormatMessage(SSPIFOpenError, {fileName}),
                                fileName + ": the Susie plug-in could not be loaded");

    char name[kModuleNameLength];
    FFileName = platform::GetModuleFileNameA(Handle(), name, sizeof name) > 0 ? name : fileName;

    for (int i = 0; i < kSPIEntryCount; ++i)
        FEntries[i] = platform::GetProcAddress(Handle(), kEntryNames[i]);
    FHostMemory = platform::GetProcAddress(Handle(), SPI_HOST_MEMORY_MARK) != nullptr;

    CheckAPI();

    bool given = false;
    std::string text = ReadInfo(0, given);
    if (given) FAPIVersion = text;
    text = ReadInfo(1, given);
    if (given) FPluginInfo = text;

    // Pairs of pattern list and format name, until a plug-in stops answering; the second
    // text of a pair is asked for only when the first was given. A plug-in that answers
    // every entry number would keep the start-up asking forever: no real plug-in lists
    // anywhere near kMaxFormats formats, so the list ends there.
    constexpr int32_t kMaxFormats = 4096;
    for (int32_t n = 2; n < 2 + 2 * kMaxFormats; n += 2) {
        bool hasPatterns = false, hasName = false;
        std::string patterns = ReadInfo(n, hasPatterns);
        if (!hasPatterns) break;
        std::string formatName = ReadInfo(n + 1, hasName);
        if (!hasName) break;
        FExtensions.push_back(std::move(patterns));
        FDescriptions.push_back(std::move(formatName));
    }

    FLoader = IsLoader();
}

std::string TSPI::ReadInfo(int32_t index, bool& given) const {
    // Room past the length the plug-in is told, so a plug-in that writes its full length
    // and a NUL (or a byte more) stays inside the buffer.
    char buffer[1024] = {};
    given = GetPluginInfo(index, buffer, kInfoLength) > 0;
    if (!given) return std::string();
    // In the plug-in's code page (on Windows the ANSI one); the program's texts are UTF-8.
    return platform::TextFromPlugin(std::string_view(buffer, strnlen(buffer, kInfoMaxText)));
}

// The messages above in English, for a user who does not read Japanese.
std::string TSPI::InvalidAPIReason(const std::string& entry) const {
    return FFileName + " lacks " + entry + ", which a Susie plug-in of its kind must have";
}

void TSPI::Require(TSPIEntry entry) const {
    if (Slot(entry) == nullptr)
        throw ESPIInvalidAPI(FormatMessage(SSPIInvalidAPI, {SPIEntryName(entry), FFileName}),
                             InvalidAPIReason(SPIEntryName(entry)));
}

void TSPI::RequireHostMemory() const {
    if (!FHostMemory)
        throw ESPIInvalidAPI(FormatMessage(SSPIInvalidAPI, {SPI_HOST_MEMORY_MARK, FFileName}),
                             InvalidAPIReason(SPI_HOST_MEMORY_MARK));
}

void TSPI::CheckAPI() {
    Require(TSPIEntry::GetPluginInfo);
}

bool TSPI::IsLoader() const {
    return false;
}

int32_t TSPI::GetPluginInfo(int32_t index, char* buffer, int32_t length) const {
    Require(TSPIEntry::GetPluginInfo);
    return As<SPI_GetPluginInfo>(Slot(TSPIEntry::GetPluginInfo))(index, buffer, length);
}

int32_t TSPI::IsSupported(const char* fileName, const void* data) const {
    Require(TSPIEntry::IsSupported);
    return As<SPI_IsSupported>(Slot(TSPIEntry::IsSupported))(fileName, data);
}

int32_t TSPI::GetPictureInfo(const void* data, int32_t length, int32_t flag,
                             PictureInfo* info) const {
    Require(TSPIEntry::GetPictureInfo);
    return As<SPI_GetPictureInfo>(Slot(TSPIEntry::GetPictureInfo))(data, length, flag, info);
}

int32_t TSPI::GetPicture(const void* data, int32_t length, int32_t flag, HLOCAL* info, HLOCAL* bits,
                         SPI_PROGRESS progress, intptr_t context) const {
    Require(TSPIEntry::GetPicture);
    return As<SPI_GetPicture>(Slot(TSPIEntry::GetPicture))(data, length, flag, info, bits, progress,
                                                           context);
}

int32_t TSPI::GetPictureEx(const void* data, int32_t length, int32_t flag, HLOCAL* info,
                           HLOCAL* bits, SPI_PROGRESS progress, intptr_t context,
                           SPI_TRANSPARENCY* transparency) const {
    Require(TSPIEntry::GetPictureEx);
    return As<SPI_GetPictureEx>(Slot(TSPIEntry::GetPictureEx))(data, length, flag, info, bits,
                                                               progress, context, transparency);
}

int32_t TSPI::GetFrameInfo(const void* data, int32_t length, int32_t flag,
                           SPI_FRAMES* frames) const {
    Require(TSPIEntry::GetFrameInfo);
    return As<SPI_GetFrameInfo>(Slot(TSPIEntry::GetFrameInfo))(data, length, flag, frames);
}

int32_t TSPI::GetFrame(const void* data, int32_t length, int32_t flag, int32_t index, HLOCAL* info,
                       HLOCAL* bits, SPI_PROGRESS progress, intptr_t context,
                       SPI_TRANSPARENCY* record, SPI_FRAME* frame) const {
    Require(TSPIEntry::GetFrame);
    return As<SPI_GetFrame>(Slot(TSPIEntry::GetFrame))(data, length, flag, index, info, bits,
                                                       progress, context, record, frame);
}

// ---- the kinds ----

TLoaderSPI::TLoaderSPI(const std::string& fileName) {
    Load(fileName);
}

void TLoaderSPI::CheckAPI() {
    Require(TSPIEntry::GetPluginInfo);
    Require(TSPIEntry::IsSupported);
}

TInSPI::TInSPI(const std::string& fileName) {
    Load(fileName);
}

void TInSPI::CheckAPI() {
    TLoaderSPI::CheckAPI();
    Require(TSPIEntry::GetPictureInfo);
    Require(TSPIEntry::GetPicture);
    // Only picture plug-ins hand blocks to this host.
    if (platform::kPluginBlocksAreHostMemory) RequireHostMemory();
}

bool TInSPI::IsLoader() const {
    return true;
}

TAmSPI::TAmSPI(const std::string& fileName) {
    Load(fileName);
}

void TAmSPI::CheckAPI() {
    TLoaderSPI::CheckAPI();
    Require(TSPIEntry::GetArchiveInfo);
    Require(TSPIEntry::GetFileInfo);
    Require(TSPIEntry::GetFile);
}

bool TAmSPI::IsLoader() const {
    return true;
}

TXnSPI::TXnSPI(const std::string& fileName) {
    Load(fileName);
}

// ---- the factory ----

std::unique_ptr<TSPI> CreateSPI(const std::string& fileName) {
    if (PluginsApart()) return LoadInDecoderProcess(fileName);
    return CreateLocalSPI(fileName);
}

std::unique_ptr<TSPI> CreateSPIStandIn(const TSPIDescription& description) {
    const std::string& version = description.APIVersion;
    if (version == "00IN") return std::make_unique<TInSPI>(description);
    if (version == "00AM") return std::make_unique<TAmSPI>(description);
    if (version == "00XN") return std::make_unique<TXnSPI>(description);
    return std::make_unique<TSPI>(description);
}

std::unique_ptr<TSPI> CreateLocalSPI(const std::string& fileName) {
    try {
        // The probe needs only GetPluginInfo; it is destroyed when this block ends, after
        // the result has taken its own reference to the library.
        const TSPI probe(fileName);
        const std::string& version = probe.APIVersion();
        if (version == "00IN") return std::make_unique<TInSPI>(fileName);
        if (version == "00AM") return std::make_unique<TAmSPI>(fileName);
        if (version == "00XN") return std::make_unique<TXnSPI>(fileName);
        return std::make_unique<TSPI>(fileName);
    } catch (const ESPIInvalidSPI&) {
        return nullptr;
    } catch (const ESPIFOpenErrorSPI&) {
        return nullptr;
    }
}
