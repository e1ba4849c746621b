#pragma once
// A fresh folder under the system's temporary folder, removed at the end.

#include <filesystem>
#include <string>

namespace quillmar::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The system's error text when a file operation finds a folder in its way.
std::string folder_in_the_way_text();

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace quillmar::test
