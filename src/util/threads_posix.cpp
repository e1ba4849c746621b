/*
 * Names threads and runs a body on a chosen stack size through pthreads. A StackCall on the
 * waiting caller's stack takes the body to the new thread and brings the exception flag back.
 */
#include <pthread.h>

#include "util/threads.h"
#include "util/threads_platform.h"

namespace quillmar {

void set_system_thread_name(const std::string& name) {
    std::string short_name = name.substr(0, 15);  // the kernel keeps 15 bytes
    // A name over the limit would be refused with ERANGE, not shortened.
    pthread_setname_np(pthread_self(), short_name.c_str());
}

namespace {

struct StackCall {
    const std::function<void()>* body;
    bool panicked = false;
};

void* run_stack_call(void* arg) {
    auto* call = static_cast<StackCall*>(arg);
    try {
        (*call->body)();
    } catch (...) {
        // An exception leaving the start function would end the process, so it is turned into a
        // flag.
        call->panicked = true;
    }
    return nullptr;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body,
                                bool& panicked) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return fail("pthread_attr_init failed");
    pthread_attr_setstacksize(&attr, stack_bytes);
    StackCall call{&body};
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, run_stack_call, &call);
    pthread_attr_destroy(&attr);
    // pthread_create returns its error code and does not set errno.
    if (rc != 0) return fail(std::system_category().message(rc));
    pthread_join(thread, nullptr);
    panicked = call.panicked;
    return {};
}

}  // namespace quillmar
