// The overlay window over another window, as the X server draws the screen:
// with a compositing manager (xcompmgr) its page's transparent parts let the
// window beneath through; without one it is cut to its panel, so that nothing
// beside the panel is covered.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "adapters/web/web_content.h"
#include "config/app_context.h"
#include "gtk_framework.h"
#include "session.h"
#include "wiring/setup.h"

// Last: Xlib's macros would rename the words of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace quillmar {
namespace {

using test::start_background;
using test::stop_background;

struct Rgb {
    int r, g, b;
};

std::string text(Rgb c) {
    char out[16];
    std::snprintf(out, sizeof out, "#%02x%02x%02x", c.r, c.g, c.b);
    return out;
}

bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// What lies beneath the overlay: a plain window of one colour over the whole screen.
constexpr Rgb beneath{0x2f, 0x6f, 0xd0};
// The panel's near-black, as it shows over that colour with or without blending.
constexpr Rgb panel{0x11, 0x14, 0x1b};

// Points of the 460 x 170 window. The panel fills its width less 8px each side
// and stands on its bottom margin of 8px, about 107px high, with 18px corners.
struct Point {
    int x, y;
    const char* where;
};
constexpr std::array inside{Point{15, 104, "the panel's left edge"}, Point{230, 104, "between the panel's rows"},
                            Point{445, 104, "the panel's right edge"}};
// Far from the panel and its shadow.
constexpr std::array clear{Point{2, 2, "top left"}, Point{230, 20, "top middle"}, Point{457, 2, "top right"}};
// Beside the panel: outside its rounded corners, its margins, where its shadow falls.
constexpr std::array beside{Point{10, 57, "outside the top left corner"}, Point{449, 57, "outside the top right corner"},
                            Point{10, 160, "outside the bottom left corner"},
                            Point{449, 160, "outside the bottom right corner"}, Point{230, 166, "below the panel"},
                            Point{3, 104, "left of the panel"}};

Display* x_display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

unsigned long cover_screen(Rgb colour) {
    Display* display = x_display();
    Window root = DefaultRootWindow(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = (static_cast<unsigned long>(colour.r) << 16) | (colour.g << 8) | colour.b;
    Window window = XCreateWindow(display, root, 0, 0, 1280, 800, 0, CopyFromParent, InputOutput, CopyFromParent,
                                  CWOverrideRedirect | CWBackPixel, &attributes);
    XMapWindow(display, window);
    XLowerWindow(display, window);
    XFlush(display);
    return window;
}

// The screen as shown, at the overlay window's points.
struct Screen {
    int left = 0, top = 0;
    XImage* image = nullptr;

    explicit Screen(unsigned long overlay) {
        Display* display = x_display();
        Window child = 0;
        XTranslateCoordinates(display, overlay, DefaultRootWindow(display), 0, 0, &left, &top, &child);
        image = XGetImage(display, DefaultRootWindow(display), left, top, 460, 170, AllPlanes, ZPixmap);
    }
    ~Screen() {
        if (image) XDestroyImage(image);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    Rgb at(Point p) const {
        unsigned long pixel = XGetPixel(image, p.x, p.y);
        return {static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
                static_cast<int>(pixel & 0xff)};
    }
    template <std::size_t N>
    bool all_near(const std::array<Point, N>& points, Rgb colour, int tolerance) const {
        for (const auto& p : points)
            if (!near(at(p), colour, tolerance)) return false;
        return true;
    }
    // The shadow falls below the panel, darkening what lies beneath.
    bool shadow_shows() const {
        Rgb below = at(beside[4]);
        return below.b < beneath.b - 30 && below.g < beneath.g - 15;
    }
    template <std::size_t N>
    std::string report(const std::array<Point, N>& points) const {
        std::string out;
        for (const auto& p : points) out += std::string(p.where) + " " + text(at(p)) + "; ";
        return out;
    }
};

bool composited() { return gdk_screen_is_composited(gdk_screen_get_default()); }

// Runs the framework's loop, calling `step` every 20 ms until it answers true.
int run_steps(GtkFramework& framework, FrameworkHandlers handlers, std::function<bool()> step,
              std::chrono::seconds timeout = std::chrono::seconds(40)) {
    struct Poll {
        GtkFramework* framework;
        std::function<bool()> step;
        std::chrono::steady_clock::time_point deadline;
    } poll{&framework, std::move(step), std::chrono::steady_clock::now() + timeout};
    g_timeout_add(20, [](gpointer data) noexcept -> gboolean {
        auto* p = static_cast<Poll*>(data);
        bool timed_out = std::chrono::steady_clock::now() > p->deadline;
        if (timed_out || p->step()) {
            p->framework->exit(timed_out ? 99 : 0);
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }, &poll);
    return framework.run(std::move(handlers));
}

enum class Compositor { absent, present, comes_and_goes };

class OverlayOnScreen : public testing::TestWithParam<Compositor> {};

TEST_P(OverlayOnScreen, ShowsOnlyItsPanelOverTheWindowBeneath) {
    int manager = -1;
    if (GetParam() == Compositor::present) {
        manager = start_background({"xcompmgr"});
        ASSERT_GT(manager, 0);
    }
    GtkFramework framework(embedded_web_content());
    AppContext context = build_app_context(build_deployment_settings());
    context.main_window.visible = false;
    ASSERT_TRUE(framework.build(context));
    cover_screen(beneath);
    FrameworkHandlers handlers;
    handlers.invoke = [](const Invocation&, InvokeReply reply) {
        reply(false, "{\"code\":\"error.raw\",\"params\":{\"detail\":\"test\"}}");
    };
    handlers.setup = [&] { ASSERT_TRUE(framework.create_window(overlay_window_spec())); };

    bool want_composited = GetParam() == Compositor::present;
    int stage = 0;  // comes and goes: 0 without, 1 with, 2 without again
    std::string last;
    int code = run_steps(framework, handlers, [&] {
        if (!framework.has_window("overlay") || !framework.page_loaded("overlay")) return false;
        if (!*framework.is_window_visible("overlay")) {
            EXPECT_TRUE(framework.show_window("overlay"));
            EXPECT_TRUE(framework.set_window_position("overlay", 410, 600));
            return false;
        }
        if (composited() != want_composited) return false;
        Screen screen(framework.x_window("overlay"));
        if (!screen.image) return false;
        last = "inside: " + screen.report(inside) + "clear: " + screen.report(clear) + "beside: " + screen.report(beside);
        // Blended over the colour beneath or not, the panel is near-black.
        if (!screen.all_near(inside, panel, 10) || !screen.all_near(clear, beneath, 2)) return false;
        if (want_composited) {
            if (!screen.shadow_shows()) return false;
        } else if (!screen.all_near(beside, beneath, 2)) {
            return false;
        }
        if (GetParam() != Compositor::comes_and_goes || stage == 2) return true;
        ++stage;
        want_composited = stage == 1;
        if (stage == 1) manager = start_background({"xcompmgr"});
        else stop_background(std::exchange(manager, -1));
        return false;
    });
    stop_background(manager);
    EXPECT_EQ(code, 0) << "the screen never showed the panel alone (composited " << composited() << "): " << last;
}

INSTANTIATE_TEST_SUITE_P(Compositing, OverlayOnScreen,
                         testing::Values(Compositor::absent, Compositor::present, Compositor::comes_and_goes),
                         [](const testing::TestParamInfo<Compositor>& info) {
                             switch (info.param) {
                                 case Compositor::absent: return std::string("WithoutCompositor");
                                 case Compositor::present: return std::string("WithCompositor");
                                 default: return std::string("CompositorStartsAndStops");
                             }
                         });

}  // namespace
}  // namespace quillmar
