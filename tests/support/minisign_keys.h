#pragma once
// Key pairs and signatures made by the real minisign tool at test time.

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace quillmar::test {

class MinisignKeys {
public:
    // With a password, the secret key is kept encrypted under it.
    explicit MinisignKeys(std::string password = "");
    const std::filesystem::path& secret_key_path() const { return secret_key_; }
    // The public-key file's text, and its Base64 (the updater's configuration form).
    std::string public_key_text() const;
    std::string public_key_base64() const;
    // Signs `file` (legacy form when asked) and gives the ".minisig" text.
    std::string sign(const std::filesystem::path& file, const std::string& trusted_comment = "timestamp:1 file:x",
                     bool legacy = false) const;

private:
    TempDir dir_;
    std::string password_;
    std::filesystem::path secret_key_ = dir_ / "key.sec";
};

}  // namespace quillmar::test
