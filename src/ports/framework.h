#pragma once
// The application framework: the event loop on the main thread, windows with
// web pages, the broadcast event channel to the pages, the tray, the command
// bridge and the screen geometry.
//
// Threads: `run` is called once, on the main thread, and returns the exit
// code when the loop ends. `post` and `emit` may be called from any thread.
// Every window and tray operation must run on the main thread: other threads
// reach them through `post` (or `run_on_main_and_wait` in the core). Each
// operation answers an error text when the host refuses it; callers decide
// whether to drop it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace quillmar {

struct AppContext;  // config/app_context.h

struct PhysicalPoint {
    double x = 0;
    double y = 0;
};

// A monitor in physical pixels with its scale factor.
struct Monitor {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale = 1.0;
};

struct WindowSpec {
    std::string label;
    std::string page;  // path of the page in the embedded assets, e.g. "index.html?overlay=1"
    std::string title;
    double width = 0;  // logical pixels
    double height = 0;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool dark_theme = false;  // the system's dark window theme
    bool file_drop = true;    // files dragged onto the page reach it
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool focusable = true;
    bool focus = true;
    bool shadow = true;
    bool centered = false;
    std::uint32_t background_rgba = 0x000000ff;
};

enum class WindowEvent { close_requested, resized, moved, focused, unfocused, destroyed };

enum class MouseButton { left, right, middle };
enum class ButtonState { down, up };

struct TrayMenuItem {
    std::string id;
    std::string text;
};

struct TraySpec {
    std::string id;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    bool menu_on_left_click = false;
};

// A command from a page. `reply` must be called exactly once, from any
// thread: ok = true resolves the page's promise with `json`, false rejects
// it with `json`.
struct Invocation {
    std::string window_label;
    std::string command;
    std::string args_json;  // the argument object as the page sent it
};
using InvokeReply = std::function<void(bool ok, std::string json)>;

// What the core gives the framework before the loop starts.
struct FrameworkHandlers {
    std::function<void()> setup;  // runs on the main thread when the loop starts
    std::function<void(const std::string& label, WindowEvent)> window_event;
    std::function<void(const Invocation&, InvokeReply)> invoke;
    std::function<void(MouseButton, ButtonState)> tray_click;
    std::function<void(const std::string& item_id)> tray_menu;
};

class Framework {
public:
    virtual ~Framework() = default;

    // Builds the app from the compiled configuration before the loop runs:
    // the main window (created when the loop starts), the pages' security
    // policy. Answers the framework's description of a failure. Main thread.
    virtual Status build(const AppContext& context) = 0;
    // Runs the event loop on the calling (main) thread until `exit`.
    virtual int run(FrameworkHandlers handlers) = 0;
    // Asks the loop to end with `code`. Any thread.
    virtual void exit(int code) = 0;
    // Runs `task` on the main thread soon. Any thread. Answers false when the
    // loop has ended and the task was dropped.
    virtual bool post(std::function<void()> task) = 0;
    virtual bool on_main_thread() const = 0;

    // Sends `event` with its JSON payload to every page of every window.
    // Any thread.
    virtual Status emit(const std::string& event, const std::string& payload_json) = 0;

    // Windows by label (main thread). An operation on a label that names no
    // window answers "no window <label>"; the host's *_impl hook runs only
    // for a window that exists.
    virtual Status create_window(const WindowSpec& spec) = 0;
    virtual bool has_window(const std::string& label) = 0;
    Status show_window(const std::string& label) {
        return on_window(label, [&] { return show_window_impl(label); });
    }
    Status hide_window(const std::string& label) {
        return on_window(label, [&] { return hide_window_impl(label); });
    }
    Status unminimize_window(const std::string& label) {
        return on_window(label, [&] { return unminimize_window_impl(label); });
    }
    Status focus_window(const std::string& label) {
        return on_window(label, [&] { return focus_window_impl(label); });
    }
    Status set_always_on_top(const std::string& label, bool on_top) {
        return on_window(label, [&] { return set_always_on_top_impl(label, on_top); });
    }
    // Position of the window's outer top-left corner in logical pixels.
    Status set_window_position(const std::string& label, double x, double y) {
        return on_window(label, [&] { return set_window_position_impl(label, x, y); });
    }
    Result<bool> is_window_maximized(const std::string& label) {
        return on_window(label, [&] { return is_window_maximized_impl(label); });
    }
    Status unmaximize_window(const std::string& label) {
        return on_window(label, [&] { return unmaximize_window_impl(label); });
    }
    Result<bool> is_window_visible(const std::string& label) {
        return on_window(label, [&] { return is_window_visible_impl(label); });
    }
    // Keeps the window open: called by the window-event handler while it
    // handles `close_requested` for that window. A host that lets a window
    // close after the handler returns must override this and skip the close;
    // a host whose close is only ever a request (the default) has nothing to do.
    virtual Status prevent_close(const std::string& label) {
        (void)label;
        return {};
    }

    // Screen geometry (main thread).
    virtual Result<PhysicalPoint> cursor_position() = 0;
    virtual std::vector<Monitor> monitors() = 0;
    virtual std::optional<Monitor> primary_monitor() = 0;

    // The tray icon with its menu (main thread).
    virtual Status create_tray(const TraySpec& spec) = 0;
    // Replaces the tray icon's tooltip (main thread); fails without a tray.
    virtual Status set_tray_tooltip(const std::string& text) = 0;

protected:
    // The window operations for a label that names a window.
    virtual Status show_window_impl(const std::string& label) = 0;
    virtual Status hide_window_impl(const std::string& label) = 0;
    virtual Status unminimize_window_impl(const std::string& label) = 0;
    virtual Status focus_window_impl(const std::string& label) = 0;
    virtual Status set_always_on_top_impl(const std::string& label, bool on_top) = 0;
    virtual Status set_window_position_impl(const std::string& label, double x, double y) = 0;
    virtual Result<bool> is_window_maximized_impl(const std::string& label) = 0;
    virtual Status unmaximize_window_impl(const std::string& label) = 0;
    virtual Result<bool> is_window_visible_impl(const std::string& label) = 0;

private:
    template <class Hook>
    auto on_window(const std::string& label, Hook&& hook) -> decltype(hook()) {
        if (!has_window(label)) return fail("no window " + label);
        return hook();
    }
};

}  // namespace quillmar
