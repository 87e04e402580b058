// A folder of its own under the system's temporary folder for a test, removed with what it
// holds; and whole files written and read as bytes. Names are UTF-8, as in the program.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

// A UTF-8 name as the standard library's path, which reaches the system in UTF-16.
inline std::filesystem::path Utf8Path(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

class TempFolder {
public:
    TempFolder() {
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (int i = 0;; ++i) {
            const std::filesystem::path candidate = base / ("pelloria-test-" + std::to_string(i));
            if (std::filesystem::create_directory(candidate)) {
                const std::u8string utf8 = candidate.u8string();
                path.assign(utf8.begin(), utf8.end());
                break;
            }
        }
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(Utf8Path(path), ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string File(const std::string& name) const { return path + "\\" + name; }
    std::string path;
};

inline void WriteText(const std::string& name, const std::string& text) {
    std::ofstream(Utf8Path(name), std::ios::binary) << text;
}

inline std::string ReadText(const std::string& name) {
    std::ifstream in(Utf8Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
