#pragma once
// Running a program to its end on POSIX systems: the Linux host's
// `System::run_process` and the tests' real runner.
//
// The program is found on PATH when its name has no slash. Its input is
// /dev/null; standard output and standard error are read at the same time
// until both close, so a child that fills one pipe while we wait on the
// other cannot dead-lock us. Any thread.

#include <filesystem>
#include <string>
#include <vector>

#include "ports/system.h"
#include "util/result.h"

namespace quillmar {

// Fails with the system's text "(os error N)" when the program cannot be
// started, a pipe cannot be read or the wait fails.
Result<ProcessOutput> run_process_posix(const std::filesystem::path& program,
                                        const std::vector<std::string>& arguments);

}  // namespace quillmar
