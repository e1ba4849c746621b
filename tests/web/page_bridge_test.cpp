/*
 * Follows a page's message to its answer. parse_page_call reads the text, PageBridge::on_message
 * decides whether the window, the framework or a handler deals with the command, and the answer
 * leaves through the send callback as JSON. BridgeFixture collects what is sent, so tests compare
 * whole answer texts. Handlers are set after the bridge is built, so the bridge has to see later
 * changes to them.
 */
#include "adapters/web/page_bridge.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_platform.h"

namespace quillmar {
namespace {

// A call needs the kind "invoke" and a numeric id. A missing cmd or args does not stop it from
// being a call: they read as "" and "{}", so the page can still be answered under its id.
TEST(PageMessages, CallsAreReadFromInvokeMessagesOnly) {
    struct Case {
        std::string text;
        bool call;
        // A double, as JSON numbers need not be whole: the id 2.5 has to survive the trip so that
        // the page can match the answer to its call.
        double id;
        std::string command;
        std::string args;
    };
    const Case cases[] = {
        {R"({"kind":"invoke","id":7,"cmd":"get_settings","args":{"a":[1,"x"]}})", true, 7, "get_settings",
         R"({"a":[1,"x"]})"},
        {R"({"kind":"invoke","id":2.5,"cmd":"x"})", true, 2.5, "x", "{}"},
        {R"({"kind":"invoke","id":1})", true, 1, "", "{}"},
        {R"({"kind":"answer","id":1,"cmd":"x"})", false, 0, "", ""},
        {R"({"kind":"invoke","id":"1","cmd":"x"})", false, 0, "", ""},
        {R"({"kind":"invoke","cmd":"x"})", false, 0, "", ""},
        {R"({"kind":1,"id":1})", false, 0, "", ""},
        {R"([1,2])", false, 0, "", ""},
        {R"({"kind":"invoke","id":1,)", false, 0, "", ""},
        {"", false, 0, "", ""},
    };
    for (const auto& c : cases) {
        auto call = parse_page_call(c.text);
        ASSERT_EQ(call.has_value(), c.call) << c.text;
        // The other columns of a row that is no call are fillers and are not compared.
        if (!call) continue;
        EXPECT_EQ(call->id, c.id) << c.text;
        EXPECT_EQ(call->command, c.command) << c.text;
        EXPECT_EQ(call->args_json, c.args) << c.text;
    }
}

// The last argument is JSON text and is inserted as it stands, so an error string must bring its
// own quotes: "\"no\"" becomes "error":"no". Empty text becomes null, which keeps the message
// valid JSON. An event name is plain text instead and gets escaped here.
TEST(PageMessages, AnswersEventsAndDeliveryHaveTheirFixedForm) {
    EXPECT_EQ(page_answer_message(3, true, R"({"a":1})"), R"({"kind":"answer","id":3,"ok":true,"value":{"a":1}})");
    EXPECT_EQ(page_answer_message(4, false, "\"no\""), R"({"kind":"answer","id":4,"ok":false,"error":"no"})");
    EXPECT_EQ(page_answer_message(5, true, ""), R"({"kind":"answer","id":5,"ok":true,"value":null})");
    EXPECT_EQ(page_answer_message(2.5, true, "1"), R"({"kind":"answer","id":2.5,"ok":true,"value":1})");
    EXPECT_EQ(page_event_message("level", "0.5"), R"({"kind":"event","event":"level","payload":0.5})");
    EXPECT_EQ(page_event_message("a\"b", ""), R"({"kind":"event","event":"a\"b","payload":null})");
    // The message is one string literal: quotes, backslashes, line breaks and
    // the two separators JavaScript once refused cannot end it.
    EXPECT_EQ(page_delivery_script(R"({"t":"a\"b"})"), R"(window.__quillmar_deliver("{\"t\":\"a\\\"b\"}");)");
    EXPECT_EQ(page_delivery_script("x\n\xE2\x80\xA8y\xE2\x80\xA9\");alert(1);//"),
              "window.__quillmar_deliver(\"x\\n\\u2028y\\u2029\\\");alert(1);//\");");
}

// Exactly one slash joins the two parts, whether or not the page brings its own. An empty page
// gives the root of the origin.
TEST(WebContent, PageAddressesJoinTheOriginAndThePage) {
    EXPECT_EQ(page_address("quillmar://localhost", "index.html"), "quillmar://localhost/index.html");
    EXPECT_EQ(page_address("http://127.0.0.1:5000", "/index.html?overlay=1"),
              "http://127.0.0.1:5000/index.html?overlay=1");
    EXPECT_EQ(page_address("http://127.0.0.1:5000", ""), "http://127.0.0.1:5000/");
}

// A window with fixed answers. Only minimize and start_dragging leave an entry in calls. Inner and
// outer values differ, so an answer that mixed them up would not match.
class RecordingWindow : public PageWindow {
public:
    std::vector<std::string> calls;
    void minimize() override { calls.push_back("minimize"); }
    void start_dragging() override { calls.push_back("drag"); }
    bool is_visible() override { return true; }
    bool is_maximized() override { return false; }
    bool is_focused() override { return true; }
    bool is_decorated() override { return false; }
    bool is_resizable() override { return false; }
    // The quotes in the title make the answer show that the text is escaped for JSON.
    std::string title() override { return "Quill \"mar\""; }
    double scale_factor() override { return 1.5; }
    PixelSize inner_size() override { return {690, 840}; }
    PixelSize outer_size() override { return {692, 842}; }
    PixelPoint inner_position() override { return {11, 22}; }
    PixelPoint outer_position() override { return {10, 21}; }
};

// The order of the members matters: the bridge is built from framework, content and handlers, and
// its callback writes to sent, so all four have to be declared before it. They are then also
// destroyed after it.
struct BridgeFixture : ::testing::Test {
    test::FakeFramework framework;
    WebContent content = embedded_web_content();
    FrameworkHandlers handlers;
    // Pairs of window label and message text, in the order they were sent.
    std::vector<std::pair<std::string, std::string>> sent;
    PageBridge bridge{framework, content, handlers,
                      [this](const std::string& label, const std::string& message) { sent.emplace_back(label, message); }};
    RecordingWindow window;
    WindowSpec spec = [] {
        WindowSpec s;
        s.label = "main";
        // RecordingWindow has no query for this. The false expected for is_maximizable agrees with
        // this field.
        s.maximizable = false;
        return s;
    }();

    // Sends one call with id 9 and returns its answer. Any other number of answers gives a text
    // such as "(0 answers)", which fails the caller's comparison and shows the count. The answer
    // has to be there when on_message returns. The command is pasted into the JSON unescaped, so
    // it must hold no quote or backslash.
    std::string call(const std::string& command, bool own_origin = true, const std::string& label = "main") {
        sent.clear();
        // The label is changed on a copy, so that spec still describes "main" for the next call.
        WindowSpec s = spec;
        s.label = label;
        bridge.on_message(s, own_origin, R"({"kind":"invoke","id":9,"cmd":")" + command + R"(","args":{"k":1}})",
                          window);
        if (sent.size() != 1) return "(" + std::to_string(sent.size()) + " answers)";
        EXPECT_EQ(sent[0].first, label);
        return sent[0].second;
    }
};

// Two refusals are told apart: set_title is stopped by the ACL, while available_monitors is
// answered as not available on this desktop. Answers are compared as text, so the order of the
// keys counts too: height comes before width.
TEST_F(BridgeFixture, WindowControlsAreAnsweredByTheWindow) {
    struct Case {
        std::string command;
        std::string answer;
    };
    const Case cases[] = {
        {"plugin:window|minimize", R"({"kind":"answer","id":9,"ok":true,"value":null})"},
        {"plugin:window|start_dragging", R"({"kind":"answer","id":9,"ok":true,"value":null})"},
        {"plugin:window|is_visible", R"({"kind":"answer","id":9,"ok":true,"value":true})"},
        {"plugin:window|is_maximizable", R"({"kind":"answer","id":9,"ok":true,"value":false})"},
        {"plugin:window|title", R"({"kind":"answer","id":9,"ok":true,"value":"Quill \"mar\""})"},
        {"plugin:window|scale_factor", R"({"kind":"answer","id":9,"ok":true,"value":1.5})"},
        {"plugin:window|inner_size", R"({"kind":"answer","id":9,"ok":true,"value":{"height":840,"width":690}})"},
        {"plugin:window|outer_position", R"({"kind":"answer","id":9,"ok":true,"value":{"x":10,"y":21}})"},
        {"plugin:window|set_title",
         R"({"kind":"answer","id":9,"ok":false,"error":"Command plugin:window|set_title not allowed by ACL"})"},
        {"plugin:window|available_monitors",
         R"({"kind":"answer","id":9,"ok":false,"error":"Command plugin:window|available_monitors is not available on this desktop"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.command), c.answer) << c.command;
    // The queries and refused commands add nothing, so just the two actions remain, in the order
    // of the table.
    EXPECT_EQ(window.calls, (std::vector<std::string>{"minimize", "drag"}));
}

// A page's close only raises close_requested with the window's label; what follows is up to the
// handler. Show and hide are passed to the framework by label, not to the window object given to
// on_message.
TEST_F(BridgeFixture, CloseIsARequestAndHideShowGoThroughTheFramework) {
    std::vector<std::string> requests;
    handlers.window_event = [&](const std::string& label, WindowEvent event) {
        if (event == WindowEvent::close_requested) requests.push_back(label);
    };
    WindowSpec overlay;
    overlay.label = "overlay";
    ASSERT_TRUE(framework.create_window(spec));
    ASSERT_TRUE(framework.create_window(overlay));
    EXPECT_EQ(call("plugin:window|close"), R"({"kind":"answer","id":9,"ok":true,"value":null})");
    EXPECT_EQ(requests, std::vector<std::string>{"main"});
    call("plugin:window|show", true, "overlay");
    call("plugin:window|hide", true, "overlay");
    auto calls = framework.window_calls();
    // The list may hold earlier entries, so only its end is compared. With fewer than two entries,
    // calls.size() - 2 would wrap round to a huge index.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "show overlay");
    EXPECT_EQ(calls.back(), "hide overlay");
    // A throwing handler still gets the page its answer.
    handlers.window_event = [](const std::string&, WindowEvent) { throw std::runtime_error("broken"); };
    EXPECT_EQ(call("plugin:window|close"), R"({"kind":"answer","id":9,"ok":true,"value":null})");
}

// The origin is judged apart from the window: a foreign origin is refused even for "main", and the
// label "other" is refused even from the own origin. A refusal is still an answer, so the page's
// call does not stay open.
TEST_F(BridgeFixture, OtherOriginsAndOtherWindowsAreRefused) {
    bool reached = false;
    handlers.invoke = [&](const Invocation&, InvokeReply reply) {
        reached = true;
        reply(true, "null");
    };
    EXPECT_EQ(call("get_settings", false),
              R"({"kind":"answer","id":9,"ok":false,"error":"Command get_settings not allowed from this origin"})");
    EXPECT_EQ(call("plugin:window|minimize", false),
              R"({"kind":"answer","id":9,"ok":false,"error":"Command plugin:window|minimize not allowed from this origin"})");
    EXPECT_EQ(call("plugin:window|minimize", true, "other"),
              R"({"kind":"answer","id":9,"ok":false,"error":"Command plugin:window|minimize not allowed by ACL"})");
    // Refused calls must have no effect, so neither the handler nor the window may have seen one.
    EXPECT_FALSE(reached);
    EXPECT_TRUE(window.calls.empty());
    // Messages that are not calls get no answer at all.
    sent.clear();
    bridge.on_message(spec, true, R"({"kind":"event","event":"x"})", window);
    EXPECT_TRUE(sent.empty());
}

// A call without an invoke handler is answered with an error. With a handler, the first reply
// counts and later ones are dropped: the second reply here would otherwise make call return "(2
// answers)".
TEST_F(BridgeFixture, TheCoresCommandsAnswerOnceFromAnyThread) {
    EXPECT_EQ(call("get_settings"), R"({"kind":"answer","id":9,"ok":false,"error":"no command handler"})");
    std::optional<Invocation> seen;
    handlers.invoke = [&](const Invocation& invocation, InvokeReply reply) {
        seen = invocation;
        // The thread is joined inside the handler, so its answer is in sent before call looks
        // there. Without the join, two threads could use sent at the same time.
        std::thread([reply] {
            reply(false, "\"error.saveFailed\"");
            reply(true, "null");
        }).join();
    };
    EXPECT_EQ(call("save_settings"), R"({"kind":"answer","id":9,"ok":false,"error":"error.saveFailed"})");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->window_label, "main");
    EXPECT_EQ(seen->command, "save_settings");
    EXPECT_EQ(seen->args_json, R"({"k":1})");
}

TEST_F(BridgeFixture, EveryCallWithAnIdIsAnsweredOnceAlsoWhenItCannotBeRead) {
    // Counts over the whole test, so each later check includes the calls before it.
    int reached = 0;
    std::string args;
    handlers.invoke = [&](const Invocation& invocation, InvokeReply reply) {
        ++reached;
        args = invocation.args_json;
        reply(true, "null");
    };
    // Opens and closes the given number of arrays: two levels give [[]]. The braces of the message
    // add one more level around them.
    auto nested = [](std::size_t levels) {
        return R"({"kind":"invoke","id":5,"cmd":"log_ui","args":)" + std::string(levels, '[') +
               std::string(levels, ']') + "}";
    };
    // Takes the raw message and returns a copy of all answers, so unlike call it can also show
    // that there were none.
    auto deliver = [&](const std::string& text, bool own_origin = true) {
        sent.clear();
        bridge.on_message(spec, own_origin, text, window);
        return sent;
    };
    using Sent = std::vector<std::pair<std::string, std::string>>;
    const Sent ok5{{"main", R"({"kind":"answer","id":5,"ok":true,"value":null})"}};
    const Sent too_deep{
        {"main", R"({"kind":"answer","id":5,"ok":false,"error":"invalid call: nested deeper than 128 levels"})"}};
    // The message itself is the first level: arguments may nest 127 deep.
    EXPECT_EQ(deliver(nested(127)), ok5);
    EXPECT_EQ(args, std::string(127, '[') + std::string(127, ']'));
    // 128 levels of arguments and the message itself make 129, one more than allowed.
    EXPECT_EQ(deliver(nested(128)), too_deep);
    // Refused before anything walks the levels one by one.
    EXPECT_EQ(deliver(nested(200000)), too_deep);
    // Brackets inside texts are no levels.
    EXPECT_EQ(deliver(R"({"kind":"invoke","id":5,"cmd":"x","args":{"a":"[[[{{{\"]]]"}})"), ok5);
    // Of the four messages so far, the one with 127 levels and the one with brackets in a text
    // reached the handler.
    EXPECT_EQ(reached, 2);

    // JSON.stringify writes a lone surrogate as its escape, which no reader
    // turns into UTF-8: the page hears why its call failed.
    const Sent surrogate{
        {"main", R"({"kind":"answer","id":6,"ok":false,"error":"invalid call: a text holds a lone UTF-16 surrogate"})"}};
    // The three cases are a high surrogate with nothing after it, a low one with no high one
    // before it, and a high one in a key instead of a value.
    EXPECT_EQ(deliver(R"({"kind":"invoke","id":6,"cmd":"log_ui","args":{"msg":"\ud800"}})"), surrogate);
    EXPECT_EQ(deliver(R"({"kind":"invoke","id":6,"cmd":"log_ui","args":{"msg":"a\udc00"}})"), surrogate);
    EXPECT_EQ(deliver(R"({"kind":"invoke","id":6,"cmd":"log_ui","args":{"\ud800x":1}})"), surrogate);
    // A pair is one character, and an escaped backslash no escape.
    EXPECT_EQ(deliver(R"({"kind":"invoke","id":6,"cmd":"log_ui","args":{"msg":"\ud83d\ude00 \\ud800"}})"),
              (Sent{{"main", R"({"kind":"answer","id":6,"ok":true,"value":null})"}}));
    // The pair d83d de00 is U+1F600 and arrives as its four UTF-8 bytes. The escaped backslash
    // stays escaped, so the ud800 after it remains ordinary text.
    EXPECT_EQ(args, "{\"msg\":\"\xF0\x9F\x98\x80 \\\\ud800\"}");
    EXPECT_EQ(reached, 3);
    // Another origin hears that first, however the call reads.
    EXPECT_EQ(deliver(nested(200000), false),
              (Sent{{"main",
                     R"({"kind":"answer","id":5,"ok":false,"error":"Command log_ui not allowed from this origin"})"}}));
    // Without a readable id there is no call to answer.
    EXPECT_TRUE(deliver(R"({"kind":"invoke","id":"\ud800","cmd":"x"})").empty());
    // The closing braces are missing, so this is no JSON at all. It gets no answer although an id
    // can be seen in it.
    EXPECT_TRUE(deliver(R"({"kind":"invoke","id":6,"cmd":"x","args":{"msg":"\ud800")").empty());
    EXPECT_EQ(reached, 3);
}

}  // namespace
}  // namespace quillmar
