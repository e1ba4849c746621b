#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "commands/dispatcher.h"
#include "services/model.h"
#include "support/fake_platform.h"
#include "util/io.h"
#include "util/json.h"
#include "voice/recognizer.h"

namespace quillmar {
namespace {

struct Answer {
    bool ok = false;
    std::string json;
    bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Answer& a) {
    return out << (a.ok ? "resolve " : "reject ") << a.json;
}

class Dispatcher : public testing::Test {
protected:
    void SetUp() override { platform.use_log_file(); }

    // Calls the handler and answers what the page would receive; none when
    // the name was not a command.
    std::optional<Answer> call(const std::string& name, const std::string& args = "{}") {
        std::optional<Answer> answer;
        int replies = 0;
        bool handled = handle_invoke(app(), Invocation{"main", name, args}, [&](bool ok, std::string json) {
            ++replies;
            answer = Answer{ok, std::move(json)};
        });
        EXPECT_EQ(replies, handled ? 1 : 0) << name;
        return handled ? answer : std::nullopt;
    }
    Answer resolved(const std::string& json) { return {true, json}; }
    Answer rejected(const std::string& json) { return {false, json}; }

    App& app() { return platform.the_app(); }
    std::filesystem::path settings_file() { return platform.dir / "roaming" / app().context.identifier / "settings.json"; }

    test::TestPlatform platform;
};

TEST_F(Dispatcher, NamesMatchOnlyWholeAndExact) {
    for (const char* name : {"Log_ui", "LOG_UI", "log_ui ", " log_ui", "log_u", "log_uix", "", "app-version"}) {
        EXPECT_EQ(call(name, "{\"msg\":\"x\"}"), std::nullopt) << name;
    }
    EXPECT_EQ(platform.log_text(), "");  // no body ran
    std::optional<Answer> answer;
    dispatch_invoke(app(), Invocation{"overlay", "log_ui ", "{}"},
                    [&](bool ok, std::string json) { answer = Answer{ok, json}; });
    EXPECT_EQ(answer, rejected("\"Command log_ui  not found\""));
}

TEST_F(Dispatcher, ArgumentsAreCheckedInOrderBeforeTheBodyRuns) {
    const std::string valid =
        "\"shortcut\":\"Ctrl+Alt+K\",\"device\":\"\",\"showOverlay\":true,\"telemetryEnabled\":false";
    struct Case {
        const char* command;
        std::string args;
        std::string rejection;
    } cases[] = {
        {"save_settings", "{" + valid + ",\"holdMode\":\"true\",\"language\":\"de\"}",
         "invalid args `holdMode` for command `save_settings`: invalid type: string \\\"true\\\", expected a boolean"},
        {"save_settings", "{" + valid + ",\"holdMode\":true}",
         "invalid args `language` for command `save_settings`: command save_settings missing required key language"},
        {"save_settings", "{\"holdMode\":1}",  // the first argument is reported first
         "invalid args `shortcut` for command `save_settings`: command save_settings missing required key shortcut"},
        {"set_autostart", "{\"enabled\":1,\"admin\":false}",
         "invalid args `enabled` for command `set_autostart`: invalid type: integer `1`, expected a boolean"},
        {"log_ui", "{\"msg\":null}", "invalid args `msg` for command `log_ui`: invalid type: null, expected a string"},
        {"delete_history", "[\"ts\"]",
         "invalid args `ts` for command `delete_history`: command delete_history missing required key ts"},
        {"open_external", "{\"url\":[]}",
         "invalid args `url` for command `open_external`: invalid type: sequence, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), rejected("\"" + c.rejection + "\"")) << c.args;
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
    EXPECT_EQ(platform.log_text(), "");
}

TEST_F(Dispatcher, LogUiKeepsEachMessageOnOneLine) {
    // A page cannot start a log line of its own: control characters and the
    // Unicode line separators are written as escapes.
    EXPECT_EQ(call("log_ui", R"({"msg":"a\n[2026-01-01T00:00:00Z] forged\r\t\u001b[2J\u0085\u2028\u2029\u007f"})"),
              resolved("null"));
    EXPECT_EQ(platform.log_text().substr(24),
              "[ui] a\\n[2026-01-01T00:00:00Z] forged\\r\\t\\u{1b}[2J\\u{85}\\u{2028}\\u{2029}\\u{7f}\n");
}

TEST_F(Dispatcher, SettingsRoundTripWithCamelCaseKeysInAndSnakeCaseOut) {
    EXPECT_EQ(call("load_settings"),
              resolved("{\"shortcut\":\"Ctrl+Shift+D\",\"hold_mode\":false,\"device\":\"\",\"show_overlay\":true,"
                       "\"telemetry_enabled\":true,\"language\":\"auto\"}"));
    EXPECT_EQ(call("save_settings", "{\"language\":\"pt\",\"shortcut\":\"Ctrl+Shift+D\",\"holdMode\":true,"
                                    "\"device\":\"USB Mic\",\"showOverlay\":false,\"telemetryEnabled\":false,"
                                    "\"extra\":1}"),
              resolved("null"));
    EXPECT_EQ(call("load_settings"),
              resolved("{\"shortcut\":\"Ctrl+Shift+D\",\"hold_mode\":true,\"device\":\"USB Mic\",\"show_overlay\":false,"
                       "\"telemetry_enabled\":false,\"language\":\"pt\"}"));
    // The writer's own rejection comes back as the message's JSON.
    auto refused = call("save_settings", "{\"shortcut\":\"Ctrl+\",\"holdMode\":true,\"device\":\"\","
                                         "\"showOverlay\":false,\"telemetryEnabled\":false,\"language\":\"pt\"}");
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->json.rfind("{\"code\":\"error.shortcut", 0), 0u) << refused->json;
}

TEST_F(Dispatcher, InlineBodies) {
    EXPECT_EQ(call("log_ui", "{\"msg\":\"clicked \\\"save\\\"\",\"level\":3}"), resolved("null"));
    EXPECT_EQ(platform.log_text().substr(24), "[ui] clicked \"save\"\n");
    EXPECT_EQ(call("app_version", "{\"ignored\":true}"), resolved("\"0.1.21\""));
    platform.system.elevated = false;
    EXPECT_EQ(call("is_elevated"), resolved("false"));

    EXPECT_EQ(call("shortcut_error"), resolved("null"));
    {
        auto lock = app().state.shortcut_error.lock();
        *lock = ui_message_with_param(UiMessage("error.shortcutInUse"), "shortcut", "Ctrl+Shift+D");
    }
    auto in_use = resolved("{\"code\":\"error.shortcutInUse\",\"params\":{\"shortcut\":\"Ctrl+Shift+D\"}}");
    EXPECT_EQ(call("shortcut_error"), in_use);
    EXPECT_EQ(call("shortcut_error"), in_use);  // the slot is not cleared

    EXPECT_EQ(call("dictation_state"), resolved("{\"recording\":false,\"transcribing\":false}"));
    // Without a model the recording cannot start; the command still answers null.
    EXPECT_EQ(call("toggle_dictation"), resolved("null"));
    EXPECT_FALSE(platform.framework.events_named("error").empty());
    app().state.voice->transcribing->store(true);
    EXPECT_EQ(call("dictation_state"), resolved("{\"recording\":false,\"transcribing\":true}"));
}

TEST_F(Dispatcher, RecoveredSessionIsHandedOutOnce) {
    EXPECT_EQ(call("recovered_session"), resolved("\"\""));
    {
        auto lock = app().paths.recovered_text.lock();
        *lock = "line one\nline \"two\"";
    }
    EXPECT_EQ(call("recovered_session"), resolved("\"line one\\nline \\\"two\\\"\""));
    EXPECT_EQ(call("recovered_session"), resolved("\"\""));
}

TEST_F(Dispatcher, VoiceStatusNamesTheMissingFilesInTableOrder) {
    auto folder = default_model_dir(app());
    std::string path_json = json_quote(path_text(folder));
    EXPECT_EQ(call("voice_status"),
              resolved("{\"available\":false,\"model_path\":" + path_json +
                       ",\"reason\":{\"code\":\"model.missingFiles\",\"params\":{\"files\":"
                       "\"encoder.int8.onnx, decoder.int8.onnx, joiner.int8.onnx, tokens.txt\"}}}"));
    for (const char* name : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx"})
        test::write_text(folder / name, "x");
    EXPECT_EQ(call("voice_status"),
              resolved("{\"available\":false,\"model_path\":" + path_json +
                       ",\"reason\":{\"code\":\"model.missingFiles\",\"params\":{\"files\":\"tokens.txt\"}}}"));
    test::write_text(folder / "tokens.txt", "x");
    EXPECT_EQ(call("voice_status"), resolved("{\"available\":true,\"model_path\":" + path_json + ",\"reason\":null}"));
}

TEST_F(Dispatcher, MissingModelFilesCountsAnythingWithoutMetadata) {
    auto folder = platform.dir / "model";
    test::write_text(folder / "decoder.int8.onnx", "");
    std::filesystem::create_directories(folder / "tokens.txt");  // present, whatever it is
    EXPECT_EQ(missing_model_files(folder), (std::vector<std::string>{"encoder.int8.onnx", "joiner.int8.onnx"}));
    EXPECT_EQ(missing_model_files(folder / "decoder.int8.onnx").size(), 4u);  // a file is no folder
}

TEST_F(Dispatcher, ListDevicesKeepsCaptureEndpointsInOrderWithDuplicates) {
    platform.audio.devices = {{"1", "Speakers", false}, {"2", "USB Mic", true}, {"3", "USB Mic", true}};
    EXPECT_EQ(call("list_devices"), resolved("[\"USB Mic\",\"USB Mic\"]"));
    platform.audio.devices = {{"1", "Speakers", false}};
    EXPECT_EQ(call("list_devices"), resolved("[]"));
    platform.audio.list_error = "enumeration failed";
    EXPECT_EQ(call("list_devices"), resolved("[]"));
}

TEST_F(Dispatcher, HistoryCommands) {
    auto path = platform.dir / "local" / "dictation-history.jsonl";
    app().paths.history_file.set(path);
    EXPECT_EQ(call("list_history"), resolved("[]"));
    test::write_text(path, "{\"n\":2,\"text\":\"Hi\",\"ts\":\"a\"}\n{\"n\":1,\"text\":\"x\",\"ts\":\"b\"}\n");
    EXPECT_EQ(call("list_history"),
              resolved("[{\"ts\":\"b\",\"text\":\"x\",\"n\":1},{\"ts\":\"a\",\"text\":\"Hi\",\"n\":2}]"));
    EXPECT_EQ(call("delete_history", "{\"ts\":\"b\"}"), resolved("null"));
    EXPECT_EQ(call("list_history"), resolved("[{\"ts\":\"a\",\"text\":\"Hi\",\"n\":2}]"));
    std::filesystem::remove(path);
    std::filesystem::create_directories(path);
    EXPECT_EQ(call("delete_history", "{\"ts\":\"a\"}"),
              rejected("{\"code\":\"error.historyDelete\",\"params\":{\"detail\":" +
                       json_quote(test::folder_in_the_way_text()) + "}}"));
}

TEST_F(Dispatcher, LinksElevationAndTheFocusedApp) {
    EXPECT_EQ(call("open_external", "{\"url\":\"http://quillmar.app\"}"),
              rejected("{\"code\":\"error.raw\",\"params\":{\"detail\":\"refused to open http://quillmar.app\"}}"));
    EXPECT_EQ(call("open_external", "{\"url\":\"https://quillmar.app\"}"), resolved("null"));
    EXPECT_EQ(platform.system.opened_urls(), std::vector<std::string>{"https://quillmar.app"});

    platform.system.relaunch_result = 5;
    EXPECT_EQ(call("restart_elevated"), rejected("{\"code\":\"error.elevateDeclined\",\"params\":{}}"));

    platform.system.foreground.reset();
    EXPECT_EQ(call("focused_app_info"), resolved("{\"icon\":\"\",\"name\":\"\"}"));
}

TEST_F(Dispatcher, AutostartCommandsWhenTheToolWillNotRun) {
    EXPECT_EQ(call("set_autostart", "{\"enabled\":false,\"admin\":false}"),
              rejected("{\"code\":\"error.autostartCallFailed\",\"params\":{\"detail\":\"no such program: schtasks\"}}"));
    EXPECT_EQ(call("autostart_status"), resolved("{\"enabled\":false,\"admin\":false,\"unknown\":true}"));
}

TEST_F(Dispatcher, DownloadModelAnswersFromATaskWhenTheCheckHasEnded) {
    std::optional<Answer> answer;
    std::mutex mutex;
    bool handled = handle_invoke(app(), Invocation{"main", "download_model", "{}"}, [&](bool ok, std::string json) {
        std::lock_guard lock(mutex);
        answer = Answer{ok, std::move(json)};
    });
    EXPECT_TRUE(handled);
    app().tasks.wait_idle();
    std::lock_guard lock(mutex);
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok);  // no manifest on the test platform's network
    EXPECT_EQ(answer->json.rfind("{\"code\":\"error.modelDownloadFailed\"", 0), 0u) << answer->json;
}

TEST_F(Dispatcher, CheckUpdateDuringARecordingResolvesNullFromATask) {
    app().state.voice->recording->store(true);
    std::optional<Answer> answer;
    std::mutex mutex;
    EXPECT_TRUE(handle_invoke(app(), Invocation{"main", "check_update", "{}"}, [&](bool ok, std::string json) {
        std::lock_guard lock(mutex);
        answer = Answer{ok, std::move(json)};
    }));
    app().tasks.wait_idle();
    std::lock_guard lock(mutex);
    EXPECT_EQ(answer, resolved("null"));
    EXPECT_TRUE(platform.http.gets().empty());
}

TEST_F(Dispatcher, AutostartThroughTheHostsOwnLogOnEntry) {
    platform.system.native_autostart = false;
    EXPECT_EQ(call("autostart_status"), resolved("{\"enabled\":false,\"admin\":false,\"unknown\":false}"));
    EXPECT_EQ(call("set_autostart", "{\"enabled\":true,\"admin\":true}"), resolved("null"));
    EXPECT_EQ(call("autostart_status"), resolved("{\"enabled\":true,\"admin\":false,\"unknown\":false}"));
    platform.system.native_autostart_error = AutostartError{AutostartError::Kind::needs_admin, ""};
    EXPECT_EQ(call("set_autostart", "{\"enabled\":true,\"admin\":true}"),
              rejected("{\"code\":\"error.autostartNeedsAdmin\",\"params\":{}}"));
    platform.system.native_autostart_error = AutostartError{AutostartError::Kind::failed, "Read-only file system (os error 30)"};
    EXPECT_EQ(call("set_autostart", "{\"enabled\":false,\"admin\":false}"),
              rejected("{\"code\":\"error.raw\",\"params\":{\"detail\":\"Read-only file system (os error 30)\"}}"));
    platform.system.native_autostart_read_error = "Permission denied (os error 13)";
    EXPECT_EQ(call("autostart_status"), resolved("{\"enabled\":false,\"admin\":false,\"unknown\":true}"));
    EXPECT_NE(platform.log_text().find("start-with-Windows query failed: Permission denied (os error 13)\n"),
              std::string::npos);
}

}  // namespace
}  // namespace quillmar
