/*
 * Runs one web view and carries messages between its pages and the host. `create` makes the view,
 * binds one native function and installs the start scripts; after that a page's `postMessage`
 * travels through the bound function to `on_call`, `live_page` and `handle_call`, which checks the
 * token before passing the text on. `deliver` is the way back, by evaluating a script in the page.
 * The table of live pages is shared by all web views and guarded by a mutex.
 */
#include "adapters/webview/webview_page.h"

#include <gcrypt.h>

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>

#include "adapters/web/page_bridge.h"
#include "adapters/webview/webview_library_platform.h"
#include "util/digest.h"
#include "util/json.h"
#include "util/log.h"

namespace quillmar {

namespace {

// The bound function's argument is a key into this table, not the page
// itself: a call the library queued before the page went away then finds
// nothing instead of a freed object.
std::mutex live_pages_lock;
std::map<std::uintptr_t, WebviewPage*> live_pages;
// Keys are counted up and not reused, so a late call for a destroyed page cannot reach a newer
// one. Starting at 1 keeps a null argument from naming a page.
std::uintptr_t next_page_key = 1;

// The lock covers the lookup only. The pointer stays good after it because pages are used and
// destroyed on the UI thread, where the calls arrive too.
WebviewPage* live_page(std::uintptr_t key) {
    std::lock_guard lock(live_pages_lock);
    auto found = live_pages.find(key);
    return found == live_pages.end() ? nullptr : found->second;
}

// 16 random bytes become 32 hex digits, a fresh token for each web view.
std::string new_token() {
    ensure_gcrypt();
    unsigned char bytes[16];
    gcry_randomize(bytes, sizeof bytes, GCRY_STRONG_RANDOM);
    return hex_lower(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

Status checked(int code, const char* function) {
    // Zero and positive codes both count as success; only negative ones are failures.
    if (code < webview_ok)
        return fail(std::string(function) + " failed (error " + std::to_string(code) + ")");
    return {};
}

constexpr const char* refused_result = "\"the call was refused\"";

// Gives pages of `origin` their window.__quillmar_host.
std::string host_channel_script(std::string_view origin, std::string_view token) {
    return std::string(R"js((function () {
  'use strict';
  if (location.origin !== )js") +
           json_quote(origin) + R"js() return;
  var call = window.)js" +
           WebviewPage::bound_function + R"js(;
  if (typeof call !== 'function') return;
  var token = )js" +
           json_quote(token) + R"js(;
  var host = Object.freeze({
    postMessage: function (text) { return call(token, String(text)); }
  });
  Object.defineProperty(window, '__quillmar_host', {
    value: host, writable: false, configurable: false, enumerable: false
  });
  // A file dropped on the page would otherwise replace the page with the
  // file (WebView2 opens it); the page's own handlers still see every drop.
  window.addEventListener('dragover', function (e) { e.preventDefault(); });
  window.addEventListener('drop', function (e) { e.preventDefault(); });
  // No browser menu (back, reload, inspect) over the app's own pages.
  window.addEventListener('contextmenu', function (e) { e.preventDefault(); });
})();)js";
}

}  // namespace

Result<std::unique_ptr<WebviewPage>> WebviewPage::create(std::shared_ptr<WebviewLibrary> library,
                                                         void* parent_window, std::string origin,
                                                         MessageHandler on_message) {
    if (!library) return fail("no web view library");
    if (origin.empty()) return fail("a web view needs the origin of its pages");
    // Checked before the library is called, so a wrongly prepared thread gets a clear reason
    // rather than just a null web view.
    if (auto ready = webview_system::check_thread_for(parent_window); !ready)
        return fail(ready.error());
    const WebviewFunctions& f = library->functions();
    void* webview = f.create(0, parent_window);
    if (!webview) {
        return fail(std::string("the web view could not be made: ") +
                    webview_system::create_failure_text);
    }
    std::uintptr_t key;
    {
        std::lock_guard lock(live_pages_lock);
        key = next_page_key++;
    }
    // From here the page owns the web view: an early return below runs the destructor, which
    // unregisters the key and destroys the view.
    std::unique_ptr<WebviewPage> page(new WebviewPage(
        std::move(library), webview, key, std::move(origin), new_token(), std::move(on_message)));
    // Bound first: the library's script that defines the bound function then
    // runs before ours, which keeps a reference to it.
    Status set_up = checked(
        f.bind(webview, bound_function, &WebviewPage::on_call, reinterpret_cast<void*>(key)),
        "webview_bind");
    // Each step runs only if the one before succeeded, so `set_up` holds the first failure.
    if (set_up) set_up = checked(f.init(webview, page_bridge_script), "webview_init");
    if (set_up) {
        set_up = checked(f.init(webview, host_channel_script(page->origin_, page->token_).c_str()),
                         "webview_init");
    }
    if (!set_up) return fail("the web view could not be set up: " + set_up.error());
    return page;
}

WebviewPage::WebviewPage(std::shared_ptr<WebviewLibrary> library, void* webview, std::uintptr_t key,
                         std::string origin, std::string token, MessageHandler on_message)
    : library_(std::move(library)),
      webview_(webview),
      key_(key),
      origin_(std::move(origin)),
      token_(std::move(token)),
      on_message_(std::move(on_message)) {
    // Registered before `create` binds the function, so the key can already be found when the
    // first call comes in.
    std::lock_guard lock(live_pages_lock);
    live_pages[key_] = this;
}

WebviewPage::~WebviewPage() {
    {
        // The key goes first, so a call that arrives while the view is being destroyed finds no
        // page. The lock is released before `destroy`, since a call handled during it would take
        // the same mutex. `library_` is a member and outlives this body, which keeps the function
        // table valid.
        std::lock_guard lock(live_pages_lock);
        live_pages.erase(key_);
    }
    library_->functions().destroy(webview_);
}

Status WebviewPage::navigate(const std::string& url) {
    return checked(library_->functions().navigate(webview_, url.c_str()), "webview_navigate");
}

Status WebviewPage::deliver(std::string_view message) {
    return checked(library_->functions().eval(webview_, page_delivery_script(message).c_str()),
                   "webview_eval");
}

void* WebviewPage::widget() const {
    return library_->functions().get_native_handle(webview_, webview_handle_ui_widget);
}

void WebviewPage::on_call(const char* id, const char* request, void* arg) noexcept {
    guarded("web view: a page message", [&] {
        // `arg` is the key given to `webview_bind`, carried as a pointer value; it must not be
        // dereferenced.
        WebviewPage* page = live_page(reinterpret_cast<std::uintptr_t>(arg));
        if (page && id) page->handle_call(id, request ? request : "");
    });
}

void WebviewPage::handle_call(const char* id, const char* request) {
    const WebviewFunctions& f = library_->functions();
    // The request is the JSON array of the call's arguments: [token, text].
    auto arguments = nlohmann::json::parse(request, nullptr, false);
    // The order matters: size and types are tested before the elements are read as strings. Text
    // that is not JSON parses to a discarded value, which is no array, so it is refused as well. A
    // request of ["hi"] fails on its size; [token, "hi"] passes and hands on "hi".
    bool allowed = arguments.is_array() && arguments.size() == 2 && arguments[0].is_string() &&
                   arguments[1].is_string() && arguments[0].get_ref<const std::string&>() == token_;
    if (!allowed) {
        f.return_(webview_, id, 1, refused_result);
        return;
    }
    // Answered before the handler runs, because the handler may destroy the web view that
    // `webview_` names. The page's promise thus says that the text was accepted, not that it was
    // handled.
    f.return_(webview_, id, 0, "");
    // A copy: the handler may end this page.
    MessageHandler handler = on_message_;
    // Uses only locals, and nothing may touch the page's members after this call.
    if (handler) handler(std::move(arguments[1].get_ref<std::string&>()));
}

}  // namespace quillmar
