#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/focused_app.h"
#include "support/fake_platform.h"
#include "util/io.h"

namespace quillmar {
namespace {

TEST(FocusedApp, DisplayNameIsTheStemWithAnUpperCaseFirstCharacter) {
    struct Case {
        const char* file;
        const char* name;
    } cases[] = {
        {"notepad.exe", "Notepad"},
        {"\xc3\x9f.exe", "SS"},                         // ß upper-cases to two letters
        {"éditeur.exe", "Éditeur"},  // the rest unchanged
        {"archive.tar.gz", "Archive.tar"},
        {".hidden", ".hidden"},
        {"..", ""},
        {"Code", "Code"},
        {"x.", "X"},
        {"1password.exe", "1password"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(display_name(std::filesystem::path("/apps") / path_from_utf8(c.file)), c.name) << c.file;
    EXPECT_EQ(display_name("/apps/"), "");
}

TEST(FocusedApp, IconMaskRuleAppliesOnlyWithoutAnAlphaChannel) {
    struct Case {
        std::vector<std::uint8_t> rgba;
        std::optional<std::vector<std::uint8_t>> mask;
        std::vector<std::uint8_t> alpha;
    } cases[] = {
        // Black mask: opaque; white mask: transparent.
        {{1, 2, 3, 0, 4, 5, 6, 0}, std::vector<std::uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}, {255, 0}},
        // No readable mask: opaque throughout.
        {{1, 2, 3, 0, 4, 5, 6, 0}, std::nullopt, {255, 255}},
        // Some alpha already: unchanged whatever the mask says.
        {{1, 2, 3, 0, 4, 5, 6, 9}, std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0}, {0, 9}},
        // A shorter mask covers only its own pixels.
        {{1, 2, 3, 0, 4, 5, 6, 0}, std::vector<std::uint8_t>{255, 0, 0, 0}, {0, 0}},
    };
    for (auto& c : cases) {
        IconPixels icon{2, 1, c.rgba, c.mask};
        apply_icon_mask(icon);
        EXPECT_EQ((std::vector<std::uint8_t>{icon.rgba[3], icon.rgba[7]}), c.alpha);
        EXPECT_EQ(icon.rgba[0], 1);
        EXPECT_EQ(icon.rgba[4], 4);
    }
}

class FocusedAppCommand : public testing::Test {
protected:
    App& app() { return platform.the_app(); }
    IconPixels icon() { return IconPixels{1, 1, {9, 9, 9, 255}, std::nullopt}; }

    test::TestPlatform platform;
    FocusedAppCache cache;
    std::filesystem::path notepad = platform.dir / "Windows" / "notepad.exe";
    std::filesystem::path tool = platform.dir / "bin" / "tool";
};

TEST_F(FocusedAppCommand, AnswersNameAndIconAndCachesByPath) {
    platform.system.foreground = notepad;
    platform.system.icons[notepad.string()] = icon();
    auto first = focused_app_info(app(), cache);
    EXPECT_EQ(first.name, "Notepad");
    // FakePng's record of what it was asked, in Base64.
    EXPECT_EQ(first.icon, "data:image/png;base64,cG5nIDF4MSA0IGJ5dGVz");
    EXPECT_EQ(focused_app_json(first), "{\"icon\":\"data:image/png;base64,cG5nIDF4MSA0IGJ5dGVz\",\"name\":\"Notepad\"}");

    // Same path: served from the cache even though the icon has gone.
    platform.system.icons.clear();
    EXPECT_EQ(focused_app_info(app(), cache), first);

    // No foreground window: the empty pair, and the cache keeps its entry.
    platform.system.foreground.reset();
    EXPECT_EQ(focused_app_info(app(), cache), FocusedApp{});
    EXPECT_EQ(focused_app_json({}), "{\"icon\":\"\",\"name\":\"\"}");
    platform.system.foreground = notepad;
    EXPECT_EQ(focused_app_info(app(), cache), first);
}

TEST_F(FocusedAppCommand, AnExecutableWithoutIconsIsCachedWithAnEmptyIcon) {
    platform.system.foreground = tool;
    EXPECT_EQ(focused_app_info(app(), cache), (FocusedApp{"", "Tool"}));
    platform.system.icons[tool.string()] = icon();
    EXPECT_EQ(focused_app_info(app(), cache), (FocusedApp{"", "Tool"}));  // not tried again
    // Another application, then back: computed anew.
    platform.system.foreground = notepad;
    EXPECT_EQ(focused_app_info(app(), cache).name, "Notepad");
    platform.system.foreground = tool;
    EXPECT_NE(focused_app_info(app(), cache).icon, "");
}

TEST_F(FocusedAppCommand, AnEmptyIconBitmapGivesNoIcon) {
    platform.system.foreground = tool;
    platform.system.icons[tool.string()] = IconPixels{0, 16, {}, std::nullopt};
    EXPECT_EQ(focused_app_info(app(), cache), (FocusedApp{"", "Tool"}));
}

}  // namespace
}  // namespace quillmar
