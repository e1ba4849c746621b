/*
 * Exercises the check that makes sure the speech model is on disk, from working out the download
 * address and parsing the manifest to fetching, resuming and verifying files. Small helpers build
 * four patterned files and a manifest that describes them. The fixture ties a fake platform, a
 * loopback HTTP server and an app together; a test sets up routes and files on disk, calls start,
 * then runs ensure_model and inspects the result. Outcomes are read from three places: the
 * returned error, the events the fake platform recorded and the requests the server saw. Routes,
 * and any change of HTTP client, have to be in place before start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "adapters/curl/curl_http.h"
#include "commands/dispatcher.h"
#include "services/model.h"
#include "support/fake_platform.h"
#include "support/http_server.h"
#include "util/digest.h"
#include "util/json.h"
#include "util/log.h"
#include "voice/recognizer.h"

namespace quillmar {
namespace {

using test::LoopbackServer;

// The bytes depend only on position and seed, so a test can rebuild the expected content at will.
// Raising the seed by one shifts each byte by 7: byte 0 is 0 for seed 0 and 7 for seed 1. The i /
// 5 term breaks up the short cycle that i * 131 alone would have, so a resume at a wrong offset
// shows up in the digest. For example, byte 5 with seed 0 is (655 + 1) & 0xff = 144.
std::string pattern_bytes(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed * 7 + i / 5) & 0xff);
    return out;
}

// Gives the digest in the form the manifest carries, as hex text. It runs the same Sha256 class as
// the program, so it cannot reveal an error in that class; the fixed digests in the ModelFiles
// test do that.
std::string sha256_of(std::string_view bytes) {
    Sha256 state;
    state.update(bytes);
    return state.finish_hex();
}

// One file as the server offers it. The digest and size are stored apart from the content, so a
// test can copy the list and make the manifest disagree with the bytes that are really served.
struct ModelFile {
    std::string name;
    std::string content;
    std::string sha256;
    std::uint64_t size;
};

std::string manifest_json(const std::vector<ModelFile>& files) {
    // Starting from Json::array() keeps an empty file list as [] in the output instead of null.
    // Each pushed brace list consists of key and value pairs, which Json turns into an object.
    Json list = Json::array();
    for (const auto& f : files) list.push_back({{"name", f.name}, {"sha256", f.sha256}, {"size", f.size}});
    return Json{{"files", list}}.dump();
}

std::vector<ModelFile> model_files() {
    std::vector<ModelFile> out;
    // Matched by position to model_file_names, so that list may hold at most four names. Tests
    // rely on the resulting order: index 0 is the encoder, 1 the decoder, 2 the joiner and 3
    // tokens.txt. Together they hold 206200 bytes.
    std::size_t sizes[] = {70000, 45000, 90000, 1200};
    unsigned seed = 0;
    for (const char* name : model_file_names) {
        std::string content = pattern_bytes(sizes[seed], seed);
        out.push_back({name, content, sha256_of(content), content.size()});
        ++seed;
    }
    return out;
}

// Members are destroyed in reverse order, so the app goes before the HTTP clients, the server and
// the platform it refers to. Keep app declared after them.
struct ModelCheck : ::testing::Test {
    test::TestPlatform platform;
    LoopbackServer server;
    CurlHttpClient curl;
    // For the tests of a server that stops sending: a short stall limit.
    CurlHttpClient stalling{CurlHttpOptions{std::nullopt, "Quillmar", std::chrono::milliseconds(1000)}};
    // The app is given this client by reference when start builds it, so a test that wants the
    // stalling client must repoint this first.
    HttpClient* http = &curl;
    std::unique_ptr<App> app;
    std::vector<ModelFile> files = model_files();
    // The folder the app downloads into. The tests look here for finished files and for ".part"
    // files, and its absence proves that a failed check wrote nothing.
    fs::path managed = platform.dir / "local" / "com.quillmar.app" / "models" / model_folder_name;

    // Builds the app once the server's address is known.
    App& start(std::optional<std::string> endpoint = std::nullopt) {
        // Comes first because server.url() below needs the address, which is known only once the
        // server is running. The loopback server is started even when a test passes an endpoint of
        // its own.
        server.start();
        // Only the first endpoint matters for the model; its "/quillmar/latest.json" ending is cut
        // to get the base address, under which the manifest and files are then requested.
        DeploymentSettings deployment{{endpoint.value_or(server.url("/quillmar/latest.json")),
                                       "https://updates.test/latest.json"},
                                      "key",
                                      "https://telemetry.test"};
        app = std::make_unique<App>(Ports{platform.framework, platform.shortcuts, platform.audio, platform.system,
                                          *http, platform.png, platform.recognizers},
                                    build_app_context(deployment));
        return *app;
    }
    // Takes the list as an argument instead of using the files member, so the manifest can differ
    // from what serve_files delivers.
    void serve_manifest(const std::vector<ModelFile>& listed) {
        server.serve_bytes("/quillmar/models/manifest.json", manifest_json(listed));
    }
    void serve_files() {
        for (const auto& f : files) server.serve_bytes("/quillmar/models/" + f.name, f.content);
    }
    // Writes straight into the managed folder, creating it if needed, as if an earlier download
    // had finished. No ".part" file is involved.
    void put(const ModelFile& f, std::string_view content) {
        fs::create_directories(managed);
        test::write_text(managed / f.name, std::string(content));
    }
    void put_all() {
        for (const auto& f : files) put(f, f.content);
    }
    // Returns the raw JSON payloads in the order they were sent, so comparing with a whole vector
    // also proves that no further status was reported.
    std::vector<std::string> statuses() const { return platform.framework.events_named("model-status"); }
    std::vector<double> progress() const {
        std::vector<double> out;
        for (const auto& payload : platform.framework.events_named("model-progress"))
            out.push_back(Json::parse(payload).get<double>());
        return out;
    }
    // Counts the requests for anything but the manifest. Zero means that the check ended before
    // the first download began.
    std::size_t file_requests() const {
        std::size_t n = 0;
        for (const auto& seen : server.requests())
            if (seen.path != "/quillmar/models/manifest.json") ++n;
        return n;
    }
};

// Compared as exact text, so the order of the keys and the lack of spaces are part of what the
// tests pin down.
const std::string ready = "{\"code\":\"model.status.ready\",\"params\":{}}";

std::string detail_of(const UiMessage& message) {
    auto it = message.params.find("detail");
    return it == message.params.end() ? "" : it->second;
}

TEST(ModelBaseAddress, CutsTheEndingOfTheFirstEndpoint) {
    // The field base_or_code holds the expected address when the call succeeds and the expected
    // error code when it fails. A case that ends the wrong way therefore compares an address with
    // a code and fails the test.
    struct Case {
        std::vector<std::string> endpoints;
        std::string base_or_code;
        std::string detail;
    };
    const Case cases[] = {
        {{"https://storage.example/quillmar/latest.json", "https://x/latest.json"}, "https://storage.example", ""},
        {{"/quillmar/latest.json"}, "", ""},
        {{"https://storage.example/latest.json"}, "error.updaterUnavailable",
         "endpoint in an unexpected format: https://storage.example/latest.json"},
        {{"latest.json"}, "error.updaterUnavailable", "endpoint in an unexpected format: latest.json"},
        {{}, "error.updaterNotConfigured", ""},
    };
    for (const auto& c : cases) {
        auto base = model_base_address(UpdaterConfig{c.endpoints, "", "passive"});
        if (base) {
            EXPECT_EQ(*base, c.base_or_code);
        } else {
            EXPECT_EQ(base.error().code, c.base_or_code);
            EXPECT_EQ(detail_of(base.error()), c.detail);
        }
    }
}

TEST(ModelFiles, DownloadPathsDigestsAndMissingNames) {
    // Only the last extension is replaced, so "encoder.int8.onnx" keeps its ".int8". A name
    // without an extension gets ".part" added. Two model files that differ only in their last
    // extension would therefore share one part file.
    EXPECT_EQ(download_path("/m/encoder.int8.onnx"), fs::path("/m/encoder.int8.part"));
    EXPECT_EQ(download_path("/m/tokens.txt"), fs::path("/m/tokens.part"));
    EXPECT_EQ(download_path("/m/README"), fs::path("/m/README.part"));

    test::TempDir dir;
    test::write_text(dir / "abc", "abc");
    test::write_text(dir / "empty", "");
    // The digests are written out here, not computed by sha256_of, so the hash itself is checked
    // against fixed values. The empty file covers the case where no byte is ever read.
    EXPECT_EQ(*sha256_file(dir / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(*sha256_file(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    auto missing = sha256_file(dir / "none");
    ASSERT_FALSE(missing);
    // Error number 2 means "file not found" on both Linux and Windows, so this text holds on
    // either platform.
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();

    fs::create_directories(dir / "tokens.txt");  // a folder of that name counts as present
    test::write_text(dir / "decoder.int8.onnx", "x");
    // The search position lives with the caller and is moved on by each call. The first call stops
    // at the missing encoder, the second passes the decoder and stops at the joiner, and the third
    // finds tokens.txt present and runs out of names.
    std::size_t next = 0;
    EXPECT_EQ(next_missing_model_file(dir.path(), next), "encoder.int8.onnx");
    EXPECT_EQ(next_missing_model_file(dir.path(), next), "joiner.int8.onnx");
    EXPECT_EQ(next_missing_model_file(dir.path(), next), std::nullopt);
}

TEST(ManifestReader, FollowsTheRecordRulesAndWantsPlainNames) {
    // Covers what the reader tolerates: unknown keys ("x" and "v") are ignored, a file may be
    // given as an array in the order name, digest, size, and a size of 0 is valid.
    auto ok = parse_manifest(R"({"files":[{"name":"a.onnx","sha256":"ab","size":3,"x":1},["b.txt","cd",0]],"v":2})");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->files, (std::vector<ManifestFile>{{"a.onnx", "ab", 3}, {"b.txt", "cd", 0}}));

    struct Case {
        const char* text;
        const char* error_part;
    };
    const Case bad[] = {
        {R"({"files":[{"name":"a","sha256":"b"}]})", "missing field `size`"},
        {R"({"files":[{"name":"a","name":"b","sha256":"c","size":1}]})", "duplicate field `name`"},
        {R"({"files":[{"name":"a","sha256":"b","size":-1}]})", "expected u64"},
        {R"({"files":[{"name":"a","sha256":"b","size":1.5}]})", "invalid type"},
        {R"({"files":[{"name":"a","sha256":"b","size":18446744073709551616}]})", "invalid type"},
        {R"({"files":[["a","b"]]})", "struct ManifestFile with 3 elements"},
        {R"({"files":{}})", "invalid type: map"},
        {R"({"files":[]} [])", "trailing characters"},
        {R"([1])", "invalid type"},
        {R"({"files":[{"name":"../../evil.dll","sha256":"b","size":1}]})", "path separator"},
        {R"({"files":[{"name":"..","sha256":"b","size":1}]})", "refers to a folder"},
        {R"({"files":[{"name":"","sha256":"b","size":1}]})", "empty"},
        {R"({"files":[{"name":"sub\\x","sha256":"b","size":1}]})", "path separator"},
        {R"({"files":[{"name":"C:evil","sha256":"b","size":1}]})", "drive"},
        {R"({"files":[{"name":"/etc/passwd","sha256":"b","size":1}]})", "path separator"},
        {R"({"files":[{"name":"NUL","sha256":"b","size":1}]})", "device name"},
        {R"({"files":[{"name":"con.onnx","sha256":"b","size":1}]})", "device name"},
        {R"({"files":[{"name":"Com7 .txt","sha256":"b","size":1}]})", "device name"},
        {R"({"files":[{"name":"lpt1","sha256":"b","size":1}]})", "device name"},
        // Windows opens these as devices too.
        {R"({"files":[{"name":"COM¹","sha256":"b","size":1}]})", "device name"},
        {R"({"files":[{"name":"lpt².txt","sha256":"b","size":1}]})", "device name"},
        {R"({"files":[{"name":"Com³ .onnx","sha256":"b","size":1}]})", "device name"},
        {R"({"files":[{"name":"LPT¹","sha256":"b","size":1}]})", "device name"},
        {R"({"files":[{"name":"com\u00b2.bin","sha256":"b","size":1}]})", "device name"},
        {R"({"files":[{"name":"tokens.txt.","sha256":"b","size":1}]})", "ends in a dot"},
        {R"({"files":[{"name":"tokens.txt ","sha256":"b","size":1}]})", "ends in a dot or a space"},
        {R"({"files":[{"name":"a?.onnx","sha256":"b","size":1}]})", "Windows refuses"},
        {R"({"files":[{"name":"a|b","sha256":"b","size":1}]})", "Windows refuses"},
    };
    // Close to a device name, but files.
    for (const char* name : {"console.txt", "com10.onnx", "nul_x", ".tokens", "con-1.bin", "com\u2074", "lpt\u00b9\u00b9", "com\u00b5"})
        EXPECT_EQ(file_name_problem(name), std::nullopt) << name;
    // Looks for a fragment, not the whole message, so the position or other context in an error
    // may change without breaking the test.
    for (const auto& c : bad) {
        auto parsed = parse_manifest(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << c.text << " -> " << parsed.error();
    }
}

TEST_F(ModelCheck, ModelFoundElsewhereSkipsTheNetwork) {
    platform.use_log_file();
    fs::path other = platform.dir / "elsewhere";
    for (const auto& f : files) {
        fs::create_directories(other / model_folder_name);
        // One byte is enough, because a model found in this place is accepted by the presence of
        // its files; there is no manifest here to compare digests with.
        test::write_text(other / model_folder_name / f.name, "x");
    }
    // Points to the parent folder; the app looks for model_folder_name inside it.
    platform.system.environment["QUILLMAR_MODELS"] = other.string();
    App& a = start();
    ASSERT_TRUE(ensure_model(a));
    EXPECT_EQ(statuses(), std::vector<std::string>{ready});
    EXPECT_TRUE(server.requests().empty());
    EXPECT_NE(platform.log_text().find("model found at " + (other / model_folder_name).string() +
                                       " \u2014 download skipped"),
              std::string::npos);
}

TEST_F(ModelCheck, OfflineIsFineOnlyWithACompleteModel) {
    // Port 1 on the loopback address stands for a server that cannot be reached: the connection is
    // refused at once, so the test needs no timeout.
    App& a = start("http://127.0.0.1:1/quillmar/latest.json");
    put_all();
    ASSERT_TRUE(ensure_model(a));
    EXPECT_EQ(statuses(), std::vector<std::string>{ready});

    fs::remove(managed / "joiner.int8.onnx");
    // Drops the ready status of the first check, so that the empty list at the end speaks for the
    // second check alone.
    platform.framework.clear_events();
    auto failed = ensure_model(a);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "error.modelDownloadFailed");
    // A search with rfind from position 0 can match only at the start, so this tests the prefix.
    // What follows it comes from the HTTP client and is left open.
    EXPECT_EQ(detail_of(failed.error()).rfind("no network to fetch the model: ", 0), 0u) << detail_of(failed.error());
    EXPECT_TRUE(statuses().empty());
}

TEST_F(ModelCheck, UnusableManifestFailsOnlyAnIncompleteModel) {
    // The server is reachable here, so the failure has a different code from the offline case:
    // error.modelManifestInvalid, not error.modelDownloadFailed.
    server.server().Get("/quillmar/models/manifest.json", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
    });
    App& a = start();
    auto failed = ensure_model(a);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "error.modelManifestInvalid");
    EXPECT_EQ(detail_of(failed.error()), "the manifest answered 404 Not Found");

    // The manifest still answers 404. With all four files present the check falls back on what is
    // on disk and reports ready.
    put_all();
    ASSERT_TRUE(ensure_model(a));
    EXPECT_EQ(statuses(), std::vector<std::string>{ready});
}

TEST_F(ModelCheck, ManifestCutAfterItsHeadIsAnAnswerThatCannotBeRead) {
    test::ScriptedServer cut([](const std::string&) {
        // Promises 100 bytes and closes without sending one. As a status line did arrive, the
        // server counts as reached, and the failure belongs to the manifest and not to the
        // network.
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n");
    });
    App& a = start(cut.url("/quillmar/latest.json"));
    auto failed = ensure_model(a);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "error.modelManifestInvalid");
    // The client's own text, not "no network".
    EXPECT_NE(detail_of(failed.error()).find("100 bytes remaining"), std::string::npos) << detail_of(failed.error());
    EXPECT_FALSE(fs::exists(managed));

    put_all();
    ASSERT_TRUE(ensure_model(a));
    EXPECT_EQ(statuses(), std::vector<std::string>{ready});
}

TEST_F(ModelCheck, AManifestLargerThanTheLimitIsNotHeldWhole) {
    // Valid JSON, but no manifest is ever this large.
    const std::string padded = "{\"files\":[]" + std::string(manifest_size_limit, ' ') + "}";
    server.serve_bytes("/quillmar/models/announced.json", padded);
    // A chunked answer has no Content-Length, so its size cannot be judged from the head. The
    // limit has to be noticed by counting bytes as they arrive.
    server.serve_chunked("/quillmar/models/manifest.json", padded);
    App& a = start();
    auto failed = ensure_model(a);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), http_error_message("error.modelManifestInvalid",
                                                 "the manifest is larger than 4194304 bytes"));
    EXPECT_FALSE(fs::exists(managed));
}

TEST_F(ModelCheck, APlain200RestartsAnOldPartFileEvenWhenItsBodyIsCut) {
    const ModelFile& tokens = files[3];
    test::ScriptedServer scripted([&](const std::string& head) {
        if (head.rfind("GET /quillmar/models/manifest.json", 0) == 0) {
            std::string body = manifest_json(files);
            return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\nConnection: close\r\n\r\n" + body;
        }
        // Status 200 with a length of 1200 and then no body. The client learns that the whole file
        // is coming, not the requested range, before the transfer breaks off.
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(tokens.content.size()) +
               "\r\nConnection: close\r\n\r\n";
    });
    App& a = start(scripted.url("/quillmar/latest.json"));
    put_all();
    // The other three files stay in place with matching digests, so tokens.txt is the only one to
    // be downloaded.
    fs::remove(managed / "tokens.txt");
    test::write_text(managed / "tokens.part", "stale bytes from another version");
    auto failed = ensure_model(a);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "error.modelDownloadFailed");
    EXPECT_NE(detail_of(failed.error()).find("bytes remaining"), std::string::npos) << detail_of(failed.error());
    // The detail must be the client's own account of the broken transfer, without the "could not
    // download" wording.
    EXPECT_EQ(detail_of(failed.error()).find("could not download"), std::string::npos) << detail_of(failed.error());
    // The whole file was answered: what the old ".part" held is gone.
    ASSERT_TRUE(fs::exists(managed / "tokens.part"));
    // Zero bytes, not the old 32: the part file is emptied as soon as the 200 is seen. If the old
    // bytes stayed, the next check would resume behind content that does not belong to this file.
    EXPECT_EQ(fs::file_size(managed / "tokens.part"), 0u);
}

TEST_F(ModelCheck, AFileThatStopsArrivingFailsAndIsResumedLater) {
    serve_manifest(files);
    server.serve_bytes("/quillmar/models/encoder.int8.onnx", files[0].content);
    test::Gate gate;
    std::atomic<bool> stall{true};
    const std::string decoder = files[1].content;
    server.server().Get("/quillmar/models/decoder.int8.onnx", [&](const httplib::Request&, httplib::Response& response) {
        // The exchange returns the old value and clears the flag in one step, so exactly the first
        // request stalls and later ones are served in full.
        if (!stall.exchange(false)) {
            response.set_content(decoder, "application/octet-stream");  // the library answers the range
            return;
        }
        response.set_content_provider(decoder.size(), "application/octet-stream",
                                      [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          // The library calls the provider again for the rest
                                          // after the first 20000 bytes. This second call blocks
                                          // on the gate with the connection open, so the client
                                          // sees silence instead of a close and has to apply its
                                          // own limit of 1000 ms.
                                          if (offset > 0) {
                                              gate.wait();
                                              return false;
                                          }
                                          sink.write(decoder.data(), 20000);
                                          return true;
                                      });
    });
    server.serve_bytes("/quillmar/models/joiner.int8.onnx", files[2].content);
    server.serve_bytes("/quillmar/models/tokens.txt", files[3].content);
    // Must precede start(), which hands the chosen client to the app. The default client would not
    // give up after one second.
    http = &stalling;
    App& a = start();
    auto failed = ensure_model(a);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), http_error_message("error.modelDownloadFailed", "no data arrived for 1 s"));
    // What arrived before the stall is kept; its length becomes the start of the range in the next
    // request.
    EXPECT_EQ(fs::file_size(managed / "decoder.int8.part"), 20000u);
    // Lets the blocked handler return, which ends the first transfer on the server side.
    gate.release();

    // The lock is free again and the next check resumes the file.
    ASSERT_TRUE(ensure_model(a));
    auto seen = server.requests_for("/quillmar/models/decoder.int8.onnx");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].range, "bytes=20000-");
    EXPECT_TRUE(model_dir_complete(managed));
}

TEST_F(ModelCheck, ManifestWithATraversalNameIsRefusedAndNothingIsWritten) {
    std::vector<ModelFile> listed = files;
    // Only the second entry is bad, yet the encoder before it must not be fetched either: the
    // whole manifest is checked before the first download.
    listed[1].name = "../../../evil.onnx";
    serve_manifest(listed);
    serve_files();
    App& a = start();
    auto failed = ensure_model(a);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "error.modelManifestInvalid");
    EXPECT_NE(detail_of(failed.error()).find("\"../../../evil.onnx\" is not a plain file name"), std::string::npos)
        << detail_of(failed.error());
    EXPECT_EQ(file_requests(), 0u);
    EXPECT_FALSE(fs::exists(managed));
}

TEST_F(ModelCheck, FirstDownloadFetchesVerifiesAndReportsEveryChunk) {
    // Sizes are only for the shown total and the percentages.
    std::vector<ModelFile> listed = files;
    // The four sizes add up to 670000000, shown as "670", so the status counts in millions of
    // bytes. The real files are far smaller and still pass, which shows that the digest decides
    // and not the listed size.
    listed[0].size = 400000000;
    listed[1].size = 150000000;
    listed[2].size = 119600000;
    listed[3].size = 400000;
    serve_manifest(listed);
    serve_files();
    App& a = start();
    ASSERT_TRUE(ensure_model(a));
    for (const auto& f : files) {
        EXPECT_EQ(test::read_text(managed / f.name), f.content) << f.name;
        // A finished download takes its final name and leaves no part file behind.
        EXPECT_FALSE(fs::exists(download_path(managed / f.name)));
    }
    EXPECT_EQ(statuses(), (std::vector<std::string>{
                              "{\"code\":\"model.status.downloading\",\"params\":{\"size\":\"670\"}}", ready}));
    auto values = progress();
    // At least one report for each of the four files, plus the closing 100.
    ASSERT_GE(values.size(), 5u);
    EXPECT_EQ(values.back(), 100.0);
    // Checks the raw text, since parsing would hide the difference between 100 and 100.0.
    EXPECT_EQ(platform.framework.events_named("model-progress").back(), "100.0");
    for (std::size_t i = 1; i < values.size(); ++i) EXPECT_LE(values[i - 1], values[i]);
    // Real bytes are far below the listed sizes.
    EXPECT_LT(values[values.size() - 2], 1.0);
    EXPECT_TRUE(model_dir_complete(managed));

    // Everything matches now: no download, no progress.
    platform.framework.clear_events();
    // The server's request list keeps growing over the whole test, so the second check is measured
    // against the count before it.
    std::size_t before = file_requests();
    ASSERT_TRUE(ensure_model(a));
    EXPECT_EQ(statuses(), std::vector<std::string>{ready});
    EXPECT_TRUE(progress().empty());
    EXPECT_EQ(file_requests(), before);
}

TEST_F(ModelCheck, ProgressIsCappedAndAZeroTotalGivesHundred) {
    std::vector<ModelFile> listed = files;
    // The total becomes 40 bytes while 206200 arrive. Without the cap the first file alone would
    // take the progress to 175000 percent.
    for (auto& f : listed) f.size = 10;
    serve_manifest(listed);
    serve_files();
    App& a = start();
    ASSERT_TRUE(ensure_model(a));
    for (double v : progress()) EXPECT_LE(v, 100.0);
    EXPECT_EQ(progress().back(), 100.0);

    // Without this the files on disk would match their digests and the second app would have
    // nothing to download.
    fs::remove_all(managed);
    platform.framework.clear_events();
    LoopbackServer zero;
    for (auto& f : listed) f.size = 0;
    zero.serve_bytes("/quillmar/models/manifest.json", manifest_json(listed));
    for (const auto& f : files) zero.serve_bytes("/quillmar/models/" + f.name, f.content);
    zero.start();
    // The base address is fixed when an app is built, so the second server needs a second app. It
    // shares the platform, hence the events were cleared above. Being declared after the server,
    // it is also destroyed before it.
    App other(Ports{platform.framework, platform.shortcuts, platform.audio, platform.system, curl, platform.png,
                    platform.recognizers},
              build_app_context({{zero.url("/quillmar/latest.json")}, "k", "t"}));
    ASSERT_TRUE(ensure_model(other));
    EXPECT_EQ(statuses().front(), "{\"code\":\"model.status.downloading\",\"params\":{\"size\":\"0\"}}");
    // A total of 0 must not lead to a division; each report says 100 instead.
    for (double v : progress()) EXPECT_EQ(v, 100.0);
}

TEST_F(ModelCheck, UpperCaseDigestNeverMatches) {
    std::vector<ModelFile> listed = files;
    // Digests are compared as text and the computed one is in lower case. The file on disk has the
    // right content but counts as different, is fetched once, fails again and ends as corrupted.
    for (auto& c : listed[3].sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    serve_manifest(listed);
    serve_files();
    App& a = start();
    put_all();
    auto failed = ensure_model(a);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), ui_message_with_file("error.modelCorrupted", "tokens.txt"));
    // A download that fails its digest is deleted, as resuming it could never give a good file.
    // The single request below shows that the same check does not try again.
    EXPECT_FALSE(fs::exists(managed / "tokens.part"));
    EXPECT_EQ(server.requests_for("/quillmar/models/tokens.txt").size(), 1u);
}

TEST_F(ModelCheck, PartFileResumesOnPartialContent) {
    serve_manifest(files);
    serve_files();
    App& a = start();
    put_all();
    fs::remove(managed / "joiner.int8.onnx");
    test::write_text(managed / "joiner.int8.part", files[2].content.substr(0, 100));
    ASSERT_TRUE(ensure_model(a));
    auto seen = server.requests_for("/quillmar/models/joiner.int8.onnx");
    ASSERT_EQ(seen.size(), 1u);
    // The part file holds bytes 0 to 99, so the request begins at offset 100, the first byte still
    // missing.
    EXPECT_EQ(seen[0].range, "bytes=100-");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 90000 bytes of binary content,
    // as EXPECT_EQ would.
    EXPECT_TRUE(test::read_text(managed / "joiner.int8.onnx") == files[2].content);
    EXPECT_FALSE(fs::exists(managed / "joiner.int8.part"));
}

TEST_F(ModelCheck, PartFileThatIsAlreadyCompleteOrDamagedOn416) {
    serve_manifest(files);
    serve_files();
    App& a = start();
    put_all();
    fs::remove(managed / "joiner.int8.onnx");
    // The part file already holds all 90000 bytes, so the request asks for "bytes=90000-", one
    // past the last offset, and the server answers 416. The check then verifies the part file by
    // its digest and, as it matches, puts it in place.
    test::write_text(managed / "joiner.int8.part", files[2].content);
    ASSERT_TRUE(ensure_model(a));
    EXPECT_TRUE(test::read_text(managed / "joiner.int8.onnx") == files[2].content);
    EXPECT_FALSE(fs::exists(managed / "joiner.int8.part"));
    EXPECT_EQ(server.requests_for("/quillmar/models/joiner.int8.onnx").at(0).range,
              "bytes=" + std::to_string(files[2].content.size()) + "-");

    fs::remove(managed / "joiner.int8.onnx");
    std::string damaged = files[2].content;
    // Flips one bit and keeps the length, so the server answers 416 again and only the digest can
    // tell this part file from a complete one.
    damaged[5] ^= 1;
    test::write_text(managed / "joiner.int8.part", damaged);
    auto failed = ensure_model(a);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), ui_message_with_file("error.modelCorrupted", "joiner.int8.onnx"));
    EXPECT_FALSE(fs::exists(managed / "joiner.int8.part"));
}

TEST_F(ModelCheck, RangeNotSatisfiableWithoutAPartFileFails) {
    serve_manifest(files);
    server.server().Get("/quillmar/models/encoder.int8.onnx", [](const httplib::Request&, httplib::Response& response) {
        // Without a part file no range was sent, as the last line of the test confirms, so 416
        // cannot mean "already complete" and is reported like any other failed answer.
        response.status = 416;
    });
    App& a = start();
    auto failed = ensure_model(a);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "error.modelDownloadFailed");
    EXPECT_EQ(detail_of(failed.error()),
              server.url("/quillmar/models/encoder.int8.onnx") + " answered 416 Range Not Satisfiable");
    EXPECT_FALSE(server.requests_for("/quillmar/models/encoder.int8.onnx").at(0).range.has_value());
}

TEST_F(ModelCheck, ServerIgnoringTheRangeStartsTheFileOver) {
    const ModelFile& tokens = files[3];
    test::ScriptedServer scripted([&](const std::string& head) {
        // Answers 200 with the full body whatever range was asked for, as a server without range
        // support does.
        std::string body = head.rfind("GET /quillmar/models/manifest.json", 0) == 0 ? manifest_json(files) : tokens.content;
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    });
    App& a = start(scripted.url("/quillmar/latest.json"));
    put_all();
    fs::remove(managed / "tokens.txt");
    test::write_text(managed / "tokens.part", "stale bytes from another version");
    ASSERT_TRUE(ensure_model(a));
    // Appending the answer to the old bytes would give 32 + 1200 bytes and a wrong digest; the
    // file must be written from its beginning.
    EXPECT_EQ(test::read_text(managed / "tokens.txt"), tokens.content);
    auto heads = scripted.request_heads();
    ASSERT_EQ(heads.size(), 2u);
    // The stale text is 32 characters long, so the range was indeed requested and the server chose
    // to ignore it.
    EXPECT_NE(heads[1].find("Range: bytes=32-"), std::string::npos);
}

TEST_F(ModelCheck, FailureInTheThirdFileResumesOnlyThatFile) {
    serve_manifest(files);
    server.serve_bytes("/quillmar/models/encoder.int8.onnx", files[0].content);
    server.serve_bytes("/quillmar/models/decoder.int8.onnx", files[1].content);
    server.serve_bytes("/quillmar/models/tokens.txt", files[3].content);
    std::atomic<bool> drop{true};
    const std::string joiner = files[2].content;
    server.server().Get("/quillmar/models/joiner.int8.onnx", [&](const httplib::Request& request, httplib::Response& response) {
        if (drop.exchange(false)) {
            response.set_content_provider(joiner.size(), "application/octet-stream",
                                          [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              // The second call ends the transfer after 30000 of
                                              // 90000 bytes. Unlike the stalled case, the client
                                              // notices the broken connection straight away.
                                              if (offset > 0) return false;
                                              sink.write(joiner.data(), 30000);
                                              return true;
                                          });
            return;
        }
        // Runs for the second request only and checks that it continues where the part file ends.
        EXPECT_EQ(test::range_start(request), 30000u);
        response.set_content(joiner, "application/octet-stream");  // the library answers the range
    });
    App& a = start();
    auto failed = ensure_model(a);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "error.modelDownloadFailed");
    EXPECT_TRUE(fs::exists(managed / "encoder.int8.onnx"));
    EXPECT_TRUE(fs::exists(managed / "decoder.int8.onnx"));
    EXPECT_FALSE(fs::exists(managed / "joiner.int8.onnx"));
    EXPECT_EQ(fs::file_size(managed / "joiner.int8.part"), 30000u);
    // Files are fetched in list order and the first failure ends the check, so tokens.txt was not
    // begun.
    EXPECT_FALSE(fs::exists(managed / "tokens.txt"));

    platform.framework.clear_events();
    ASSERT_TRUE(ensure_model(a));
    EXPECT_EQ(server.requests_for("/quillmar/models/encoder.int8.onnx").size(), 1u);
    EXPECT_EQ(server.requests_for("/quillmar/models/decoder.int8.onnx").size(), 1u);
    auto joiner_requests = server.requests_for("/quillmar/models/joiner.int8.onnx");
    ASSERT_EQ(joiner_requests.size(), 2u);
    EXPECT_EQ(joiner_requests[1].range, "bytes=30000-");
    EXPECT_TRUE(test::read_text(managed / "joiner.int8.onnx") == joiner);
    // The old 30000 bytes count from the first chunk on (of 90000 + 1200 queued).
    EXPECT_GT(progress().front(), 30000.0 / 91200.0 * 100.0);
    EXPECT_EQ(progress().back(), 100.0);
    EXPECT_TRUE(model_dir_complete(managed));
}

TEST_F(ModelCheck, ChecksNeverOverlapAndTheCommandThenLoadsTheRecogniser) {
    // The handler counts how many manifest requests are inside it at once and keeps the highest
    // count seen.
    std::atomic<int> active{0}, most{0};
    const std::string manifest = manifest_json(files);
    server.server().Get("/quillmar/models/manifest.json", [&](const httplib::Request&, httplib::Response& response) {
        int now = ++active;
        most = std::max(most.load(), now);
        // Stretches each answer so that checks running side by side would meet here; without the
        // pause an overlap could slip by unseen.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        --active;
        response.set_content(manifest, "application/json");
    });
    serve_files();
    App& a = start();
    std::vector<std::thread> callers;
    std::atomic<int> succeeded{0};
    for (int i = 0; i < 3; ++i)
        callers.emplace_back([&] {
            if (ensure_model(a)) ++succeeded;
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(succeeded, 3);
    EXPECT_EQ(most, 1);
    // Three checks ran but the encoder was fetched once: the later two found matching files after
    // waiting their turn.
    EXPECT_EQ(server.requests_for("/quillmar/models/encoder.int8.onnx").size(), 1u);
    // ensure_model only provides the files. Loading the recogniser is left to the download_model
    // command called below.
    EXPECT_EQ(platform.recognizers.loads(), 0);

    platform.recognizers.script = [](std::span<const float>) { return std::optional<std::string>(); };
    ASSERT_TRUE(download_model(a));
    // The preload thread runs on its own; wait for it to fill the slot.
    for (int i = 0; i < 500; ++i) {
        {
            // The lock lives in this inner block so that it is released before the sleep; held on,
            // it would keep the preload thread from filling the slot. The loop gives up after 500
            // rounds of 10 ms, about 5 seconds.
            auto lock = app_state(a).voice->recognizer->lock();
            if (*lock) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto lock = app_state(a).voice->recognizer->lock();
    EXPECT_TRUE(*lock);
    EXPECT_EQ(platform.recognizers.loaded_dirs(), std::vector<fs::path>{managed});
}

TEST_F(ModelCheck, CheckUpdateAnswersAtOnceWhileModelChecksWaitBehindAnUnfinishedOne) {
    test::Gate gate;
    std::atomic<int> asked{0};
    server.server().Get("/quillmar/models/manifest.json", [&](const httplib::Request&, httplib::Response& response) {
        ++asked;
        // Keeps the first check in the middle of its request until the test opens the gate. The 60
        // seconds are an upper bound, so a failing test does not hang for good.
        gate.wait(std::chrono::seconds(60));
        response.status = 404;
    });
    App& a = start();
    // With a recording on, check_update answers null at once, so its reply depends on nothing but
    // a free worker to run it.
    app_state(a).voice->recording->store(true);
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> answers;  // command, answer
    auto call = [&](const char* command) {
        // The answer comes later through the callback, on another thread. Hence command is
        // captured by value, because call has returned by then, and answers is guarded by the
        // mutex.
        return handle_invoke(a, Invocation{"main", command, "{}"}, [&, command](bool ok, std::string json) {
            std::lock_guard lock(mutex);
            answers.emplace_back(command, (ok ? "resolve " : "reject ") + json);
        });
    };
    auto answered = [&](std::string_view command) {
        std::lock_guard lock(mutex);
        return std::count_if(answers.begin(), answers.end(), [&](const auto& a) { return a.first == command; });
    };
    // One check stays unfinished on the network; sixteen more wait for it.
    ASSERT_TRUE(call("download_model"));
    // Waits until the first check is really on the network, so that the sixteen that follow are
    // sure to queue behind it.
    ASSERT_TRUE(test::wait_until([&] { return asked == 1; }));
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(call("download_model"));
    ASSERT_TRUE(call("check_update"));
    // A recording is on: the answer is null, and nothing waits for the checks.
    EXPECT_TRUE(test::wait_until([&] { return answered("check_update") == 1; }));
    // The gate is still closed, so check_update has overtaken all seventeen model checks. Waiting
    // checks must therefore not use up the workers that other commands need.
    EXPECT_EQ(answered("download_model"), 0);
    gate.release();
    // Has to come before the answers are examined and before the locals end, since the callbacks
    // write to them by reference.
    a.tasks.wait_idle();
    std::lock_guard lock(mutex);
    // One running check, sixteen waiting ones and one check_update make 18. Their order is not
    // fixed, so each is judged by its command name.
    ASSERT_EQ(answers.size(), 18u);
    for (const auto& [command, answer] : answers) {
        if (command == "check_update") EXPECT_EQ(answer, "resolve null");
        else EXPECT_EQ(answer.rfind("reject {\"code\":\"error.modelManifestInvalid\"", 0), 0u) << answer;
    }
    // Each model check asks for the manifest itself when its turn comes; a waiting check does not
    // take over the result of the one before.
    EXPECT_EQ(asked, 17);
}

TEST_F(ModelCheck, StartupTaskLogsAndReportsAFailure) {
    platform.use_log_file();
    // This endpoint lacks the "/quillmar" folder, so the task fails while working out the base
    // address, before any request is made.
    App& a = start("https://storage.example/latest.json");
    startup_model_task(a);
    EXPECT_EQ(platform.framework.events_named("model-error"),
              std::vector<std::string>{"{\"code\":\"error.updaterUnavailable\",\"params\":{\"detail\":\"endpoint in an "
                                       "unexpected format: https://storage.example/latest.json\"}}"});
    // The log shows the message in a debug form with its type name, while the event above carries
    // it as JSON.
    EXPECT_NE(platform.log_text().find("model download failed: UiMessage { code: \"error.updaterUnavailable\""),
              std::string::npos);
    EXPECT_EQ(platform.recognizers.loads(), 0);
}

}  // namespace
}  // namespace quillmar
