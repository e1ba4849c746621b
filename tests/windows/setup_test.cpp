// The installer's helper under Wine: the check for the Visual C++ runtime,
// the refusal of downloads that Microsoft did not sign, and the start of the
// installed program as the user. (Wine accepts a signature whatever root
// its chain ends in and lets every process run elevated: what it can show
// of the signer check is the Microsoft-root test, and of the start as the
// user that the program runs.)
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <iterator>

#include "hosts/windows/authenticode.h"
#include "hosts/windows/setup_support.h"
#include "hosts/windows/win_util.h"
#include "hosts/windows/windows_system.h"
#include "ports/http.h"
#include "util/io.h"

namespace quillmar {
namespace {

fs::path build_dir() { return WindowsSystem().current_exe()->parent_path(); }

ProcessOutput helper(const std::vector<std::string>& arguments) {
    auto ran = WindowsSystem().run_process(build_dir() / QUILLMAR_SETUP_HELPER, arguments);
    EXPECT_TRUE(ran) << ran.error();
    return ran ? *ran : ProcessOutput{};
}

TEST(VisualCppRuntime, TheCheckNamesWhatTheSystemFolderLacks) {
    EXPECT_EQ(missing_system_dlls({"kernel32.dll", "quillmar-absent.dll", "user32.dll", "QUILLMAR-ALSO-ABSENT.DLL"}),
              (std::vector<std::string>{"quillmar-absent.dll", "QUILLMAR-ALSO-ABSENT.DLL"}));
    // Wine brings its own copies of the runtime; a fresh Windows does not.
    EXPECT_TRUE(missing_system_dlls(visual_cpp_runtime_dlls).empty());
    auto checked = helper({"runtime-check"});
    EXPECT_EQ(checked.exit_code, 0);
    EXPECT_EQ(checked.stdout_bytes, "the Visual C++ runtime is installed\r\n");
}

TEST(MicrosoftSignature, DownloadsNotSignedByMicrosoftAreRefused) {
    fs::path fixtures = build_dir() / "fixtures" / "signed";
    struct Case {
        fs::path file;
        std::string reason;
    };
    const Case cases[] = {
        {build_dir() / QUILLMAR_PROBE, "it is not signed"},
        // Named "Microsoft Corporation", by a root of our own and by nobody.
        {fixtures / "signed-by-test-root.exe", "it is not signed by Microsoft"},
        {fixtures / "self-signed.exe", "it is not signed by Microsoft"},
        {fixtures / "tampered.exe", "its content does not match its signature"},
        {fixtures / "absent.exe", "there is no file"},
    };
    for (const auto& c : cases) {
        auto verified = verify_microsoft_signature(c.file);
        ASSERT_FALSE(verified) << c.file;
        EXPECT_EQ(verified.error().find(c.reason), 0u) << c.file << ": " << verified.error();
    }
    auto refused = helper({"verify", win::narrow(cases[1].file.wstring())});
    EXPECT_EQ(refused.exit_code, 3);
    EXPECT_NE(refused.stdout_bytes.find("refused signed-by-test-root.exe: it is not signed by Microsoft"),
              std::string::npos)
        << refused.stdout_bytes;
}

TEST(MicrosoftSignature, OfflineOrPlainHttpDownloadsStopBeforeAnythingRuns) {
    fs::path target = WindowsSystem().temp_dir() / ("quillmar-runtime-" + std::to_string(GetCurrentProcessId()) + ".exe");
    struct Case {
        std::string url;
        std::string said;
    };
    const Case cases[] = {
        {"http://127.0.0.1:1/vc_redist.x64.exe", "not an https address"},
        {"https://127.0.0.1:1/vc_redist.x64.exe", "could not be downloaded"},  // nothing listens there
    };
    for (const auto& c : cases) {
        auto ran = helper({"runtime-install", win::narrow(target.wstring()), c.url});
        EXPECT_EQ(ran.exit_code, 2) << c.url;
        EXPECT_NE(ran.stdout_bytes.find(c.said), std::string::npos) << ran.stdout_bytes;
        EXPECT_FALSE(fs::exists(target));
    }
}

// Hands out the bytes of a file as the answer to any address.
class FileServingHttp : public HttpClient {
public:
    explicit FileServingHttp(std::string body) : body_(std::move(body)) {}
    Status get(const HttpGet&, const std::function<bool(const HttpResponseHead&)>& on_head,
               const std::function<bool(std::span<const std::uint8_t>)>& on_chunk) override {
        HttpResponseHead head;
        head.status = 200;
        head.status_text = "200 OK";
        head.content_length = body_.size();
        if (!on_head(head)) return fail("aborted");
        if (!on_chunk({reinterpret_cast<const std::uint8_t*>(body_.data()), body_.size()})) return fail("aborted");
        return {};
    }
    Result<HttpResponseHead> post_json(const std::string&, const std::string&, std::chrono::milliseconds) override {
        return fail("not used");
    }

private:
    std::string body_;
};

TEST(MicrosoftSignature, ADownloadNotSignedByMicrosoftIsDeletedWithoutRunning) {
    WindowsSystem system;
    fs::path folder = system.temp_dir() / ("quillmar-runtime-" + std::to_string(GetCurrentProcessId()));
    ASSERT_TRUE(make_directories(folder));
    fs::path mark = folder / "ran";
    // The probe leaves this mark whenever it runs.
    ASSERT_TRUE(SetEnvironmentVariableW(L"QUILLMAR_PROBE_MARK", mark.c_str()));
    struct Case {
        fs::path served;
        std::string said;
    };
    fs::path fixtures = build_dir() / "fixtures" / "signed";
    const Case cases[] = {
        {build_dir() / QUILLMAR_PROBE, "The downloaded Visual C++ Redistributable was refused: it is not signed"},
        {fixtures / "signed-by-test-root.exe",
         "The downloaded Visual C++ Redistributable was refused: it is not signed by Microsoft"},
        {fixtures / "tampered.exe",
         "The downloaded Visual C++ Redistributable was refused: its content does not match its signature"},
    };
    for (const auto& c : cases) {
        auto bytes = read_file_bytes(c.served);
        ASSERT_TRUE(bytes) << c.served;
        FileServingHttp http(*bytes);
        fs::path target = folder / "vc_redist.x64.exe";
        auto outcome = install_visual_cpp_runtime(http, "https://download.test/vc_redist.x64.exe", target);
        EXPECT_EQ(outcome.result, RuntimeInstall::refused) << c.served;
        EXPECT_EQ(outcome.text.find(c.said), 0u) << outcome.text;
        EXPECT_FALSE(fs::exists(target)) << c.served;
        EXPECT_FALSE(fs::exists(mark)) << c.served << " ran";
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 0) << "left behind";
    }
    // The same program run as the redistributable would be, and while held
    // open the way the check holds it, does leave its mark.
    fs::path signed_program = fixtures / "signed-by-test-root.exe";
    win::Handle held(CreateFileW(signed_program.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid()) << win::last_error_text();
    auto ran = run_and_wait(signed_program, {"/install", "/passive", "/norestart"});
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(*ran, 64u);
    EXPECT_TRUE(fs::exists(mark));
    SetEnvironmentVariableW(L"QUILLMAR_PROBE_MARK", nullptr);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

TEST(StartAsUser, TheProgramRunsAndAMissingOneIsNamed) {
    fs::path mark = WindowsSystem().temp_dir() / ("quillmar-started-" + std::to_string(GetCurrentProcessId()));
    std::error_code ignored;
    fs::remove(mark, ignored);
    auto started = helper({"start-as-user", win::narrow((build_dir() / QUILLMAR_PROBE).wstring()), "mark",
                           win::narrow(mark.wstring())});
    EXPECT_EQ(started.exit_code, 0) << started.stdout_bytes;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(mark) && std::chrono::steady_clock::now() < end) Sleep(50);
    EXPECT_TRUE(fs::exists(mark));
    fs::remove(mark, ignored);

    auto missing = helper({"start-as-user", win::narrow((build_dir() / "absent.exe").wstring())});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.stdout_bytes.find("there is no program"), std::string::npos) << missing.stdout_bytes;
}

}  // namespace
}  // namespace quillmar
