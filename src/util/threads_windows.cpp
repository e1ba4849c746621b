/*
 * Names threads and runs a body on a chosen stack size through the Windows API. The caller's
 * StackCall takes the body to the new thread and brings the exception flag back once the wait is
 * over.
 */
#include <windows.h>
#include <process.h>

#include "util/io_platform.h"
#include "util/owned_windows.h"
#include "util/threads.h"
#include "util/threads_platform.h"
#include "util/utf.h"

namespace quillmar {

void set_system_thread_name(const std::string& name) {
    // SetThreadDescription arrived with Windows 10 1607: look it up at run time.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    // Looked up on the first call and kept for later ones.
    static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    // Without the function the thread just goes without a system name.
    if (!set_description) return;
    std::u16string units = utf8_to_utf16(name);
    set_description(GetCurrentThread(), reinterpret_cast<PCWSTR>(units.c_str()));
}

namespace {

struct StackCall {
    const std::function<void()>* body;
    bool panicked = false;
};

unsigned __stdcall run_stack_call(void* arg) {
    auto* call = static_cast<StackCall*>(arg);
    try {
        (*call->body)();
    } catch (...) {
        // No exception may leave the thread's start function, so it is reported through the flag.
        call->panicked = true;
    }
    return 0;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body,
                                bool& panicked) {
    // Lives in this stack frame, so the function must not return before the thread has ended.
    StackCall call{&body};
    // The size is a reservation: the pages are committed as the stack grows.
    OwnedHandle thread(reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), run_stack_call, &call,
                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr)));
    if (!thread) return fail(last_io_error().text);
    // _beginthreadex, unlike _beginthread, leaves the handle open for its caller, so waiting works
    // even if the thread has already finished.
    WaitForSingleObject(thread.get(), INFINITE);
    panicked = call.panicked;
    return {};
}

}  // namespace quillmar
