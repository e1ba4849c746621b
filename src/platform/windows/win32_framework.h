#pragma once
// The application framework on Win32:
// - the message loop of the main thread; `post` hands a closure to a
//   message-only window with PostMessageW (which wakes the loop from any
//   thread), and that window's procedure runs and deletes it;
// - plain Win32 windows by label, and the screen geometry in physical pixels
//   with each monitor's scale;
// - the tray icon through Shell_NotifyIconW with its pop-up menu and tooltip
//   (added again when the taskbar restarts);
// - no web view yet: windows have no pages, which is logged once, and events
//   to pages are dropped.
//
// Made and run on the main thread. Every window procedure is a noexcept
// firewall: an exception of a handler becomes a log line.

#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/framework.h"

namespace quillmar {

// What the tray icon sends its window (NOTIFYICON_VERSION_4: the event in
// the low word of lParam).
inline constexpr UINT tray_callback_message = WM_APP + 3;
inline constexpr const wchar_t* tray_window_class = L"QuillmarTrayWindow";

class Win32Framework : public Framework {
  public:
    // Registers the window classes and makes the message window on the
    // calling thread, which becomes the main thread.
    static Result<std::unique_ptr<Win32Framework>> create();
    ~Win32Framework() override;

    Status build(const AppContext& context) override;
    int run(FrameworkHandlers handlers) override;
    void exit(int code) override;
    bool post(std::function<void()> task) override;
    bool on_main_thread() const override;
    Status emit(const std::string& event, const std::string& payload_json) override;

    Status create_window(const WindowSpec& spec) override;
    bool has_window(const std::string& label) override;
    Status show_window(const std::string& label) override;
    Status hide_window(const std::string& label) override;
    Status unminimize_window(const std::string& label) override;
    Status focus_window(const std::string& label) override;
    Status set_always_on_top(const std::string& label, bool on_top) override;
    Status set_window_position(const std::string& label, double x, double y) override;
    Result<bool> is_window_maximized(const std::string& label) override;
    Status unmaximize_window(const std::string& label) override;
    Result<bool> is_window_visible(const std::string& label) override;

    Result<PhysicalPoint> cursor_position() override;
    std::vector<Monitor> monitors() override;
    std::optional<Monitor> primary_monitor() override;

    Status create_tray(const TraySpec& spec) override;

    // The host's own (main thread): the tray icon leaves the notification
    // area; false when there was none.
    bool remove_tray();
    // Whether the notification area holds our icon now.
    bool tray_shown() const;
    // The tray icon's window, null without a tray (tests).
    HWND tray_window() const;
    // The window's handle, null when there is no such window (tests).
    HWND window_handle(const std::string& label);
    // Runs a tray menu item as a click on it would (tests).
    void choose_tray_item(const std::string& item_id);

    struct Window;
    struct Tray;

  private:
    Win32Framework() = default;
    friend struct Win32Procedures;
    Window* find(const std::string& label);
    void notify_window(const std::string& label, WindowEvent event);
    void tray_event(UINT event);
    void show_tray_menu();
    bool add_tray_icon();
    void drop_pending_tasks();
    void note_missing_web_view();

    HWND message_window_ = nullptr;
    std::thread::id main_thread_;
    FrameworkHandlers handlers_;
    std::optional<WindowSpec> main_window_;
    // Guards `ended_` against posts racing with the end of the loop.
    std::mutex post_lock_;
    bool ended_ = false;
    std::atomic<int> exit_code_{0};
    std::atomic<bool> web_view_logged_{false};
    std::map<std::string, std::unique_ptr<Window>> windows_;
    std::unique_ptr<Tray> tray_;
};

}  // namespace quillmar
