#pragma once
// The command bridge between the pages and the host, whatever web view
// carries its messages:
//   page to host  {"kind":"invoke","id":n,"cmd":name,"args":{...}}
//   host to page  {"kind":"answer","id":n,"ok":true,"value":...}
//                 {"kind":"answer","id":n,"ok":false,"error":...}
//                 {"kind":"event","event":name,"payload":...}
// Only pages of the app's own origin may call the back end; plug-in
// commands ("plugin:...") pass the permission table first, and the window
// controls among them are answered by the host's window.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/web/web_content.h"
#include "ports/framework.h"

namespace quillmar {

// Installed before any page script: keeps messages that arrive before the
// page's bridge listens, and hands them over once it does. Defines
// window.__quillmar_deliver(text) for the host.
extern const char* const page_bridge_script;

// The script that hands one message to the page: the text travels as a
// string literal argument, never as script.
std::string page_delivery_script(std::string_view message);

std::string page_event_message(std::string_view event, std::string_view payload_json);

// Events that only feed a live display ("level"): a page that is not drawn
// cannot show them and is not sent them. Everything else reaches every
// page, shown or not.
bool only_for_shown_pages(std::string_view event);
std::string page_answer_message(double id, bool ok, std::string_view json);

struct PageCall {
    double id = 0;
    std::string command;
    std::string args_json;  // "{}" when the page sent none
    // Set when the call cannot be run (nested too deep, a text that is not
    // Unicode): the page is answered with this error.
    std::optional<std::string> refusal;
};
// The call a page's message makes; none for anything else, and for a
// message whose id cannot be read.
std::optional<PageCall> parse_page_call(std::string_view text);

// QUILLMAR_TRACE_BRIDGE=1 writes every call, answer and event of the page
// bridge to the error stream: how a desktop problem (or a test) sees what the
// pages were told.
void trace_bridge(const std::string& line);

struct PixelSize {
    int width = 0;
    int height = 0;
};
struct PixelPoint {
    int x = 0;
    int y = 0;
};

// What a host's window answers for the pages' window controls. Sizes and
// positions in physical pixels. Main thread.
class PageWindow {
public:
    virtual ~PageWindow() = default;
    virtual void minimize() = 0;
    virtual void start_dragging() = 0;
    virtual bool is_visible() = 0;
    virtual bool is_maximized() = 0;
    virtual bool is_focused() = 0;
    virtual bool is_decorated() = 0;
    virtual bool is_resizable() = 0;
    virtual std::string title() = 0;
    virtual double scale_factor() = 0;
    virtual PixelSize inner_size() = 0;
    virtual PixelSize outer_size() = 0;
    virtual PixelPoint inner_position() = 0;
    virtual PixelPoint outer_position() = 0;
};

class PageBridge {
public:
    // Hands one message text to the page of the window with that label
    // (main thread); a window that is gone drops it.
    using Send = std::function<void(const std::string& label, const std::string& message)>;

    // `handlers` is the framework's own copy, read when a call arrives.
    PageBridge(Framework& framework, const WebContent& content, const FrameworkHandlers& handlers,
               Send send);

    // A page's message (main thread). `own_origin`: the page that sent it is
    // one of the app's own.
    void on_message(const WindowSpec& spec, bool own_origin, std::string_view text, PageWindow& window);

    // Answers a call of the window's page (any thread).
    void answer(const std::string& label, double id, bool ok, const std::string& json);

private:
    void window_command(const WindowSpec& spec, double id, const std::string& command, PageWindow& window);

    Framework& framework_;
    const WebContent& content_;
    const FrameworkHandlers& handlers_;
    Send send_;
};

}  // namespace quillmar
