/*
 * Checks how settings are read from and saved to a data folder, comparing the returned value or
 * error with the folder's contents and the log lines. SettingsFixture supplies the fake platform,
 * fills the folder through put() and reads the outcome back through files() and log(), so a test
 * puts its files in place, calls read_settings or write_settings, and looks at the folder
 * afterwards. A read that cannot use its file answers with the defaults, while a failed save hands
 * an error to the caller. A save also registers a changed shortcut, which is followed through the
 * fake shortcut registry and the framework's events.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "commands/write_settings.h"
#include "shell/events.h"
#include "stores/settings.h"
#include "support/fake_platform.h"
#include "util/log.h"
#include "voice/shortcut.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;  // name -> content ("<dir>" for folders)

// The exact bytes a save of Settings{} must give: two-space indent, keys in field order and no
// line break after the closing brace. The failure tests also use it as the previous file, where
// one changed byte would show that a failed save had touched it.
constexpr const char* defaults_file =
    "{\n"
    "  \"shortcut\": \"Ctrl+Shift+D\",\n"
    "  \"hold_mode\": false,\n"
    "  \"device\": \"\",\n"
    "  \"show_overlay\": true,\n"
    "  \"telemetry_enabled\": true,\n"
    "  \"language\": \"auto\"\n"
    "}";

// Brings its own platform, so the table test can build a new one for each case and start from an
// untouched folder.
struct SettingsFixture {
    SettingsFixture() {
        // Until a log file is set, append_log writes to the error stream only and log() would have
        // nothing to read.
        platform.use_log_file();
        // The joined path is a copy, so it stays usable after a test resets `roaming`. The
        // dereference needs `roaming` to be set here.
        folder = *platform.system.roaming / "com.quillmar.app";
    }

    // Creates the folder even for an empty map. A test that needs the folder to be missing must
    // not call put() at all.
    void put(const Files& files) {
        fs::create_directories(folder);
        for (const auto& [name, content] : files) {
            // The child "inner" keeps the folder from being empty, so it can neither be removed by
            // a plain remove nor be replaced by a file of the same name.
            if (content == "<dir>")
                fs::create_directories(folder / name / "inner");
            else
                test::write_text(folder / name, content);
        }
    }

    // Lists one level only: a folder shows up as "<dir>" whatever it holds. A real file with the
    // text "<dir>" could not be told from a folder, so no case uses that text as file content.
    Files files() const {
        Files out;
        // A missing folder and an empty one give the same result; a test that cares must ask the
        // file system itself.
        if (!fs::exists(folder)) return out;
        // The iterator's order is unspecified, but the map sorts by name, so comparisons with a
        // literal map are stable.
        for (const auto& entry : fs::directory_iterator(folder))
            out[entry.path().filename().string()] =
                entry.is_directory() ? "<dir>" : test::read_text(entry.path());
        return out;
    }

    // Log messages without their time stamps, the folder written as "$F".
    std::vector<std::string> log() const {
        std::vector<std::string> out;
        std::istringstream lines(platform.log_text());
        std::string line, folder_text = path_text(folder);
        while (std::getline(lines, line)) {
            // The time stamp takes 23 characters and the blank after it one, so the message starts
            // at index 24. A shorter line would make substr throw, which means a logged message
            // must not contain line breaks.
            std::string message = line.substr(24);
            // Replaces each occurrence, since one message can name the folder twice. The search
            // starts from the front again each time and ends because "$F" does not contain the
            // folder's path.
            for (std::size_t at; (at = message.find(folder_text)) != std::string::npos;) {
                message.replace(at, folder_text.size(), "$F");
                if (message.compare(at + 2, 1, "\\") == 0) message[at + 2] = '/';  // Windows
            }
            out.push_back(message);
        }
        return out;
    }

    // Owns the app, the file roots, the shortcut registry and the log that the tests look at.
    test::TestPlatform platform;
    fs::path folder;
};

// The parameters follow the field order of Settings, which is also the order of the array form in
// the file. The default arguments equal the field defaults, so make("F9", false) is what a file
// with just the two required values must give.
Settings make(std::string shortcut, bool hold, std::string device = "", bool overlay = true,
              bool telemetry = true, std::string language = "auto") {
    // Aggregate initialization goes by position: reordering the fields of Settings would silently
    // swap `overlay` and `telemetry`, which are both bool.
    return Settings{std::move(shortcut), hold, std::move(device), overlay, telemetry,
                    std::move(language)};
}

// One row of the read table: the folder before the read, the value returned, and the folder and
// log after it.
struct ReadCase {
    const char* name;
    Files before;
    Settings expected;
    // The complete folder, so a stray or missing file fails the case as well as a changed one.
    Files after;
    // The complete log in order; an empty list means that the read must stay silent.
    std::vector<std::string> log;
};

// Followed in the expected lines by the parser's message with its line and column.
const std::string corrupted = "settings corrupted: ";
// Ends the line only when the file really was renamed. If the rename fails, the line stops after
// "using the defaults", so these cases spell it out themselves.
const std::string set_aside =
    " \u2014 using the defaults; the previous file became $F/settings.json.broken";

// The outcome depends on how far the read gets. Text that decodes but does not parse is renamed to
// ".broken"; a file that cannot be read as UTF-8 text stays where it is. The pre-rename
// ajustes.json is consulted when settings.json is missing, not when it is unreadable or corrupt.
TEST(ReadSettings, FileContentsGiveSettingsFilesAndLogLines) {
    // The array form gives the values by position. The first two are required and the rest may be
    // left off: `["F9",false]` is accepted, `["F9"]` is reported as length 1, and a seventh
    // element counts as trailing characters.
    const std::string full = "[\"F9\",true,\"USB Mic\",false,false,\"fr\"]";
    // The smallest object accepted, 38 bytes long. With a form feed behind it the error is at
    // column 39, the first character after the closing brace.
    const std::string lone = "{\"shortcut\":\"Alt+F9\",\"hold_mode\":true}";
    // Unknown keys are skipped with their whole value, nested objects and nulls included, and the
    // read leaves the file as it was, so they survive until the next save.
    const std::string extra =
        "{\"zz\":null,\"shortcut\":\"F9\",\"extra\":{\"a\":[1,null]},\"hold_mode\":false,"
        "\"language\":\"de\"}";
    // Space, tab, carriage return and line feed are the blanks JSON allows around a value. Form
    // feed and the byte-order mark are not among them and make the file corrupt.
    const std::string blanks = " \t\r\n{\"hold_mode\":true,\"shortcut\":\"F8\"}\n\n ";
    // The byte 0xff never occurs in UTF-8, so decoding fails before any JSON is looked at. That
    // makes the file unreadable instead of corrupt, and it is not set aside.
    const std::string bad_utf8 = "{\"shortcut\":\"\xff\",\"hold_mode\":true}";
    const ReadCase cases[] = {
        {"no files", {}, Settings{}, {}, {}},
        {"empty object",
         {{"settings.json", "{}"}},
         Settings{},
         {{"settings.json.broken", "{}"}},
         {corrupted + "missing field `shortcut` at line 1 column 2" + set_aside}},
        {"required keys only",
         {{"settings.json", lone}},
         make("Alt+F9", true),
         {{"settings.json", lone}},
         {}},
        {"unknown keys skipped",
         {{"settings.json", extra}},
         make("F9", false, "", true, true, "de"),
         {{"settings.json", extra}},
         {}},
        {"blank characters around",
         {{"settings.json", blanks}},
         make("F8", true),
         {{"settings.json", blanks}},
         {}},
        {"array of two",
         {{"settings.json", "[\"F9\",false]"}},
         make("F9", false),
         {{"settings.json", "[\"F9\",false]"}},
         {}},
        {"array of six",
         {{"settings.json", full}},
         make("F9", true, "USB Mic", false, false, "fr"),
         {{"settings.json", full}},
         {}},
        {"empty array",
         {{"settings.json", "[]"}},
         Settings{},
         {{"settings.json.broken", "[]"}},
         {corrupted +
          "invalid length 0, expected struct Settings with 6 elements at line 1 column 2" +
          set_aside}},
        {"array with the shortcut only",
         {{"settings.json", "[\"F9\"]"}},
         Settings{},
         {{"settings.json.broken", "[\"F9\"]"}},
         {corrupted +
          "invalid length 1, expected struct Settings with 6 elements at line 1 column 6" +
          set_aside}},
        {"array of seven",
         {{"settings.json", "[\"F9\",true,\"\",true,true,\"x\",1]"}},
         Settings{},
         {{"settings.json.broken", "[\"F9\",true,\"\",true,true,\"x\",1]"}},
         {corrupted + "trailing characters at line 1 column 29" + set_aside}},
        {"duplicate key",
         {{"settings.json", "{\"hold_mode\":true,\"shortcut\":\"F9\",\"hold_mode\":false}"}},
         Settings{},
         {{"settings.json.broken", "{\"hold_mode\":true,\"shortcut\":\"F9\",\"hold_mode\":false}"}},
         {corrupted + "duplicate field `hold_mode` at line 1 column 45" + set_aside}},
        {"null is no boolean",
         {{"settings.json", "{\"shortcut\":\"F9\",\"hold_mode\":null}"}},
         Settings{},
         {{"settings.json.broken", "{\"shortcut\":\"F9\",\"hold_mode\":null}"}},
         {corrupted + "invalid type: null, expected a boolean at line 1 column 33" + set_aside}},
        {"number is no text",
         {{"settings.json", "{\"shortcut\":\"F9\",\"hold_mode\":true,\n\"device\":3}"}},
         Settings{},
         {{"settings.json.broken", "{\"shortcut\":\"F9\",\"hold_mode\":true,\n\"device\":3}"}},
         {corrupted + "invalid type: integer `3`, expected a string at line 2 column 10" +
          set_aside}},
        {"whole value of the wrong type",
         {{"settings.json", "\"F9\""}},
         Settings{},
         {{"settings.json.broken", "\"F9\""}},
         {corrupted + "invalid type: string \"F9\", expected struct Settings at line 1 column 4" +
          set_aside}},
        {"form feed is not blank",
         {{"settings.json", lone + "\f"}},
         Settings{},
         {{"settings.json.broken", lone + "\f"}},
         {corrupted + "trailing characters at line 1 column 39" + set_aside}},
        {"byte-order mark",
         {{"settings.json", "\xef\xbb\xbf" + lone}},
         Settings{},
         {{"settings.json.broken", "\xef\xbb\xbf" + lone}},
         {corrupted + "expected value at line 1 column 1" + set_aside}},
        {"empty file",
         {{"settings.json", ""}},
         Settings{},
         {{"settings.json.broken", ""}},
         {corrupted + "EOF while parsing a value at line 1 column 0" + set_aside}},
        {"an older broken file is replaced",
         {{"settings.json", "{}"}, {"settings.json.broken", "old"}},
         Settings{},
         {{"settings.json.broken", "{}"}},
         {corrupted + "missing field `shortcut` at line 1 column 2" + set_aside}},
        {"set-aside fails silently",
         {{"settings.json", "{}"}, {"settings.json.broken", "<dir>"}},
         Settings{},
         {{"settings.json", "{}"}, {"settings.json.broken", "<dir>"}},
         {corrupted + "missing field `shortcut` at line 1 column 2 \u2014 using the defaults"}},
        {"not UTF-8",
         {{"settings.json", bad_utf8}},
         Settings{},
         {{"settings.json", bad_utf8}},
         {"settings unreadable at $F/settings.json: stream did not contain valid UTF-8 \u2014 "
          "using the "
          "defaults"}},
        {"unreadable",
         {{"settings.json", "<dir>"}, {"ajustes.json", lone}},
         Settings{},
         {{"settings.json", "<dir>"}, {"ajustes.json", lone}},
         {"settings unreadable at $F/settings.json: " + test::folder_in_the_way_text() +
          " \u2014 using the defaults"}},
        {"pre-rename file",
         {{"ajustes.json", lone}},
         make("Alt+F9", true),
         {{"ajustes.json", lone}},
         {"settings read from the pre-rename $F/ajustes.json \u2014 the next save writes "
          "settings.json"}},
        {"pre-rename file corrupt",
         {{"ajustes.json", "[]"}},
         Settings{},
         {{"ajustes.json.broken", "[]"}},
         {"settings read from the pre-rename $F/ajustes.json \u2014 the next save writes "
          "settings.json",
          corrupted +
              "invalid length 0, expected struct Settings with 6 elements at line 1 column 2 "
              "\u2014 using the defaults; the previous file became $F/ajustes.json.broken"}},
        {"pre-rename file unreadable",
         {{"ajustes.json", bad_utf8}},
         Settings{},
         {{"ajustes.json", bad_utf8}},
         {}},
        {"pre-rename file passed over",
         {{"settings.json", full}, {"ajustes.json", lone}},
         make("F9", true, "USB Mic", false, false, "fr"),
         {{"settings.json", full}, {"ajustes.json", lone}},
         {}},
    };
    // The read must come before the two other checks, because it is what renames files and writes
    // log lines. EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the
    // trace names the one that failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFixture fixture;
        fixture.put(c.before);
        EXPECT_EQ(read_settings(fixture.platform.the_app()), c.expected);
        EXPECT_EQ(fixture.files(), c.after);
        EXPECT_EQ(fixture.log(), c.log);
    }
}

// put() is not called here, so the folder is created by the read itself. files() alone could not
// show this, as it returns an empty map for a missing folder too.
TEST(ReadSettings, NoFilesCreatesOnlyTheFolder) {
    SettingsFixture fixture;
    EXPECT_EQ(read_settings(fixture.platform.the_app()), Settings{});
    EXPECT_TRUE(fs::is_directory(fixture.folder));
    EXPECT_EQ(fixture.files(), Files{});
}

// Reading neither renames the old file nor remembers that it was reported, so two reads give two
// lines.
TEST(ReadSettings, ThePreRenameLineComesOnEveryRead) {
    SettingsFixture fixture;
    fixture.put({{"ajustes.json", "[\"F9\",true]"}});
    EXPECT_EQ(read_settings(fixture.platform.the_app()), make("F9", true));
    EXPECT_EQ(read_settings(fixture.platform.the_app()), make("F9", true));
    EXPECT_EQ(fixture.log().size(), 2u);
}

TEST(ReadSettings, WithoutADataFolderTheDefaultsAreUsed) {
    SettingsFixture fixture;
    // With no roaming folder known there is no path to try, which gives the "unknown path" text.
    // The log still works because its file was set beforehand.
    fixture.platform.system.roaming.reset();
    EXPECT_EQ(read_settings(fixture.platform.the_app()), Settings{});
    EXPECT_EQ(fixture.log(),
              std::vector<std::string>{
                  "settings: no data directory: unknown path \u2014 using the defaults"});

    SettingsFixture blocked;
    test::write_text(blocked.platform.dir / "file", "x");
    // The root is now a plain file, so creating a folder below it fails with the system's own
    // error text.
    blocked.platform.system.roaming = blocked.platform.dir / "file";
    EXPECT_EQ(read_settings(blocked.platform.the_app()), Settings{});
    EXPECT_EQ(blocked.log(),
              std::vector<std::string>{"settings: no data directory: Not a directory (os "
                                       "error 20) \u2014 using the defaults"});
}

// Compares whole files instead of parsing them, so indentation, key order and escapes are all
// pinned.
TEST(WriteSettings, WritesTheFileByteForByte) {
    SettingsFixture fixture;
    App& app = fixture.platform.the_app();
    ASSERT_TRUE(write_settings(app, Settings{}));
    EXPECT_EQ(fixture.files(), (Files{{"settings.json", defaults_file}}));

    Settings odd =
        make("Ctrl+Shift+D", true, "Mic \"Pro\" \\ \u00e9\n\t\x01", false, true, "pt-BR");
    ASSERT_TRUE(write_settings(app, odd));
    EXPECT_EQ(fixture.files(),
              (Files{{"settings.json",
                      "{\n"
                      "  \"shortcut\": \"Ctrl+Shift+D\",\n"
                      "  \"hold_mode\": true,\n"
                      "  \"device\": \"Mic \\\"Pro\\\" \\\\ \u00e9\\n\\t\\u0001\",\n"
                      "  \"show_overlay\": false,\n"
                      "  \"telemetry_enabled\": true,\n"
                      "  \"language\": \"pt-BR\"\n"
                      "}"}}));
    // Reading back proves that writer and parser agree on the escapes, not just that the bytes
    // look right.
    EXPECT_EQ(read_settings(app), odd);
    EXPECT_EQ(fixture.log(), std::vector<std::string>{});
}

// The new file is built from the Settings value alone, so the key "old" has nowhere to come from.
// From then on settings.json exists and hides the older file.
TEST(WriteSettings, UnknownKeysAndThePreRenameFileAreLeftBehind) {
    SettingsFixture fixture;
    fixture.put(
        {{"ajustes.json", "{\"shortcut\":\"Ctrl+Shift+D\",\"hold_mode\":false,\"old\":1}"}});
    ASSERT_TRUE(write_settings(fixture.platform.the_app(), Settings{}));
    auto files = fixture.files();
    // operator[] adds an empty entry for a missing name, which is enough to fail a comparison of
    // contents; for mere presence the next check uses count.
    EXPECT_EQ(files["settings.json"], defaults_file);
    EXPECT_EQ(files.count("ajustes.json"), 1u);  // kept, never read again
    EXPECT_EQ(read_settings(fixture.platform.the_app()), Settings{});
    EXPECT_EQ(fixture.log().size(), 1u);  // the pre-rename line of the save's own read only
}

// The shortcut text is checked before the file is replaced, so a bad one changes neither the file
// nor the registered shortcut.
TEST(WriteSettings, AnUnparsableShortcutWritesNothing) {
    SettingsFixture fixture;
    fixture.put({{"settings.json", defaults_file}});
    auto result = write_settings(fixture.platform.the_app(), make("Ctrl+Foo", false));
    ASSERT_FALSE(result);
    // The error names the offending part in lower case: "Ctrl+Foo" is answered with "foo".
    EXPECT_EQ(result.error(),
              ui_message_with_param(UiMessage("error.shortcutUnsupportedKey"), "key", "foo"));
    // Modifiers without a key have a code of their own and no parameter.
    EXPECT_EQ(write_settings(fixture.platform.the_app(), make("Ctrl+Shift", false)).error(),
              UiMessage("error.shortcutNoKey"));
    EXPECT_EQ(fixture.files(), (Files{{"settings.json", defaults_file}}));
    EXPECT_EQ(fixture.platform.framework.events_named(events::shortcut),
              std::vector<std::string>{});
}

// The steps build on each other, and register_attempts() counts on from the first registration.
TEST(WriteSettings, AChangedShortcutTextIsRegisteredAgain) {
    SettingsFixture fixture;
    App& app = fixture.platform.the_app();
    auto& shortcuts = fixture.platform.shortcuts;
    // Makes the first attempt, as at program start. Its event is cleared so that the later check
    // sees just those of the saves.
    ASSERT_TRUE(apply_shortcut(app, "", "Ctrl+Shift+D"));
    fixture.platform.framework.clear_events();

    // The same text: no re-registration.
    ASSERT_TRUE(write_settings(app, make("Ctrl+Shift+D", true)));
    // hold_mode changed and was saved, but the count stays at the one attempt made above.
    EXPECT_EQ(shortcuts.register_attempts(), 1);
    // Only the letter case changed: the texts differ, so it is swapped.
    ASSERT_TRUE(write_settings(app, make("ctrl+shift+d", true)));
    EXPECT_EQ(shortcuts.register_attempts(), 2);
    // Still one entry after the second attempt: the old registration was given up, not doubled,
    // although both texts mean the same keys.
    EXPECT_EQ(shortcuts.registered(),
              (std::vector<Shortcut>{{modifier_control | modifier_shift, "KeyD"}}));
    ASSERT_TRUE(write_settings(app, make("Alt+F9", true)));
    EXPECT_EQ(shortcuts.registered(), (std::vector<Shortcut>{{modifier_alt, "F9"}}));
    // Two swaps, two events; the save that kept the text sent none.
    EXPECT_EQ(fixture.platform.framework.events_named(events::shortcut),
              (std::vector<std::string>{"null", "null"}));

    // A taken combination is answered, but the file keeps the new text.
    shortcuts.hold_elsewhere({modifier_alt, "F10"});
    // The save reports the failed registration although the file was written, so an error from
    // write_settings does not prove that the file is unchanged.
    auto taken = write_settings(app, make("alt+F10", true));
    ASSERT_FALSE(taken);
    // Here the parameter is the text as typed, unlike the lower-case key name for an unsupported
    // key.
    EXPECT_EQ(taken.error(),
              ui_message_with_param(UiMessage("error.shortcutInUse"), "shortcut", "alt+F10"));
    EXPECT_EQ(read_settings(app).shortcut, "alt+F10");
    // Alt+F9 was released for the swap and is not taken back, so no shortcut is left after the
    // failure.
    EXPECT_EQ(shortcuts.registered(), std::vector<Shortcut>{});
}

TEST(WriteSettings, FailuresLeaveThePreviousFile) {
    {
        SettingsFixture fixture;
        // The new text goes to settings.json.tmp first. A folder of that name stops the save
        // before settings.json is touched.
        fixture.put({{"settings.json", defaults_file}, {"settings.json.tmp", "<dir>"}});
        auto result = write_settings(fixture.platform.the_app(), make("F9", true));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), ui_message_with_param(UiMessage("error.settingsWriteFailed"),
                                                        "detail", test::folder_in_the_way_text()));
        EXPECT_EQ(fixture.files()["settings.json"], defaults_file);
    }
    {
        // The rename fails: the old file (here a folder in the way) and the
        // temporary file with the new text are both left.
        SettingsFixture fixture;
        fixture.put({{"settings.json", "<dir>"}});
        auto result = write_settings(fixture.platform.the_app(), Settings{});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, "error.settingsReplaceFailed");
        // Only the fixed part of the text is compared, because the error number depends on the
        // system. at() throws if the parameter is missing.
        EXPECT_NE(result.error().params.at("detail").find("(os error "), std::string::npos);
        EXPECT_EQ(fixture.files(),
                  (Files{{"settings.json", "<dir>"}, {"settings.json.tmp", defaults_file}}));
    }
    {
        SettingsFixture fixture;
        // The same condition that a read answers with the defaults and a log line is an error for
        // a save.
        fixture.platform.system.roaming.reset();
        auto result = write_settings(fixture.platform.the_app(), Settings{});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
                  ui_message_with_param(UiMessage("error.noDataDir"), "detail", "unknown path"));
    }
    {
        SettingsFixture fixture;
        fixture.put({{"settings.json", defaults_file}});
        // A device name that is not valid UTF-8 cannot be written as JSON. The exact folder
        // comparison also shows that no temporary file stays behind.
        auto result = write_settings(fixture.platform.the_app(), make("F9", true, "\xff"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, "error.settingsWriteFailed");
        EXPECT_EQ(fixture.files(), (Files{{"settings.json", defaults_file}}));
    }
}

}  // namespace
}  // namespace quillmar
