#include "util/platform_names.h"

namespace quillmar {

const char* const program_file_suffix = "";

}  // namespace quillmar
