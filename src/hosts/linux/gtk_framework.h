#pragma once
// The application framework on GTK 3 and WebKitGTK 4.1:
// - the GLib main loop of the main thread, `post` through idle sources;
// - windows with web views whose pages come from the embedded asset table
//   under the app's own scheme ("quillmar://localhost/..."), served with the
//   content security policy (and the page's script hash) as a header;
// - the command bridge: the script message handler "quillmar" takes
//   {"kind":"invoke","id","cmd","args"} from pages of the app's own origin
//   only; answers and events go back as {"kind":"answer"|"event",...} text
//   handed to window.__quillmar_receive by a small injected script (the text
//   is an argument, never script);
// - plug-in commands ("plugin:..."): the permission check, then the window
//   commands the pages use;
// - the tray through libayatana-appindicator3 (a left click opens its menu;
//   a middle click runs its first item).
//
// GTK must be initialised (init_gtk) before the framework is made, on the
// thread that then calls `run`.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "adapters/web/page_bridge.h"
#include "adapters/web/web_content.h"
#include "ports/framework.h"

namespace quillmar {

inline constexpr const char* app_scheme = "quillmar";
inline constexpr const char* app_origin = "quillmar://localhost";

// gtk_init_check with GDK's GL off: no window of the program draws with GL,
// and without it the web processes paint the pages without GL contexts and
// threads of their own. False when there is no display.
bool init_gtk(int* argc, char*** argv);

class GtkFramework : public Framework {
public:
    explicit GtkFramework(WebContent content);
    ~GtkFramework() override;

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

    // For tests and the host's own checks (main thread).
    bool page_loaded(const std::string& label);
    // Runs script in a window's page (tests).
    void run_script(const std::string& label, const std::string& script);
    // The window's X window id, 0 when it has none yet.
    unsigned long x_window(const std::string& label);
    // How long a hidden window keeps a page made on demand (tests).
    void set_page_release_delay(std::chrono::milliseconds delay);
    // Called when the tray is in place (tests, start-up timing).
    void set_tray_ready_hook(std::function<void()> hook);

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
    friend struct FrameworkCallbacks;
    Window* find(const std::string& label);
    // The app's main window (the panel) is made with its page on demand: it
    // is hidden most of the day, and its page is the larger one.
    Status make_window(const WindowSpec& spec, bool page_on_demand);
    void make_page(Window& window);
    void release_page(Window& window);
    void deliver(Window& window, const std::string& message);
    // The window's page is on the screen: shown and not minimised.
    static bool page_drawn(Window& window);
    void notify_window(const std::string& label, WindowEvent event);

    WebContent content_;
    std::string security_policy_;
    std::optional<WindowSpec> main_window_;
    FrameworkHandlers handlers_;
    PageBridge bridge_;
    std::thread::id main_thread_;
    std::atomic<bool> ended_{false};
    std::atomic<int> exit_code_{0};
    void* loop_ = nullptr;     // GMainLoop
    void* context_ = nullptr;  // WebKitWebContext
    std::map<std::string, std::unique_ptr<Window>> windows_;
    std::unique_ptr<Tray> tray_;
    std::function<void()> tray_ready_hook_;
    std::chrono::milliseconds page_release_delay_{std::chrono::seconds(20)};
};

}  // namespace quillmar
