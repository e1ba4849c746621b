// A second process for the Windows host's tests: it takes the single-instance
// mutex, signals the show-panel event or echoes its arguments, and answers
// through its exit code and output.
//   probe mutex NAME      exit 0 acquired, 1 already exists, 2 failed
//   probe signal NAME     exit 0 when the event existed, else 1
//   probe echo ARGS...    each argument on its own line on stdout, "err" on stderr, exit 7
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/windows/win_util.h"
#include "platform/windows/windows_system.h"

int wmain(int argc, wchar_t** argv) {
    using namespace quillmar;
    if (argc < 2) return 64;
    std::wstring command = argv[1];
    WindowsSystem system;
    if (command == L"mutex" && argc == 3) {
        switch (system.create_instance_mutex(win::narrow(argv[2]))) {
            case InstanceMutex::acquired: return 0;
            case InstanceMutex::already_exists: return 1;
            case InstanceMutex::failed: return 2;
        }
    }
    if (command == L"signal" && argc == 3) return system.signal_show_panel(win::narrow(argv[2])) ? 0 : 1;
    if (command == L"echo") {
        for (int i = 2; i < argc; ++i) std::printf("%s\n", win::narrow(argv[i]).c_str());
        std::fprintf(stderr, "err");
        return 7;
    }
    return 64;
}
