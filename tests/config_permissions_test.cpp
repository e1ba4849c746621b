/*
 * Tests which commands a window may call. A call is judged by its command name, the window it
 * comes from and whether its origin is local, and a refusal is an error text. One test pins the
 * resolved list of plugin commands, the others run the check itself, both on chosen cases and on
 * everything in that list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "config/permissions.h"

namespace quillmar {
namespace {

TEST(Permissions, ResolvedTableHas102PluginCommands) {
    auto names = allowed_plugin_commands();
    EXPECT_EQ(names.size(), 102u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // A set drops duplicates, so equal sizes mean that no command is listed twice.
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
    std::map<std::string_view, int> per_plugin;
    for (std::string_view name : names) {
        ASSERT_TRUE(name.starts_with("plugin:")) << name;
        ASSERT_NE(name.find('|'), std::string_view::npos) << name;
        // The prefix "plugin:" is 7 characters long. In "plugin:window|hide" the bar is at index
        // 13, so 13 - 7 = 6 characters give "window".
        per_plugin[name.substr(7, name.find('|') - 7)]++;
    }
    // The counts add up to 102. A command that moves between plugins fails here even though the
    // total stays the same.
    std::map<std::string_view, int> expected{
        {"app", 8},  {"event", 4},   {"image", 5},   {"menu", 22},   {"path", 8},   {"process", 1},
        {"resources", 1}, {"tray", 12}, {"updater", 4}, {"webview", 4}, {"window", 33},
    };
    EXPECT_EQ(per_plugin, expected);
}

TEST(Permissions, AllowsAndRefusesByCommandWindowAndOrigin) {
    struct Case {
        const char* command;
        const char* window;
        bool local;
        bool allowed;
    } cases[] = {
        {"plugin:process|restart", "main", true, true},
        {"plugin:process|restart", "overlay", true, true},
        {"plugin:process|exit", "main", true, false},
        {"plugin:window|start_dragging", "main", true, true},
        {"plugin:window|minimize", "main", true, true},
        {"plugin:window|hide", "overlay", true, true},
        {"plugin:window|close", "main", true, true},
        {"plugin:window|show", "overlay", true, true},
        {"plugin:window|set_size", "main", true, false},
        {"plugin:window|maximize", "main", true, false},
        {"plugin:global-shortcut|register", "main", true, false},
        {"plugin:global-shortcut|unregister_all", "overlay", true, false},
        {"plugin:updater|check", "main", true, true},
        {"plugin:event|listen", "overlay", true, true},
        {"plugin:Window|minimize", "main", true, false},
        {"plugin:window|minimize ", "main", true, false},
        {"plugin:window|minimize", "settings", true, false},
        {"plugin:window|minimize", "main", false, false},
        {"toggle_dictation", "overlay", true, true},
        {"toggle_dictation", "main", true, true},
        {"load_settings", "main", false, false},
    };
    for (const auto& c : cases) {
        // Names are matched exactly, so a capital letter or a trailing blank is refused. Commands
        // without the plugin prefix pass from a local origin although the plugin list does not
        // hold them, but a remote origin is refused for both kinds.
        auto result = check_command_permission(c.command, c.window, c.local);
        EXPECT_EQ(result.ok(), c.allowed) << c.command << " from " << c.window << (c.local ? "" : " (remote)");
        if (!result.ok()) {
            // The message names only the command, whether the command, the window or the origin
            // caused the refusal.
            EXPECT_EQ(result.error(), std::string("Command ") + c.command + " not allowed by ACL");
        }
    }
}

TEST(Permissions, EveryListedCommandIsAllowedForBothWindowsOnly) {
    for (std::string_view name : allowed_plugin_commands()) {
        for (std::string_view window : permitted_windows()) {
            EXPECT_TRUE(check_command_permission(name, window, true).ok()) << name << " " << window;
        }
        // An unknown window is refused even for a command that is on the list.
        EXPECT_FALSE(check_command_permission(name, "other", true).ok()) << name;
    }
    EXPECT_EQ(permitted_windows().size(), 2u);
}

}  // namespace
}  // namespace quillmar
