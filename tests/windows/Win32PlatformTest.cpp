// The Win32 side of the platform layer under the system's own calls (run under Wine by
// tools/test-windows.sh, in a Japanese and an English code page): the path rule, names in
// any language through every call that takes one, the directory search and file times, the
// safe replacement of a file, the registry, drop handles, the name a plug-in is told, the
// reasons of failed calls, and the driver's long-name expansion on top of the search.
#include "TestFiles.h"

#include "app/Driver.h"
#include "platform/Dialogs.h"
#include "platform/DragDrop.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Paths.h"
#include "platform/PluginText.h"
#include "platform/Registry.h"

#include "platform/win32/Errors.h"
#include "platform/win32/Unicode.h"
#include "platform/win32/Windows.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using platform::win32::Widen;

// The file a name leads to, as the system tells files apart; 0 when it leads to none.
uint64_t FileIndex(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = h != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(h, &info);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    return ok ? (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow : 0;
}

uint64_t FileIndexWide(const std::string& utf8) {
    return FileIndex(::CreateFileW(Widen(utf8).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
}

uint64_t FileIndexAnsi(const std::string& ansi) {
    return FileIndex(::CreateFileA(ansi.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
}

// Names no single ANSI code page holds all of: Latin (code page 1252 has it, 932 only a
// look-alike), Japanese (932 has it, 1252 does not), Korean (neither), a character beyond
// the 16-bit range (none), and plain ASCII; each with the files that the name's lossy ANSI
// form would have found, as a look-alike or as '?' read as a wildcard.
struct NamedCase {
    const char* name;
    std::vector<const char*> decoys;
};
const std::vector<NamedCase>& NamesInEveryScript() {
    static const std::vector<NamedCase> cases = {
        {"Müller.bmp", {"Muller.bmp", "Mxller.bmp"}},
        {"画像ソ.bmp", {"abc.bmp"}},
        {"한국.bmp", {"12.bmp"}},
        {"smile 😀.bmp", {"smile 12.bmp", "smile 1.bmp"}},
        {"plain name.bmp", {}},
    };
    return cases;
}

} // namespace

TEST(Win32Paths, SplitAtRealSeparatorsOnly) {
    struct Case {
        std::string path, folder, name, extension;
    };
    const std::vector<Case> cases = {
        {"C:\\dir\\a.b.bmp", "C:\\dir\\", "a.b.bmp", ".bmp"},
        {"C:a.bmp", "C:", "a.bmp", ".bmp"},
        {"dir/sub\\x", "dir/sub\\", "x", ""},
        {"\\\\server\\share\\p.gif", "\\\\server\\share\\", "p.gif", ".gif"},
        {"C:\\dot.dir\\name", "C:\\dot.dir\\", "name", ""},
        // Whatever the code page, a name is UTF-8 here (ソ is the character whose second
        // byte in Shift_JIS has the value of '\\').
        {"C:\\画像ソ\\ソ.bmp", "C:\\画像ソ\\", "ソ.bmp", ".bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform::ExtractFilePath(c.path), c.folder);
        EXPECT_EQ(platform::ExtractFileName(c.path), c.name);
        EXPECT_EQ(platform::ExtractFileExt(c.path), c.extension);
    }
    EXPECT_EQ(platform::ChangeFileExt("C:\\a.b\\c.gif", ".png"), "C:\\a.b\\c.png");
    EXPECT_EQ(platform::IncludeTrailingDelimiter("C:"), "C:\\");
    EXPECT_EQ(platform::IncludeTrailingDelimiter("C:\\a/"), "C:\\a/");
    for (const char* root :
         {"\\", "C:", "c:\\", "D:/", "\\\\", "\\\\server\\", "\\\\server\\share\\"})
        EXPECT_TRUE(platform::IsPathRoot(root)) << root;
    for (const char* folder : {"", "C:\\dir\\", "dir\\", "\\\\server\\share\\dir\\", "CC:\\"})
        EXPECT_FALSE(platform::IsPathRoot(folder)) << folder;
    EXPECT_EQ(platform::IncludeTrailingDelimiter("C:\\ソ"), "C:\\ソ\\");
}

TEST(Win32Files, SearchSortsSkipsDotsAndDescribesEntries) {
    TempFolder folder;
    for (const char* name : {"b.spi", "A.spi", "c.txt"})
        WriteText(folder.File(name), "x");
    ::CreateDirectoryA(folder.File("d.spi").c_str(), nullptr);
    ::SetFileAttributesA(folder.File("b.spi").c_str(), FILE_ATTRIBUTE_HIDDEN);
    ASSERT_TRUE(platform::SetFileLastWriteTime(folder.File("A.spi"), 1000000000));

    platform::WIN32_FIND_DATAA data;
    std::vector<std::string> names;
    std::vector<uint32_t> attributes;
    platform::HFIND find = platform::FindFirstFileA(folder.File("*.spi"), &data);
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(data.ftLastWriteTime, 1000000000);
    do {
        names.push_back(data.cFileName);
        attributes.push_back(data.dwFileAttributes);
    } while (platform::FindNextFileA(find, &data));
    platform::FindClose(find);
    EXPECT_EQ(names, (std::vector<std::string>{"A.spi", "b.spi", "d.spi"}));
    EXPECT_NE(attributes[1] & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_NE(attributes[2] & FILE_ATTRIBUTE_DIRECTORY, 0u);

    // "*" lists no "." or ".."; a pattern that finds nothing gives no search.
    find = platform::FindFirstFileA(folder.File("*"), &data);
    ASSERT_NE(find, nullptr);
    EXPECT_STREQ(data.cFileName, "A.spi");
    platform::FindClose(find);
    EXPECT_EQ(platform::FindFirstFileA(folder.File("*.none"), &data), nullptr);
}

TEST(Win32Files, DosDatesCoverTheYears1980To2107) {
    struct Case {
        int64_t time;
        bool fits;
    };
    // Local time decides; a day's margin keeps every time zone on the same side.
    for (const Case& c :
         {Case{315532800 - 86400 * 2, false}, Case{315532800 + 86400 * 2, true},
          Case{4354819200 - 86400 * 2, true}, Case{4354819200 + 86400 * 2, false}}) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(platform::FileTimeToDosDateTime(c.time, nullptr, nullptr), c.fits);
    }
}

TEST(Win32Files, ReplacementKeepsTheOldFileUntilTheNewOneIsComplete) {
    TempFolder folder;
    const std::string target = folder.File("out.png");
    WriteText(target, "old");
    ::SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_HIDDEN);
    std::string tempName;
    {
        platform::TempFile temp(target);
        ASSERT_TRUE(temp.Valid()) << temp.Error();
        tempName = temp.Name();
        EXPECT_EQ(platform::ExtractFilePath(tempName), folder.path + "\\");
        const platform::FileHandle h = temp.DuplicateHandle();
        EXPECT_EQ(platform::FileWrite(h, "new", 3), 3);
        ASSERT_TRUE(platform::FileClose(h));
        EXPECT_EQ(ReadText(target), "old");
        ASSERT_TRUE(temp.Replace()) << temp.Error();
    }
    EXPECT_EQ(ReadText(target), "new");
    EXPECT_FALSE(platform::FileExists(tempName));
    EXPECT_NE(::GetFileAttributesA(target.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(platform::TargetRefusal(folder.File("new.png")), "");
}

TEST(Win32Files, TargetsThatAreNotTheUsersToReplaceStayAsTheyWere) {
    TempFolder folder;
    const std::string source = folder.File("source.bmp");
    WriteText(source, "source");
    platform::FileIdentity sourceIdentity;
    ASSERT_TRUE(platform::GetFileIdentity(source, &sourceIdentity));
    WriteText(folder.File("read-only.png"), "old");
    ::SetFileAttributesA(folder.File("read-only.png").c_str(), FILE_ATTRIBUTE_READONLY);
    ::CreateDirectoryA(folder.File("folder.png").c_str(), nullptr);
    ASSERT_TRUE(::CreateHardLinkA(folder.File("same.png").c_str(), source.c_str(), nullptr));
    struct Case {
        const char* leaf;
        const char* why;
    };
    for (const Case& c : {Case{"read-only.png", "is read-only"}, Case{"folder.png", "is a folder"},
                          Case{"same.png", "is the source itself under another name"}}) {
        SCOPED_TRACE(c.leaf);
        const std::string target = folder.File(c.leaf);
        const std::string why = std::string("the target ") + c.leaf + " " + c.why;
        EXPECT_EQ(platform::TargetRefusal(target, &sourceIdentity), why);
        std::string tempName;
        {
            platform::TempFile temp(target);
            ASSERT_TRUE(temp.Valid());
            tempName = temp.Name();
            const platform::FileHandle h = temp.DuplicateHandle();
            platform::FileWrite(h, "new", 3);
            platform::FileClose(h);
            // The source's identity is the caller's to check: the replacement itself asks
            // only what the name leads to.
            if (std::string(c.leaf) != "same.png") {
                EXPECT_FALSE(temp.Replace());
                EXPECT_EQ(temp.Error(), why);
            }
        }
        EXPECT_FALSE(platform::FileExists(tempName));
    }
    EXPECT_EQ(ReadText(folder.File("read-only.png")), "old");
    EXPECT_TRUE(platform::DirectoryExists(folder.File("folder.png")));
    ::SetFileAttributesA(folder.File("read-only.png").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(Win32Registry, ReadsTextValuesOfTheCurrentUser) {
    const char* key = "Software\\PelloriaTest\\Plug-in";
    HKEY created = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &created,
                                nullptr),
              ERROR_SUCCESS);
    const std::string plain = "C:\\plugins";
    const std::string expandable = "%WINDIR%\\spi";
    const DWORD number = 7;
    ::RegSetValueExA(created, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(plain.c_str()),
                     static_cast<DWORD>(plain.size() + 1));
    ::RegSetValueExA(created, "Expand", 0, REG_EXPAND_SZ,
                     reinterpret_cast<const BYTE*>(expandable.c_str()),
                     static_cast<DWORD>(expandable.size() + 1));
    ::RegSetValueExA(created, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                     sizeof number);
    const std::wstring unicode = Widen("C:\\プラグイン\\Müller 한국");
    ::RegSetValueExW(created, L"Unicode", 0, REG_SZ, reinterpret_cast<const BYTE*>(unicode.c_str()),
                     static_cast<DWORD>((unicode.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(created);

    platform::HKEY opened = nullptr;
    ASSERT_EQ(platform::RegOpenKeyExA(platform::RegistryRoot::CurrentUser,
                                      "\\Software\\PelloriaTest\\Plug-in", &opened),
              0);
    std::string value;
    EXPECT_EQ(platform::RegQueryValueExA(opened, "path", &value), 0);
    EXPECT_EQ(value, plain);
    char windows[MAX_PATH] = {};
    ::GetEnvironmentVariableA("WINDIR", windows, sizeof windows);
    EXPECT_EQ(platform::RegQueryValueExA(opened, "Expand", &value), 0);
    EXPECT_EQ(value, std::string(windows) + "\\spi");
    EXPECT_EQ(platform::RegQueryValueExA(opened, "Unicode", &value), 0);
    EXPECT_EQ(value, "C:\\プラグイン\\Müller 한국");
    EXPECT_NE(platform::RegQueryValueExA(opened, "Number", &value), 0);
    EXPECT_NE(platform::RegQueryValueExA(opened, "Missing", &value), 0);
    EXPECT_EQ(platform::RegCloseKey(opened), 0);

    EXPECT_NE(platform::RegOpenKeyExA(platform::RegistryRoot::CurrentUser,
                                      "\\Software\\PelloriaTest\\None", &opened),
              0);
    EXPECT_EQ(opened, nullptr);
    ::RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\PelloriaTest");
}

TEST(Win32DragDrop, TheShellReadsOurDropHandlesInEveryLanguage) {
    const std::string longName = "C:\\" + std::string(300, 'n') + ".bmp";
    const std::string japanese = "D:\\画像\\한국 ソ.gif";
    const long before = platform::LiveDropHandles();
    platform::HDROP drop = platform::MakeDropHandle({"C:\\a.bmp", japanese, longName});
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(platform::LiveDropHandles(), before + 1);
    EXPECT_EQ(platform::DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0), 3u);
    char buffer[256];
    EXPECT_EQ(platform::DragQueryFileA(drop, 1, buffer, sizeof buffer), japanese.size());
    EXPECT_EQ(std::string(buffer), japanese);
    EXPECT_EQ(platform::DragQueryFileA(drop, 2, nullptr, 0), longName.size());
    EXPECT_EQ(platform::DragQueryFileA(drop, 2, buffer, sizeof buffer), 255u);
    EXPECT_EQ(std::string(buffer), longName.substr(0, 255));
    // A buffer too short ends before a character, never inside one: "D:\\" and the 2 bytes
    // of 6 that 画 needs would be no name at all.
    EXPECT_EQ(platform::DragQueryFileA(drop, 1, buffer, 6), 3u);
    EXPECT_STREQ(buffer, "D:\\");
    // The handle is the system's own: its wide call reads every name, its ANSI call a name
    // the code page holds.
    const auto system = reinterpret_cast<::HDROP>(drop);
    wchar_t wide[64] = {};
    ASSERT_GT(::DragQueryFileW(system, 1, wide, 64), 0u);
    EXPECT_EQ(std::wstring(wide), Widen(japanese));
    EXPECT_EQ(::DragQueryFileA(system, 0, buffer, sizeof buffer), 8u);
    EXPECT_STREQ(buffer, "C:\\a.bmp");
    platform::DragFinish(drop);
    EXPECT_EQ(platform::LiveDropHandles(), before);
}

TEST(Win32Folders, SystemFoldersAndTheCurrentOne) {
    char buffer[MAX_PATH];
    const uint32_t length = platform::GetSystemDirectoryA(buffer, sizeof buffer);
    ASSERT_GT(length, 0u);
    EXPECT_TRUE(platform::DirectoryExists(buffer));
    EXPECT_GT(platform::GetSystemDirectoryA(buffer, 2), 2u); // too small: the size needed
    ASSERT_GT(platform::GetWindowsDirectoryA(buffer, sizeof buffer), 0u);
    EXPECT_TRUE(platform::DirectoryExists(buffer));
    TempFolder folder;
    const std::string unicode = folder.File("画像 Müller 한국");
    ASSERT_TRUE(::CreateDirectoryW(Widen(unicode).c_str(), nullptr));
    ASSERT_TRUE(::SetCurrentDirectoryW(Widen(unicode).c_str()));
    EXPECT_TRUE(platform::SameTextAscii(platform::GetCurrentDir(), unicode))
        << platform::GetCurrentDir();
    ::SetCurrentDirectoryA(buffer);
}

TEST(Win32Driver, ExpansionGivesTheStoredNames) {
    TempFolder folder;
    ::CreateDirectoryA(folder.File("Long Folder Name").c_str(), nullptr);
    const std::string file = folder.File("Long Folder Name\\Picture File.bmp");
    WriteText(file, "x");
    char shortName[MAX_PATH] = {};
    ASSERT_GT(::GetShortPathNameA(file.c_str(), shortName, sizeof shortName), 0u);
    char longFolder[MAX_PATH] = {};
    ::GetLongPathNameA(folder.path.c_str(), longFolder, sizeof longFolder);
    const std::string expected = std::string(longFolder) + "\\Long Folder Name\\Picture File.bmp";
    EXPECT_EQ(ExpandLongFileName(shortName), expected);
    // A wildcard in the last component becomes its first match.
    EXPECT_EQ(ExpandLongFileName(std::string(longFolder) + "\\Long Folder Name\\*.bmp"), expected);
    // A folder whose name ends in ソ (in Shift_JIS 0x83 0x5C) is expanded like any other.
    const std::string japanese = std::string(longFolder) + "\\画ソ";
    ASSERT_TRUE(::CreateDirectoryW(Widen(japanese).c_str(), nullptr));
    WriteText(japanese + "\\p.bmp", "x");
    EXPECT_TRUE(PassesExistenceTest(japanese + "\\p.bmp"));
    EXPECT_EQ(ExpandLongFileName(japanese + "\\p.bmp"), japanese + "\\p.bmp");
    // A drive-relative name stays relative to its drive's current folder.
    ::SetCurrentDirectoryA(folder.File("Long Folder Name").c_str());
    const std::string drive = std::string(1, longFolder[0]) + ":";
    EXPECT_EQ(ExpandLongFileName(drive + platform::ExtractFileName(shortName)),
              drive + "Picture File.bmp");
    ::SetCurrentDirectoryA(folder.path.c_str());
    ::SetCurrentDirectoryA("..");
    EXPECT_TRUE(PassesExistenceTest(file));
    EXPECT_FALSE(PassesExistenceTest(folder.File("Long Folder Name")));
    ASSERT_TRUE(platform::SetFileLastWriteTime(file, 315532800 - 86400 * 30)); // 1979
    EXPECT_FALSE(PassesExistenceTest(file));
}

// A name reaches its own file and no other, whatever the code page: the search, the existence
// test, the expansion, reading and deleting all go through the wide calls, and a name the
// code page lacks a character of never becomes a look-alike or a wildcard that finds another
// file (with /d, that file would have been deleted).
TEST(Win32Names, EveryNameReachesItsOwnFileAndNoOther) {
    for (const NamedCase& c : NamesInEveryScript()) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        for (const char* decoy : c.decoys)
            WriteText(folder.File(decoy), decoy);
        const std::string path = folder.File(c.name);
        platform::WIN32_FIND_DATAA data;
        EXPECT_FALSE(PassesExistenceTest(path));
        EXPECT_EQ(platform::FindFirstFileA(path, &data), nullptr);

        WriteText(path, c.name);
        EXPECT_TRUE(PassesExistenceTest(path));
        EXPECT_EQ(ExpandLongFileName(path), path);
        platform::HFIND find = platform::FindFirstFileA(path, &data);
        ASSERT_NE(find, nullptr);
        EXPECT_STREQ(data.cFileName, c.name);
        EXPECT_FALSE(platform::FindNextFileA(find, &data));
        platform::FindClose(find);
        const platform::FileHandle h = platform::FileOpenRead(path);
        ASSERT_NE(h, platform::kInvalidFile);
        std::string content(64, '\0');
        content.resize(static_cast<size_t>(platform::FileRead(h, content.data(), 64)));
        platform::FileClose(h);
        EXPECT_EQ(content, c.name);

        EXPECT_TRUE(platform::DeleteFileA(path));
        EXPECT_FALSE(platform::FileExists(path));
        for (const char* decoy : c.decoys)
            EXPECT_EQ(ReadText(folder.File(decoy)), decoy) << decoy;
    }
}

// Plug-ins take ANSI names: the one they are told opens the very file with the ANSI calls,
// through the short name where the code page lacks a character (Wine keeps short names on
// every volume), and is the name itself, converted, where the code page holds it.
TEST(Win32Names, APluginIsToldANameItCanOpen) {
    TempFolder folder;
    const std::string subfolder = folder.File("プラグイン 한국");
    ASSERT_TRUE(::CreateDirectoryW(Widen(subfolder).c_str(), nullptr));
    for (const NamedCase& c : NamesInEveryScript()) {
        SCOPED_TRACE(c.name);
        for (const std::string& path : {folder.File(c.name), subfolder + "\\" + c.name}) {
            WriteText(path, c.name);
            const std::string told = platform::PluginFileName(path);
            EXPECT_NE(FileIndexWide(path), 0u);
            EXPECT_EQ(FileIndexAnsi(told), FileIndexWide(path)) << told;
            std::string ansi;
            if (platform::win32::ToAnsiExactly(Widen(path), &ansi)) {
                EXPECT_EQ(told, ansi);
            }
        }
    }
}

// The reasons a user meets with files on Windows say what happened, in English, instead of
// one "Input/output error" for every error the C library has no number of; an error without
// a text of ours has the system's English one.
TEST(Win32Errors, EachErrorAUserMeetsHasItsOwnReason) {
    struct Case {
        DWORD error;
        std::string text;
    };
    const std::vector<Case> cases = {
        {ERROR_SHARING_VIOLATION, "The file is in use by another program"},
        {ERROR_ACCESS_DENIED, std::strerror(EACCES)},
        {ERROR_DISK_FULL, std::strerror(ENOSPC)},
        {ERROR_PATH_NOT_FOUND, "No such folder (a folder of the path does not exist)"},
        {ERROR_FILENAME_EXCED_RANGE, std::strerror(ENAMETOOLONG)},
        {ERROR_NOT_READY, "The device is not ready (no medium in the drive?)"},
        {ERROR_NETNAME_DELETED, "The network name is no longer available"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::SystemErrorText(platform::win32::ErrnoOf(c.error)), c.text) << c.error;
    const std::string other = platform::SystemErrorText(platform::win32::ErrnoOf(ERROR_BAD_UNIT));
    EXPECT_FALSE(other.empty());
    EXPECT_NE(other, std::strerror(EIO));
}

// As the calls meet them: a file another program holds without sharing, a folder that is
// not there; and a conversion of a file in use says so in its report.
TEST(Win32Errors, FailingCallsAndConversionsGiveThoseReasons) {
    TempFolder folder;
    const std::string source = folder.File("in use.bmp");
    WriteText(source, "BM");
    const HANDLE held =
        ::CreateFileW(Widen(source).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::FileOpenRead(source), platform::kInvalidFile);
    EXPECT_EQ(platform::SystemErrorText(errno), "The file is in use by another program");
    EXPECT_EQ(platform::FileOpenRead(folder.File("missing\\x.bmp")), platform::kInvalidFile);
    EXPECT_EQ(platform::SystemErrorText(errno),
              "No such folder (a folder of the path does not exist)");

    // The report goes to a box with a display, to standard error without one.
    std::vector<std::string> shown;
    const platform::DialogHooks previous = platform::SetDialogHooks(
        {[&shown](const std::string& text) { shown.push_back(text); }, nullptr});
    const std::string errors = folder.File("errors.txt");
    RunConsole console;
    console.err = ::_wfopen(Widen(errors).c_str(), L"wb");
    ASSERT_NE(console.err, nullptr);
    ConversionRun(ConversionRun::Mode::Batch, {}, console).ConvertFile(source);
    std::fclose(console.err);
    platform::SetDialogHooks(previous);
    ::CloseHandle(held);
    ConversionFailed = false;
    if (!ReadText(errors).empty()) shown.push_back(ReadText(errors));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("the source cannot be read: The file is in use by another program"),
              std::string::npos)
        << shown[0];
    EXPECT_FALSE(platform::FileExists(folder.File("in use.png")));
}
