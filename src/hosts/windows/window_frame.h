#pragma once
// The parts of a window's look that the desktop window manager (DWM) draws:
// the dark title bar and frame, and the shadow of a window without
// decorations. Main thread, right after the window is created. Nothing here
// fails the window: a system without the attribute keeps its default look.

#include <windows.h>

#include "ports/framework.h"

namespace quillmar {

// The window's style bits. A window without decorations that keeps its
// shadow still gets a system frame (the shadow belongs to it), which
// `frame_message` then hides under the client area.
DWORD window_style(const WindowSpec& spec);
bool has_hidden_frame(const WindowSpec& spec);

void apply_window_frame(HWND window, const WindowSpec& spec);

// Answers the messages that hide the frame of such a window: the client area
// covers the whole window, and its edges resize it only when it may be
// resized. False for every other message and window.
bool frame_message(HWND window, const WindowSpec& spec, UINT message, WPARAM wparam, LPARAM lparam,
                   LRESULT& answer);

}  // namespace quillmar
