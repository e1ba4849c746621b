#include "hosts/windows/window_frame.h"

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

DWORD window_style(const WindowSpec& spec) {
    if (has_hidden_frame(spec)) {
        // The caption and thick frame bring the shadow, the minimize
        // animation and the taskbar's minimize-on-click; none of it is drawn.
        DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
        if (spec.maximizable) style |= WS_MAXIMIZEBOX;
        if (spec.minimizable) style |= WS_MINIMIZEBOX;
        return style;
    }
    DWORD style = spec.decorations ? WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU : WS_POPUP;
    if (spec.decorations && spec.resizable) style |= WS_THICKFRAME;
    if (spec.decorations && spec.maximizable) style |= WS_MAXIMIZEBOX;
    if (spec.decorations && spec.minimizable) style |= WS_MINIMIZEBOX;
    return style;
}

bool has_hidden_frame(const WindowSpec& spec) {
    return !spec.decorations && spec.shadow;
}

bool frame_message(HWND window, const WindowSpec& spec, UINT message, WPARAM wparam, LPARAM lparam,
                   LRESULT& answer) {
    if (!has_hidden_frame(spec)) return false;
    if (message == WM_NCCALCSIZE) {
        // The proposed client area is the window's own rectangle (first in
        // both forms of the message): left as it is, the page covers it all.
        // A maximized window reaches past the screen by its frame: then the
        // page stays on the screen.
        (void)wparam;
        if (IsZoomed(window)) {
            RECT& area = *reinterpret_cast<RECT*>(lparam);
            int x = GetSystemMetrics(SM_CXFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
            int y = GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
            area.left += x;
            area.right -= x;
            area.top += y;
            area.bottom -= y;
        }
        answer = 0;
        return true;
    }
    if (message == WM_NCHITTEST) {
        answer = HTCLIENT;
        if (!spec.resizable || IsZoomed(window)) return true;
        RECT frame{};
        GetWindowRect(window, &frame);
        POINT at{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
        int edge = GetSystemMetrics(SM_CXFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
        bool left = at.x < frame.left + edge, right = at.x >= frame.right - edge;
        bool top = at.y < frame.top + edge, bottom = at.y >= frame.bottom - edge;
        if (top) answer = left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
        else if (bottom) answer = left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
        else if (left) answer = HTLEFT;
        else if (right) answer = HTRIGHT;
        return true;
    }
    return false;
}

void apply_window_frame(HWND window, const WindowSpec& spec) {
    if (spec.dark_theme) {
        BOOL dark = TRUE;
        (void)DwmSetWindowAttribute(window, dark_mode_attribute, &dark, sizeof dark);
    }
    if (has_hidden_frame(spec)) {
        // The system draws the shadow with the DWM frame: extending that frame
        // one pixel into the client area keeps it on a window that has none of
        // its own, while the page still covers the whole window.
        MARGINS margins{1, 1, 1, 1};
        (void)DwmExtendFrameIntoClientArea(window, &margins);
    }
}

}  // namespace quillmar
