#include "support/minisign_keys.h"

#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "util/base64.h"

namespace quillmar::test {

namespace {

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// minisign reads a password from its input when that is no terminal.
std::string typed(const std::string& password, int times) {
    std::string lines;
    for (int i = 0; i < times; ++i) lines += password + "\\n";
    return "printf '" + lines + "' | ";
}

}  // namespace

MinisignKeys::MinisignKeys(std::string password) : password_(std::move(password)) {
    std::string files = "-p " + quoted(dir_ / "key.pub") + " -s " + quoted(secret_key_);
    if (password_.empty())
        run("minisign -G -W " + files);
    else
        run(typed(password_, 2) + "minisign -G " + files);
}

std::string MinisignKeys::public_key_text() const { return read_text(dir_ / "key.pub"); }

std::string MinisignKeys::public_key_base64() const { return base64_encode(public_key_text()); }

std::string MinisignKeys::sign(const std::filesystem::path& file, const std::string& trusted_comment,
                               bool legacy) const {
    auto signature = dir_ / "out.minisig";
    std::filesystem::remove(signature);
    run((password_.empty() ? std::string() : typed(password_, 1)) + "minisign -S " + std::string(legacy ? "-l " : "") +
        "-s " + quoted(secret_key_) + " -x " +
        quoted(signature) + " -t '" + trusted_comment + "' -m " + quoted(file));
    return read_text(signature);
}

}  // namespace quillmar::test
