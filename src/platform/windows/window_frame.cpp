#include "platform/windows/window_frame.h"

#ifndef _WIN32
static_assert(false, "This file must only be used for Windows");
#endif

#include <dwmapi.h>

namespace quillmar {

namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE: Windows 10 20H1 and later; older systems
// refuse it and the frame stays light.
constexpr DWORD dark_mode_attribute = 20;

}  // namespace

void apply_window_frame(HWND window, const WindowSpec& spec) {
    if (spec.dark_theme) {
        BOOL dark = TRUE;
        (void)DwmSetWindowAttribute(window, dark_mode_attribute, &dark, sizeof dark);
    }
    if (!spec.decorations && spec.shadow) {
        // The system draws the shadow with the DWM frame: extending that frame
        // one pixel into the client area keeps it on a window that has none of
        // its own, while the page still covers the whole window.
        MARGINS margins{1, 1, 1, 1};
        (void)DwmExtendFrameIntoClientArea(window, &margins);
    }
}

}  // namespace quillmar
