// The release tool that signs an installer and writes the update manifest
// (scripts/make-update-manifest.py), run for real with minisign; what it
// writes is read back by the updater's own reader and verifier.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <set>

#include <sys/wait.h>

#include "services/minisign.h"
#include "services/updater.h"
#include "support/minisign_keys.h"
#include "util/base64.h"
#include "util/json.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;

// Protects the fixture's secret key and is also the text the tests search for in the tool's
// output, where it must not show up. Its blanks make the quoting in the shell command necessary.
const std::string password = "correct horse battery";

// Wraps text in single quotes for the shell, within which only the single quote itself needs care:
// the quoting is closed, an escaped quote is added and the quoting opened again. For example, it's
// becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A code of -1 means that the command did not end by a normal exit.
struct ToolRun {
    int code = -1;
    std::string output;  // both streams
};

// The inputs of one run of the tool, most of them passed as options. The password travels in the
// environment instead, and an empty password or empty notes leave their part out of the command
// altogether.
struct ToolArguments {
    fs::path installer;
    std::string version = "0.2.0";
    std::string url_base = "https://downloads.example.test/quillmar/";
    fs::path secret_key;
    std::string public_key;
    std::optional<std::string> password;
    std::optional<std::string> notes;
    bool without_minisign = false;
    std::string target = "windows-x86_64";
};

// Gives each test its own folder, key pair and installer. Members are initialised in the order of
// their declaration, so dir must stay above the two paths built from it.
struct UpdateManifestTool : ::testing::Test {
    test::TempDir dir;  // holds only the installer and the manifest
    // The captured output goes to a folder of its own; in dir it would appear in files() and break
    // the checks for leftovers.
    test::TempDir logs;
    test::MinisignKeys keys{password};
    fs::path installer = dir / "quillmar-0.2.0-x86_64-setup.exe";
    fs::path output = dir / "latest.json";

    UpdateManifestTool() {
        test::write_text(installer, "MZ an installer's bytes\n" + std::string(70000, 'x'));
    }

    // A complete set of valid inputs, from which a test changes what it needs. The values follow
    // the order of the fields in ToolArguments, so a field inserted there needs its value at the
    // same place here.
    ToolArguments arguments() const {
        return {installer,
                "0.2.0",
                "https://downloads.example.test/quillmar/",
                keys.secret_key_path(),
                keys.public_key_base64(),
                password,
                std::nullopt,
                false,
                "windows-x86_64"};
    }

    // Puts the command line together, runs it through the shell and waits for its end. The
    // manifest path is the fixture's own, so a later run writes to the same file as an earlier
    // one.
    ToolRun run(const ToolArguments& a) const {
        std::string command;
        // The assignment must come first in the command: there the shell puts it into the
        // environment of the program it starts, and the password stays out of the argument list.
        if (a.password) command += "QUILLMAR_UPDATE_KEY_PASSWORD=" + quoted(*a.password) + " ";
        // With PATH emptied, the interpreter is named by its full path.
        command +=
            a.without_minisign ? "env PATH=/nonexistent \"$(python3 -c 'import sys; print(sys.executable)')\"" : "python3";
        command += " " + quoted(QUILLMAR_SOURCE_DIR "/scripts/make-update-manifest.py") +
                   " --installer " + quoted(a.installer.string()) + " --version " +
                   quoted(a.version) + " --url-base " + quoted(a.url_base) + " --secret-key " +
                   quoted(a.secret_key.string()) + " --public-key " + quoted(a.public_key) +
                   " --output " + quoted(output.string()) + " --target " + quoted(a.target);
        if (a.notes) command += " --notes " + quoted(*a.notes);
        fs::path log = logs / "output.txt";
        // With empty standard input, a prompt reads end of file instead of waiting for a terminal.
        // The redirection of stream 2 must follow that of stream 1 for both to land in the log.
        command += " </dev/null >" + quoted(log.string()) + " 2>&1";
        int status = std::system(command.c_str());
        ToolRun result;
        // std::system answers a wait status, not an exit code. The code may be extracted only
        // after a normal exit, so an end by a signal is reported as -1.
        result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.output = test::read_text(log);
        return result;
    }

    // Collects the names in a set because the order of a directory listing is unspecified.
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            names.insert(entry.path().filename().string());
        return names;
    }
};

TEST_F(UpdateManifestTool, WritesAManifestTheUpdaterReadsAndVerifies) {
    auto a = arguments();
    // The dash is not an ASCII character, so the notes also have to survive the command line and
    // the JSON as UTF-8.
    a.notes = "Faster start — and fewer clicks";
    auto ran = run(a);
    ASSERT_EQ(ran.code, 0) << ran.output;
    EXPECT_EQ(ran.output.find(password), std::string::npos);
    // Nothing else may remain beside the installer, such as a separate signature file.
    EXPECT_EQ(files(), (std::set<std::string>{"latest.json", installer.filename().string()}));

    std::string text = test::read_text(output);
    auto release = parse_update_manifest(text, "windows-x86_64");
    ASSERT_TRUE(release) << release.error() << "\n" << text;
    EXPECT_EQ(release->version, "0.2.0");
    EXPECT_EQ(release->notes, a.notes);
    // The address is the base followed by the installer's file name; the local folder does not
    // enter it.
    EXPECT_EQ(release->url,
              "https://downloads.example.test/quillmar/quillmar-0.2.0-x86_64-setup.exe");
    EXPECT_TRUE(std::regex_match(Json::parse(text).at("pub_date").get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << text;

    // The signature field is the Base64 of the .minisig file, made with the
    // releaser's key and accepted by the key the build gives the updater.
    auto file_text = base64_decode(release->signature);
    ASSERT_TRUE(file_text);
    auto signature = parse_minisign_signature(*file_text);
    ASSERT_TRUE(signature) << signature.error();
    auto key = parse_minisign_public_key(keys.public_key_text());
    ASSERT_TRUE(key) << key.error();
    auto verified = verify_minisign_file(*key, *signature, installer);
    EXPECT_TRUE(verified) << (verified ? "" : verified.error());
    // The signed comment names the version and the target, for the updater's
    // refusal of older releases.
    EXPECT_TRUE(std::regex_match(signature->trusted_comment,
                                 std::regex("timestamp:\\d+ file:quillmar-0\\.2\\.0-x86_64-setup\\.exe "
                                            "version:0\\.2\\.0 target:windows-x86_64")))
        << signature->trusted_comment;
    // Version and target are read here from the signed comment, not from the manifest's own
    // fields, which the signature does not cover.
    auto names = parse_signed_release(signature->trusted_comment);
    ASSERT_TRUE(names) << names.error();
    EXPECT_EQ(names->version, "0.2.0");
    EXPECT_EQ(names->target, "windows-x86_64");
    // Key and signature stay as they are and only the installer's bytes change, so the refusal
    // must come from the content.
    test::write_text(installer, "MZ a different installer\n");
    EXPECT_FALSE(verify_minisign_file(*key, *signature, installer));
}

TEST_F(UpdateManifestTool, WithoutNotesTheManifestSaysNull) {
    auto ran = run(arguments());
    ASSERT_EQ(ran.code, 0) << ran.output;
    std::string text = test::read_text(output);
    // The field has to be present with the value null, since at() throws for a missing key.
    EXPECT_TRUE(Json::parse(text).at("notes").is_null()) << text;
    auto release = parse_update_manifest(text, "windows-x86_64");
    ASSERT_TRUE(release) << release.error();
    EXPECT_FALSE(release->notes);
}

TEST_F(UpdateManifestTool, BadInputsAreRefusedAndTheOldManifestStays) {
    // A second, unrelated key pair for the case in which the signature is good but the updater's
    // key is another one.
    test::MinisignKeys other_keys;
    const std::string previous = "{\"version\": \"0.1.21\"}\n";
    struct Case {
        const char* name;
        std::function<void(ToolArguments&)> change;
        std::string error;
    };
    // Each case spoils one input of an otherwise valid set and names a part of the message it must
    // produce. The version "0.2", for example, lacks the third number that a semantic version
    // needs.
    const Case cases[] = {
        {"missing installer", [&](ToolArguments& a) { a.installer = dir / "missing-setup.exe"; },
         "is not a file"},
        {"wrong password", [](ToolArguments& a) { a.password = "wrong horse"; },
         "minisign could not sign the installer: Wrong password for that key"},
        {"no secret key", [&](ToolArguments& a) { a.secret_key = dir / "none.key"; },
         "the secret key " + (dir / "none.key").string() + " is not a file"},
        {"key of another build",
         [&](ToolArguments& a) { a.public_key = other_keys.public_key_base64(); },
         "the signature does not verify with the updater's public key"},
        {"public key not Base64", [](ToolArguments& a) { a.public_key = "not base64!"; },
         "the public key is not the Base64 text of a minisign public-key file"},
        {"not a semantic version", [](ToolArguments& a) { a.version = "0.2"; },
         "is not a semantic version"},
        {"plain http",
         [](ToolArguments& a) { a.url_base = "http://downloads.example.test/quillmar"; },
         "must be an https address"},
        {"target with a blank", [](ToolArguments& a) { a.target = "windows x86_64"; },
         "the target 'windows x86_64' must be letters"},
        {"no minisign", [](ToolArguments& a) { a.without_minisign = true; },
         "the minisign tool was not found"},
    };
    for (const auto& c : cases) {
        // Writing the old manifest anew for each case keeps the cases independent and gives the
        // later comparison a known text.
        test::write_text(output, previous);
        auto a = arguments();
        c.change(a);
        auto ran = run(a);
        EXPECT_NE(ran.code, 0) << c.name;
        // The prefix shows that the tool reported the problem itself; a Python traceback would
        // name the script with its .py ending instead.
        EXPECT_NE(ran.output.find("make-update-manifest: "), std::string::npos)
            << c.name << ": " << ran.output;
        EXPECT_NE(ran.output.find(c.error), std::string::npos) << c.name << ": " << ran.output;
        EXPECT_EQ(ran.output.find(password), std::string::npos) << c.name;
        EXPECT_EQ(test::read_text(output), previous) << c.name;
        // A refused run may not leave a signature or a half-written manifest behind either.
        EXPECT_EQ(files(), (std::set<std::string>{"latest.json", installer.filename().string()}))
            << c.name;
    }
}

}  // namespace
}  // namespace quillmar
