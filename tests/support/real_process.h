#pragma once
// Runs a real child process, for tests that need one (the model-check
// program, the model script) while the rest of the system is faked.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/system.h"

namespace quillmar::test {

Result<ProcessOutput> run_real_process(const std::filesystem::path& program,
                                       const std::vector<std::string>& arguments);

}  // namespace quillmar::test
