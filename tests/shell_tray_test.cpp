/*
 * Drives the tray click, tray menu and main window event handlers against a fake platform, then
 * reads back what reached the framework. The fixture creates two windows before each test, and the
 * tests compare what the handlers append to the window call log after that. The last test goes
 * through reading and writing settings instead and follows the tray tooltip.
 */
#include <gtest/gtest.h>

#include "commands/write_settings.h"
#include "stores/settings.h"
#include "support/fake_platform.h"
#include "wiring/setup.h"
#include "wiring/tray.h"

namespace quillmar {
namespace {

class TrayAndWindows : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform.framework.create_window(WindowSpec{"main", "index.html", "Quillmar", 900, 640, false}));
        ASSERT_TRUE(platform.framework.create_window(WindowSpec{"overlay", "index.html?overlay=1", "Quillmar", 460, 170, false}));
    }
    // The window calls after the two creations.
    std::vector<std::string> calls() {
        // Each creation logs one entry, so the first two are dropped. The offset needs both to
        // exist, which holds because a failed assertion in SetUp keeps the test body from running.
        auto all = platform.framework.window_calls();
        return {all.begin() + 2, all.end()};
    }
    App& app() { return platform.the_app(); }
    const std::vector<std::string> shown{"show main", "unminimize main", "focus main"};

    test::TestPlatform platform;
};

TEST_F(TrayAndWindows, OnlyAReleasedLeftClickShowsThePanel) {
    struct Case {
        MouseButton button;
        ButtonState state;
        bool shows;
    } cases[] = {
        {MouseButton::left, ButtonState::down, false},
        {MouseButton::right, ButtonState::up, false},
        {MouseButton::right, ButtonState::down, false},
        {MouseButton::middle, ButtonState::up, false},
        {MouseButton::left, ButtonState::up, true},
    };
    // The log keeps growing across the cases, so each one is judged by the difference in size.
    // Only the last case adds entries, which is why the whole log equals the expected three calls
    // afterwards.
    for (const auto& c : cases) {
        auto before = calls().size();
        on_tray_click(app(), c.button, c.state);
        EXPECT_EQ(calls().size() - before, c.shows ? 3u : 0u);
    }
    EXPECT_EQ(calls(), shown);
}

TEST_F(TrayAndWindows, MenuShowsThePanelOrQuitsWithZero) {
    on_tray_menu(app(), "unknown");
    // Menu ids are matched with their case, so this one counts as unknown too.
    on_tray_menu(app(), "Settings");
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(platform.framework.exit_code().has_value());
    on_tray_menu(app(), "settings");
    EXPECT_EQ(calls(), shown);
    ASSERT_TRUE(platform.framework.hide_window("main"));
    on_tray_menu(app(), "quit");  // also while the panel is hidden
    EXPECT_EQ(platform.framework.exit_code(), 0);
}

TEST_F(TrayAndWindows, ClosingTheMainPanelHidesItAndMaximizingIsUndone) {
    on_main_window_event(app(), "main", WindowEvent::close_requested);
    EXPECT_EQ(calls(), (std::vector<std::string>{"prevent-close main", "hide main"}));

    // Setting the state on the fake logs no window call; the unmaximize entry below comes from the
    // handler.
    platform.framework.set_maximized("main", true);
    on_main_window_event(app(), "main", WindowEvent::resized);
    EXPECT_EQ(calls().back(), "unmaximize main");
    EXPECT_FALSE(*platform.framework.is_window_maximized("main"));
    auto count = calls().size();
    on_main_window_event(app(), "main", WindowEvent::resized);  // normal size: nothing to do
    on_main_window_event(app(), "main", WindowEvent::focused);
    on_main_window_event(app(), "main", WindowEvent::moved);
    EXPECT_EQ(calls().size(), count);
}

TEST_F(TrayAndWindows, OtherWindowsAreLeftAlone) {
    platform.framework.set_maximized("overlay", true);
    on_main_window_event(app(), "overlay", WindowEvent::close_requested);
    on_main_window_event(app(), "overlay", WindowEvent::resized);
    // The window label is compared with its case as well.
    on_main_window_event(app(), "Main", WindowEvent::close_requested);
    EXPECT_TRUE(calls().empty());
}

TEST_F(TrayAndWindows, TheTooltipFollowsTheSavedShortcut) {
    ASSERT_TRUE(platform.framework.create_tray(tray_spec("Ctrl+Shift+D")));
    EXPECT_EQ(platform.framework.tray()->tooltip, "Quillmar \u2014 Ctrl+Shift+D");
    Settings settings = read_settings(app());
    settings.shortcut = "Ctrl+Alt+K";
    ASSERT_TRUE(write_settings(app(), settings));
    EXPECT_EQ(platform.framework.tray()->tooltip, "Quillmar \u2014 Ctrl+Alt+K");
    // A combination another program holds is kept in the file, and shown too:
    // the tooltip names the stored shortcut, as at start.
    platform.shortcuts.hold_elsewhere({modifier_alt, "F10"});
    settings.shortcut = "Alt+F10";
    // A false result does not mean that nothing was stored: registration fails here, yet the new
    // text is kept.
    EXPECT_FALSE(write_settings(app(), settings));
    EXPECT_EQ(platform.framework.tray()->tooltip, "Quillmar \u2014 Alt+F10");
    // An unchanged shortcut and a refused one leave it.
    auto before = calls().size();
    // The combination is still held elsewhere, so success here means that an unchanged shortcut is
    // not registered again.
    EXPECT_TRUE(write_settings(app(), settings));
    settings.shortcut = "Ctrl+Foo";
    EXPECT_FALSE(write_settings(app(), settings));
    EXPECT_EQ(platform.framework.tray()->tooltip, "Quillmar \u2014 Alt+F10");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It catches a tooltip rewritten with the same text, which the comparison above cannot see.
    for (auto at = before; at < calls().size(); ++at) EXPECT_NE(calls()[at].rfind("tray tooltip", 0), 0u);
}

}  // namespace
}  // namespace quillmar
