/*
 * Runs the usage-event service on a fake platform and checks two results: the JSON bodies it posts
 * and the identity file it leaves on disk. An identity is loaded or made first, the start-up
 * events are sent with it, and what was accepted is written back to the file. Posted bodies pile
 * up in the fake HTTP client for the whole test, so after a second start the indexes continue
 * where the first start ended. Two groups at the end need no platform and pin the exact event text
 * and the rules for reading an identity.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "services/telemetry.h"
#include "support/fake_platform.h"
#include "util/base64.h"
#include "util/json.h"

namespace quillmar {
namespace {

// Serves both as the key under which fake answers are registered and as the address sent() expects
// of each post, so a request to another address fails the test.
const std::string telemetry_url = "https://telemetry.test/api/telemetry";

// The platform has to stay the first member, because app and identity_path are initialised from it
// in order of declaration.
struct Telemetry : ::testing::Test {
    test::TestPlatform platform;
    App& app = platform.the_app();
    fs::path identity_path = platform.dir / "local" / "com.quillmar.app" / "analytics.json";

    // Replaces the answer for the telemetry address from now on; it can be called again in
    // mid-test to turn a failing server into an accepting one. With no answer registered, a send
    // counts as unanswered and fails.
    void answer(int status) { platform.http.answers[telemetry_url] = {status, "", {}, std::nullopt}; }
    // Writes the whole settings file under the roaming folder, apart from the identity, which is
    // under the local one. Tests that don't call this still see events sent, so telemetry is on
    // unless it is switched off here.
    void telemetry_setting(bool enabled) {
        fs::create_directories(platform.dir / "roaming" / "com.quillmar.app");
        test::write_text(platform.dir / "roaming" / "com.quillmar.app" / "settings.json",
                         std::string("{\"shortcut\":\"Ctrl+Shift+D\",\"hold_mode\":false,\"telemetry_enabled\":") +
                             (enabled ? "true" : "false") + "}");
    }
    // Returns each post since the test began, oldest first, and clears nothing. The address is
    // checked with EXPECT because the ASSERT macros return without a value and so can't be used in
    // a function that returns one.
    std::vector<Json> sent() const {
        std::vector<Json> out;
        for (const auto& [url, body] : platform.http.posts()) {
            EXPECT_EQ(url, telemetry_url);
            out.push_back(Json::parse(body));
        }
        return out;
    }
    // Reads the file again on each call, so a check made with it sees what was really saved and
    // not an identity still held in memory.
    Json stored() const { return Json::parse(test::read_text(identity_path)); }
};

// Matches the whole string, lower case only. The third group must start with 4 (the version) and
// the fourth with 8, 9, a or b (the variant): 5a1c8e0e-3b5d-4b8e-8f43-3c1b2a7e9d10 passes through
// its 4b8e and 8f43.
bool is_uuid_v4(const std::string& text) {
    static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(text, form);
}

TEST_F(Telemetry, OffMeansNoFileAndNoRequest) {
    telemetry_setting(false);
    // An accepting answer is in place, so the empty list of posts below comes from the setting and
    // not from a missing server.
    answer(204);
    send_startup_telemetry(app);
    dictation_completed_task(app, 1200);
    EXPECT_FALSE(fs::exists(identity_path));
    EXPECT_TRUE(platform.http.posts().empty());
}

TEST_F(Telemetry, FirstRunMakesIdentityAndSendsThreeEventsInOrder) {
    answer(204);
    // Loading alone creates and saves the identity. Calling it before any send lets the test see
    // the file while both reported flags are still false.
    auto loaded = load_identity(app);
    ASSERT_TRUE(loaded) << loaded.error();
    Json file = stored();
    // None of the stored values contains a space, so a single space would mean that the file is no
    // longer written in compact form.
    EXPECT_EQ(test::read_text(identity_path).find(' '), std::string::npos);
    std::vector<std::string> keys;
    for (auto& [key, value] : file.items()) keys.push_back(key);
    // Compares the order as well as the names, so moving a key in the writer fails here even if
    // the content is the same.
    EXPECT_EQ(keys, (std::vector<std::string>{"install_id", "install_secret", "acquisition_id",
                                              "installation_event_id", "installation_reported",
                                              "first_open_event_id", "first_open_reported"}));
    EXPECT_TRUE(file["acquisition_id"].is_null());
    EXPECT_FALSE(file["installation_reported"].get<bool>());
    EXPECT_FALSE(file["first_open_reported"].get<bool>());
    const Identity& identity = loaded->second;
    // A set drops duplicates, so a size of 4 proves that the values all differ. Both event ids are
    // dereferenced, which means a fresh identity must already have them before anything is sent.
    std::set<std::string> ids{identity.install_id, identity.install_secret,
                              *identity.installation_event_id, *identity.first_open_event_id};
    EXPECT_EQ(ids.size(), 4u);
    for (const auto& id : ids) EXPECT_TRUE(is_uuid_v4(id)) << id;
    // The secret is stored protected, never in the clear.
    std::string secret_field = file["install_secret"];
    // The fake protection puts "sealed:" before the text, so this shows the order of the steps:
    // the secret is protected first and base64 encoded afterwards.
    EXPECT_EQ(base64_decode(secret_field), "sealed:" + identity.install_secret);

    send_startup_telemetry(app);
    auto events = sent();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["event_type"], "installation_completed");
    EXPECT_EQ(events[1]["event_type"], "app_first_opened");
    EXPECT_EQ(events[2]["event_type"], "app_opened");
    EXPECT_EQ(events[0]["event_id"], *identity.installation_event_id);
    EXPECT_EQ(events[1]["event_id"], *identity.first_open_event_id);
    for (const auto& event : events) {
        EXPECT_EQ(event["install_id"], identity.install_id);
        EXPECT_EQ(event["install_secret"], identity.install_secret);
        // An absent acquisition id is sent as an explicit null, while absent metadata is left out
        // altogether. The && keeps the lookup from running when the key is missing.
        EXPECT_TRUE(event.contains("acquisition_id") && event["acquisition_id"].is_null());
        EXPECT_EQ(event["app_version"], "0.1.21");
        EXPECT_EQ(event["platform"], "windows");
        EXPECT_FALSE(event.contains("metadata"));
        // The fraction of a second is optional but the offset must be spelled out:
        // 2026-01-02T03:04:05.120+00:00 passes, the same time ending in Z does not.
        EXPECT_TRUE(std::regex_match(event["occurred_at"].get<std::string>(),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)")));
    }
    EXPECT_TRUE(stored()["installation_reported"].get<bool>());
    EXPECT_TRUE(stored()["first_open_reported"].get<bool>());

    // This resets the answers only. The three posts of the first start stay recorded.
    platform.http.answers.clear();
    answer(204);
    send_startup_telemetry(app);
    auto again = sent();
    // 3 earlier posts plus 1 new one: both once-only events are marked as reported in the file, so
    // only app_opened goes out again, with a new id of its own.
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(again[3]["event_type"], "app_opened");
    EXPECT_NE(again[3]["event_id"], events[2]["event_id"]);
}

TEST_F(Telemetry, OnlyA2xxAnswerCountsAsReported) {
    struct Case {
        std::optional<int> status;  // none: no answer at all
        bool reported;
    };
    // A redirect is not followed up as a success, and a request without an answer counts the same
    // as a refused one.
    for (Case c : {Case{500, false}, Case{204, true}, Case{200, true}, Case{301, false}, Case{std::nullopt, false}}) {
        // Without this the last case would still find the 301 registered by the case before it and
        // would not test a missing answer.
        platform.http.answers.clear();
        if (c.status) answer(*c.status);
        TelemetryEvent event;
        event.event_id = "e";
        // The event is sent directly, without an identity. The label prints 0 for the case that
        // has no status.
        EXPECT_EQ(send_event(app, event), c.reported) << (c.status ? *c.status : 0);
    }
    ASSERT_FALSE(platform.http.posts().empty());
}

TEST_F(Telemetry, FailedStartSendsTheSameOnceOnlyIdsNextTime) {
    answer(500);
    send_startup_telemetry(app);
    auto first = sent();
    // All three were attempted although each got a 500, so one failed event does not hold back
    // those after it.
    ASSERT_EQ(first.size(), 3u);
    EXPECT_FALSE(stored()["installation_reported"].get<bool>());
    EXPECT_FALSE(stored()["first_open_reported"].get<bool>());

    answer(204);
    send_startup_telemetry(app);
    auto all = sent();
    // 3 failed posts and 3 repeated ones. Indexes 3 and 4 must reuse the ids of 0 and 1, which
    // lets a receiver recognise a repeat; index 5 is a new opening of the program and gets a new
    // id.
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[3]["event_type"], "installation_completed");
    EXPECT_EQ(all[3]["event_id"], first[0]["event_id"]);
    EXPECT_EQ(all[4]["event_id"], first[1]["event_id"]);
    EXPECT_NE(all[5]["event_id"], first[2]["event_id"]);
    EXPECT_TRUE(stored()["installation_reported"].get<bool>());
}

// The file holds only the two required fields, with the secret in clear text. Loading must accept
// that, fill in the rest and save the secret in protected form without changing its value.
TEST_F(Telemetry, MinimalFileWithClearSecretIsReadRewrittenProtectedAndCompleted) {
    fs::create_directories(identity_path.parent_path());
    const std::string secret = "0b9c1e32-52f4-4d8e-9a3b-6f1f6a2f6d11";
    test::write_text(identity_path,
                     "{\"install_id\":\"5a1c8e0e-3b5d-4b8e-8f43-3c1b2a7e9d10\",\"install_secret\":\"" +
                         secret + "\"}");
    answer(500);
    auto loaded = load_identity(app);
    ASSERT_TRUE(loaded);
    // Flags missing from the file are read as false, so the once-only events are still due.
    EXPECT_FALSE(loaded->second.installation_reported);
    EXPECT_FALSE(loaded->second.first_open_reported);
    EXPECT_EQ(loaded->second.install_secret, secret);
    EXPECT_EQ(base64_decode(stored()["install_secret"].get<std::string>()), "sealed:" + secret);

    // Ids made for failed sends are not stored without their flag.
    send_startup_telemetry(app);
    // A fresh identity saves its event ids up front, but one read without them gets them only at
    // sending, so after a failed send these fields are still null.
    EXPECT_TRUE(stored()["installation_event_id"].is_null());
    EXPECT_TRUE(stored()["first_open_event_id"].is_null());
    for (const auto& event : sent()) EXPECT_EQ(event["install_secret"], secret);

    answer(204);
    send_startup_telemetry(app);
    auto events = sent();
    Json file = stored();
    // Events 0 to 2 belong to the failed start, so 3 and 4 are the accepted ones. Their ids are
    // stored together with the flags.
    EXPECT_EQ(file["installation_event_id"], events[3]["event_id"]);
    EXPECT_EQ(file["first_open_event_id"], events[4]["event_id"]);
    EXPECT_TRUE(file["installation_reported"].get<bool>());
    EXPECT_TRUE(file["first_open_reported"].get<bool>());
}

TEST_F(Telemetry, DamagedFileFallsBackToTheEarlierLocation) {
    fs::create_directories(identity_path.parent_path());
    // The text breaks off inside a key, as after an interrupted write, so it can't be parsed at
    // all.
    test::write_text(identity_path, "{\"install_id\":\"x\",\"install_se");
    fs::path earlier_root = platform.dir / "old-local";
    fs::create_directories(earlier_root / "Quillmar");
    const std::string earlier =
        "{\"install_id\":\"11111111-2222-4333-8444-555555555555\","
        "\"install_secret\":\"66666666-7777-4888-9999-000000000000\","
        "\"acquisition_id\":\"campaign-7\",\"installation_reported\":true}";
    test::write_text(earlier_root / "Quillmar" / "analytics.json", earlier);
    // The earlier location is found through this variable, so it must be set before the identity
    // is loaded.
    platform.system.environment["LOCALAPPDATA"] = earlier_root.string();

    auto loaded = load_identity(app);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->second.install_id, "11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(loaded->second.acquisition_id, "campaign-7");
    EXPECT_TRUE(loaded->second.installation_reported);
    // The earlier identity is adopted by writing it over the damaged file at the current place.
    // The earlier file is only read and must stay the same byte for byte.
    EXPECT_EQ(stored()["install_id"], "11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(test::read_text(earlier_root / "Quillmar" / "analytics.json"), earlier);
}

TEST_F(Telemetry, UnreadableFileWithoutEarlierOneGetsAFreshIdentity) {
    fs::create_directories(identity_path.parent_path());
    // A protected secret that no longer unprotects makes the file unreadable.
    test::write_text(identity_path, "{\"install_id\":\"a\",\"install_secret\":\"" + base64_encode("garbage") + "\"}");
    // A secret that is broken for good leads to a new identity, unlike one that is merely locked,
    // which must keep the old one. The id "a" is no UUID, so a new one is easy to tell apart.
    auto loaded = load_identity(app);
    ASSERT_TRUE(loaded);
    EXPECT_NE(loaded->second.install_id, "a");
    EXPECT_TRUE(is_uuid_v4(loaded->second.install_id));
}

TEST_F(Telemetry, ASecretThatCannotBeOpenedNowLeavesTheIdentityAndSendsNothing) {
    platform.use_log_file();
    answer(204);
    // The identity is made while the key store is still open, so that a file with a protected
    // secret exists before the lock.
    auto made = load_identity(app);
    ASSERT_TRUE(made);
    const std::string before = test::read_text(identity_path);
    // The keyring is locked at this start (or its service not yet running).
    platform.system.key_store_locked = true;
    send_startup_telemetry(app);
    dictation_completed_task(app, 900);
    // Loading must fail here instead of making a fresh identity; otherwise a temporary lock would
    // turn this install into a new one.
    EXPECT_FALSE(load_identity(app));
    EXPECT_EQ(test::read_text(identity_path), before);
    EXPECT_TRUE(platform.http.posts().empty());
    const std::string line =
        "usage events: the identity secret cannot be opened now (the keyring is locked); the identity file is "
        "left as it is and nothing is sent";
    std::string log = platform.log_text();
    auto first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    // The secret was needed three times while locked, yet a search from just past the first match
    // must find no second line.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "said once";

    // Opened again later: the same identity, and its once-only events go out.
    platform.system.key_store_locked = false;
    send_startup_telemetry(app);
    auto events = sent();
    // Nothing was posted during the lock, so these are the first three posts of the test.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["install_id"], made->second.install_id);
    EXPECT_EQ(events[0]["event_id"], *made->second.installation_event_id);
}

TEST_F(Telemetry, SaveReplacesTheFileAtomically) {
    auto loaded = load_identity(app);
    ASSERT_TRUE(loaded);
    std::string before = test::read_text(identity_path);
    // A temporary file that cannot be written leaves the identity untouched.
    fs::create_directories(identity_path.string() + ".tmp" + "/blocker");
    Identity changed = loaded->second;
    changed.installation_reported = true;
    // The temporary name is taken by a directory with something in it, so it can't be opened for
    // writing. The save must report this and must not fall back to writing the real file directly.
    EXPECT_FALSE(save_identity(app, identity_path, changed));
    EXPECT_EQ(test::read_text(identity_path), before);
    fs::remove_all(identity_path.string() + ".tmp");
    ASSERT_TRUE(save_identity(app, identity_path, changed));
    EXPECT_TRUE(stored()["installation_reported"].get<bool>());
    // After a successful save no temporary file may be left beside the identity.
    EXPECT_FALSE(fs::exists(identity_path.string() + ".tmp"));
}

TEST_F(Telemetry, DictationEventCarriesItsDurationAndSharesTheFirstRunIdentity) {
    answer(204);
    // Both tasks start on a first run at once; the lock makes the second one
    // find the identity the first one saved.
    report_dictation_completed(app, 4321);
    app.tasks.spawn([this] { send_startup_telemetry(app); });
    // Waits for both tasks before the posts are counted. The lambda uses the fixture, so the task
    // must also be done before the test ends.
    app.tasks.wait_idle();
    auto events = sent();
    // One dictation event and three start-up events. The two tasks may finish in either order, so
    // the loop below goes by event type and not by index.
    ASSERT_EQ(events.size(), 4u);
    std::set<std::string> install_ids;
    int dictations = 0;
    for (const auto& event : events) {
        install_ids.insert(event["install_id"].get<std::string>());
        if (event["event_type"] == "dictation_completed") {
            ++dictations;
            EXPECT_EQ(event["metadata"], Json::parse("{\"duration_ms\":4321}"));
            std::vector<std::string> keys;
            for (auto& [key, value] : event.items()) keys.push_back(key);
            EXPECT_EQ(keys.back(), "metadata");
        } else {
            EXPECT_FALSE(event.contains("metadata"));
        }
    }
    EXPECT_EQ(dictations, 1);
    EXPECT_EQ(install_ids.size(), 1u);
    // Each request gives up after 4 s in all.
    for (auto timeout : platform.http.post_timeouts()) EXPECT_EQ(timeout, std::chrono::seconds(4));
}

TEST(TelemetryEventBody, IsCompactWithItsKeysInOrder) {
    TelemetryEvent event;
    event.event_id = "e";
    event.event_type = "dictation_completed";
    event.occurred_at = "2026-01-02T03:04:05.120+00:00";
    event.install_id = "i";
    event.install_secret = "s";
    event.app_version = "0.1.21";
    // A duration is what brings the metadata object into the text; the second half of the test
    // resets it and the key disappears.
    event.duration_ms = 1200;
    EXPECT_EQ(telemetry_event_json(event),
              "{\"event_id\":\"e\",\"event_type\":\"dictation_completed\","
              "\"occurred_at\":\"2026-01-02T03:04:05.120+00:00\","
              "\"install_id\":\"i\",\"install_secret\":\"s\","
              "\"acquisition_id\":null,\"app_version\":\"0.1.21\",\"platform\":\"windows\","
              "\"metadata\":{\"duration_ms\":1200}}");
    event.event_type = "app_opened";
    // The same event now takes the other branch of both optional fields: the acquisition id
    // changes from null to a string and metadata is dropped.
    event.acquisition_id = "campaign-7";
    event.duration_ms.reset();
    EXPECT_EQ(telemetry_event_json(event),
              "{\"event_id\":\"e\",\"event_type\":\"app_opened\","
              "\"occurred_at\":\"2026-01-02T03:04:05.120+00:00\","
              "\"install_id\":\"i\",\"install_secret\":\"s\","
              "\"acquisition_id\":\"campaign-7\",\"app_version\":\"0.1.21\",\"platform\":\"windows\"}");
}

TEST(IdentityReader, RefusesWhatTheRecordRulesRefuse) {
    // In order: a missing secret, a key given twice, a number for a flag, a number for an optional
    // id, text after the closing brace, and a top level that is no object.
    const char* bad[] = {
        "{\"install_id\":\"a\"}",
        "{\"install_id\":\"a\",\"install_secret\":\"b\",\"install_id\":\"c\"}",
        "{\"install_id\":\"a\",\"install_secret\":\"b\",\"installation_reported\":1}",
        "{\"install_id\":\"a\",\"install_secret\":\"b\",\"first_open_event_id\":5}",
        "{\"install_id\":\"a\",\"install_secret\":\"b\"} x",
        "\"text\"",
    };
    for (const char* text : bad) EXPECT_FALSE(parse_identity(text)) << text;
    auto type_error = parse_identity("42");
    ASSERT_FALSE(type_error);
    // The error must name the expected type, so that a log line tells what the reader was looking
    // for.
    EXPECT_NE(type_error.error().find("struct Identity"), std::string::npos) << type_error.error();
    // An optional field set to null reads the same as a missing one, and unknown keys are skipped
    // whatever their value.
    auto ok = parse_identity("{\"install_id\":\"a\",\"install_secret\":\"b\",\"acquisition_id\":null,\"extra\":[1]}");
    ASSERT_TRUE(ok);
    EXPECT_FALSE(ok->acquisition_id);
}

}  // namespace
}  // namespace quillmar
