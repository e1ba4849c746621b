#pragma once
// The application framework on Win32:
// - the message loop of the main thread; `post` hands a closure to a
//   message-only window with PostMessageW (which wakes the loop from any
//   thread), and that window's procedure runs and deletes it;
// - plain Win32 windows by label, and the screen geometry in physical pixels
//   with each monitor's scale;
// - the tray icon through Shell_NotifyIconW with its pop-up menu and tooltip
//   (added again when the taskbar restarts);
// - the pages through the webview library (WebView2), loaded at run time:
//   each window gets a web view whose page comes from the loopback page
//   server; calls come in through the page bridge, answers and events go
//   out as scripts. Without the library or a WebView2 runtime the windows
//   stay empty, which is logged once, and events to pages are dropped.
//
// Made and run on the main thread. Every window procedure is a noexcept
// firewall: an exception of a handler becomes a log line.

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "adapters/web/page_bridge.h"
#include "adapters/web/web_content.h"
#include "ports/framework.h"

namespace quillmar {

// What the tray icon sends its window (NOTIFYICON_VERSION_4: the event in
// the low word of lParam).
inline constexpr UINT tray_callback_message = WM_APP + 3;
inline constexpr const wchar_t* tray_window_class = L"QuillmarTrayWindow";
// The event through which the uninstaller asks the running program to quit
// (packaging/windows/quillmar.nsi sets it).
inline constexpr const char* quit_event_name = "Local\\Quillmar-quit";

class PageServer;
class WebviewLibrary;

// Why the pages cannot be shown, as far as it can be told.
struct MissingPages {
    enum class Kind { library, visual_cpp_runtime, webview2_runtime, other };
    Kind kind = Kind::other;
    std::vector<std::string> missing_dlls;  // visual_cpp_runtime: which of its DLLs
    std::string detail;                     // other: the reason
};

// What the user is told (once, in a message box) when the windows cannot
// show their pages: what is missing and how to get it.
std::string missing_pages_message(const MissingPages& problem);

// Where the windows' pages come from.
struct PageSource {
    WebContent content;
    std::filesystem::path library;  // the webview library (libwebview.dll)
};

class Win32Framework : public Framework {
  public:
    // Registers the window classes and makes the message window on the
    // calling thread, which becomes the main thread. Without `pages` the
    // windows have none. COM must be initialised on this thread
    // (single-threaded apartment) for the web views.
    static Result<std::unique_ptr<Win32Framework>> create(std::optional<PageSource> pages = std::nullopt);
    ~Win32Framework() override;

    Status build(const AppContext& context) override;
    int run(FrameworkHandlers handlers) override;
    void exit(int code) override;
    bool post(std::function<void()> task) override;
    bool on_main_thread() const override;
    Status emit(const std::string& event, const std::string& payload_json) override;

    Status create_window(const WindowSpec& spec) override;
    bool has_window(const std::string& label) override;

    Result<PhysicalPoint> cursor_position() override;
    std::vector<Monitor> monitors() override;
    std::optional<Monitor> primary_monitor() override;

    Status create_tray(const TraySpec& spec) override;
    Status set_tray_tooltip(const std::string& text) override;

    // While the loop runs, another program (the uninstaller) may ask it to
    // end with 0 by setting this named event. Call before `run`.
    void listen_for_quit_requests(const std::string& event_name) { quit_event_name_ = event_name; }

    // The host's own (main thread): the tray icon leaves the notification
    // area; false when there was none.
    bool remove_tray();
    // Whether the notification area holds our icon now.
    bool tray_shown() const;
    // The hidden window of the main thread; it lives as long as the framework.
    HWND message_window() const { return message_window_; }
    // The tray icon's window, null without a tray (tests).
    HWND tray_window() const;
    // The tooltip the icon carries (tests).
    std::string tray_tooltip() const;
    // The window's handle, null when there is no such window (tests).
    HWND window_handle(const std::string& label);
    // Runs a tray menu item as a click on it would (tests).
    void choose_tray_item(const std::string& item_id);
    // Whether the window shows a web view (tests).
    bool has_page(const std::string& label);
    // Why the windows have no pages; empty while they have (tests).
    std::string web_view_problem() const;

    struct Window;
    struct Tray;

  protected:
    Status show_window_impl(const std::string& label) override;
    Status hide_window_impl(const std::string& label) override;
    Status unminimize_window_impl(const std::string& label) override;
    Status focus_window_impl(const std::string& label) override;
    Status set_always_on_top_impl(const std::string& label, bool on_top) override;
    Status set_window_position_impl(const std::string& label, double x, double y) override;
    Result<bool> is_window_maximized_impl(const std::string& label) override;
    Status unmaximize_window_impl(const std::string& label) override;
    Result<bool> is_window_visible_impl(const std::string& label) override;

  private:
    Win32Framework();
    friend struct Win32Procedures;
    Window* find(const std::string& label);
    void notify_window(const std::string& label, WindowEvent event);
    void tray_event(UINT event);
    void show_tray_menu();
    bool add_tray_icon();
    void drop_pending_tasks();
    void note_missing_web_view();
    void tell_about_missing_pages();
    bool start_pages();
    void attach_page(Window& window);
    void deliver(Window& window, const std::string& message);

    HWND message_window_ = nullptr;
    std::thread::id main_thread_;
    FrameworkHandlers handlers_;
    std::optional<WindowSpec> main_window_;
    // Guards `ended_` against posts racing with the end of the loop.
    std::mutex post_lock_;
    bool ended_ = false;
    std::atomic<int> exit_code_{0};
    bool quit_requested_ = false;  // main thread
    std::atomic<bool> web_view_logged_{false};
    std::optional<PageSource> pages_;
    std::string security_policy_;
    std::shared_ptr<WebviewLibrary> library_;
    std::unique_ptr<PageServer> server_;
    std::unique_ptr<PageBridge> bridge_;
    bool pages_started_ = false;
    std::string web_view_problem_;
    std::optional<MissingPages> missing_pages_;
    bool missing_pages_told_ = false;
    std::string quit_event_name_;
    std::map<std::string, std::unique_ptr<Window>> windows_;
    std::unique_ptr<Tray> tray_;
};

}  // namespace quillmar
