#include "support/minisign_keys.h"

#include <cstdlib>
#include <stdexcept>

#include "util/base64.h"

namespace quillmar::test {

namespace {

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

MinisignKeys::MinisignKeys() {
    run("minisign -G -W -p " + quoted(dir_ / "key.pub") + " -s " + quoted(dir_ / "key.sec"));
}

std::string MinisignKeys::public_key_text() const { return read_text(dir_ / "key.pub"); }

std::string MinisignKeys::public_key_base64() const { return base64_encode(public_key_text()); }

std::string MinisignKeys::sign(const std::filesystem::path& file, const std::string& trusted_comment,
                               bool legacy) const {
    auto signature = dir_ / "out.minisig";
    std::filesystem::remove(signature);
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(dir_ / "key.sec") + " -x " +
        quoted(signature) + " -t '" + trusted_comment + "' -m " + quoted(file));
    return read_text(signature);
}

}  // namespace quillmar::test
