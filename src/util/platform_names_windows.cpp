/*
 * Defines the Windows values of the same constants, and refuses to compile elsewhere.
 */
#include "util/platform_names.h"

#ifndef _WIN32
static_assert(false, "This file must only be used for Windows");
#endif

namespace quillmar {

const char* const program_file_suffix = ".exe";
const char* const update_platform_key = "windows-x86_64";

}  // namespace quillmar
