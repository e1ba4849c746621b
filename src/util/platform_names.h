#pragma once
// The few names in which the platforms differ where the core needs them, one
// file per platform (platform_names_posix.cpp, platform_names_windows.cpp).

namespace quillmar {

// The ending of a program's file name: ".exe" on Windows, none elsewhere.
extern const char* const program_file_suffix;

// This build's key among the update manifest's "platforms".
extern const char* const update_platform_key;

}  // namespace quillmar
