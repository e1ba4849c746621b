/*
 * Carries JSON messages between the pages and the host. A page's text enters at on_message, is
 * parsed into a PageCall and goes either to window_command or to the invoke handler; the outcome
 * returns through answer, which wraps it with the call's id and sends it on the main thread. The
 * page side is a small script that holds messages back until the page has set its receiver.
 * Helpers ahead of the parser limit nesting and mend text that the JSON reader refuses, so that
 * such a call can still be answered by its id.
 */
#include "page_bridge.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "util/json.h"
#include "util/log.h"

namespace quillmar {

// Messages that come before a receiver exists wait in the queue, and setting the receiver hands
// them over in order. Each handover has its own try, so one that throws does not hold up the rest.
// The receiver is set before the queue is emptied, so a message delivered meanwhile goes straight
// to it.
const char* const page_bridge_script = R"js((function () {
  var queue = [];
  var receiver = null;
  Object.defineProperty(window, '__quillmar_receive', {
    configurable: false,
    get: function () { return receiver; },
    set: function (fn) {
      receiver = fn;
      var waiting = queue;
      queue = [];
      waiting.forEach(function (m) { try { fn(m); } catch (e) { console.error(e); } });
    }
  });
  Object.defineProperty(window, '__quillmar_deliver', {
    value: function (text) { if (receiver) receiver(text); else queue.push(text); }
  });
})();)js";

std::string page_delivery_script(std::string_view message) {
    // JSON's escapes are JavaScript's too; U+2028/2029 are fine in string
    // literals since ES2019, but escaping them costs nothing.
    std::string quoted = json_quote(message);
    std::string out;
    out.reserve(quoted.size() + 32);
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        // Compares UTF-8 bytes: U+2028 is E2 80 A8 and U+2029 is E2 80 A9. Near the end of the
        // string compare sees fewer than three bytes and simply does not match.
        if (quoted.compare(i, 3, "\xE2\x80\xA8") == 0 || quoted.compare(i, 3, "\xE2\x80\xA9") == 0) {
            out += quoted[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += quoted[i];
        }
    }
    return "window.__quillmar_deliver(" + out + ");";
}

// payload_json goes in as it is and must already be valid JSON; only the event name is quoted
// here. An empty payload becomes null.
std::string page_event_message(std::string_view event, std::string_view payload_json) {
    return "{\"kind\":\"event\",\"event\":" + json_quote(event) +
           ",\"payload\":" + std::string(payload_json.empty() ? "null" : payload_json) + "}";
}

bool only_for_shown_pages(std::string_view event) { return event == "level"; }

std::string page_answer_message(double id, bool ok, std::string_view json) {
    // Pages number their calls 1, 2, 3...: written back as they came.
    std::string number = id == std::floor(id) && std::fabs(id) < 9007199254740992.0
                             ? std::to_string(static_cast<long long>(id))
                             : nlohmann::json(id).dump();
    return "{\"kind\":\"answer\",\"id\":" + number + ",\"ok\":" + (ok ? "true,\"value\":" : "false,\"error\":") +
           std::string(json.empty() ? "null" : json) + "}";
}

namespace {

// Deeper calls are refused: nothing the pages send comes near it, and the
// readers and writers of JSON values walk each level by recursion.
constexpr int max_call_depth = 128;

// The deepest level of arrays and objects in a JSON text, brackets inside
// texts left out; counting stops past `limit`.
int nesting_depth(std::string_view text, int limit) {
    // Works by scanning, without recursion, so the depth of the input cannot exhaust the stack
    // here. For [[1],{}] the result is 2. Unbalanced brackets are left for the parser to refuse.
    int depth = 0, deepest = 0;
    bool in_text = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_text) {
            // Skips the character after a backslash, so that an escaped quote does not end the
            // text.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_text = false;
        } else if (c == '"') {
            in_text = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            // Returns limit + 1 at the first level too deep, which is enough for the caller's
            // comparison.
            if (deepest > limit) return deepest;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// Reads four hex digits starting at `at`, or gives none when the text is too short or holds
// another character. "00e9" gives 14 * 16 + 9 = 233.
std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        char c = text[i];
        // 16 marks a character that is no hex digit, as real digits end at 15.
        unsigned digit = c >= '0' && c <= '9'   ? unsigned(c - '0')
                         : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                         : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                                : 16;
        if (digit == 16) return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

// The text with every escape of an unpaired UTF-16 surrogate replaced by
// that of U+FFFD; none when it holds no such escape.
std::optional<std::string> without_lone_surrogates(std::string_view text) {
    std::string out;
    bool in_text = false, replaced = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Only a backslash inside a text starts an escape; everything else is copied. A quote
        // reaching this branch is never an escaped one, so it always opens or closes a text.
        if (!in_text || c != '\\' || i + 1 >= text.size()) {
            if (c == '"') in_text = !in_text;
            out += c;
            continue;
        }
        auto unit = text[i + 1] == 'u' ? hex4(text, i + 2) : std::nullopt;
        if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {
            out.append(text.substr(i, 2));  // any other escape, kept whole
            ++i;
            continue;
        }
        if (*unit <= 0xDBFF && text.substr(i + 6, 2) == "\\u") {
            auto low = hex4(text, i + 8);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                out.append(text.substr(i, 12));
                i += 11;
                continue;
            }
        }
        out += "\\ufffd";
        replaced = true;
        i += 5;
    }
    if (!replaced) return std::nullopt;
    return out;
}

// Keeps the message's own members only: deeper values are skipped unread.
bool outer_members_only(int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    using Event = nlohmann::json::parse_event_t;
    // Depth 0 is the message itself. Refusing a start event discards that whole array or object,
    // while plain members such as id and cmd are kept.
    return depth == 0 || (event != Event::object_start && event != Event::array_start);
}

}  // namespace

// Gives none when there is no id to answer to: broken JSON, a kind other than "invoke", or an id
// that is no number. A call that can be named but not run comes back with its refusal set.
std::optional<PageCall> parse_page_call(std::string_view text) {
    std::optional<std::string> refusal;
    nlohmann::json::parser_callback_t only_outer;
    // Measured before parsing, because the filter must be in place when the parser runs.
    if (nesting_depth(text, max_call_depth) > max_call_depth) {
        refusal = "invalid call: nested deeper than " + std::to_string(max_call_depth) + " levels";
        only_outer = outer_members_only;
    }
    // The last argument turns exceptions off: a syntax error yields a discarded value instead. An
    // empty callback filters nothing.
    auto message = nlohmann::json::parse(text, only_outer, false);
    if (message.is_discarded()) {
        // JSON.stringify writes a lone surrogate as its escape, which no
        // reader turns into UTF-8: read the call without it to answer why.
        auto mended = without_lone_surrogates(text);
        if (!mended) return std::nullopt;
        message = nlohmann::json::parse(*mended, only_outer, false);
        // An earlier refusal for depth stays as the reason.
        if (!refusal) refusal = "invalid call: a text holds a lone UTF-16 surrogate";
    }
    if (message.is_discarded() || !message.is_object()) return std::nullopt;
    auto kind = message.find("kind");
    if (kind == message.end() || !kind->is_string() || *kind != "invoke") return std::nullopt;
    auto id = message.find("id");
    if (id == message.end() || !id->is_number()) return std::nullopt;
    PageCall call;
    call.id = id->get<double>();
    if (auto cmd = message.find("cmd"); cmd != message.end() && cmd->is_string())
        call.command = cmd->get<std::string>();
    // Leaves before args is read, since it may have been filtered out or altered by the mending.
    if (refusal) {
        call.refusal = std::move(refusal);
        return call;
    }
    auto args = message.find("args");
    // A call without args gets an empty object, while an explicit null stays null.
    call.args_json = args != message.end() ? args->dump() : "{}";
    return call;
}

void trace_bridge(const std::string& line) {
    // The environment is read once, at the first call, so later changes have no effect. Unset,
    // empty and "0" all mean off.
    static const bool on = [] {
        const char* value = std::getenv("QUILLMAR_TRACE_BRIDGE");
        return value && *value && std::string_view(value) != "0";
    }();
    if (!on) return;
    std::string out = "[bridge] " + line + "\n";
    // The line is written in one call, so that lines from several threads do not mix.
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

PageBridge::PageBridge(Framework& framework, const WebContent& content,
                       const FrameworkHandlers& handlers, Send send)
    : framework_(framework), content_(content), handlers_(handlers), send_(std::move(send)) {}

// Callable from any thread: send_ runs at once on the main thread and is posted there otherwise.
// The posted task owns copies of label and message but uses this object through its pointer, so
// the bridge must still exist when it runs.
void PageBridge::answer(const std::string& label, double id, bool ok, const std::string& json) {
    trace_bridge("answer " + label + " " + std::to_string(static_cast<long long>(id)) +
                 (ok ? " ok " : " error ") + (json.empty() ? "null" : json));
    std::string message = page_answer_message(id, ok, json);
    if (framework_.on_main_thread()) {
        send_(label, message);
        return;
    }
    (void)framework_.post([this, label, message = std::move(message)] { send_(label, message); });
}

void PageBridge::on_message(const WindowSpec& spec, bool own_origin, std::string_view text,
                            PageWindow& window) {
    auto call = parse_page_call(text);
    if (!call) return;
    const std::string& label = spec.label;
    trace_bridge("invoke " + label + " " + std::to_string(static_cast<long long>(call->id)) + " " +
                 call->command + " " + call->args_json);
    // Tested before anything can run, so a page of another origin gets an error for every call,
    // plugin commands included.
    if (!own_origin) {
        answer(label, call->id, false, json_quote("Command " + call->command + " not allowed from this origin"));
        return;
    }
    if (call->refusal) {
        answer(label, call->id, false, json_quote(*call->refusal));
        return;
    }
    if (call->command.rfind("plugin:", 0) == 0) {
        if (auto allowed = content_.check_plugin_command(call->command, label, true); !allowed) {
            answer(label, call->id, false, json_quote(allowed.error()));
            return;
        }
        window_command(spec, call->id, call->command, window);
        return;
    }
    if (!handlers_.invoke) {
        answer(label, call->id, false, json_quote("no command handler"));
        return;
    }
    Invocation invocation{label, call->command, call->args_json};
    // The reply may come from any thread and must come once.
    auto replied = std::make_shared<std::atomic<bool>>(false);
    double id = call->id;
    // Captures label and id by value because a reply can come after on_message has returned, when
    // spec and call may be gone.
    handlers_.invoke(invocation, [this, label, id, replied](bool ok, std::string json) {
        if (replied->exchange(true)) return;
        answer(label, id, ok, json);
    });
}

void PageBridge::window_command(const WindowSpec& spec, double id, const std::string& command,
                                PageWindow& window) {
    const std::string& label = spec.label;
    // For "plugin:window|close" the bar is at 13: the name is "close" and the plugin is the 13 - 7
    // = 6 characters after "plugin:". Without a bar npos + 1 wraps to 0, so the name is the whole
    // command and matches nothing below.
    std::string name = command.substr(command.find('|') + 1);
    std::string plugin = command.substr(7, command.find('|') - 7);
    // These helpers capture by reference and are used only before this method returns. Each sends
    // the call's one answer, so every branch must return after using one.
    auto ok = [&](const std::string& json) { answer(label, id, true, json); };
    auto flag = [&](bool value) { ok(value ? "true" : "false"); };
    auto size = [&](PixelSize s) { ok(nlohmann::json{{"width", s.width}, {"height", s.height}}.dump()); };
    auto point = [&](PixelPoint p) { ok(nlohmann::json{{"x", p.x}, {"y", p.y}}.dump()); };
    if (plugin == "window") {
        if (name == "minimize") {
            window.minimize();
            return ok("null");
        }
        if (name == "close") {
            // Closing is always a request: the core decides (the panel hides).
            if (handlers_.window_event)
                guarded("window event", [&] { handlers_.window_event(label, WindowEvent::close_requested); });
            return ok("null");
        }
        if (name == "hide") {
            (void)framework_.hide_window(label);
            return ok("null");
        }
        if (name == "show") {
            (void)framework_.show_window(label);
            return ok("null");
        }
        if (name == "start_dragging") {
            window.start_dragging();
            return ok("null");
        }
        if (name == "is_visible") return flag(window.is_visible());
        if (name == "is_maximized") return flag(window.is_maximized());
        if (name == "is_focused") return flag(window.is_focused());
        if (name == "is_decorated") return flag(window.is_decorated());
        if (name == "is_resizable") return flag(window.is_resizable());
        // Taken from the window's spec, unlike its neighbours, which ask the live window.
        if (name == "is_maximizable") return flag(spec.maximizable);
        if (name == "title") return ok(json_quote(window.title()));
        if (name == "scale_factor") return ok(nlohmann::json(window.scale_factor()).dump());
        if (name == "inner_size") return size(window.inner_size());
        if (name == "outer_size") return size(window.outer_size());
        if (name == "inner_position") return point(window.inner_position());
        if (name == "outer_position") return point(window.outer_position());
    }
    // Reached by other plugins and by window commands not matched above, so the page still gets an
    // answer.
    answer(label, id, false, json_quote("Command " + command + " is not available on this desktop"));
}

}  // namespace quillmar
