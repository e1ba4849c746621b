#pragma once
// Authenticode checks of a downloaded program before it is started: the
// system's trust decision (WinVerifyTrust: an intact signature whose chain
// ends in a root the system trusts for code signing, nothing revoked) and
// then who signed it.

#include <windows.h>

#include <filesystem>

#include "util/result.h"

namespace quillmar {

namespace fs = std::filesystem;

// Succeeds only when WinVerifyTrust accepts the file's signature, its chain
// ends in one of Microsoft's own roots (the system's Microsoft-root policy,
// application roots included) and the signer is named "Microsoft
// Corporation". The error says which of these failed.
// `open_file`, when given, is a handle of the file read through it (one
// that keeps others from changing the file until it is closed).
Status verify_microsoft_signature(const fs::path& file, HANDLE open_file = nullptr);

}  // namespace quillmar
