#include "hosts/windows/win32_framework.h"

#ifndef _WIN32
static_assert(false, "This file must only be used for Windows");
#endif

#include <shellapi.h>

#include <cmath>
#include <exception>

#include "adapters/web/page_server.h"
#include "adapters/webview/webview_library.h"
#include "adapters/webview/webview_page.h"
#include "config/app_context.h"
#include "hosts/windows/setup_support.h"
#include "hosts/windows/win_util.h"
#include "hosts/windows/window_frame.h"
#include "util/log.h"

namespace quillmar {

namespace {

constexpr UINT message_run_task = WM_APP + 1;
constexpr UINT message_exit = WM_APP + 2;
constexpr UINT tray_icon_id = 1;
constexpr const wchar_t* message_class = L"QuillmarMessageWindow";
constexpr const wchar_t* window_class = L"QuillmarWindow";

struct PostedTask {
    std::function<void()> task;
};

HINSTANCE module_instance() {
    return GetModuleHandleW(nullptr);
}

// Per-monitor scale where the system tells it (Windows 8.1 and later), else
// the system's.
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);

UINT system_dpi() {
    HDC screen = GetDC(nullptr);
    if (!screen) return USER_DEFAULT_SCREEN_DPI;
    int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

double monitor_scale(HMONITOR monitor) {
    static auto dpi_for_monitor = reinterpret_cast<GetDpiForMonitorFn>(
        reinterpret_cast<void*>(win::system_function(L"shcore.dll", "GetDpiForMonitor")));
    UINT x = 0, y = 0;
    if (dpi_for_monitor && SUCCEEDED(dpi_for_monitor(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) &&
        x > 0)
        return x / static_cast<double>(USER_DEFAULT_SCREEN_DPI);
    return system_dpi() / static_cast<double>(USER_DEFAULT_SCREEN_DPI);
}

double window_scale(HWND window) {
    static auto dpi_for_window = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(win::system_function(L"user32.dll", "GetDpiForWindow")));
    if (dpi_for_window)
        if (UINT dpi = dpi_for_window(window); dpi > 0)
            return dpi / static_cast<double>(USER_DEFAULT_SCREEN_DPI);
    return monitor_scale(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

std::optional<Monitor> monitor_of(HMONITOR handle) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(handle, &info)) return std::nullopt;
    const RECT& area = info.rcMonitor;
    return Monitor{area.left, area.top, static_cast<std::uint32_t>(area.right - area.left),
                   static_cast<std::uint32_t>(area.bottom - area.top), monitor_scale(handle)};
}

BOOL CALLBACK collect_monitor(HMONITOR handle, HDC, LPRECT, LPARAM data) noexcept {
    guarded("monitor list", [&] {
        if (auto monitor = monitor_of(handle))
            reinterpret_cast<std::vector<Monitor>*>(data)->push_back(*monitor);
    });
    return TRUE;
}

COLORREF colour_of(std::uint32_t rgba) {
    return RGB((rgba >> 24) & 0xff, (rgba >> 16) & 0xff, (rgba >> 8) & 0xff);
}

// The tooltip field holds 127 characters and the terminating zero; a cut
// never splits a surrogate pair.
void copy_tooltip(wchar_t (&field)[128], const std::string& text) {
    std::wstring wide = win::widen(text);
    std::size_t length = std::min<std::size_t>(wide.size(), 127);
    if (length < wide.size() && length > 0 && wide[length - 1] >= 0xD800 &&
        wide[length - 1] <= 0xDBFF)
        --length;
    wide.copy(field, length);
    field[length] = L'\0';
}

Status register_class(const wchar_t* name, WNDPROC procedure, HBRUSH background) {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = procedure;
    cls.hInstance = module_instance();
    cls.lpszClassName = name;
    cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    cls.hbrBackground = background;
    cls.hIcon = LoadIconW(module_instance(), MAKEINTRESOURCEW(1));
    if (!RegisterClassExW(&cls) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail("the window class could not be registered: " + win::last_error_text());
    return {};
}

}  // namespace

std::string missing_pages_message(const MissingPages& problem) {
    std::string text = "Quillmar cannot show its windows: ";
    switch (problem.kind) {
        case MissingPages::Kind::visual_cpp_runtime: {
            std::string names;
            for (const auto& name : problem.missing_dlls) names += (names.empty() ? "" : ", ") + name;
            text += "this computer lacks the Microsoft Visual C++ Redistributable (x64) (missing: " + names +
                    ").\n\nInstall it from Microsoft: " + visual_cpp_runtime_url +
                    "\nThen start Quillmar again.";
            break;
        }
        case MissingPages::Kind::webview2_runtime:
            text += "this computer lacks the Microsoft Edge WebView2 Runtime, or it could not start.\n\n"
                    "Install it from Microsoft: https://go.microsoft.com/fwlink/p/?LinkId=2124703\n"
                    "Then start Quillmar again.";
            break;
        case MissingPages::Kind::library:
            text += "its file libwebview.dll is missing.\n\nInstall Quillmar again.";
            break;
        case MissingPages::Kind::other:
            text += problem.detail + ".\n\nInstalling Quillmar again may help.";
            break;
    }
    return text + "\n\nThe shortcut and the tray icon keep working.";
}

namespace {

DWORD WINAPI show_message_box(void* parameter) {
    std::unique_ptr<std::wstring> text(static_cast<std::wstring*>(parameter));
    MessageBoxW(nullptr, text->c_str(), L"Quillmar", MB_OK | MB_ICONWARNING);
    return 0;
}

}  // namespace

// The window controls of a page, on Win32.
class Win32PageWindow : public PageWindow {
  public:
    HWND hwnd = nullptr;
    const WindowSpec* spec = nullptr;

    void minimize() override { ShowWindow(hwnd, SW_MINIMIZE); }
    void start_dragging() override {
        // As if the button went down on a title bar: the system moves the window.
        ReleaseCapture();
        SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
    }
    bool is_visible() override { return IsWindowVisible(hwnd) != FALSE; }
    bool is_maximized() override { return IsZoomed(hwnd) != FALSE; }
    bool is_focused() override { return GetForegroundWindow() == hwnd; }
    bool is_decorated() override { return spec->decorations; }
    bool is_resizable() override { return spec->resizable; }
    std::string title() override {
        std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
        return win::narrow(text);
    }
    double scale_factor() override { return window_scale(hwnd); }
    PixelSize inner_size() override {
        RECT area{};
        GetClientRect(hwnd, &area);
        return {area.right - area.left, area.bottom - area.top};
    }
    PixelSize outer_size() override {
        RECT frame{};
        GetWindowRect(hwnd, &frame);
        return {frame.right - frame.left, frame.bottom - frame.top};
    }
    PixelPoint inner_position() override {
        POINT corner{0, 0};
        ClientToScreen(hwnd, &corner);
        return {corner.x, corner.y};
    }
    PixelPoint outer_position() override {
        RECT frame{};
        GetWindowRect(hwnd, &frame);
        return {frame.left, frame.top};
    }
};

struct Win32Framework::Window {
    Win32Framework* owner = nullptr;
    WindowSpec spec;
    HWND hwnd = nullptr;
    Win32PageWindow controls;
    std::unique_ptr<WebviewPage> page;
    bool delivery_failed = false;
};

struct Win32Framework::Tray {
    TraySpec spec;
    HWND owner = nullptr;
    HICON icon = nullptr;
    bool own_icon = false;
    bool shown = false;
    UINT taskbar_created = 0;
};

// The window procedures, with access to the framework's insides.
struct Win32Procedures {
    static Win32Framework* framework_of(HWND hwnd) {
        return reinterpret_cast<Win32Framework*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }

    static LRESULT CALLBACK message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) noexcept {
        if (msg == message_run_task) {
            std::unique_ptr<PostedTask> posted(reinterpret_cast<PostedTask*>(lparam));
            guarded("main-thread task", [&] { posted->task(); });
            return 0;
        }
        if (msg == message_exit) {
            if (Win32Framework* self = framework_of(hwnd)) self->quit_requested_ = true;
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }

    static LRESULT CALLBACK window(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) noexcept {
        if (msg == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            auto* window = static_cast<Win32Framework::Window*>(create->lpCreateParams);
            window->hwnd = hwnd;
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
        }
        auto* window =
            reinterpret_cast<Win32Framework::Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (!window) return DefWindowProcW(hwnd, msg, wparam, lparam);
        LRESULT answer = 0;
        bool handled = false;
        guarded("window message",
                [&] { handled = window_message(*window, msg, wparam, lparam, answer); });
        if (msg == WM_NCDESTROY) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            window->hwnd = nullptr;
        }
        return handled ? answer : DefWindowProcW(hwnd, msg, wparam, lparam);
    }

    static bool window_message(Win32Framework::Window& window, UINT msg, WPARAM wparam,
                               LPARAM lparam, LRESULT& answer) {
        Win32Framework& owner = *window.owner;
        const std::string& label = window.spec.label;
        if (frame_message(window.hwnd, window.spec, msg, wparam, lparam, answer)) return true;
        switch (msg) {
            case WM_CLOSE:
                // Closing is always a request: the core decides (the panel hides).
                owner.notify_window(label, WindowEvent::close_requested);
                return true;
            case WM_SIZE:
                if (window.page)
                    if (HWND widget = static_cast<HWND>(window.page->widget()))
                        MoveWindow(widget, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
                // A maximize is reported like a resize, so the core can undo it.
                if (wparam != SIZE_MINIMIZED) owner.notify_window(label, WindowEvent::resized);
                return true;
            case WM_MOVE:
                owner.notify_window(label, WindowEvent::moved);
                return true;
            case WM_ACTIVATE:
                owner.notify_window(label, LOWORD(wparam) == WA_INACTIVE ? WindowEvent::unfocused
                                                                         : WindowEvent::focused);
                return false;
            case WM_MOUSEACTIVATE:
                if (window.spec.focusable) return false;
                answer = MA_NOACTIVATE;
                return true;
            case WM_ERASEBKGND: {
                RECT area{};
                GetClientRect(window.hwnd, &area);
                HBRUSH brush = CreateSolidBrush(colour_of(window.spec.background_rgba));
                FillRect(reinterpret_cast<HDC>(wparam), &area, brush);
                DeleteObject(brush);
                answer = 1;
                return true;
            }
            case WM_DPICHANGED: {
                // Moved to a monitor of another scale: the system's suggested
                // frame keeps the logical size.
                const RECT* frame = reinterpret_cast<const RECT*>(lparam);
                SetWindowPos(window.hwnd, nullptr, frame->left, frame->top,
                             frame->right - frame->left, frame->bottom - frame->top,
                             SWP_NOZORDER | SWP_NOACTIVATE);
                return true;
            }
            case WM_DESTROY:
                owner.notify_window(label, WindowEvent::destroyed);
                return true;
            default:
                return false;
        }
    }

    static LRESULT CALLBACK tray(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) noexcept {
        if (msg == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        Win32Framework* self = framework_of(hwnd);
        if (self && self->tray_) {
            if (msg == tray_callback_message) {
                guarded("tray event", [&] { self->tray_event(LOWORD(lparam)); });
                return 0;
            }
            if (self->tray_->taskbar_created != 0 && msg == self->tray_->taskbar_created) {
                // The taskbar (re)started: our icon is gone from it.
                guarded("tray icon", [&] {
                    self->tray_->shown = false;
                    (void)self->add_tray_icon();
                });
                return 0;
            }
        }
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
};

Win32Framework::Win32Framework() = default;

Result<std::unique_ptr<Win32Framework>> Win32Framework::create(std::optional<PageSource> pages) {
    for (auto [name, procedure, background] :
         {std::tuple{message_class, &Win32Procedures::message, HBRUSH(nullptr)},
          std::tuple{window_class, &Win32Procedures::window, HBRUSH(nullptr)},
          std::tuple{tray_window_class, &Win32Procedures::tray, HBRUSH(nullptr)}}) {
        if (auto registered = register_class(name, procedure, background); !registered)
            return fail(registered.error());
    }
    std::unique_ptr<Win32Framework> self(new Win32Framework());
    self->main_thread_ = std::this_thread::get_id();
    self->message_window_ = CreateWindowExW(0, message_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                            nullptr, module_instance(), nullptr);
    if (!self->message_window_)
        return fail("the message window could not be created: " + win::last_error_text());
    SetWindowLongPtrW(self->message_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self.get()));
    if (pages) {
        self->pages_ = std::move(pages);
        Win32Framework* raw = self.get();
        self->bridge_ = std::make_unique<PageBridge>(
            *raw, raw->pages_->content, raw->handlers_,
            [raw](const std::string& label, const std::string& message) {
                if (Window* window = raw->find(label)) raw->deliver(*window, message);
            });
    } else {
        self->web_view_problem_ = "this build shows no pages";
    }
    return self;
}

Win32Framework::~Win32Framework() {
    // The handlers belong to an app that may be gone by now.
    handlers_ = {};
    {
        std::lock_guard lock(post_lock_);
        ended_ = true;
    }
    drop_pending_tasks();
    (void)remove_tray();
    // The web views go before their windows, the server and the library after.
    for (auto& [label, window] : windows_) window->page.reset();
    for (auto& [label, window] : windows_)
        if (window->hwnd) DestroyWindow(window->hwnd);
    windows_.clear();
    server_.reset();
    if (message_window_) DestroyWindow(message_window_);
    // Tasks posted between the drop and the window's end.
    drop_pending_tasks();
}

void Win32Framework::drop_pending_tasks() {
    if (!message_window_) return;
    MSG msg;
    while (PeekMessageW(&msg, message_window_, message_run_task, message_run_task, PM_REMOVE))
        guarded("dropping a task", [&] { delete reinterpret_cast<PostedTask*>(msg.lParam); });
}

Status Win32Framework::build(const AppContext& context) {
    main_window_ = context.main_window;
    security_policy_ = context.security_policy;
    return {};
}

int Win32Framework::run(FrameworkHandlers handlers) {
    handlers_ = std::move(handlers);
    // A quit asked for by another program, which may run unelevated.
    win::Handle quit_event, stop_listening;
    std::thread quit_listener;
    if (!quit_event_name_.empty()) {
        win::SameUserAccess access;
        quit_event = win::Handle(CreateEventW(access.get(), FALSE, FALSE, win::widen(quit_event_name_).c_str()));
        stop_listening = win::Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (quit_event.valid() && stop_listening.valid()) {
            quit_listener = std::thread([this, quit = quit_event.get(), stop = stop_listening.get()] {
                HANDLE both[] = {quit, stop};
                if (WaitForMultipleObjects(2, both, FALSE, INFINITE) != WAIT_OBJECT_0) return;
                append_log("another program asked Quillmar to quit");
                this->exit(0);
            });
        } else {
            append_log("quit requests from other programs cannot be received: " + win::last_error_text());
        }
    }
    // The main window first, then the core's set-up step, both once the loop runs.
    (void)post([this] {
        if (main_window_) {
            if (auto created = create_window(*main_window_); !created)
                append_log("the main window could not be created: " + created.error());
        }
        if (handlers_.setup) handlers_.setup();
    });
    MSG msg;
    while (true) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) break;  // WM_QUIT
        if (got == -1) {
            append_log("the message loop failed: " + win::last_error_text());
            exit_code_ = 1;
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    {
        std::lock_guard lock(post_lock_);
        ended_ = true;
    }
    if (quit_listener.joinable()) {
        SetEvent(stop_listening.get());
        quit_listener.join();
    }
    // Tasks that never ran are destroyed here, which answers their callers.
    drop_pending_tasks();
    // The program may end without destructors: no icon is left behind in
    // the notification area.
    (void)remove_tray();
    return exit_code_;
}

void Win32Framework::exit(int code) {
    exit_code_ = code;
    // From any thread: the quit itself happens in the loop.
    PostMessageW(message_window_, message_exit, 0, 0);
}

bool Win32Framework::post(std::function<void()> task) {
    std::lock_guard lock(post_lock_);
    if (ended_) return false;
    auto* posted = new PostedTask{std::move(task)};
    if (!PostMessageW(message_window_, message_run_task, 0, reinterpret_cast<LPARAM>(posted))) {
        append_log("a task could not be handed to the main thread: " + win::last_error_text());
        delete posted;
        return false;
    }
    return true;
}

bool Win32Framework::on_main_thread() const {
    return std::this_thread::get_id() == main_thread_;
}

Status Win32Framework::emit(const std::string& event, const std::string& payload_json) {
    std::string message = page_event_message(event, payload_json);
    trace_bridge("event " + event + " " + (payload_json.empty() ? "null" : payload_json));
    auto send = [this, message] {
        note_missing_web_view();
        for (auto& [label, window] : windows_)
            if (window->hwnd) deliver(*window, message);
    };
    if (on_main_thread()) {
        send();
        return {};
    }
    if (!post(send)) return fail("the event loop has ended");
    return {};
}

void Win32Framework::deliver(Window& window, const std::string& message) {
    if (!window.page) return;
    // Once per window: events come many times a second.
    if (auto sent = window.page->deliver(message); !sent && !window.delivery_failed) {
        window.delivery_failed = true;
        append_log("a message to the page of " + window.spec.label + " was dropped: " + sent.error());
    }
}

void Win32Framework::note_missing_web_view() {
    // Once, and into the log file: the main window comes before the log opens.
    if (web_view_problem_.empty() || !log_path() || web_view_logged_.exchange(true)) return;
    append_log("no web view on this system (" + web_view_problem_ +
               "): the windows have no pages and events to pages are dropped");
}

std::string Win32Framework::web_view_problem() const {
    return web_view_problem_;
}

bool Win32Framework::has_page(const std::string& label) {
    Window* window = find(label);
    return window && window->page;
}

bool Win32Framework::start_pages() {
    if (pages_started_) return web_view_problem_.empty();
    pages_started_ = true;
    auto library = WebviewLibrary::load(pages_->library);
    if (!library) {
        web_view_problem_ = library.error();
        std::error_code ignored;
        auto runtime = missing_system_dlls(visual_cpp_runtime_dlls);
        if (!std::filesystem::exists(pages_->library, ignored))
            missing_pages_ = MissingPages{MissingPages::Kind::library, {}, {}};
        else if (!runtime.empty())
            missing_pages_ = MissingPages{MissingPages::Kind::visual_cpp_runtime, runtime, {}};
        else
            missing_pages_ = MissingPages{MissingPages::Kind::other, {}, web_view_problem_};
        return false;
    }
    auto server = PageServer::start(pages_->content, security_policy_);
    if (!server) {
        web_view_problem_ = "the page server could not start: " + server.error();
        missing_pages_ = MissingPages{MissingPages::Kind::other, {}, web_view_problem_};
        return false;
    }
    // The page's see-through parts show the window's own background (the
    // overlay's is its see-through colour); the variable is WebView2's own.
    SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", L"00000000");
    library_ = std::move(*library);
    server_ = std::move(*server);
    return true;
}

void Win32Framework::attach_page(Window& window) {
    if (!pages_ || !start_pages()) return;
    std::string label = window.spec.label;
    auto page = WebviewPage::create(library_, window.hwnd, server_->origin(), [this, label](std::string text) {
        Window* target = find(label);
        if (!target) return;
        guarded("page message", [&] { bridge_->on_message(target->spec, true, text, target->controls); });
    });
    if (!page) {
        // No runtime for one window means none for the others either.
        web_view_problem_ = page.error();
        missing_pages_ = MissingPages{MissingPages::Kind::webview2_runtime, {}, {}};
        library_.reset();
        server_.reset();
        return;
    }
    std::string url = page_address(server_->origin(), window.spec.page);
    if (auto loading = (*page)->navigate(url); !loading)
        append_log("the page of " + window.spec.label + " could not be loaded: " + loading.error());
    window.page = std::move(*page);
    RECT area{};
    GetClientRect(window.hwnd, &area);
    if (HWND widget = static_cast<HWND>(window.page->widget()))
        MoveWindow(widget, 0, 0, area.right - area.left, area.bottom - area.top, TRUE);
}

void Win32Framework::notify_window(const std::string& label, WindowEvent event) {
    if (!handlers_.window_event) return;
    guarded("window event", [&] { handlers_.window_event(label, event); });
}

Win32Framework::Window* Win32Framework::find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() || !it->second->hwnd ? nullptr : it->second.get();
}

Status Win32Framework::create_window(const WindowSpec& spec) {
    if (find(spec.label)) return fail("a window with the label " + spec.label + " already exists");
    auto window = std::make_unique<Window>();
    window->owner = this;
    window->spec = spec;
    window->controls.spec = &window->spec;

    DWORD style = window_style(spec);
    DWORD ex_style = spec.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
    if (spec.always_on_top) ex_style |= WS_EX_TOPMOST;
    if (!spec.focusable) ex_style |= WS_EX_NOACTIVATE;
    if (spec.transparent) ex_style |= WS_EX_LAYERED;

    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    double scale = monitor_scale(monitor);
    RECT frame{0, 0, static_cast<LONG>(std::lround(spec.width * scale)),
               static_cast<LONG>(std::lround(spec.height * scale))};
    // A hidden frame lies under the client area, which is the whole window.
    if (!has_hidden_frame(spec)) AdjustWindowRectEx(&frame, style, FALSE, ex_style);
    int width = frame.right - frame.left, height = frame.bottom - frame.top;
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (spec.centered) {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (GetMonitorInfoW(monitor, &info)) {
            x = info.rcWork.left + (info.rcWork.right - info.rcWork.left - width) / 2;
            y = info.rcWork.top + (info.rcWork.bottom - info.rcWork.top - height) / 2;
        }
    }
    HWND hwnd = CreateWindowExW(ex_style, window_class, win::widen(spec.title).c_str(), style, x, y,
                                width, height, nullptr, nullptr, module_instance(), window.get());
    if (!hwnd)
        return fail("the window " + spec.label +
                    " could not be created: " + win::last_error_text());
    apply_window_frame(hwnd, spec);
    if (spec.transparent) {
        // Its background is the see-through colour: without a page nothing shows.
        SetLayeredWindowAttributes(hwnd, colour_of(spec.background_rgba), 0, LWA_COLORKEY);
    }
    if (!spec.closable)
        if (HMENU menu = GetSystemMenu(hwnd, FALSE))
            EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    window->controls.hwnd = hwnd;
    Window* raw = window.get();
    // In the table before its web view starts: starting one runs the message
    // loop, and what runs then may look for this window.
    windows_[spec.label] = std::move(window);
    attach_page(*raw);
    // That loop takes a quit for itself and drops it: ours must still end.
    if (quit_requested_) PostQuitMessage(0);
    note_missing_web_view();
    // Before the tray the program may still end; the tray says it when it comes.
    if (tray_) tell_about_missing_pages();
    if (spec.visible) {
        ShowWindow(hwnd, spec.focusable && spec.focus ? SW_SHOW : SW_SHOWNOACTIVATE);
        UpdateWindow(hwnd);
    }
    return {};
}

bool Win32Framework::has_window(const std::string& label) {
    return find(label) != nullptr;
}

HWND Win32Framework::window_handle(const std::string& label) {
    Window* window = find(label);
    return window ? window->hwnd : nullptr;
}

Status Win32Framework::show_window_impl(const std::string& label) {
    Window* window = find(label);
    ShowWindow(window->hwnd, window->spec.focusable ? SW_SHOW : SW_SHOWNOACTIVATE);
    return {};
}

Status Win32Framework::hide_window_impl(const std::string& label) {
    Window* window = find(label);
    ShowWindow(window->hwnd, SW_HIDE);
    return {};
}

Status Win32Framework::unminimize_window_impl(const std::string& label) {
    Window* window = find(label);
    if (IsIconic(window->hwnd)) ShowWindow(window->hwnd, SW_RESTORE);
    return {};
}

Status Win32Framework::focus_window_impl(const std::string& label) {
    Window* window = find(label);
    if (!window->spec.focusable) return {};
    BringWindowToTop(window->hwnd);
    SetForegroundWindow(window->hwnd);
    return {};
}

Status Win32Framework::set_always_on_top_impl(const std::string& label, bool on_top) {
    Window* window = find(label);
    if (!SetWindowPos(window->hwnd, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                      SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE))
        return fail("the window " + label +
                    " could not change its order: " + win::last_error_text());
    return {};
}

Status Win32Framework::set_window_position_impl(const std::string& label, double x, double y) {
    Window* window = find(label);
    double scale = window_scale(window->hwnd);
    if (!SetWindowPos(window->hwnd, nullptr, static_cast<int>(std::lround(x * scale)),
                      static_cast<int>(std::lround(y * scale)), 0, 0,
                      SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
        return fail("the window " + label + " could not move: " + win::last_error_text());
    return {};
}

Result<bool> Win32Framework::is_window_maximized_impl(const std::string& label) {
    Window* window = find(label);
    return IsZoomed(window->hwnd) != FALSE;
}

Status Win32Framework::unmaximize_window_impl(const std::string& label) {
    Window* window = find(label);
    if (IsZoomed(window->hwnd)) ShowWindow(window->hwnd, SW_RESTORE);
    return {};
}

Result<bool> Win32Framework::is_window_visible_impl(const std::string& label) {
    Window* window = find(label);
    return IsWindowVisible(window->hwnd) != FALSE;
}

Result<PhysicalPoint> Win32Framework::cursor_position() {
    POINT point{};
    if (!GetCursorPos(&point))
        return fail("the cursor position is unknown: " + win::last_error_text());
    return PhysicalPoint{static_cast<double>(point.x), static_cast<double>(point.y)};
}

std::vector<Monitor> Win32Framework::monitors() {
    std::vector<Monitor> all;
    EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&all));
    return all;
}

std::optional<Monitor> Win32Framework::primary_monitor() {
    return monitor_of(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

bool Win32Framework::add_tray_icon() {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = tray_->owner;
    data.uID = tray_icon_id;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = tray_callback_message;
    data.hIcon = tray_->icon;
    copy_tooltip(data.szTip, tray_->spec.tooltip);
    // The taskbar also announces itself again on a scale change, with our
    // icon still in place: then it is updated instead.
    if (!Shell_NotifyIconW(NIM_ADD, &data) && !Shell_NotifyIconW(NIM_MODIFY, &data)) return false;
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
    tray_->shown = true;
    return true;
}

Status Win32Framework::create_tray(const TraySpec& spec) {
    if (tray_) return fail("the tray icon exists already");
    auto tray = std::make_unique<Tray>();
    tray->spec = spec;
    tray->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    // A hidden top-level window: message-only windows miss the taskbar's
    // broadcast when it restarts.
    tray->owner = CreateWindowExW(0, tray_window_class, L"Quillmar", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, module_instance(), this);
    if (!tray->owner)
        return fail("the tray icon's window could not be created: " + win::last_error_text());
    // The program runs elevated, and the system keeps messages of lower
    // processes such as Explorer from it unless it lets one in: without
    // this its icon would be gone for good after Explorer restarts.
    ChangeWindowMessageFilterEx(tray->owner, tray->taskbar_created, MSGFLT_ALLOW, nullptr);
    tray->icon = static_cast<HICON>(LoadImageW(module_instance(), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    tray->own_icon = tray->icon != nullptr;
    if (!tray->icon) tray->icon = LoadIconW(nullptr, IDI_APPLICATION);
    tray_ = std::move(tray);
    if (!add_tray_icon())
        // Early in a session the taskbar may not run yet; its start adds the icon.
        append_log("the tray icon is not in the notification area yet: " + win::last_error_text());
    // The tray comes last in the program's start: it runs for good now.
    tell_about_missing_pages();
    return {};
}

Status Win32Framework::set_tray_tooltip(const std::string& text) {
    if (!tray_) return fail("there is no tray icon");
    // Kept for the icon's next addition too (a taskbar restart).
    tray_->spec.tooltip = text;
    if (!tray_->shown) return {};
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = tray_->owner;
    data.uID = tray_icon_id;
    data.uFlags = NIF_TIP | NIF_SHOWTIP;
    copy_tooltip(data.szTip, text);
    if (!Shell_NotifyIconW(NIM_MODIFY, &data))
        return fail("the tray icon's tooltip could not change: " + win::last_error_text());
    return {};
}

std::string Win32Framework::tray_tooltip() const { return tray_ ? tray_->spec.tooltip : ""; }

void Win32Framework::tell_about_missing_pages() {
    if (!missing_pages_ || missing_pages_told_) return;
    missing_pages_told_ = true;
    // On a thread of its own: the box waits for the user, the program does not.
    auto* text = new std::wstring(win::widen(missing_pages_message(*missing_pages_)));
    HANDLE thread = CreateThread(nullptr, 0, show_message_box, text, 0, nullptr);
    if (thread)
        CloseHandle(thread);
    else
        delete text;
}

bool Win32Framework::remove_tray() {
    if (!tray_) return false;
    if (tray_->shown) {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = tray_->owner;
        data.uID = tray_icon_id;
        Shell_NotifyIconW(NIM_DELETE, &data);
    }
    if (tray_->owner) DestroyWindow(tray_->owner);
    if (tray_->own_icon) DestroyIcon(tray_->icon);
    tray_.reset();
    return true;
}

bool Win32Framework::tray_shown() const {
    return tray_ && tray_->shown;
}

HWND Win32Framework::tray_window() const {
    return tray_ ? tray_->owner : nullptr;
}

void Win32Framework::tray_event(UINT event) {
    auto click = [&](MouseButton button, ButtonState state) {
        if (handlers_.tray_click) handlers_.tray_click(button, state);
    };
    switch (event) {
        case WM_LBUTTONDOWN:
            click(MouseButton::left, ButtonState::down);
            break;
        case WM_LBUTTONUP:
            click(MouseButton::left, ButtonState::up);
            if (tray_ && tray_->spec.menu_on_left_click) show_tray_menu();
            break;
        case WM_RBUTTONDOWN:
            click(MouseButton::right, ButtonState::down);
            break;
        case WM_RBUTTONUP:
            click(MouseButton::right, ButtonState::up);
            break;
        case WM_MBUTTONDOWN:
            click(MouseButton::middle, ButtonState::down);
            break;
        case WM_MBUTTONUP:
            click(MouseButton::middle, ButtonState::up);
            break;
        case WM_CONTEXTMENU:
            show_tray_menu();
            break;
        default:
            break;
    }
}

void Win32Framework::show_tray_menu() {
    if (!tray_ || tray_->spec.menu.empty()) return;
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    for (std::size_t i = 0; i < tray_->spec.menu.size(); ++i)
        AppendMenuW(menu, MF_STRING, i + 1, win::widen(tray_->spec.menu[i].text).c_str());
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if our window is in front.
    SetForegroundWindow(tray_->owner);
    UINT chosen =
        static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x,
                                         at.y, 0, tray_->owner, nullptr));
    PostMessageW(tray_->owner, WM_NULL, 0, 0);
    DestroyMenu(menu);
    if (chosen >= 1 && tray_ && chosen <= tray_->spec.menu.size())
        choose_tray_item(tray_->spec.menu[chosen - 1].id);
}

void Win32Framework::choose_tray_item(const std::string& item_id) {
    if (!handlers_.tray_menu) return;
    guarded("tray menu", [&] { handlers_.tray_menu(item_id); });
}

}  // namespace quillmar
