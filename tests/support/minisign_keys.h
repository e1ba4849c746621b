#pragma once
// Key pairs and signatures made by the real minisign tool at test time.

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace quillmar::test {

class MinisignKeys {
public:
    MinisignKeys();
    // The public-key file's text, and its Base64 (the updater's configuration form).
    std::string public_key_text() const;
    std::string public_key_base64() const;
    // Signs `file` (legacy form when asked) and gives the ".minisig" text.
    std::string sign(const std::filesystem::path& file, const std::string& trusted_comment = "timestamp:1 file:x",
                     bool legacy = false) const;

private:
    TempDir dir_;
};

}  // namespace quillmar::test
