#include <gtest/gtest.h>

#include "config/app_context.h"
#include "config/window_icon.h"

namespace quillmar {
namespace {

// The icon is a violet rounded square with a white emblem: opaque violet
// near the middle of an edge, transparent in the rounded corner, and some
// white pixels in the middle.
TEST(WindowIcon, IsTheVioletSquareWithAWhiteEmblem) {
    ASSERT_EQ(window_icon_rgba.size(), 4096u);
    auto pixel = [](unsigned x, unsigned y) { return &window_icon_rgba[(y * window_icon_size + x) * 4]; };
    const std::uint8_t* corner = pixel(0, 0);
    EXPECT_LT(corner[3], 40) << "the rounded corner is (nearly) transparent";
    const std::uint8_t* edge = pixel(16, 1);
    EXPECT_EQ(edge[3], 255);
    EXPECT_GT(edge[2], edge[1]) << "violet: more blue than green";
    EXPECT_GT(edge[0], edge[1]) << "violet: more red than green";
    int white = 0;
    for (unsigned y = 8; y < 24; ++y)
        for (unsigned x = 8; x < 24; ++x) {
            const std::uint8_t* p = pixel(x, y);
            if (p[0] > 230 && p[1] > 230 && p[2] > 230 && p[3] > 230) ++white;
        }
    EXPECT_GT(white, 10);

    AppContext context = build_app_context(build_deployment_settings());
    EXPECT_EQ(context.window_icon.data(), window_icon_rgba.data());
    EXPECT_EQ(context.window_icon.size(), 4096u);
}

}  // namespace
}  // namespace quillmar
