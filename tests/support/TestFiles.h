// The tests' general helpers: temporary folders, whole files as bytes or text, the names in a
// folder, and environment variables set for a scope. Names are UTF-8, as in the program; on
// Windows they reach the system as UTF-16.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A UTF-8 name as the standard library's path.
std::filesystem::path Utf8Path(const std::string& name);

// A fresh folder per call under the system's temporary folder, left in place afterwards so
// that what a failed test wrote can be looked at.
std::string TempDir();

// A fresh folder of a test's own under the system's temporary folder, removed with what it
// holds when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // A name in the folder.
    std::string File(const std::string& name) const;
    std::string path;
};

void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& name);
void WriteText(const std::string& name, const std::string& text);
std::string ReadText(const std::string& name);

// The names in a folder, sorted; empty when there is no such folder.
std::vector<std::string> FolderEntries(const std::string& dir);

// Sets an environment variable (or, given nullptr, removes it) for the object's life.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string FName;
    bool FWasSet = false;
    std::string FOld;
};
