/*
 * Defines the Linux values of the per-platform program suffix and update key.
 */
#include "util/platform_names.h"

namespace quillmar {

const char* const program_file_suffix = "";
const char* const update_platform_key = "linux-x86_64";

}  // namespace quillmar
