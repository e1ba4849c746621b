#include "support/temp_dir.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "util/io_platform.h"

namespace quillmar::test {

TempDir::TempDir() {
    // A random name, created only when it does not exist yet (as mkdtemp does).
    std::random_device random;
    auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "quillmar-test-%08x", static_cast<unsigned>(random()));
        std::error_code code;
        if (std::filesystem::create_directory(base / name, code)) {
            path_ = base / name;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code code;
    std::filesystem::remove_all(path_, code);
}

std::string folder_in_the_way_text() {
#ifdef _WIN32
    return os_io_error(5).text;  // ERROR_ACCESS_DENIED
#else
    return os_io_error(21).text;  // EISDIR
#endif
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace quillmar::test
