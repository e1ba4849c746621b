// A second process for the Windows host's tests: it takes the single-instance
// mutex, signals the show-panel event or echoes its arguments, and answers
// through its exit code and output.
//   probe mutex NAME      exit 0 acquired, 1 already exists, 2 failed
//   probe signal NAME     exit 0 when the event existed, else 1
//   probe echo ARGS...    each argument on its own line on stdout, "err" on stderr, exit 7
//   probe mark FILE       writes its process id into FILE, exit 0
//   probe hold NAME SECS  takes the single-instance mutex and keeps it SECS seconds, exit 0 (2 not taken)
// Whatever the command, with QUILLMAR_PROBE_MARK set it first writes its
// process id into the file that names.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <iterator>
#include <string>

#include "hosts/windows/win_util.h"
#include "hosts/windows/windows_system.h"

namespace {

bool mark(const wchar_t* path) {
    std::FILE* file = _wfopen(path, L"wb");
    if (!file) return false;
    std::fprintf(file, "%lu", GetCurrentProcessId());
    return std::fclose(file) == 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    using namespace quillmar;
    wchar_t marked[MAX_PATH * 4] = {};
    DWORD length = GetEnvironmentVariableW(L"QUILLMAR_PROBE_MARK", marked, std::size(marked));
    if (length > 0 && length < std::size(marked) && !mark(marked)) return 65;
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
    if (command == L"mark" && argc == 3) return mark(argv[2]) ? 0 : 1;
    if (command == L"hold" && argc == 4) {
        if (system.create_instance_mutex(win::narrow(argv[2])) != InstanceMutex::acquired) return 2;
        Sleep(static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)) * 1000);
        return 0;
    }
    return 64;
}
