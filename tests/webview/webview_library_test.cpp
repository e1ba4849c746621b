/*
 * Loads real shared libraries through WebviewLibrary::load: once the packaged one, which must
 * report its version and path, and then three paths that must fail with an error naming both the
 * file and the reason.
 */
#include "adapters/webview/webview_library.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

TEST(WebviewLibrary, LoadsTheLibraryOfThePackage) {
    auto library = WebviewLibrary::load(QUILLMAR_WEBVIEW_LIBRARY);
    ASSERT_TRUE(library) << library.error();
    // Pinned on purpose of the check: a package with another library version fails here until this
    // text changes too.
    EXPECT_EQ((*library)->version(), "0.12.0");
    EXPECT_EQ((*library)->path(), fs::path(QUILLMAR_WEBVIEW_LIBRARY));
}

TEST(WebviewLibrary, FailuresNameTheFileAndTheReason) {
    struct Case {
        fs::path path;
        std::string reason;
    };
    const Case cases[] = {
        {fs::path(QUILLMAR_SOURCE_DIR) / "no-such-library.so", "No such file or directory"},
        {fs::path(QUILLMAR_SOURCE_DIR) / "package.json", "invalid ELF header"},
        // A real library, but not this one.
        {QUILLMAR_OTHER_LIBRARY, "has no function webview_create"},
    };
    for (const auto& c : cases) {
        auto library = WebviewLibrary::load(c.path);
        ASSERT_FALSE(library) << c.path;
        // Both parts are searched for separately, so the wording between the file and the loader's
        // reason is free.
        EXPECT_NE(library.error().find("the web view library " + c.path.string()), std::string::npos)
            << library.error();
        EXPECT_NE(library.error().find(c.reason), std::string::npos) << library.error();
    }
}

}  // namespace
}  // namespace quillmar
