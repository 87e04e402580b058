/*
 * File and environment helpers for tests. Paths travel as UTF-8 strings and become filesystem
 * paths through Utf8Path. Temporary folders get a per-process random stem plus a counter.
 * TempFolder deletes its folder on destruction. ScopedEnvironment sets or unsets a variable and
 * puts back the earlier value when it is destroyed.
 */
#include "TestFiles.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace {

std::string Utf8Name(const fs::path& path) {
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

// A new folder under the temporary folder. The names of one run share a random stem, so that
// parallel test programs, and folders kept from earlier runs, never meet.
std::string MakeFreshFolder() {
    // Built once per process, on the first call.
    static const std::string stem = [] {
        std::random_device random;
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        return "pelloria-test-" + std::to_string(random() ^ static_cast<unsigned>(now)) + "-";
    }();
    static std::atomic<unsigned> counter{0};
    const fs::path base = fs::temp_directory_path();
    for (;;) {
        const fs::path candidate = base / (stem + std::to_string(counter++));
        // create_directories returns false when the name already exists, so the loop moves on to
        // the next counter value.
        if (fs::create_directories(candidate)) return Utf8Name(candidate);
    }
}

} // namespace

fs::path Utf8Path(const std::string& name) {
    return fs::path(std::u8string(name.begin(), name.end()));
}

std::string TempDir() {
    return MakeFreshFolder();
}

TempFolder::TempFolder() : path(MakeFreshFolder()) {}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // Removal errors are ignored, so a folder that cannot be deleted does not fail the test.
    fs::remove_all(Utf8Path(path), ignored);
}

std::string TempFolder::File(const std::string& name) const {
    return path + static_cast<char>(fs::path::preferred_separator) + name;
}

void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(Utf8Path(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& name) {
    std::ifstream in(Utf8Path(name), std::ios::binary);
    // A missing or unreadable file gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

void WriteText(const std::string& name, const std::string& text) {
    std::ofstream(Utf8Path(name), std::ios::binary) << text;
}

std::string ReadText(const std::string& name) {
    std::ifstream in(Utf8Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> FolderEntries(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code error;
    // An error stops the listing and the names gathered so far are returned, so a missing folder
    // gives an empty list. Sorting makes the order the same on every platform.
    for (fs::directory_iterator it(Utf8Path(dir), error), end; !error && it != end;
         it.increment(error))
        names.push_back(Utf8Name(it->path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : FName(name) {
    // The earlier value is copied, since the destructor needs it after setenv or unsetenv has run.
    if (const char* old = std::getenv(name)) {
        FWasSet = true;
        FOld = old;
    }
    // A null value unsets the variable for the scope.
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnvironment::~ScopedEnvironment() {
    // Restores the earlier value, or removes a variable that was not set before.
    if (FWasSet)
        ::setenv(FName.c_str(), FOld.c_str(), 1);
    else
        ::unsetenv(FName.c_str());
}
