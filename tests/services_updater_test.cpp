/*
 * Drives the update service from start to finish with a real HTTP client, a server on this
 * machine, real minisign signatures and a shell script as the installer. A check fetches the
 * manifest, compares versions and looks at what the signature says it was made for; only then does
 * it announce, download, verify and start the package and ask the framework to exit. Tests steer
 * it through what the server answers and judge it by events, log lines, requests and a marker file
 * that the script writes. The HTTP client and the handlers that the first check needs must be set
 * before that check runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "adapters/curl/curl_http.h"
#include "services/model.h"
#include "services/updater.h"
#include "support/fake_platform.h"
#include "support/http_server.h"
#include "support/minisign_keys.h"
#include "util/base64.h"
#include "util/json.h"
#include "util/log.h"

namespace quillmar {
namespace {

using test::LoopbackServer;

// The host's part of an install: really starts the installer (and, for the
// test, waits for it so that its record can be read).
class LaunchingSystem : public test::FakeSystem {
public:
    using FakeSystem::FakeSystem;
    // The base class records the call before anything runs, so launched_installers() also counts a
    // start that fails. The script is passed to sh by name and needs no execute permission; the
    // quotes keep each argument in one piece. A non-zero exit of the script counts as a failed
    // start.
    Status launch_installer(const fs::path& installer, const std::vector<std::string>& arguments) override {
        (void)FakeSystem::launch_installer(installer, arguments);
        std::string command = "sh '" + installer.string() + "'";
        for (const auto& argument : arguments) command += " '" + argument + "'";
        if (std::system(command.c_str()) != 0) return fail("installer failed");
        return {};
    }
};

TEST(SemanticVersion, ComparesByPrecedence) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Numbers are compared as numbers, so 0.1.10 is above 0.1.9 and beta.2 below beta.11. A
    // pre-release is below its release, a numeric part is below a word, and a longer pre-release
    // is above its own beginning. A leading v and build data make no difference. The result must
    // be exactly -1, 0 or 1, since it is compared for equality.
    for (Case c : {Case{"0.1.21", "0.1.21", 0}, Case{"0.1.22", "0.1.21", 1}, Case{"0.2.0", "0.1.99", 1},
                   Case{"1.0.0", "0.99.99", 1}, Case{"v0.1.21", "0.1.21", 0}, Case{"1.0.0-beta", "1.0.0", -1},
                   Case{"1.0.0-beta.2", "1.0.0-beta.11", -1}, Case{"1.0.0-alpha", "1.0.0-alpha.1", -1},
                   Case{"1.0.0-1", "1.0.0-alpha", -1}, Case{"1.0.0+build5", "1.0.0", 0}, Case{"0.1.10", "0.1.9", 1}}) {
        auto a = parse_semantic_version(c.a), b = parse_semantic_version(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(compare_versions(*a, *b), c.order) << c.a << " vs " << c.b;
    }
    // There must be exactly three numbers. Leading zeros are refused both in them and in a numeric
    // pre-release part, and a dash must be followed by something.
    for (const char* bad : {"1.2", "1.2.3.4", "01.2.3", "1.2.x", "", "1.2.3-", "1.2.3-01"})
        EXPECT_FALSE(parse_semantic_version(bad)) << bad;
}

// The App is declared after the server, the clients and the system, so it is destroyed before the
// ports it was given.
struct UpdateCheck : ::testing::Test {
    test::TestPlatform platform;
    // Takes the place of the platform's own system in the ports, so installer starts have to be
    // looked up here and not in platform.system.
    LaunchingSystem system{platform.dir.path()};
    test::MinisignKeys keys;
    LoopbackServer server;
    CurlHttpClient curl;
    // For the tests of a server that stops sending: a short stall limit.
    CurlHttpClient stalling{CurlHttpOptions{std::nullopt, "Quillmar", std::chrono::milliseconds(1000)}};
    // Points to the client that start() hands to the App. A test that wants the stalling client
    // must change it before calling start().
    HttpClient* http = &curl;
    std::unique_ptr<App> app;
    // The installer script creates this file when it runs, so its existence proves that a start
    // really happened and not just that one was recorded.
    fs::path marker = platform.dir / "installer-ran";
    std::string installer;

    UpdateCheck() {
        system.local = platform.dir / "local";
        fs::create_directories(platform.dir / "tmp");
        // The script writes its arguments into the marker through $*, which lets a test check the
        // command line as well: /passive gives the line "ran /passive".
        installer = "#!/bin/sh\necho \"ran $*\" > '" + marker.string() + "'\n";
        test::write_text(platform.dir / "installer.sh", installer);
    }
    bool listening = false;
    // Can be called more than once, since the server is started only the first time. Tests that
    // need an address before start() call it themselves.
    void listen() {
        if (!listening) server.start();
        listening = true;
    }
    // Builds the App with the public key that matches signature_of(). Without endpoints it uses
    // this server's own manifest, and it starts listening before it builds that address.
    App& start(std::vector<std::string> endpoints = {}) {
        listen();
        if (endpoints.empty()) endpoints = {server.url("/quillmar/latest.json")};
        app = std::make_unique<App>(Ports{platform.framework, platform.shortcuts, platform.audio, system, *http,
                                          platform.png, platform.recognizers},
                                    build_app_context({endpoints, keys.public_key_base64(), "https://t.test"}));
        platform.use_log_file();
        return *app;
    }
    // The trusted comment as the release tool writes it.
    static std::string release_comment(const std::string& version, const std::string& target = update_target()) {
        // The updater reads version and target from these space-separated fields and compares them
        // with the manifest and the running program, so a test has to name the same version in
        // both.
        return "timestamp:1 file:quillmar-setup.sh version:" + version + " target:" + target;
    }
    // Signs through a scratch file that each call overwrites, then wraps the whole signature text
    // in base64 as the manifest carries it. The default comment says 0.3.0, so it fits only a
    // manifest that offers 0.3.0.
    std::string signature_of(const std::string& content, bool legacy = false,
                             const std::string& comment = release_comment("0.3.0")) {
        test::write_text(platform.dir / "to-sign", content);
        return base64_encode(keys.sign(platform.dir / "to-sign", comment, legacy));
    }
    // The first platform entry has an address that is not this server and a signature that is
    // none. An updater that picked its entry by position and not by target would fail on it.
    std::string manifest(const std::string& version, const std::string& signature,
                         const std::string& path = "/download/quillmar-setup.sh") {
        return Json{{"version", version},
                    {"notes", "Faster start"},
                    {"pub_date", "2026-01-02T03:04:05Z"},
                    {"platforms",
                     {{"windows-x86_64", {{"url", "https://elsewhere.test/x.exe"}, {"signature", "x"}}},
                      {update_target(), {{"url", server.url(path)}, {"signature", signature}}}}}}
            .dump();
    }
    std::vector<std::string> statuses() const { return platform.framework.events_named("update-status"); }
    bool installer_ran() const { return fs::exists(marker); }
};

const std::string up_to_date = "{\"code\":\"update.upToDate\",\"params\":{}}";
const std::string retrying = "{\"code\":\"update.retrying\",\"params\":{}}";

TEST_F(UpdateCheck, RecordingSkipsEverything) {
    App& a = start();
    // The check must give way to a running recording. The result is then a success without a
    // version, not an error, and neither the server nor the user hears of it.
    app_state(a).voice->recording->store(true);
    auto outcome = check_update(a);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->has_value());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(platform.framework.events().empty());
}

TEST_F(UpdateCheck, UpToDateIsToldOnlyWhenAsked) {
    server.serve_bytes("/quillmar/latest.json", manifest("0.1.21", "unused"));
    listen();
    // Nothing is expected to answer at the first address, so the check has to move on to the
    // second within the same attempt. That is why no retry status shows up below.
    App& a = start({"http://127.0.0.1:1/latest.json", server.url("/quillmar/latest.json")});
    auto asked = run_update_check(a, true);
    ASSERT_TRUE(asked) << platform.log_text();
    EXPECT_FALSE(asked->has_value());
    // The offered version equals the running one, so the check ends before the unusable signature
    // matters.
    EXPECT_EQ(statuses(), std::vector<std::string>{up_to_date});
    platform.framework.clear_events();
    // The same result with false as the second argument stays silent, so a check that the user did
    // not ask for shows nothing.
    ASSERT_TRUE(run_update_check(a, false));
    EXPECT_TRUE(platform.framework.events().empty());
}

TEST_F(UpdateCheck, TwoFailedChecksAreRetriedWithTheirLogLines) {
    std::atomic<int> calls{0};
    const std::string body = manifest("0.1.20", "unused");
    server.server().Get("/quillmar/latest.json", [&](const httplib::Request&, httplib::Response& response) {
        // Calls 1 and 2 get a 503 and call 3 gets the manifest, so the last of three attempts
        // succeeds. Each failure gives one retrying status and one log line.
        if (++calls <= 2) {
            response.status = 503;
            return;
        }
        response.set_content(body, "application/json");
    });
    App& a = start();
    auto outcome = check_update(a);
    ASSERT_TRUE(outcome);
    // The offered 0.1.20 is older than the running version and counts as up to date. An older
    // release is never offered as an update.
    EXPECT_EQ(statuses(), (std::vector<std::string>{retrying, retrying, up_to_date}));
    std::string log = platform.log_text();
    auto first = log.find("update check attempt 1 failed; retrying in 400 ms");
    auto second = log.find("update check attempt 2 failed; retrying in 1200 ms");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
}

TEST_F(UpdateCheck, PeriodicRunReportsThreeFailuresAndStillChecksTheModel) {
    server.server().Get("/quillmar/latest.json", [](const httplib::Request&, httplib::Response& response) {
        response.status = 500;
    });
    App& a = start();
    // Both waits are zero and the last value limits the run to a single round, so the call returns
    // by itself.
    run_periodic_updates(a, UpdateSchedule{std::chrono::milliseconds(0), std::chrono::milliseconds(0), 1});
    // One round makes three attempts but gives a single error event: the user is told once, after
    // the last retry.
    EXPECT_EQ(server.requests_for("/quillmar/latest.json").size(), 3u);
    EXPECT_EQ(platform.framework.events_named("update-error"),
              std::vector<std::string>{"{\"code\":\"error.updateCheckRetry\",\"params\":{}}"});
    std::string log = platform.log_text();
    // The two log lines come from different levels: the first has the technical cause with address
    // and status, the second the message that is shown to the user.
    EXPECT_NE(log.find("update check failed after retries: \"" + server.url("/quillmar/latest.json") +
                       " answered 500 Internal Server Error\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("update check failed: UiMessage { code: \"error.updateCheckRetry\", params: {} }"),
              std::string::npos);
    // The model check follows: its manifest is asked for and its failure logged.
    EXPECT_EQ(server.requests_for("/quillmar/models/manifest.json").size(), 1u);
    EXPECT_NE(log.find("periodic model revalidation: UiMessage { code: \"error.modelManifestInvalid\""),
              std::string::npos);
}

TEST_F(UpdateCheck, VerifiedUpdateIsAnnouncedDownloadedAndStarted) {
    // Both signature forms of minisign must be accepted, so the whole path is run once for each.
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy);
        platform.framework.clear_events();
        // Removes the marker of the first pass; otherwise the second would seem to have run its
        // installer even if it had not.
        fs::remove(marker);
        LoopbackServer local;
        // The extra 200000 characters are a shell comment, so the script still runs, while the
        // download is large enough to arrive in many pieces and report progress. They are part of
        // the signed content.
        std::string body = installer + std::string(200000, '#') + "\n";
        local.serve_bytes("/download/quillmar-setup.sh", body);
        test::write_text(platform.dir / "to-sign", body);
        std::string signature = base64_encode(keys.sign(platform.dir / "to-sign", release_comment("0.2.0"), legacy));
        local.start();
        // Has no notes on purpose: the announcement below must then carry null for them and not
        // leave the key out.
        std::string text = Json{{"version", "0.2.0"},
                                {"platforms",
                                 {{update_target(), {{"url", local.url("/download/quillmar-setup.sh")},
                                                     {"signature", signature}}}}}}
                               .dump();
        local.server().Get("/quillmar/latest.json", [text](const httplib::Request&, httplib::Response& r) {
            r.set_content(text, "application/json");
        });
        // Each pass needs its own App, because one that has started an installer does not start
        // another before the program ends.
        App other(Ports{platform.framework, platform.shortcuts, platform.audio, system, curl, platform.png,
                        platform.recognizers},
                  build_app_context({{local.url("/quillmar/latest.json")}, keys.public_key_base64(), "t"}));
        auto outcome = run_update_check(other, false);
        ASSERT_TRUE(outcome) << ui_message_debug(outcome.error());
        EXPECT_EQ(outcome->value_or(""), "0.2.0");
        EXPECT_EQ(platform.framework.events_named("update-found"),
                  std::vector<std::string>{"{\"version\":\"0.2.0\",\"notes\":null}"});
        auto progress = platform.framework.events_named("update-progress");
        ASSERT_FALSE(progress.empty());
        // The server states the length, so the percentage can be worked out and has to end at
        // 100.0.
        EXPECT_EQ(progress.back(), "100.0");
        EXPECT_TRUE(installer_ran());
        EXPECT_EQ(test::read_text(marker), "ran /passive\n");
        EXPECT_EQ(platform.framework.exit_code(), 0);
        // The host was handed the verified file in a folder of our own.
        ASSERT_EQ(system.launched_installers().size(), legacy ? 2u : 1u);
        EXPECT_EQ(system.launched_installers().back().filename(), "quillmar-setup.sh");
    }
}

TEST_F(UpdateCheck, UnverifiedPackagesAreNeverStarted) {
    test::MinisignKeys other_keys;
    const std::string body = installer;
    std::string good = signature_of(body);
    test::write_text(platform.dir / "to-sign", body);
    // A correct signature over the same bytes, but made with a key that the App does not know.
    std::string foreign = base64_encode(other_keys.sign(platform.dir / "to-sign"));
    std::string damaged_text = *base64_decode(good);
    // The second line of a minisign signature holds the signature data in base64. Its character 20
    // starts at byte 15 (20 / 4 * 3), past the 10 bytes of algorithm and key id, so the damage
    // hits the signature itself and the key still matches.
    auto second_line = damaged_text.find('\n') + 1;
    // A becomes B and anything else becomes A, so the character always changes and the line stays
    // valid base64.
    damaged_text[second_line + 20] = damaged_text[second_line + 20] == 'A' ? 'B' : 'A';

    struct Case {
        std::string name;
        std::string signature;
        std::string served;
        std::string detail_part;
    };
    // Each case must fail for its own reason, so the detail text is checked too. The tampered file
    // is the signed script with one line added after signing.
    const Case cases[] = {
        {"tampered", good, body + "rm -rf /\n", "does not match the downloaded file"},
        {"wrong key", foreign, body, "different key"},
        {"damaged", base64_encode(damaged_text), body, "signature"},
        {"not a signature", "bm90IGEgc2lnbmF0dXJl", body, "not valid"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        server.serve_bytes("/download/" + std::to_string(i) + ".sh", cases[i].served);
    // Tells the handler which case to answer for. It is atomic because the handler runs on a
    // thread of the server.
    std::atomic<std::size_t> which{0};
    server.server().Get("/quillmar/latest.json", [&](const httplib::Request&, httplib::Response& r) {
        std::size_t i = which;
        r.set_content(manifest("0.3.0", cases[i].signature, "/download/" + std::to_string(i) + ".sh"),
                      "application/json");
    });
    App& a = start();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        which = i;
        auto outcome = check_update(a);
        ASSERT_FALSE(outcome) << cases[i].name;
        // The manifest itself is accepted here, so the error is that of a failed install and not
        // of a failed check. A failed install does not block the next one, which is why one App
        // can serve all cases.
        EXPECT_EQ(outcome.error().code, "error.updateInstallFailed");
        EXPECT_NE(outcome.error().params.at("detail").find(cases[i].detail_part), std::string::npos)
            << cases[i].name << ": " << outcome.error().params.at("detail");
    }
    EXPECT_FALSE(installer_ran());
    EXPECT_TRUE(system.launched_installers().empty());
    // No exit may be requested either, as the program would otherwise close without having been
    // updated.
    EXPECT_FALSE(platform.framework.exit_code().has_value());
}

TEST_F(UpdateCheck, AnOlderOrForeignSignedReleaseIsRefusedAtTheCheck) {
    const std::string body = installer;
    struct Case {
        std::string name;
        std::string comment;
        std::string logged;
    };
    const Case cases[] = {
        // A genuine older release offered as new.
        {"rollback", release_comment("0.1.0"), "the update manifest offers 9.9.9 but its signature was made for version 0.1.0"},
        {"other target", release_comment("9.9.9", "linux-aarch64"),
         std::string("made for the target linux-aarch64, not ") + update_target()},
        {"no version", "timestamp:1 file:quillmar-setup.sh",
         "does not name the version and target it was made for"},
    };
    // The packages can be downloaded and their signatures fit them, so only the comment can be the
    // cause of the refusal.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        server.serve_bytes("/download/" + std::to_string(i) + ".sh", body);
    std::atomic<std::size_t> which{0};
    std::vector<std::string> signatures;
    // The content is the same each time and only the signed comment differs: a lower version,
    // another target, or neither field at all.
    for (const auto& c : cases) signatures.push_back(signature_of(body, false, c.comment));
    server.server().Get("/quillmar/latest.json", [&](const httplib::Request&, httplib::Response& r) {
        std::size_t i = which;
        r.set_content(manifest("9.9.9", signatures[i], "/download/" + std::to_string(i) + ".sh"), "application/json");
    });
    App& a = start();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        which = i;
        platform.framework.clear_events();
        auto outcome = check_update(a);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().code, "error.updateCheckRetry");
        // The log keeps growing over the cases, so this finds the first refusal ever logged. The
        // text of the current case is then searched from there to the end.
        std::string log = platform.log_text();
        auto line = log.find("update check failed after retries: \"refused the update of " +
                             server.url("/quillmar/latest.json") + ": ");
        ASSERT_NE(line, std::string::npos) << log;
        EXPECT_NE(log.find(cases[i].logged, line), std::string::npos) << log;
        EXPECT_TRUE(platform.framework.events_named("update-found").empty());
        // Together with the missing announcement, this shows that the refusal comes before the
        // download and before the user hears of a new version.
        EXPECT_TRUE(server.requests_for("/download/" + std::to_string(i) + ".sh").empty());
    }
    EXPECT_FALSE(installer_ran());
    EXPECT_TRUE(system.launched_installers().empty());
}

TEST_F(UpdateCheck, AnInstallerThatStopsArrivingFailsTheInstall) {
    const std::string body = installer + std::string(100000, '#') + "\n";
    std::string signature = signature_of(body);
    test::Gate gate;
    server.server().Get("/download/quillmar-setup.sh", [&](const httplib::Request&, httplib::Response& response) {
        // The full length is announced but only 1000 bytes are sent. The next call comes with
        // offset 1000 and waits at the gate, so the connection stays open and silent and does not
        // break off.
        response.set_content_provider(body.size(), "application/octet-stream",
                                      [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset > 0) {
                                              gate.wait();
                                              return false;
                                          }
                                          sink.write(body.data(), 1000);
                                          return true;
                                      });
    });
    server.server().Get("/quillmar/latest.json", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content(manifest("0.3.0", signature), "application/json");
    });
    http = &stalling;
    App& a = start();
    auto outcome = check_update(a);
    ASSERT_FALSE(outcome);
    // The limit of 1000 ms of the stalling client appears as "1 s". The manifest had arrived
    // normally, so this counts as a failed install.
    EXPECT_EQ(outcome.error(), updater_error_message("error.updateInstallFailed", "no data arrived for 1 s"))
        << ui_message_debug(outcome.error());
    // Lets the waiting handler return. It would otherwise still be using the gate when the test
    // ends and destroys it.
    gate.release();
    EXPECT_FALSE(installer_ran());
    EXPECT_TRUE(system.launched_installers().empty());
    EXPECT_FALSE(platform.framework.exit_code().has_value());
}

TEST_F(UpdateCheck, AnUpdateManifestLargerThanTheLimitFailsTheCheck) {
    // Valid, but no manifest is ever this large.
    std::string padded = manifest("0.1.20", "unused");
    // Puts the spaces just before the closing brace, where JSON allows them. The text is then
    // longer than the limit by the length of the original manifest, and only its size can be the
    // reason for the failure.
    padded.insert(padded.size() - 1, std::string(manifest_size_limit, ' '));
    // Sent in chunks without a stated length, so the client has to count the bytes as they arrive
    // and can't refuse the answer from a header.
    server.serve_chunked("/quillmar/latest.json", padded);
    App& a = start();
    auto outcome = check_update(a);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, "error.updateCheckRetry");
    // The limit in the message is 4 * 1024 * 1024 = 4194304 bytes.
    EXPECT_NE(platform.log_text().find("update check failed after retries: \"could not fetch " +
                                       server.url("/quillmar/latest.json") +
                                       ": the manifest is larger than 4194304 bytes\""),
              std::string::npos)
        << platform.log_text();
}

TEST_F(UpdateCheck, NoSecondInstallerStartsBeforeTheProgramEnds) {
    const std::string body = installer;
    server.serve_bytes("/download/quillmar-setup.sh", body);
    std::string signature = signature_of(body);
    server.server().Get("/quillmar/latest.json", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content(manifest("0.3.0", signature), "application/json");
    });
    App& a = start();
    auto first = check_update(a);
    ASSERT_TRUE(first) << ui_message_debug(first.error());
    EXPECT_EQ(first->value_or(""), "0.3.0");
    EXPECT_EQ(platform.framework.exit_code(), 0);
    // The framework has not ended the process yet; a check queued meanwhile
    // finds the installer started and starts no other.
    auto second = check_update(a);
    ASSERT_TRUE(second) << ui_message_debug(second.error());
    // The second check still reports the version as a success, so its caller can't tell it from
    // the one that did the work.
    EXPECT_EQ(second->value_or(""), "0.3.0");
    // The package is neither started, fetched nor announced a second time, so the second check
    // must stop before the announcement.
    EXPECT_EQ(system.launched_installers().size(), 1u);
    EXPECT_EQ(server.requests_for("/download/quillmar-setup.sh").size(), 1u);
    EXPECT_EQ(platform.framework.events_named("update-found").size(), 1u);
}

TEST_F(UpdateCheck, DownloadStatusAndUnknownLength) {
    const std::string body = installer;
    std::string signature = signature_of(body);
    server.server().Get("/download/missing.sh", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
    server.serve_chunked("/download/chunked.sh", body, 16);
    std::atomic<bool> missing{true};
    server.server().Get("/quillmar/latest.json", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content(manifest("0.3.0", signature, missing ? "/download/missing.sh" : "/download/chunked.sh"),
                      "application/json");
    });
    App& a = start();
    auto failed = check_update(a);
    ASSERT_FALSE(failed);
    // The status of the download reaches the user in the detail text, and the error is again that
    // of an install, as the manifest was fine.
    EXPECT_EQ(failed.error(), updater_error_message("error.updateInstallFailed",
                                                    "Download request failed with status: 404 Not Found"));
    missing = false;
    // Drops the events of the failed attempt, so the progress values below belong to the second
    // download only.
    platform.framework.clear_events();
    auto outcome = check_update(a);
    ASSERT_TRUE(outcome) << ui_message_debug(outcome.error());
    auto progress = platform.framework.events_named("update-progress");
    ASSERT_FALSE(progress.empty());
    // Without a stated length there is nothing to work out a percentage from, so the progress
    // stays at 0.0 until the end. The package must still be verified and started.
    for (const auto& value : progress) EXPECT_EQ(value, "0.0");
    EXPECT_TRUE(installer_ran());
}

// Lists the direct entries whose names begin with the prefix; rfind with position 0 can match only
// at the start. The folder must exist, or the iterator throws.
std::vector<std::string> update_folders(const fs::path& temp) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp))
        if (entry.path().filename().string().rfind("quillmar-update-", 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

TEST_F(UpdateCheck, UpdateFoldersDoNotStayBehind) {
    // A started installer keeps its folder while it runs; the next run of
    // the program removes it. One that could not be started leaves nothing.
    fs::path temp = platform.dir / "tmp";
    // Stands for a folder left by an earlier run. It has a file in it, so removing only empty
    // folders would not be enough.
    fs::create_directories(temp / "quillmar-update-0011223344556677");
    test::write_text(temp / "quillmar-update-0011223344556677" / "quillmar-setup.exe", "old installer");
    // Lies beside the others without the prefix and must survive the clean-up.
    fs::create_directories(temp / "someone-elses");
    // Exits with 3, so the package passes its verification but its start is reported as failed.
    const std::string body = "#!/bin/sh\nexit 3\n";
    std::string signature = signature_of(body);
    server.serve_bytes("/download/quillmar-setup.sh", body);
    listen();
    server.serve_bytes("/quillmar/latest.json", manifest("0.3.0", signature));
    App& a = start();
    run_periodic_updates(a, UpdateSchedule{std::chrono::milliseconds(0), std::chrono::milliseconds(0), 1});
    EXPECT_EQ(platform.framework.events_named("update-error").size(), 1u);
    // The failed start is still recorded, which proves that a folder had been made and filled
    // before it had to disappear.
    ASSERT_EQ(system.launched_installers().size(), 1u);
    // Covers both cases at once: the old folder is gone after this run, and so is the one made for
    // the installer that failed.
    EXPECT_TRUE(update_folders(temp).empty());
    EXPECT_TRUE(fs::exists(temp / "someone-elses"));
}

TEST_F(UpdateCheck, BrokenConfigurationMakesTheUpdaterUnavailable) {
    server.start();
    App a(Ports{platform.framework, platform.shortcuts, platform.audio, system, curl, platform.png,
                platform.recognizers},
          build_app_context({{server.url("/quillmar/latest.json")}, "dGVzdCBrZXk=", "t"}));
    auto outcome = check_update(a);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, "error.updaterUnavailable");
    // The server is running and would have recorded a request, so the empty list means that none
    // was made.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace quillmar
