#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding), as the identity file and
// the signature files use it.

#include <optional>
#include <string>
#include <string_view>

namespace quillmar {

std::string base64_encode(std::string_view bytes);
// None when the text is not canonical padded Base64 (line breaks are not skipped).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace quillmar
