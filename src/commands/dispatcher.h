#pragma once
// The one command handler of the pages: exact names, arguments read by key
// in a fixed order, compact JSON answers and `UiMessage` rejections.
//
// Runs on the main thread, one command at a time; "check_update" and
// "download_model" move their call onto the task executor and answer from
// there.

#include <string>

#include "ports/framework.h"

namespace quillmar {

class App;

// True when the name is one of the commands: the call has been answered or
// handed to a task that will answer it. False for an unknown name: nothing
// was read and `reply` was not called.
bool handle_invoke(App& app, const Invocation& invocation, InvokeReply reply);

// What the framework does with every page call: `handle_invoke`, and the
// rejection "Command {} not found" for a name it does not know.
void dispatch_invoke(App& app, const Invocation& invocation, InvokeReply reply);

}  // namespace quillmar
