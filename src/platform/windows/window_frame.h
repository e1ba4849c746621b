#pragma once
// The parts of a window's look that the desktop window manager (DWM) draws:
// the dark title bar and frame, and the shadow of a window without
// decorations. Main thread, right after the window is created. Nothing here
// fails the window: a system without the attribute keeps its default look.

#include <windows.h>

#include "platform/framework.h"

namespace quillmar {

void apply_window_frame(HWND window, const WindowSpec& spec);

}  // namespace quillmar
