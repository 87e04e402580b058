// TSPIs: the one plug-in collection of the program. Once its properties are read (Loaded)
// it searches the folders its SearchOptions name for "*.spi" files, builds a plug-in object
// for each (CreateSPI) and registers every file pattern of every picture plug-in with the
// graphic-format registry, for the class SetPictureClass names. GetSPIList orders the
// plug-ins that a load tries for a given file name. At most one collection exists at run
// time; GlobalSPIs reaches it.
#pragma once

#include "image/Component.h"
#include "spi/SPIBinding.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// In ordinal order; the ordinal is the option's bit in TSPISearchOptions.
enum TSPISearchOption : uint8_t {
    spsSusieDir,   // the folder in the registry value "Path" of the Susie key
    spsAppDir,     // the program's folder
    spsCurrentDir, // the current folder
    spsSystemDir,  // the system-wide plug-in folder
    spsWindowsDir, // the shared data folder
};

class TSPISearchOptions {
public:
    constexpr TSPISearchOptions() = default;
    constexpr TSPISearchOptions(std::initializer_list<TSPISearchOption> options) {
        for (TSPISearchOption o : options)
            FBits |= static_cast<uint8_t>(1u << o);
    }
    constexpr bool Contains(TSPISearchOption option) const { return (FBits >> option) & 1u; }
    constexpr uint8_t Bits() const { return FBits; }
    constexpr bool operator==(const TSPISearchOptions&) const = default;

private:
    uint8_t FBits = 0;
};

using TSPIClass = const TClassInfo*;

// May refuse a built plug-in (Accept := false), which is then destroyed.
using TSPISearchEvent = std::function<void(TObject* sender, TSPI* spi, bool& accept)>;
// May refuse a found file before it is loaded.
using TSPISearchingEvent = std::function<void(TObject* sender, std::string fileName, bool& accept)>;
// May change the class one pattern is registered for, or cancel it with null; the change
// carries over to the entry's remaining patterns.
using TSPIPictureRegisterEvent =
    std::function<void(TObject* sender, TInSPI* spi, const std::string& extension,
                       const std::string& description, TGraphicClass& graphicClass)>;

PELLORIA_EXCEPTION(ESPIDupCreateSPIs, Exception);
inline constexpr const char* SSPIDupCreateSPIs = "TSPIs は複数生成できません";

class TSPIs : public TComponent {
    PELLORIA_CLASS(TSPIs)
public:
    // Raises ESPIDupCreateSPIs when a collection exists already (except while designing).
    explicit TSPIs(TComponent* owner);
    ~TSPIs() override;
    TSPIs(const TSPIs&) = delete;
    TSPIs& operator=(const TSPIs&) = delete;

    // Searches with "*.spi" unless designing or AutoSearch is false.
    void Loaded() override;

    int Count() const { return static_cast<int>(FList.size()); }
    // EListError for an index outside 0..Count-1.
    TSPI* Items(int index) const;
    void Add(std::unique_ptr<TSPI> spi);
    // Takes ownership, then registers the patterns of a picture plug-in, each entry's
    // patterns from the last to the first. A null plug-in is not inserted.
    void Insert(int index, std::unique_ptr<TSPI> spi);
    // Destroys the plug-in, which unloads its library.
    void Delete(int index);
    // The first plug-in whose FileName equals `fileName`, ASCII case ignored; -1 if none.
    int IndexOf(const std::string& fileName) const;
    // The first plug-in whose file name, without its folder, is `name`, ASCII case ignored;
    // -1 if none.
    int IndexOfName(const std::string& name) const;
    void Clear();

    // A mask with a folder part searches that folder alone; otherwise every folder of
    // SearchOptions, in option order.
    void Search(const std::string& mask);
    // Loads every matching file of `folder` (which ends in '/') whose name no plug-in loaded
    // yet has: a name is loaded once, from the first folder that has it.
    void SearchFolder(const std::string& folder, const std::string& pattern);

    // Appends to `list` the plug-ins that are instances of one of `classes`: those with an
    // entry whose last pattern has the extension of `fileName` go to the front (the last of
    // them first), the others to the end in collection order.
    void GetSPIList(const std::vector<TSPIClass>& classes, const std::string& fileName,
                    std::vector<TSPI*>& list) const;

    // The class that picture plug-ins' patterns are registered for; null until set.
    static void SetPictureClass(TGraphicClass graphicClass);
    static TGraphicClass PictureClass();

    bool AutoSearch = true;
    TSPISearchOptions SearchOptions{spsSusieDir, spsAppDir};
    TSPISearchEvent OnSearch;
    TSPISearchingEvent OnSearching;
    TSPIPictureRegisterEvent OnPictureRegister;

private:
    void RegisterPatterns(TInSPI* spi);

    std::vector<std::unique_ptr<TSPI>> FList;
};

// The folder a search option names, as the search visits it: the registry's value for
// spsSusieDir, the program's folder (with its trailing '/') for spsAppDir, and so on; empty
// when the option names none.
std::string SPISearchFolder(TSPISearchOption option);

// The collection, or null while none exists.
TSPIs* GlobalSPIs();

// `s` with a trailing '/', unless it is empty or ends in one already.
std::string AddBackslash(const std::string& s);

// The registry key and value that name the user's Susie plug-in folder.
inline constexpr const char* kSusieRegistryKey = "\\Software\\Harulet\\Susie\\Plug-in";
inline constexpr const char* kSusieRegistryValue = "Path";
