// The webview library's Windows build under Wine: it loads, and since Wine
// has no WebView2 runtime, making a web view fails with that reason.
#include <objbase.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "adapters/webview/webview_page.h"

namespace quillmar {
namespace {

TEST(WebviewLibraryWindows, LoadsTheLibraryBesideTheProgram) {
    auto path = default_webview_library_path();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(path->filename(), "libwebview.dll");
    auto library = WebviewLibrary::load(*path);
    ASSERT_TRUE(library) << library.error();
    EXPECT_EQ((*library)->version(), "0.12.0");
}

TEST(WebviewLibraryWindows, FailuresNameTheFileAndTheReason) {
    auto folder = default_webview_library_path()->parent_path();
    struct Case {
        fs::path path;
        std::string reason;
    };
    const Case cases[] = {
        {folder / "no-such-library.dll", "(os error 126)"},
        // A real DLL, but not this one.
        {folder / "sherpa-onnx-c-api.dll", "has no function webview_create"},
        // There, but a DLL it imports is not: the message names that one.
        {folder / "quillmar_needs_absent.dll",
         "it needs quillmar-absent.dll, which this system does not have (Module not found. (os error 126))"},
    };
    for (const auto& c : cases) {
        auto library = WebviewLibrary::load(c.path);
        ASSERT_FALSE(library) << c.path;
        EXPECT_NE(library.error().find("the web view library " + c.path.string()),
                  std::string::npos)
            << library.error();
        EXPECT_NE(library.error().find(c.reason), std::string::npos) << library.error();
    }
}

bool has_display() {
    return GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) > 0;
}

std::shared_ptr<WebviewLibrary> library() {
    auto library = WebviewLibrary::load(*default_webview_library_path());
    if (!library) ADD_FAILURE() << library.error();
    return library ? *library : nullptr;
}

// What making a web view answers on a thread of its own with the given COM
// apartment (none: COM left alone), inside a plain window when `in_window`.
std::string create_on_thread(std::optional<DWORD> apartment, bool in_window) {
    std::string answer;
    std::thread([&] {
        if (apartment) CoInitializeEx(nullptr, *apartment);
        HWND window = nullptr;
        if (in_window) {
            window =
                CreateWindowExW(0, L"STATIC", L"web view parent", WS_OVERLAPPEDWINDOW, 0, 0, 400,
                                300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
            if (!window) answer = "the parent window could not be made";
        }
        if (!in_window || window) {
            auto page = WebviewPage::create(library(), window, "http://127.0.0.1:1", {});
            answer = page ? "made" : page.error();
        }
        if (window) DestroyWindow(window);
        if (apartment) CoUninitialize();
    }).join();
    return answer;
}

TEST(WebviewPageWindows, WithoutWebView2TheReasonIsClear) {
    // The library's own window, and COM set up by the library.
    EXPECT_EQ(create_on_thread(std::nullopt, false)
                  .find("the web view could not be made: no WebView2 runtime"),
              0u);
    if (!has_display())
        GTEST_SKIP() << "a parent window needs a display (scripts/test.sh starts Xvfb)";
    EXPECT_EQ(create_on_thread(COINIT_APARTMENTTHREADED, true)
                  .find("the web view could not be made: no WebView2 runtime"),
              0u);
}

TEST(WebviewPageWindows, AParentWindowNeedsASingleThreadedApartment) {
    if (!has_display())
        GTEST_SKIP() << "a parent window needs a display (scripts/test.sh starts Xvfb)";
    EXPECT_EQ(create_on_thread(std::nullopt, true),
              "COM is not initialised on this thread: call CoInitializeEx with "
              "COINIT_APARTMENTTHREADED before making a web view in a window");
    EXPECT_EQ(create_on_thread(COINIT_MULTITHREADED, true),
              "this thread's COM apartment is not single-threaded: the web view needs "
              "CoInitializeEx with COINIT_APARTMENTTHREADED");
}

}  // namespace
}  // namespace quillmar
