#pragma once
// The system calls behind util/threads.h, one implementation per platform
// (threads_posix.cpp, threads_windows.cpp). run_on_thread_with_stack lives
// there too.

#include <string>

namespace quillmar {

// Names the calling thread for debuggers and system tools; best effort.
void set_system_thread_name(const std::string& name);

}  // namespace quillmar
