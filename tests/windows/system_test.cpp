// The Win32 System port, run under Wine by ctest. Where Wine answers unlike
// Windows the test says so.
#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "hosts/windows/win_util.h"
#include "hosts/windows/windows_system.h"
#include "util/io.h"
#include "util/unicode.h"
#include "voice/sherpa_onnx_c_api.h"

namespace quillmar {
namespace {

fs::path probe_path() {
    WindowsSystem system;
    return system.current_exe()->parent_path() / QUILLMAR_PROBE;
}

std::string unique_name(const char* what) {
    return std::string("Local\\Quillmar-test-") + what + "-" + std::to_string(GetCurrentProcessId());
}

bool has_display() { return GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) > 0; }

TEST(WindowsInstance, ASecondProcessFindsTheMutexTaken) {
    WindowsSystem system;
    std::string name = unique_name("mutex");
    auto before = system.run_process(probe_path(), {"mutex", name});
    ASSERT_TRUE(before) << before.error();
    EXPECT_EQ(before->exit_code, 0);  // free: the probe took it and ended, releasing it

    ASSERT_EQ(system.create_instance_mutex(name), InstanceMutex::acquired);
    auto after = system.run_process(probe_path(), {"mutex", name});
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->exit_code, 1);  // ERROR_ALREADY_EXISTS in the second process
    EXPECT_EQ(system.create_instance_mutex(name), InstanceMutex::already_exists);
}

// The rights the object's own access list grants a SID (allowing entries
// only; GENERIC_ALL read as `all`). None when the object has no list, which
// would let everybody in. (Wine's GetEffectiveRightsFromAclW is a stub.)
std::optional<ACCESS_MASK> rights_of(HANDLE object, PSID sid, ACCESS_MASK all) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                        nullptr, &descriptor) != ERROR_SUCCESS)
        return std::nullopt;
    std::optional<ACCESS_MASK> rights;
    if (dacl) {
        rights = 0;
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            ACE_HEADER* header = nullptr;
            if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)) ||
                header->AceType != ACCESS_ALLOWED_ACE_TYPE)
                continue;
            auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
            if (!EqualSid(&allowed->SidStart, sid)) continue;
            *rights |= (allowed->Mask & GENERIC_ALL) ? all : allowed->Mask;
        }
    }
    LocalFree(descriptor);
    return rights;
}

TEST(WindowsInstance, TheUsersUnelevatedProcessesMayOpenTheMutexAndTheEvent) {
    // The program runs elevated, and an elevated token's default access list
    // admits administrators only: a normal start of the program, the
    // installer and the uninstaller would be refused. Wine gives objects no
    // access list of their own and does not enforce one, so what is checked
    // here is the list the objects carry.
    WindowsSystem system;
    std::string mutex_name = unique_name("access-mutex");
    std::string event_name = unique_name("access-show");
    ASSERT_EQ(system.create_instance_mutex(mutex_name), InstanceMutex::acquired);
    auto signal = system.create_show_panel_signal(event_name);
    ASSERT_NE(signal, nullptr);

    win::Handle token;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out()));
    BYTE user_buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token.get(), TokenUser, user_buffer, sizeof user_buffer, &size));
    PSID user = reinterpret_cast<TOKEN_USER*>(user_buffer)->User.Sid;
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD everyone_size = sizeof everyone;
    ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, everyone, &everyone_size));

    win::Handle mutex(OpenMutexW(SYNCHRONIZE | READ_CONTROL, FALSE, win::widen(mutex_name).c_str()));
    win::Handle event(OpenEventW(EVENT_MODIFY_STATE | READ_CONTROL, FALSE, win::widen(event_name).c_str()));
    ASSERT_TRUE(mutex.valid() && event.valid()) << win::last_error_text();
    auto mutex_rights = rights_of(mutex.get(), user, MUTEX_ALL_ACCESS);
    auto event_rights = rights_of(event.get(), user, EVENT_ALL_ACCESS);
    ASSERT_TRUE(mutex_rights && event_rights) << "no access list of our own";
    // CreateMutexW of an existing name opens it with all rights.
    EXPECT_EQ(*mutex_rights & MUTEX_ALL_ACCESS, static_cast<ACCESS_MASK>(MUTEX_ALL_ACCESS));
    EXPECT_EQ(*event_rights & (EVENT_MODIFY_STATE | SYNCHRONIZE),
              static_cast<ACCESS_MASK>(EVENT_MODIFY_STATE | SYNCHRONIZE));
    // Nobody else's.
    EXPECT_EQ(rights_of(mutex.get(), everyone, MUTEX_ALL_ACCESS), 0u);
    EXPECT_EQ(rights_of(event.get(), everyone, EVENT_ALL_ACCESS), 0u);
}

TEST(WindowsInstance, EachSignalWakesTheListenerOnce) {
    WindowsSystem system;
    std::string name = unique_name("show");
    auto missing = system.run_process(probe_path(), {"signal", name});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->exit_code, 1);  // no listener yet: nothing to open
    EXPECT_FALSE(system.signal_show_panel(name));

    auto signal = system.create_show_panel_signal(name);
    ASSERT_NE(signal, nullptr);
    std::atomic<int> wakes{0};
    std::thread listener([&] {
        for (int i = 0; i < 2; ++i)
            if (signal->wait()) ++wakes;
    });
    for (int i = 0; i < 2; ++i) {
        auto sent = system.run_process(probe_path(), {"signal", name});
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->exit_code, 0);
        for (int wait = 0; wait < 200 && wakes.load() <= i; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    listener.join();
    EXPECT_EQ(wakes.load(), 2);
}

TEST(WindowsFolders, KnownFoldersTempAndDrives) {
    WindowsSystem system;
    auto roaming = system.known_folder(KnownFolder::roaming_app_data);
    auto local = system.known_folder(KnownFolder::local_app_data);
    ASSERT_TRUE(roaming && local);
    EXPECT_TRUE(roaming->is_absolute());
    EXPECT_NE(*roaming, *local);
    EXPECT_EQ(roaming->filename(), "Roaming");
    EXPECT_EQ(local->filename(), "Local");
    EXPECT_TRUE(fs::is_directory(*roaming));
    EXPECT_TRUE(fs::is_directory(system.temp_dir()));
    auto drives = system.drive_roots();
    EXPECT_NE(std::find(drives.begin(), drives.end(), fs::path(L"C:\\")), drives.end());
    auto exe = system.current_exe();
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->filename(), "quillmar_windows_tests.exe");
}

TEST(WindowsEnvironment, ValuesAsUtf8AndNoneForUnsetOrBrokenText) {
    WindowsSystem system;
    SetEnvironmentVariableW(L"QUILLMAR_TEST_VALUE", L"caf\u00e9 \U0001F3A4");
    EXPECT_EQ(system.env("QUILLMAR_TEST_VALUE"), "caf\xc3\xa9 \xf0\x9f\x8e\xa4");
    const wchar_t broken[] = {L'a', static_cast<wchar_t>(0xD800), 0};
    SetEnvironmentVariableW(L"QUILLMAR_TEST_VALUE", broken);
    EXPECT_EQ(system.env("QUILLMAR_TEST_VALUE"), std::nullopt);
    SetEnvironmentVariableW(L"QUILLMAR_TEST_VALUE", nullptr);
    EXPECT_EQ(system.env("QUILLMAR_TEST_VALUE"), std::nullopt);
    std::wstring long_value(1000, L'x');
    SetEnvironmentVariableW(L"QUILLMAR_TEST_VALUE", long_value.c_str());
    EXPECT_EQ(system.env("QUILLMAR_TEST_VALUE"), std::string(1000, 'x'));
}

TEST(WindowsProcess, ArgumentsOutputsAndExitCodeRoundTrip) {
    WindowsSystem system;
    std::vector<std::string> arguments = {"echo", "plain", "with space", "quote\"inside", "trailing\\",
                                          "back\\\\slashes \\\"", "", "caf\xc3\xa9"};
    auto ran = system.run_process(probe_path(), arguments);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->exit_code, 7);
    std::string expected;
    for (std::size_t i = 1; i < arguments.size(); ++i) expected += arguments[i] + "\r\n";
    // printf of the C runtime writes the ANSI code page: compare the ASCII part.
    EXPECT_EQ(ran->stdout_bytes.substr(0, expected.size() - 7), expected.substr(0, expected.size() - 7));
    EXPECT_EQ(ran->stderr_bytes, "err");

    auto missing = system.run_process(probe_path().parent_path() / "no-such-program.exe", {});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

TEST(WindowsProcess, BareNamesComeFromTheSystemFolder) {
    wchar_t folder[MAX_PATH];
    UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    fs::path system32(std::wstring(folder, length));
    EXPECT_EQ(system_program_path("schtasks"), system32 / "schtasks.exe");
    EXPECT_EQ(system_program_path("schtasks.exe"), system32 / "schtasks.exe");
    EXPECT_EQ(system_program_path("C:\\tools\\schtasks.exe"), fs::path("C:\\tools\\schtasks.exe"));
    // Wine's schtasks is a stub that prints nothing; what runs is the system one.
    WindowsSystem system;
    auto ran = system.run_process("schtasks", {"/Query", "/TN", "Quillmar-test-none"});
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_TRUE(ran->exit_code.has_value());
}

TEST(WindowsElevation, TheTokenIsQueried) {
    WindowsSystem system;
    // Wine runs every process as an elevated administrator; the "not
    // elevated" answers are covered by the command tests through the fake.
    EXPECT_TRUE(system.is_elevated());
    EXPECT_FALSE(token_is_elevated(nullptr));  // a failed query is "not elevated"
}

TEST(WindowsProcess, ImagePathOfAProcess) {
    // The read grows its buffer past MAX_PATH for deep folders; Wine cannot
    // start a program from a path that long (CreateProcessW answers os
    // error 123), so only the plain case runs here.
    WindowsSystem system;
    auto path = process_image_path(GetCurrentProcess());
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, *system.current_exe());
    EXPECT_FALSE(process_image_path(nullptr));
}

TEST(WindowsRandom, BytesFromTheSystemSource) {
    WindowsSystem system;
    bool has_prng = win::system_function(L"bcryptprimitives.dll", "ProcessPrng") != nullptr;
    // Wine 8 has no bcryptprimitives.dll: the fallback is what runs here.
    EXPECT_STREQ(random_source_name(), has_prng ? "ProcessPrng" : "BCryptGenRandom");
    std::vector<std::uint8_t> a(32), b(32);
    ASSERT_TRUE(system.random_bytes(a));
    ASSERT_TRUE(system.random_bytes(b));
    EXPECT_NE(a, b);
    EXPECT_NE(a, std::vector<std::uint8_t>(32));
    EXPECT_TRUE(system.random_bytes(std::span<std::uint8_t>()));
}

TEST(WindowsDataProtection, RoundTripAndDamagedBlobs) {
    WindowsSystem system;
    std::string secret = "2f1c9a3e-7b44-4d1e-9c55-0a6b8e2d4f10";
    auto sealed = system.protect_data(secret);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(sealed->find(secret), std::string::npos);
    auto opened = system.unprotect_data(*sealed);
    ASSERT_TRUE(opened) << opened.error().text;
    EXPECT_EQ(*opened, secret);
    // A damaged signature at the end is refused. (Wine 8 does not check the
    // whole blob as Windows does: a byte changed in its middle can pass.)
    std::string damaged = *sealed;
    damaged.back() ^= 0x55;
    EXPECT_FALSE(system.unprotect_data(damaged));
    auto refused = system.unprotect_data("not a blob");
    ASSERT_FALSE(refused);
    // The user's key is always at hand on Windows: a refusal is for good.
    EXPECT_EQ(refused.error().kind, UnprotectError::Kind::damaged);
}

TEST(WindowsIcon, TheTestProgramsOwnIconPixels) {
    WindowsSystem system;
    auto icon = system.executable_icon(*system.current_exe());
    ASSERT_TRUE(icon);
    ASSERT_EQ(icon->rgba.size(), std::size_t(icon->width) * icon->height * 4);
    EXPECT_EQ(icon->width, 32u);  // the large icon
    // RGBA of the fixture's colour, and the transparent top-left pixel.
    std::size_t middle = (std::size_t(icon->height / 2) * icon->width + icon->width / 2) * 4;
    EXPECT_EQ(std::vector<std::uint8_t>(icon->rgba.begin() + middle, icon->rgba.begin() + middle + 4),
              (std::vector<std::uint8_t>{0xC0, 0x60, 0x30, 0xFF}));
    EXPECT_EQ(icon->rgba[3], 0);
    ASSERT_TRUE(icon->mask_rgba);
    EXPECT_EQ(icon->mask_rgba->size(), icon->rgba.size());
    EXPECT_NE((*icon->mask_rgba)[0], 0);       // masked out
    EXPECT_EQ((*icon->mask_rgba)[middle], 0);  // shown

    // The probe has no icon resource; a missing file has none either.
    EXPECT_FALSE(system.executable_icon(probe_path()));
    EXPECT_FALSE(system.executable_icon(probe_path().parent_path() / "absent.exe"));
}

// A hidden window to own the clipboard, as the program's message window does.
struct OwnerWindow {
    HWND hwnd = CreateWindowExW(0, L"STATIC", L"clipboard owner", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    ~OwnerWindow() {
        if (hwnd) DestroyWindow(hwnd);
    }
};

TEST(WindowsClipboard, TextRoundTripsAsUnicode) {
    if (!has_display()) GTEST_SKIP() << "the clipboard needs a display (scripts/test.sh starts Xvfb)";
    WindowsSystem system;
    OwnerWindow owner;
    ASSERT_NE(owner.hwnd, nullptr);
    system.set_clipboard_owner(owner.hwnd);
    std::string text = "h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x98\x80\nline two";
    ASSERT_TRUE(system.set_clipboard_text(text));
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(data, nullptr);
    auto* units = static_cast<const wchar_t*>(GlobalLock(data));
    std::string back = win::narrow(units);
    GlobalUnlock(data);
    CloseClipboard();
    EXPECT_EQ(back, text);
    // Windows refuses SetClipboardData when the clipboard was opened without a window.
    EXPECT_EQ(GetClipboardOwner(), owner.hwnd);
}

TEST(WindowsClipboard, WaitsBrieflyWhileAnotherHoldsIt) {
    if (!has_display()) GTEST_SKIP() << "the clipboard needs a display (scripts/test.sh starts Xvfb)";
    WindowsSystem system;
    OwnerWindow owner;
    system.set_clipboard_owner(owner.hwnd);
    // Another thread has it open for a moment, as a clipboard manager does.
    std::atomic<int> held{0};  // 1 open, -1 could not open
    std::thread holder([&] {
        if (!OpenClipboard(nullptr)) {
            held = -1;
            return;
        }
        held = 1;
        Sleep(50);
        CloseClipboard();
    });
    while (held == 0) Sleep(1);
    auto set = system.set_clipboard_text("after the wait");
    holder.join();
    ASSERT_EQ(held.load(), 1) << "the holder could not open the clipboard";
    ASSERT_TRUE(set) << set.error();
    ASSERT_TRUE(OpenClipboard(nullptr));
    auto* units = static_cast<const wchar_t*>(GlobalLock(GetClipboardData(CF_UNICODETEXT)));
    std::string back = units ? win::narrow(units) : "";
    if (units) GlobalUnlock(GetClipboardData(CF_UNICODETEXT));
    CloseClipboard();
    EXPECT_EQ(back, "after the wait");
}

TEST(WindowsKeys, SendInputCountsAndKeyState) {
    if (!has_display()) GTEST_SKIP() << "synthesised input needs a display (scripts/test.sh starts Xvfb)";
    WindowsSystem system;
    EXPECT_EQ(system.send_key_inputs({}), 0u);
    KeyInput shift_down{KeyInput::Kind::virtual_key, VK_SHIFT, false};
    KeyInput shift_up{KeyInput::Kind::virtual_key, VK_SHIFT, true};
    ASSERT_EQ(system.send_key_inputs(std::span(&shift_down, 1)), 1u);
    EXPECT_TRUE(system.is_key_down(ModifierKey::shift));
    EXPECT_FALSE(system.is_key_down(ModifierKey::control));
    ASSERT_EQ(system.send_key_inputs(std::span(&shift_up, 1)), 1u);
    EXPECT_FALSE(system.is_key_down(ModifierKey::shift));
    std::vector<KeyInput> typed = {{KeyInput::Kind::unicode, u'\u00e9', false},
                                   {KeyInput::Kind::unicode, u'\u00e9', true}};
    EXPECT_EQ(system.send_key_inputs(typed), 2u);
}

TEST(WindowsText, CaseMappingWithoutIcuDll) {
    // Wine ships no icu.dll: the generated tables answer, with full mappings.
    EXPECT_EQ(LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) == nullptr, true);
    EXPECT_EQ(to_upper_full("stra\xc3\x9f" "e \xef\xac\x81"), "STRASSE FI");
    EXPECT_EQ(to_lower_full("\xce\x9f\xce\x94\xce\x9f\xce\xa3"), "\xce\xbf\xce\xb4\xce\xbf\xcf\x82");
    EXPECT_TRUE(is_unicode_white_space(0x3000));
}

TEST(WindowsFiles, NonAsciiNamesAndAtomicReplace) {
    WindowsSystem system;
    fs::path dir = system.temp_dir() / path_from_utf8("quillmar-\xc3\xa9-" + std::to_string(GetCurrentProcessId()));
    ASSERT_TRUE(make_directories(dir));
    fs::path file = dir / path_from_utf8("r\xc3\xa9sum\xc3\xa9 \xe2\x9c\x93.txt");
    ASSERT_TRUE(write_file(file, "one"));
    ASSERT_TRUE(append_file(file, " two"));
    EXPECT_EQ(*read_file_text(file), "one two");
    ASSERT_TRUE(replace_file(file, with_extension(file, "txt.tmp"), "three"));
    EXPECT_EQ(*read_file_text(file), "three");
    EXPECT_FALSE(fs::exists(with_extension(file, "txt.tmp")));
    ASSERT_TRUE(remove_file(file));
    auto gone = read_file_bytes(file);
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().not_found);
    fs::remove_all(dir);
}

TEST(WindowsSherpa, TheDllBesideTheProgramLoads) {
    // Linked through the import library made from the npm package's DLL.
    EXPECT_STREQ(SherpaOnnxGetVersionStr(), "2.0.3");
}

}  // namespace
}  // namespace quillmar
