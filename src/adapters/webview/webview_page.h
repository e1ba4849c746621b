#pragma once
// One web view of the webview library showing the pages of one origin, with
// a message channel to the host that only pages of that origin get.
//
// Before any page script runs, every page gets the page bridge script
// (adapters/web/page_bridge.h), and a page whose location.origin is `origin`
// also gets a frozen `window.__quillmar_host` with one member,
// `postMessage(text)`. It calls a function bound in the library with a
// random token of this web view; a call without that token (any page may
// call the bound function, and on Windows any page may post to the
// library's channel) is refused and never reaches `on_message`. The token
// is only in the text of our init script, which pages cannot read.
//
// Threads: create, every method and the destructor run on the UI thread:
// the thread of the parent window's message loop, or of the library's own
// loop (webview_run) when the library makes the window. `on_message` runs
// there too, from that loop. Only the library's `terminate` and `dispatch`
// may be called from other threads.
//
// Windows: before `create` with a parent window the UI thread must have
// called CoInitializeEx(COINIT_APARTMENTTHREADED); `create` checks it. While
// WebView2 starts (inside `create`, and once per init script) the library
// runs a message loop of its own on this thread, so window procedures and
// posted tasks of the host can run before `create` returns. A WM_QUIT that
// arrives then is taken by that loop and `create` fails.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "adapters/webview/webview_library.h"
#include "util/result.h"

namespace quillmar {

class WebviewPage {
public:
    using MessageHandler = std::function<void(std::string text)>;

    // `parent_window`: the HWND to show the web view in (Windows), or null to
    // let the library make a top-level window of its own (the tests on Linux).
    // `origin`: "http://127.0.0.1:<port>", compared with location.origin.
    static Result<std::unique_ptr<WebviewPage>> create(std::shared_ptr<WebviewLibrary> library,
                                                       void* parent_window, std::string origin,
                                                       MessageHandler on_message);
    ~WebviewPage();
    WebviewPage(const WebviewPage&) = delete;
    WebviewPage& operator=(const WebviewPage&) = delete;

    Status navigate(const std::string& url);
    // Hands one message text to the page's window.__quillmar_receive, as a
    // string argument of the delivery script (never as script). Dropped
    // when no page has started loading yet.
    Status deliver(std::string_view message);
    // The child window holding the browser (HWND on Windows, GtkWidget* on
    // Linux): the host sizes it with its parent. Null when the library has none.
    void* widget() const;
    // The library's web view, for its own loop functions (run, terminate,
    // dispatch).
    void* handle() const { return webview_; }
    const WebviewLibrary& library() const { return *library_; }
    const std::string& origin() const { return origin_; }

    // The name of the function bound in every page.
    static constexpr const char* bound_function = "__quillmar_host_call";

private:
    WebviewPage(std::shared_ptr<WebviewLibrary> library, void* webview, std::uintptr_t key,
                std::string origin, std::string token, MessageHandler on_message);
    static void on_call(const char* id, const char* request, void* arg) noexcept;
    void handle_call(const char* id, const char* request);

    std::shared_ptr<WebviewLibrary> library_;
    void* webview_;
    std::uintptr_t key_;
    std::string origin_;
    std::string token_;
    MessageHandler on_message_;
};

}  // namespace quillmar
