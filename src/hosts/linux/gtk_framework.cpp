/*
 * Runs the app's windows, pages and tray icon on GTK and WebKitGTK. build prepares one web context
 * that serves the pages through a custom scheme; run queues the main window and the set-up step,
 * then blocks in the GLib loop until exit quits it. Page messages go from the script handler to
 * bridge_, and answers and events return through deliver. Window signals reach the core through
 * notify_window. Other threads hand work to the main thread with post, emit or exit. C callbacks
 * hold raw pointers to Window entries, so those entries must keep their addresses.
 */
#include "gtk_framework.h"

#ifndef __linux__
static_assert(false, "This file must only be used for Linux");
#endif

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>
#undef Status  // Xlib's macro; ours is the Result type

#include <nlohmann/json.hpp>

#include <chrono>

#include "config/app_context.h"
#include "config/assets.h"
#include "config/permissions.h"
#include "overlay_shape.h"
#include "util/log.h"
#include "util/owned.h"

namespace quillmar {

namespace {

// The slash after the origin is required. The origin followed by "/index.html" passes; the bare
// origin fails, and so does a longer host name that merely begins with the same letters. A null
// address counts as foreign.
bool is_own_origin(const char* uri) {
    if (!uri) return false;
    std::string_view text(uri);
    std::string_view origin(app_origin);
    return text.size() > origin.size() && text.substr(0, origin.size()) == origin &&
           text[origin.size()] == '/';
}

// The colour is packed as 0xRRGGBBAA, one byte a channel. 0xff000080 gives red 1.0, green and blue
// 0, and alpha 128 / 255, about 0.5.
GdkRGBA rgba_of(std::uint32_t rgba) {
    return GdkRGBA{((rgba >> 24) & 0xff) / 255.0, ((rgba >> 16) & 0xff) / 255.0,
                   ((rgba >> 8) & 0xff) / 255.0, (rgba & 0xff) / 255.0};
}

// Boxes a std::function so that it can travel through GLib's single data pointer. post allocates
// it and free_posted deletes it.
struct PostedTask {
    std::function<void()> task;
};

// GLib's C code cannot pass a C++ exception on, and one that left this noexcept function would end
// the program, so the task runs inside guarded. G_SOURCE_REMOVE makes the source run once.
gboolean run_posted(gpointer data) noexcept {
    guarded("main-thread task", [&] { static_cast<PostedTask*>(data)->task(); });
    return G_SOURCE_REMOVE;
}

// GLib calls this when the source goes away, whether or not the task ran, so the box is freed in
// both cases.
void free_posted(gpointer data) noexcept { delete static_cast<PostedTask*>(data); }

}  // namespace

// The window controls of a page, on GTK.
class GtkPageWindow : public PageWindow {
public:
    // Borrowed from the Window that holds these controls. The methods use it without a null test,
    // so make_window sets it before a page can send its first message.
    GtkWidget* widget = nullptr;

    void minimize() override { gtk_window_iconify(gtk()); }
    void start_dragging() override {
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
        // Position and drag start are both in root window coordinates, so the point needs no
        // conversion. Button 1 is the left one, which the user holds while dragging the title bar.
        gint x = 0, y = 0;
        gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
        gtk_window_begin_move_drag(gtk(), 1, x, y, GDK_CURRENT_TIME);
    }
    bool is_visible() override { return gtk_widget_get_visible(widget); }
    bool is_maximized() override { return gtk_window_is_maximized(gtk()); }
    bool is_focused() override { return gtk_window_is_active(gtk()); }
    bool is_decorated() override { return gtk_window_get_decorated(gtk()); }
    bool is_resizable() override { return gtk_window_get_resizable(gtk()); }
    std::string title() override {
        const char* title = gtk_window_get_title(gtk());
        // GTK gives null for a window without a title, and a std::string must not be built from
        // null.
        return title ? title : "";
    }
    double scale_factor() override { return gtk_widget_get_scale_factor(widget); }
    // GTK counts in logical pixels and the page is told physical ones: 400 x 300 at scale factor 2
    // is reported as 800 x 600.
    PixelSize inner_size() override {
        int width = 0, height = 0, scale = gtk_widget_get_scale_factor(widget);
        gtk_window_get_size(gtk(), &width, &height);
        return {width * scale, height * scale};
    }
    PixelSize outer_size() override { return inner_size(); }
    PixelPoint inner_position() override {
        int x = 0, y = 0, scale = gtk_widget_get_scale_factor(widget);
        gtk_window_get_position(gtk(), &x, &y);
        return {x * scale, y * scale};
    }
    PixelPoint outer_position() override { return inner_position(); }

private:
    GtkWindow* gtk() { return GTK_WINDOW(widget); }
};

// The state of one window, kept in windows_ under its label. The map holds it by unique_ptr, so
// its address survives growth of the map; signal handlers and the release timer rely on that.
struct GtkFramework::Window {
    GtkFramework* owner = nullptr;
    WindowSpec spec;
    GtkWidget* widget = nullptr;
    // Null while the window has no page. The container owns the view, so this pointer must be
    // cleared when the view is destroyed.
    WebKitWebView* view = nullptr;
    GtkPageWindow controls;
    // True from the end of a page load until the next load starts, the web process ends or the
    // page is released.
    bool loaded = false;
    // The page is made when the window is shown and released a while after
    // it was hidden.
    bool page_on_demand = false;
    // The GLib source id of the pending page release; 0 means that none is pending.
    guint release_timer = 0;
    // Page loads started after its web process ended, none finished since.
    int reloads_unfinished = 0;
    // The geometry last reported by GTK, in logical pixels. configure compares against it to tell
    // a move from a resize.
    int last_width = 0, last_height = 0, last_x = 0, last_y = 0;
};

struct GtkFramework::Tray {
    AppIndicator* indicator = nullptr;
    // A plain pointer: the indicator keeps the menu alive once it has been set there.
    GtkWidget* menu = nullptr;
    std::vector<std::string> ids;
};

// The C callbacks, with access to the framework's insides.
struct FrameworkCallbacks {
    // Answers a page's request for one of its files. The path becomes a key, the key gives the
    // bytes, and the answer goes out with headers made for that key. Each request is finished
    // exactly once on the paths below, either with an error or with a response.
    static void serve(WebKitURISchemeRequest* request, gpointer data) noexcept {
        auto* self = static_cast<GtkFramework*>(data);
        guarded("page request", [&] {
            const char* path = webkit_uri_scheme_request_get_path(request);
            std::string key = self->content_.key_for_path(path ? path : "/");
            auto bytes = self->content_.load(key);
            if (!bytes) {
                OwnedPtr<GError, g_error_free> error(
                    g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", key.c_str()));
                webkit_uri_scheme_request_finish_error(request, error.get());
                return;
            }
            // g_bytes_new copies the data, so the stream can be read after the loaded bytes are
            // gone. The stream and the response take references of their own, and the owners here
            // drop just the local ones.
            OwnedPtr<GBytes, g_bytes_unref> body(g_bytes_new(bytes->data(), bytes->size()));
            OwnedPtr<GInputStream, g_object_unref> stream(g_memory_input_stream_new_from_bytes(body.get()));
            OwnedPtr<WebKitURISchemeResponse, g_object_unref> response(
                webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(bytes->size())));
            std::string type = self->content_.content_type(key);
            webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
            std::string policy = page_policy(self->security_policy_, self->content_, key);
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
            // The header list replaces the response's own: the type goes in it too.
            soup_message_headers_append(headers, "Content-Type", type.c_str());
            soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
            // The response takes over the header list, so it is not freed here.
            webkit_uri_scheme_response_set_http_headers(response.get(), headers);
            webkit_uri_scheme_request_finish_with_response(request, response.get());
        });
    }

    // Passes a string that a page posted on to the bridge. The page's address is read as the
    // message arrives, so the bridge learns whether the view shows one of the app's own pages at
    // that moment.
    static void message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                        gpointer data) noexcept {
        auto* window = static_cast<GtkFramework::Window*>(data);
        guarded("page message", [&] {
            JSCValue* value = webkit_javascript_result_get_js_value(result);
            // Other JavaScript values are dropped without an answer, since converting them would
            // turn an object into meaningless text.
            if (!jsc_value_is_string(value)) return;
            gchar* text = jsc_value_to_string(value);
            // The text is copied and GLib's buffer freed before the bridge runs, so an exception
            // from the bridge cannot leak it.
            std::string message = text ? text : "";
            g_free(text);
            window->owner->bridge_.on_message(window->spec,
                                              is_own_origin(webkit_web_view_get_uri(window->view)),
                                              message, window->controls);
        });
    }

    // TRUE tells WebKit that the decision has been taken here; FALSE leaves it to WebKit's
    // default. Requests for a new window are refused whatever their address, and response
    // decisions fall through to the default.
    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) noexcept {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(navigation);
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            // The windows show the app's own pages and nothing else.
            if (!is_own_origin(webkit_uri_request_get_uri(request))) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        return FALSE;
    }

    static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
        auto* window = static_cast<GtkFramework::Window*>(data);
        if (event == WEBKIT_LOAD_STARTED) window->loaded = false;
        if (event == WEBKIT_LOAD_FINISHED) {
            window->loaded = true;
            // A finished load ends the run of failures, so only loads that break one after another
            // count towards the limit in web_process_ended.
            window->reloads_unfinished = 0;
        }
    }

    // Loads the page again after its web process has ended, with a limit. If no load finishes, the
    // counter goes 0, 1, 2, 3 over three reloads and the fourth end leaves the page empty. The
    // counter belongs to the window, and make_page sets it back to 0.
    static void web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                  gpointer data) noexcept {
        auto* window = static_cast<GtkFramework::Window*>(data);
        guarded("web process end", [&] {
            window->loaded = false;
            const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                   ? "crashed"
                              : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                                   : "was ended";
            // A page that takes its process down while it loads is not loaded forever.
            if (window->reloads_unfinished >= 3) {
                append_log("the web process of the " + window->spec.label + " window " + why +
                           " again; its page stays empty");
                return;
            }
            append_log("the web process of the " + window->spec.label + " window " + why +
                       "; its page is loaded again");
            // Counted before the load begins, so a process that ends during this load already
            // finds the attempt in the counter.
            ++window->reloads_unfinished;
            webkit_web_view_load_uri(view, page_address(app_origin, window->spec.page).c_str());
        });
    }

    static gboolean no_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) noexcept {
        // TRUE keeps WebKit from opening its own menu.
        return TRUE;
    }

    static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) noexcept {
        auto* window = static_cast<GtkFramework::Window*>(data);
        // Closing is always a request: the core decides (the panel hides).
        window->owner->notify_window(window->spec.label, WindowEvent::close_requested);
        // TRUE stops GTK's default handler, which would destroy the widget and leave the Window
        // entry with a dangling pointer.
        return TRUE;
    }

    // GTK sends one event for moves and resizes alike. A window dragged from (0, 0) to (10, 0) at
    // the same size reports moved alone; an event that changes both reports resized first. The new
    // values are stored before the core is told, so a nested event compares against current ones.
    static gboolean configure(GtkWidget*, GdkEventConfigure* event, gpointer data) noexcept {
        auto* window = static_cast<GtkFramework::Window*>(data);
        if (event->width != window->last_width || event->height != window->last_height) {
            window->last_width = event->width;
            window->last_height = event->height;
            window->owner->notify_window(window->spec.label, WindowEvent::resized);
        }
        if (event->x != window->last_x || event->y != window->last_y) {
            window->last_x = event->x;
            window->last_y = event->y;
            window->owner->notify_window(window->spec.label, WindowEvent::moved);
        }
        // FALSE lets GTK's own handler run next; it lays out the window's content for the new
        // size.
        return FALSE;
    }

    static gboolean focus_in(GtkWidget*, GdkEvent*, gpointer data) noexcept {
        auto* window = static_cast<GtkFramework::Window*>(data);
        window->owner->notify_window(window->spec.label, WindowEvent::focused);
        return FALSE;
    }

    static gboolean focus_out(GtkWidget*, GdkEvent*, gpointer data) noexcept {
        auto* window = static_cast<GtkFramework::Window*>(data);
        window->owner->notify_window(window->spec.label, WindowEvent::unfocused);
        return FALSE;
    }

    static gboolean window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) noexcept {
        auto* window = static_cast<GtkFramework::Window*>(data);
        // A maximize is reported like a resize, so the core can undo it.
        if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)
            window->owner->notify_window(window->spec.label, WindowEvent::resized);
        return FALSE;
    }

    // The menu entry itself is the user data and carries the framework and the item id that
    // create_tray attached. The names of the two entries must be the same in both places.
    static void tray_item(GtkMenuItem*, gpointer data) noexcept {
        auto* self = static_cast<GtkFramework*>(g_object_get_data(G_OBJECT(data), "framework"));
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(data), "item-id"));
        if (!self || !id) return;
        // Copied first, so the handler gets a string that does not depend on the menu entry
        // staying alive.
        std::string item = id;
        guarded("tray menu", [&] {
            if (self->handlers_.tray_menu) self->handlers_.tray_menu(item);
        });
    }
};

// Must run before other GTK calls. It returns false when no display can be opened, where gtk_init
// would end the program.
bool init_gtk(int* argc, char*** argv) {
    // Read when the display opens; a value the user set stays.
    g_setenv("GDK_GL", "disable", FALSE);
    return gtk_init_check(argc, argv);
}

// The bridge answers by window label rather than by pointer, so an answer for a label with no
// window is dropped. The constructing thread is recorded as the main thread; build and run belong
// on that same thread.
GtkFramework::GtkFramework(WebContent content)
    : content_(std::move(content)),
      bridge_(*this, content_, handlers_,
              [this](const std::string& label, const std::string& message) {
                  if (Window* window = find(label)) deliver(*window, message);
              }),
      main_thread_(std::this_thread::get_id()) {}

// Timers go first because they hold raw Window pointers. The widgets are destroyed while their
// Window entries still exist, since signals sent during destruction use them. The web context is
// released after the views made from it.
GtkFramework::~GtkFramework() {
    for (auto& [label, window] : windows_) {
        if (window->release_timer) g_source_remove(window->release_timer);
        if (window->widget) gtk_widget_destroy(window->widget);
    }
    windows_.clear();
    if (tray_) {
        if (tray_->indicator) g_object_unref(tray_->indicator);
    }
    if (context_) g_object_unref(static_cast<WebKitWebContext*>(context_));
    if (loop_) g_main_loop_unref(static_cast<GMainLoop*>(loop_));
}

// Can be called again: a later call replaces the policy and the main window description but keeps
// the web context, whose scheme handler is already registered.
Status GtkFramework::build(const AppContext& context) {
    security_policy_ = context.security_policy;
    main_window_ = context.main_window;
    if (!context_) {
        WebKitWebContext* web = webkit_web_context_new();
        // The context keeps this pointer for the scheme handler, so the framework must stay at its
        // address while pages load. Registration comes before any view exists, because the first
        // page already uses the scheme.
        webkit_web_context_register_uri_scheme(web, app_scheme, &FrameworkCallbacks::serve, this,
                                               nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
        // WebKit then treats pages of this scheme as a secure origin, and the next call lets the
        // scheme take part in cross-origin requests.
        webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);
        context_ = web;
    }
    return {};
}

// Blocks until exit is called and returns its code. The handlers are stored before the loop
// starts, so the first window events already find them.
int GtkFramework::run(FrameworkHandlers handlers) {
    handlers_ = std::move(handlers);
    // Without an earlier build, a default context is used that keeps the policy already stored.
    if (!context_) {
        AppContext none;
        none.security_policy = security_policy_;
        (void)build(none);
    }
    // exit on the main thread before run finds no loop and sets ended_, so run returns that code
    // without opening a window.
    if (ended_) return exit_code_;
    // The loop object must exist before the posted step runs, so that an exit during set-up has
    // something to quit.
    if (!loop_) loop_ = g_main_loop_new(nullptr, FALSE);
    // The main window first, then the core's set-up step, both once the loop runs.
    (void)post([this] {
        if (main_window_) {
            // The main window's page may be left out until the window is shown. A failure is
            // logged and set-up still runs, so the tray can be made without that window.
            if (auto created = make_window(*main_window_, true); !created)
                append_log("the main window could not be created: " + created.error());
        }
        if (handlers_.setup) handlers_.setup();
    });
    g_main_loop_run(static_cast<GMainLoop*>(loop_));
    // From here on post refuses tasks, since no loop would run them.
    ended_ = true;
    return exit_code_;
}

void GtkFramework::exit(int code) {
    exit_code_ = code;
    // From any thread: the quit itself happens in the loop.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_HIGH,
        [](gpointer data) noexcept -> gboolean {
            auto* self = static_cast<GtkFramework*>(data);
            if (self->loop_) g_main_loop_quit(static_cast<GMainLoop*>(self->loop_));
            else self->ended_ = true;
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

// Queues a task for the main thread; false means that it was not queued and will not run. Tasks
// have the same priority and run in the order in which they were added, which keeps events in
// order too. GLib owns the box from g_idle_add_full on.
bool GtkFramework::post(std::function<void()> task) {
    if (ended_) return false;
    auto* posted = new PostedTask{std::move(task)};
    // Added to the default context, which wakes when posted to from another thread.
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, run_posted, posted, free_posted);
    return true;
}

bool GtkFramework::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// Sends an event to the pages. On the main thread it is delivered before the return; from another
// thread success means only that it was queued.
Status GtkFramework::emit(const std::string& event, const std::string& payload_json) {
    std::string message = page_event_message(event, payload_json);
    trace_bridge("event " + event + " " + (payload_json.empty() ? "null" : payload_json));
    // A page that is not drawn runs no rendering updates: each style change
    // it gets (the meter's bars with their transitions) stays queued in its
    // web process until it is drawn again, so it grows by the minute.
    bool shown_only = only_for_shown_pages(event);
    // The message is captured by value because the lambda may run after this call has returned.
    // Whether a page is drawn is tested when it runs, on the main thread.
    auto send = [this, message, shown_only] {
        for (auto& [label, window] : windows_)
            if (!shown_only || page_drawn(*window)) deliver(*window, message);
    };
    if (on_main_thread()) {
        send();
        return {};
    }
    if (!post(send)) return fail("the event loop has ended");
    return {};
}

// A hidden window unmaps its view, which the first test catches. A minimized window can stay
// mapped, so its state is asked as well. Before the window is realized there is no GdkWindow, and
// the answer is false.
bool GtkFramework::page_drawn(Window& window) {
    if (!window.view || !gtk_widget_get_mapped(GTK_WIDGET(window.view))) return false;
    GdkWindow* gdk = gtk_widget_get_window(window.widget);
    return gdk && !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

void GtkFramework::deliver(Window& window, const std::string& message) {
    if (!window.view) return;
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    // The message travels as the argument m and is not pasted into the script, so quotes and line
    // breaks in it need no escaping. GVariant strings must be valid UTF-8.
    g_variant_dict_insert_value(&arguments, "m", g_variant_new_string(message.c_str()));
    // The call takes over the floating argument dictionary. With no callback given, the outcome is
    // not waited for. The length -1 means that the script ends at its null byte.
    webkit_web_view_call_async_javascript_function(window.view, "window.__quillmar_deliver(m);", -1,
                                                   g_variant_dict_end(&arguments), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
}

void GtkFramework::notify_window(const std::string& label, WindowEvent event) {
    // Windows can be made before run stores the handlers, and calling an empty std::function would
    // throw.
    if (!handlers_.window_event) return;
    guarded("window event", [&] { handlers_.window_event(label, event); });
}

// Gives null for an unknown label. The pointer stays valid when other windows are added, because
// the map holds pointers and not the entries themselves.
GtkFramework::Window* GtkFramework::find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

// Windows made this way get their page at once, even if they start hidden; only the main window's
// page may wait.
Status GtkFramework::create_window(const WindowSpec& spec) { return make_window(spec, false); }

// Builds the window hidden, connects its signals, files it under its label and shows it last. The
// order matters: the visual must be set before the widget is realized, and the entry must stand in
// windows_ before anything looks it up. A label already in use is an error and leaves the existing
// window untouched.
Status GtkFramework::make_window(const WindowSpec& spec, bool page_on_demand) {
    if (!context_) return fail("the app is not built");
    if (find(spec.label)) return fail("a window with the label " + spec.label + " already exists");
    auto window = std::make_unique<Window>();
    window->owner = this;
    window->spec = spec;
    // A see-through window keeps its page: its shape follows that page.
    window->page_on_demand = page_on_demand && !spec.transparent;

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtk = GTK_WINDOW(widget);
    window->widget = widget;
    window->controls.widget = widget;
    gtk_window_set_title(gtk, spec.title.c_str());
    gtk_window_set_default_size(gtk, static_cast<gint>(spec.width), static_cast<gint>(spec.height));
    // GTK sizes a fixed window by what its content asks for and ignores the default size, so the
    // wanted size is requested as a minimum too.
    if (!spec.resizable)
        gtk_widget_set_size_request(widget, static_cast<gint>(spec.width), static_cast<gint>(spec.height));
    gtk_window_set_resizable(gtk, spec.resizable);
    gtk_window_set_decorated(gtk, spec.decorations);
    gtk_window_set_skip_taskbar_hint(gtk, spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(gtk, spec.skip_taskbar);
    gtk_window_set_accept_focus(gtk, spec.focusable);
    gtk_window_set_focus_on_map(gtk, spec.focusable && spec.focus);
    gtk_window_set_keep_above(gtk, spec.always_on_top);
    // A window that takes no focus and stands in no taskbar is announced as a notification. The
    // hint has to be set before the window is first shown.
    if (!spec.focusable && spec.skip_taskbar)
        gtk_window_set_type_hint(gtk, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    if (spec.centered) gtk_window_set_position(gtk, GTK_WIN_POS_CENTER);
    if (spec.transparent) {
        // Without an RGBA visual the window keeps the default one, and the page cannot blend with
        // what lies behind it.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
            gtk_widget_set_visual(widget, visual);
        // Keeps GTK from painting the theme's background under the transparent page.
        gtk_widget_set_app_paintable(widget, TRUE);
    } else {
        // The page's colour until its page paints.
        char css[64];
        // The shift drops the alpha byte: 0x1e1e2eff becomes 0x1e1e2e and is written as #1e1e2e.
        // The finished rule has 37 characters and fits the buffer.
        std::snprintf(css, sizeof css, "window { background-color: #%06x; }",
                      static_cast<unsigned>(spec.background_rgba >> 8));
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, css, -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        // The style context holds its own reference to the provider.
        g_object_unref(provider);
    }

    // The raw pointer stays good after the unique_ptr moves into windows_, since the move does not
    // change the object's address.
    g_signal_connect(widget, "delete-event", G_CALLBACK(FrameworkCallbacks::delete_event), window.get());
    g_signal_connect(widget, "configure-event", G_CALLBACK(FrameworkCallbacks::configure), window.get());
    g_signal_connect(widget, "focus-in-event", G_CALLBACK(FrameworkCallbacks::focus_in), window.get());
    g_signal_connect(widget, "focus-out-event", G_CALLBACK(FrameworkCallbacks::focus_out), window.get());
    g_signal_connect(widget, "window-state-event", G_CALLBACK(FrameworkCallbacks::window_state),
                     window.get());
    // Creates the underlying GdkWindow without showing it, so x_window can give an id for a window
    // that is still hidden.
    gtk_widget_realize(widget);
    // Taken before the move, which leaves the unique_ptr null.
    Window& made = *window;
    windows_[spec.label] = std::move(window);
    // A window that waits for its page gets it from show_window_impl, so a visible one has it by
    // the end of this function.
    if (!made.page_on_demand) make_page(made);
    if (spec.visible) (void)show_window(spec.label);
    return {};
}

// Makes the web view for a window that has none and starts loading its page. Scripts, message
// handler and signals are set up before the load, so the page finds its bridge at document start
// and the load events are seen from the first one.
void GtkFramework::make_page(Window& window) {
    const WindowSpec& spec = window.spec;
    // Each page has its own manager because the message signal is connected with that page's
    // Window; a shared one would mix up the senders.
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    // The script goes into the top frame alone, before the page's own scripts. The two nulls are
    // the allow and block lists, so no address is excluded.
    WebKitUserScript* script = webkit_user_script_new(
        page_bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    // The part after "::" must equal the handler name registered below. Connecting first means
    // that no message can arrive unheard.
    g_signal_connect(manager, "script-message-received::quillmar",
                     G_CALLBACK(FrameworkCallbacks::message), &window);
    webkit_user_content_manager_register_script_message_handler(manager, "quillmar");

    // The pages share one web process: a page of another window is its
    // related view.
    WebKitWebView* related = nullptr;
    // The last window with a page is taken, though any would do, as they share the process. With
    // no other page the view starts from context_, where the scheme is registered.
    for (auto& [label, other] : windows_)
        if (other->view && other.get() != &window) related = other->view;
    // (A related view brings its web context.)
    auto* view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                        "user-content-manager", manager, nullptr)
                                         : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                        "user-content-manager", manager, nullptr));
    // The view holds its own reference to the manager.
    g_object_unref(manager);
    window.view = view;
    window.loaded = false;
    window.reloads_unfinished = 0;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    if (std::getenv("QUILLMAR_PAGE_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The view is given the colour of the window behind it, so nothing flashes before the page
    // paints. For a transparent window the alpha is 0.
    GdkRGBA background = rgba_of(spec.transparent ? 0x00000000 : spec.background_rgba);
    webkit_web_view_set_background_color(view, &background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(FrameworkCallbacks::decide_policy), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(FrameworkCallbacks::load_changed), &window);
    g_signal_connect(view, "context-menu", G_CALLBACK(FrameworkCallbacks::no_context_menu), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(FrameworkCallbacks::web_process_ended),
                     &window);
    // The container takes over the view's floating reference, so destroying the window also
    // destroys the view.
    gtk_container_add(GTK_CONTAINER(window.widget), GTK_WIDGET(view));
    if (spec.transparent) shape_to_page_without_compositor(window.widget, view);
    webkit_web_view_load_uri(view, page_address(app_origin, spec.page).c_str());
    // Shows the view inside its window; a hidden window stays hidden.
    gtk_widget_show(GTK_WIDGET(view));
}

// Destroys a window's page and keeps the window. With view back at null, deliver, run_script and
// page_drawn skip this window and the next show makes a new page. A second call does nothing.
void GtkFramework::release_page(Window& window) {
    if (!window.view) return;
    trace_bridge("page of " + window.spec.label + " released");
    // Its answers and events still under way find no page and are dropped;
    // the page reads its state afresh when it is made again.
    gtk_widget_destroy(GTK_WIDGET(window.view));
    window.view = nullptr;
    window.loaded = false;
}

// Takes effect at the next hide; a timer already running keeps its old delay.
void GtkFramework::set_page_release_delay(std::chrono::milliseconds delay) { page_release_delay_ = delay; }

bool GtkFramework::has_window(const std::string& label) { return find(label) != nullptr; }

// Like the other _impl methods it uses the result of find untested, so the label must name an
// existing window.
Status GtkFramework::show_window_impl(const std::string& label) {
    Window* window = find(label);
    // A leftover timer would cut the next hidden spell short. With a delay of 60 seconds, a hide
    // at 0, a show at 50 and a hide at 55, the old timer would release the page at 60, after only
    // 5 seconds.
    if (window->release_timer) {
        g_source_remove(window->release_timer);
        window->release_timer = 0;
    }
    // The page is made before the window appears, so the window does not open without a view in
    // it.
    if (!window->view) make_page(*window);
    gtk_widget_show(window->widget);
    return {};
}

// Hides the window and, if its page is made on demand, starts the release timer. Hiding twice does
// not start a second timer or extend the first.
Status GtkFramework::hide_window_impl(const std::string& label) {
    Window* window = find(label);
    gtk_widget_hide(window->widget);
    if (window->page_on_demand && window->view && !window->release_timer) {
        // A negative delay would wrap to a huge unsigned value, so it is raised to 0, which
        // releases the page on a coming pass of the loop.
        auto delay = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(0, page_release_delay_.count()));
        window->release_timer = g_timeout_add(delay, [](gpointer data) noexcept -> gboolean {
            auto* hidden = static_cast<Window*>(data);
            // The source ends with this call, so its id is cleared first; removing it later would
            // name a source that no longer exists.
            hidden->release_timer = 0;
            guarded("page release", [&] {
                if (!gtk_widget_get_visible(hidden->widget)) hidden->owner->release_page(*hidden);
            });
            return G_SOURCE_REMOVE;
        }, window);
    }
    return {};
}

Status GtkFramework::unminimize_window_impl(const std::string& label) {
    Window* window = find(label);
    gtk_window_deiconify(GTK_WINDOW(window->widget));
    return {};
}

Status GtkFramework::focus_window_impl(const std::string& label) {
    Window* window = find(label);
    // For a window that may not take the focus this counts as success and does nothing.
    if (!window->spec.focusable) return {};
    GdkWindow* gdk = gtk_widget_get_window(window->widget);
    // The X server's time lets the window manager give the focus although no
    // input event of ours led to it.
    guint32 time = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(window->widget), time);
    return {};
}

Status GtkFramework::set_always_on_top_impl(const std::string& label, bool on_top) {
    Window* window = find(label);
    gtk_window_set_keep_above(GTK_WINDOW(window->widget), on_top);
    return {};
}

// The position is in GTK's logical pixels, while cursor_position and monitors give scaled ones.
// Fractions are cut off: 10.9 becomes 10.
Status GtkFramework::set_window_position_impl(const std::string& label, double x, double y) {
    Window* window = find(label);
    gtk_window_move(GTK_WINDOW(window->widget), static_cast<gint>(x), static_cast<gint>(y));
    return {};
}

Result<bool> GtkFramework::is_window_maximized_impl(const std::string& label) {
    Window* window = find(label);
    // The comparison turns GTK's integer gboolean into a real bool for the Result.
    return gtk_window_is_maximized(GTK_WINDOW(window->widget)) == TRUE;
}

Status GtkFramework::unmaximize_window_impl(const std::string& label) {
    Window* window = find(label);
    gtk_window_unmaximize(GTK_WINDOW(window->widget));
    return {};
}

Result<bool> GtkFramework::is_window_visible_impl(const std::string& label) {
    Window* window = find(label);
    return gtk_widget_get_visible(window->widget) == TRUE;
}

// Gives the pointer position multiplied by the scale factor of the monitor under it: (500, 300) at
// factor 2 becomes (1000, 600). With no monitor found the factor is 1.
Result<PhysicalPoint> GtkFramework::cursor_position() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail("no display");
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer) return fail("no pointer");
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    double scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return PhysicalPoint{x * scale, y * scale};
}

namespace {
// Origin and size are both multiplied by the monitor's own factor. A 1920 x 1080 area at (1920, 0)
// with factor 2 becomes 3840 x 2160 at (3840, 0).
Monitor monitor_of(GdkMonitor* monitor) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    return Monitor{area.x * scale, area.y * scale, static_cast<std::uint32_t>(area.width * scale),
                   static_cast<std::uint32_t>(area.height * scale), static_cast<double>(scale)};
}
}  // namespace

std::vector<Monitor> GtkFramework::monitors() {
    std::vector<Monitor> all;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return all;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) all.push_back(monitor_of(monitor));
    return all;
}

std::optional<Monitor> GtkFramework::primary_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Plain X servers name no primary monitor: the first one is.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    return monitor_of(monitor);
}

// Builds the indicator and its menu completely and stores them at the end, so a failure on the way
// leaves tray_ empty and the call can be repeated.
Status GtkFramework::create_tray(const TraySpec& spec) {
    if (tray_) return fail("the tray icon exists already");
    auto tray = std::make_unique<Tray>();
    // Desktops remember tray items by this name: make it the app's own. It
    // also names the item's object on the bus (/org/ayatana/NotificationItem/...).
    std::string name = "quillmar_" + spec.id;
    // Other characters are not allowed in a bus object path. An id of "main-tray" gives
    // "quillmar_main_tray". The cast matters because isalnum is undefined for negative char
    // values.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    tray->indicator = app_indicator_new(name.c_str(), "quillmar",
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!tray->indicator) return fail("the tray icon could not be created");
    // The icon beside the program (build tree or installed tree).
    std::error_code error;
    // The forms with an error code report failure without throwing. The first directory that holds
    // the icon wins; if neither does, the indicator is left with the icon name alone.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    for (const auto& dir : {exe.parent_path() / "icons/hicolor/256x256/apps",
                            exe.parent_path() / "../share/icons/hicolor/256x256/apps"}) {
        if (std::filesystem::exists(dir / "quillmar.png", error)) {
            app_indicator_set_icon_theme_path(tray->indicator, dir.c_str());
            break;
        }
    }
    app_indicator_set_title(tray->indicator, spec.tooltip.c_str());
    tray->menu = gtk_menu_new();
    for (const auto& item : spec.menu) {
        GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
        g_object_set_data(G_OBJECT(entry), "framework", this);
        // The id is duplicated and freed together with the entry, so the TraySpec need not outlive
        // this call.
        g_object_set_data_full(G_OBJECT(entry), "item-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(entry, "activate", G_CALLBACK(FrameworkCallbacks::tray_item), entry);
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), entry);
        tray->ids.push_back(item.id);
    }
    // GTK 3 menu items start hidden, and hidden ones would be missing from the menu.
    gtk_widget_show_all(tray->menu);
    app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
    // No tray host reports a left click to the program; the middle click
    // runs the first item ("Settings" shows the panel).
    if (GList* children = gtk_container_get_children(GTK_CONTAINER(tray->menu))) {
        app_indicator_set_secondary_activate_target(tray->indicator, GTK_WIDGET(children->data));
        // Frees the list cells, not the menu items. An empty menu gives a null list, and the block
        // is skipped.
        g_list_free(children);
    }
    // An indicator starts out passive, which hosts do not show. It is activated once icon and menu
    // are in place.
    app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
    // Stored before the hook runs, so the hook can already call set_tray_tooltip.
    tray_ = std::move(tray);
    // The wall-clock time, for start-up measurements against the exec.
    trace_bridge("tray ready at " + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count()));
    if (tray_ready_hook_) guarded("tray hook", [&] { tray_ready_hook_(); });
    return {};
}

Status GtkFramework::set_tray_tooltip(const std::string& text) {
    if (!tray_) return fail("there is no tray icon");
    // Tray hosts show the item's title as its tooltip.
    app_indicator_set_title(tray_->indicator, text.c_str());
    return {};
}

// Also false for an unknown label and for a window whose page has not been made.
bool GtkFramework::page_loaded(const std::string& label) {
    Window* window = find(label);
    return window && window->loaded;
}

// The script is started and its result is not fetched. Without a page it is dropped and not kept
// for later.
void GtkFramework::run_script(const std::string& label, const std::string& script) {
    Window* window = find(label);
    if (!window || !window->view) return;
    webkit_web_view_evaluate_javascript(window->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

// 0 stands for an unknown label, for a window not yet realized and for a display that is not X11.
unsigned long GtkFramework::x_window(const std::string& label) {
    Window* window = find(label);
    if (!window) return 0;
    GdkWindow* gdk = gtk_widget_get_window(window->widget);
    return gdk && GDK_IS_X11_WINDOW(gdk) ? GDK_WINDOW_XID(gdk) : 0;
}

// Must be set before create_tray; a tray that already exists does not trigger it.
void GtkFramework::set_tray_ready_hook(std::function<void()> hook) { tray_ready_hook_ = std::move(hook); }

}  // namespace quillmar
