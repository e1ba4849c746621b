// The webview library's Windows build under Wine: it loads, and since Wine
// has no WebView2 runtime, making a web view fails with that reason.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/webview/webview_library.h"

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
    };
    for (const auto& c : cases) {
        auto library = WebviewLibrary::load(c.path);
        ASSERT_FALSE(library) << c.path;
        EXPECT_NE(library.error().find("the web view library " + c.path.string()), std::string::npos)
            << library.error();
        EXPECT_NE(library.error().find(c.reason), std::string::npos) << library.error();
    }
}

}  // namespace
}  // namespace quillmar
