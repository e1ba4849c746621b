#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/elevation.h"
#include "support/fake_platform.h"

namespace quillmar {
namespace {

std::string code_of(const Result<void, UiMessage>& result) { return result ? "ok" : result.error().code; }

TEST(Elevation, RelaunchAsksForTheSettingsPanelAndReadsTheShellResult) {
    struct Case {
        std::int64_t result;
        const char* code;
        const char* param;  // "code" parameter, or "" for none
    } cases[] = {
        {42, "ok", ""},
        {33, "ok", ""},
        {-1, "ok", ""},  // compared as an unsigned number
        {32, "error.elevateFailed", "32"},
        {31, "error.elevateFailed", "31"},
        {5, "error.elevateDeclined", ""},
        {0, "error.elevateFailed", "0"},
    };
    for (const auto& c : cases) {
        test::TestPlatform platform;
        platform.system.relaunch_result = c.result;
        auto relaunched = relaunch_elevated(platform.the_app());
        EXPECT_EQ(code_of(relaunched), c.code) << c.result;
        if (!relaunched) {
            EXPECT_EQ(relaunched.error().params.size(), *c.param ? 1u : 0u);
            if (*c.param) {
                EXPECT_EQ(relaunched.error().params.at("code"), c.param);
            }
        }
        EXPECT_EQ(platform.system.relaunches(), (std::vector<std::vector<std::string>>{{"--settings"}}));
    }
}

TEST(Elevation, RestartEndsThisInstanceOnlyAfterASuccessfulRelaunch) {
    test::TestPlatform platform;
    platform.system.relaunch_result = 5;
    EXPECT_EQ(code_of(restart_elevated(platform.the_app())), "error.elevateDeclined");
    std::this_thread::sleep_for(delayed_exit_pause * 2);
    EXPECT_FALSE(platform.framework.exit_code().has_value());

    platform.system.relaunch_result = 42;
    EXPECT_EQ(code_of(restart_elevated(platform.the_app())), "ok");
    // The answer comes first; the exit request follows from the thread.
    for (int i = 0; i < 500 && !platform.framework.exit_code(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(platform.framework.exit_code(), 0);
}

TEST(Elevation, IsElevatedComesFromTheSystem) {
    test::TestPlatform platform;
    platform.system.elevated = false;
    EXPECT_FALSE(is_elevated(platform.the_app()));
    platform.system.elevated = true;
    EXPECT_TRUE(is_elevated(platform.the_app()));
}

TEST(OpenExternal, OnlyExactHttpsLinksReachTheSystem) {
    struct Case {
        const char* url;
        const char* detail;  // "" when opened
    } cases[] = {
        {"https://", ""},
        {"https://quillmar.app/help", ""},
        {"HTTPS://quillmar.app", "refused to open HTTPS://quillmar.app"},
        {"http://quillmar.app", "refused to open http://quillmar.app"},
        {"mailto:hello@quillmar.app", "refused to open mailto:hello@quillmar.app"},
        {"https:/", "refused to open https:/"},
        {" https://quillmar.app", "refused to open  https://quillmar.app"},
    };
    for (const auto& c : cases) {
        test::TestPlatform platform;
        auto opened = open_external(platform.the_app(), c.url);
        if (!*c.detail) {
            EXPECT_TRUE(opened.ok()) << c.url;
            EXPECT_EQ(platform.system.opened_urls(), std::vector<std::string>{c.url});
        } else {
            ASSERT_FALSE(opened.ok()) << c.url;
            EXPECT_EQ(opened.error().code, "error.raw");
            EXPECT_EQ(opened.error().params.at("detail"), c.detail);
            EXPECT_TRUE(platform.system.opened_urls().empty());
        }
    }
    test::TestPlatform platform;
    platform.system.open_url_error = "no browser";
    auto opened = open_external(platform.the_app(), "https://quillmar.app");
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().params.at("detail"), "could not open https://quillmar.app");
}

}  // namespace
}  // namespace quillmar
