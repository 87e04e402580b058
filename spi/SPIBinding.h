// One object per loaded Susie plug-in: TSPI loads the library, finds its nine exports,
// checks that the exports its kind needs are there, reads the plug-in's texts (API version,
// description, pattern and format-name pairs) and wraps each export the host calls. The
// kind follows the API version: "00IN" pictures (TInSPI), "00AM" archives (TAmSPI), "00XN"
// (TXnSPI), anything else the plain TSPI; CreateSPI reads the version and builds the
// matching class. Each class's constructor loads the library itself, so that its own
// CheckAPI and IsLoader apply; a failure destroys the half-built object (unloading it).
#pragma once

#include "image/Exceptions.h"
#include "image/Object.h"
#include "platform/Library.h"
#include "spi/SusiePlugin.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

PELLORIA_EXCEPTION(ESPIInvalidSPI, Exception);
PELLORIA_EXCEPTION(ESPIInvalidAPI, Exception);
PELLORIA_EXCEPTION(ESPIFOpenErrorSPI, Exception);

// "%s" is the name given to the load.
inline constexpr const char* SSPIFOpenError = "%s:Susie Pluginがロードできませんでした";
// The export's name, then the library's full path.
inline constexpr const char* SSPIInvalidAPI = "%sは[%s]では使えないSusie Plugin APIです";

// The nine exports of the interface, in slot order, then this host's optional extensions
// (spi/SusiePlugin.h): GetPictureEx, GetFrameInfo and GetFrame, which no kind of plug-in
// requires.
enum class TSPIEntry {
    GetPluginInfo,
    IsSupported,
    GetPictureInfo,
    GetPicture,
    GetPreview,
    GetArchiveInfo,
    GetFileInfo,
    GetFile,
    ConfigurationDlg,
    GetPictureEx,
    GetFrameInfo,
    GetFrame,
};
inline constexpr int kSPIEntryCount = 12;
const char* SPIEntryName(TSPIEntry entry);

// What the host knows of a plug-in loaded in the decoder process: its texts, which exports it
// has, and its number there.
struct TSPIDescription {
    std::string FileName;
    std::string APIVersion;
    std::string PluginInfo;
    std::vector<std::string> Extensions;
    std::vector<std::string> Descriptions;
    uint32_t Entries = 0; // bit i: the export TSPIEntry(i) is there
    int32_t Id = -1;
};

class TSPI : public TObject {
    PELLORIA_CLASS(TSPI)
public:
    // Loads the library; raises ESPIFOpenErrorSPI when it cannot be loaded and
    // ESPIInvalidAPI when an export that this class needs is missing.
    explicit TSPI(const std::string& fileName);
    ~TSPI() override;
    TSPI(const TSPI&) = delete;
    TSPI& operator=(const TSPI&) = delete;

    platform::HMODULE Handle() const { return FHandle.get(); }
    const std::string& FileName() const { return FFileName; }
    const std::string& APIVersion() const { return FAPIVersion; }
    const std::string& PluginInfo() const { return FPluginInfo; }
    // Entry i of Extensions is the pattern list of GetPluginInfo entry 2 + 2i; entry i of
    // Descriptions its format name. Both always have the same count.
    const std::vector<std::string>& Extensions() const { return FExtensions; }
    const std::vector<std::string>& Descriptions() const { return FDescriptions; }
    bool Loader() const { return FLoader; }
    bool HasEntry(TSPIEntry entry) const {
        return FRemoteId >= 0 ? ((FRemoteEntries >> static_cast<int>(entry)) & 1u) != 0
                              : Slot(entry) != nullptr;
    }
    // The plug-in's number in the decoder process; -1 when it is loaded in this one.
    int32_t RemoteId() const { return FRemoteId; }
    // What the host needs to stand in for this plug-in (Id left at -1).
    TSPIDescription Describe() const;

    // The wrappers: each raises ESPIInvalidAPI naming its export when the library lacks
    // it, and otherwise returns the export's own result.
    int32_t GetPluginInfo(int32_t index, char* buffer, int32_t length) const;
    int32_t IsSupported(const char* fileName, const void* data) const;
    int32_t GetPictureInfo(const void* data, int32_t length, int32_t flag, PictureInfo* info) const;
    int32_t GetPicture(const void* data, int32_t length, int32_t flag, HLOCAL* info, HLOCAL* bits,
                       SPI_PROGRESS progress, intptr_t context) const;
    int32_t GetPictureEx(const void* data, int32_t length, int32_t flag, HLOCAL* info, HLOCAL* bits,
                         SPI_PROGRESS progress, intptr_t context,
                         SPI_TRANSPARENCY* transparency) const;
    int32_t GetFrameInfo(const void* data, int32_t length, int32_t flag, SPI_FRAMES* frames) const;
    int32_t GetFrame(const void* data, int32_t length, int32_t flag, int32_t index, HLOCAL* info,
                     HLOCAL* bits, SPI_PROGRESS progress, intptr_t context,
                     SPI_TRANSPARENCY* record, SPI_FRAME* frame) const;

    // Stands for a plug-in loaded in the decoder process, which has read its texts and
    // checked its exports there: this object loads nothing and calls nothing itself.
    explicit TSPI(const TSPIDescription& description) { Adopt(description); }

protected:
    // For derived classes, whose constructors call Load themselves.
    TSPI() = default;
    // Loads the library and reads its texts (the construction steps).
    void Load(const std::string& fileName);
    // Takes a plug-in of the decoder process's description (the stand-in's construction).
    void Adopt(const TSPIDescription& description);

    // Raises ESPIInvalidAPI for the first required export that the library lacks.
    virtual void CheckAPI();
    virtual bool IsLoader() const;
    // Raises ESPIInvalidAPI naming `entry` when its slot is empty.
    void Require(TSPIEntry entry) const;
    // Raises ESPIInvalidAPI naming the mark of plug-ins that take their memory from the
    // host, when the library lacks it (a plug-in built with its own copies of the memory
    // functions, whose blocks the host could not tell from any other address).
    void RequireHostMemory() const;

private:
    platform::FARPROC Slot(TSPIEntry entry) const { return FEntries[static_cast<int>(entry)]; }
    // ESPIInvalidAPI's reason: its message in English.
    std::string InvalidAPIReason(const std::string& entry) const;
    std::string ReadInfo(int32_t index, bool& given) const;

    // Owned through the member so that a constructor failing after the load still unloads.
    struct TLibraryRelease {
        void operator()(platform::HMODULE module) const { platform::FreeLibrary(module); }
    };
    std::unique_ptr<platform::ModuleObject, TLibraryRelease> FHandle;
    std::string FFileName;
    std::string FAPIVersion;
    std::string FPluginInfo;
    std::vector<std::string> FExtensions;
    std::vector<std::string> FDescriptions;
    bool FLoader = false;
    bool FHostMemory = false;
    int32_t FRemoteId = -1;
    uint32_t FRemoteEntries = 0;
    std::array<platform::FARPROC, kSPIEntryCount> FEntries{};
};

// Never built by CreateSPI: the common base of the plug-ins that read files.
class TLoaderSPI : public TSPI {
    PELLORIA_CLASS(TLoaderSPI)
public:
    explicit TLoaderSPI(const std::string& fileName);
    explicit TLoaderSPI(const TSPIDescription& description) { Adopt(description); }

protected:
    TLoaderSPI() = default;
    void CheckAPI() override;
};

// "00IN": picture plug-ins.
class TInSPI : public TLoaderSPI {
    PELLORIA_CLASS(TInSPI)
public:
    explicit TInSPI(const std::string& fileName);
    explicit TInSPI(const TSPIDescription& description) { Adopt(description); }

protected:
    TInSPI() = default;
    void CheckAPI() override;
    bool IsLoader() const override;
};

// "00AM": archive plug-ins.
class TAmSPI : public TLoaderSPI {
    PELLORIA_CLASS(TAmSPI)
public:
    explicit TAmSPI(const std::string& fileName);
    explicit TAmSPI(const TSPIDescription& description) { Adopt(description); }

protected:
    TAmSPI() = default;
    void CheckAPI() override;
    bool IsLoader() const override;
};

// "00XN".
class TXnSPI : public TSPI {
    PELLORIA_CLASS(TXnSPI)
public:
    explicit TXnSPI(const std::string& fileName);
    explicit TXnSPI(const TSPIDescription& description) { Adopt(description); }

protected:
    TXnSPI() = default;
};

// Builds the plug-in object that matches the library's API version (compared exactly,
// letter case included). Null when the file cannot be loaded as a library; a missing
// export (ESPIInvalidAPI) passes on to the caller. While plug-ins run apart (PluginsApart)
// the library is loaded in the decoder process and the object stands in for it there.
std::unique_ptr<TSPI> CreateSPI(const std::string& fileName);
// The same, always in this process (what the decoder process itself does).
std::unique_ptr<TSPI> CreateLocalSPI(const std::string& fileName);
// The stand-in of the class that matches a description's API version.
std::unique_ptr<TSPI> CreateSPIStandIn(const TSPIDescription& description);
