#include "overlay_shape.h"

#include <string>
#include <vector>

#include "util/log.h"
#include "util/owned.h"

// Last: Xlib's macros would rename the words of the headers above.
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#undef Status

namespace quillmar {

namespace {

bool composited(GtkWidget* window) { return gdk_screen_is_composited(gtk_widget_get_screen(window)); }

// The X window's bounding shape, set here directly: GDK's own shape call only
// takes effect with its next redraw of the window, and not always then.
struct XShape {
    Display* display = nullptr;
    ::Window id = 0;
    int scale = 1;

    explicit XShape(GtkWidget* window) {
        GdkWindow* gdk = gtk_widget_get_window(window);
        if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
        display = GDK_WINDOW_XDISPLAY(gdk);
        int event = 0, error = 0;
        if (!XShapeQueryExtension(display, &event, &error)) return;
        id = GDK_WINDOW_XID(gdk);
        scale = gdk_window_get_scale_factor(gdk);
    }

    // The region is in the window's own pixels.
    void cut(const cairo_region_t* region) const {
        if (!id) return;
        std::vector<XRectangle> rectangles(static_cast<std::size_t>(cairo_region_num_rectangles(region)));
        for (std::size_t i = 0; i < rectangles.size(); ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(region, static_cast<int>(i), &r);
            rectangles[i] = {static_cast<short>(r.x * scale), static_cast<short>(r.y * scale),
                             static_cast<unsigned short>(r.width * scale), static_cast<unsigned short>(r.height * scale)};
        }
        XShapeCombineRectangles(display, id, ShapeBounding, 0, 0, rectangles.data(), static_cast<int>(rectangles.size()),
                                ShapeSet, Unsorted);
        XFlush(display);
    }

    void whole() const {
        if (!id) return;
        XShapeCombineMask(display, id, ShapeBounding, 0, 0, None, ShapeSet);
        XFlush(display);
    }
};

// The shape last taken from the page, kept on the window (empty until then).
cairo_region_t* last_shape(GtkWidget* window) {
    auto* region = static_cast<cairo_region_t*>(g_object_get_data(G_OBJECT(window), "page-shape"));
    if (!region) {
        region = cairo_region_create();
        g_object_set_data_full(G_OBJECT(window), "page-shape", region,
                               reinterpret_cast<GDestroyNotify>(cairo_region_destroy));
    }
    return region;
}

void shaped(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    auto* window = static_cast<GtkWidget*>(data);
    guarded("overlay shape", [&] {
        OwnedPtr<GError, g_error_free> error;
        OwnedPtr<cairo_surface_t, cairo_surface_destroy> owned_shot(
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        cairo_surface_t* shot = owned_shot.get();
        // Compositing may have started, or the window gone, while the picture was taken.
        bool wanted = !gtk_widget_in_destruction(window) && gtk_widget_get_mapped(window) && !composited(window);
        if (shot && wanted && cairo_image_surface_get_width(shot) > 0) {
            // The picture is in device pixels; the region is in the window's own.
            double scale_x = 1, scale_y = 1;
            cairo_surface_get_device_scale(shot, &scale_x, &scale_y);
            int width = static_cast<int>(cairo_image_surface_get_width(shot) / scale_x);
            int height = static_cast<int>(cairo_image_surface_get_height(shot) / scale_y);
            cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
            cairo_t* cr = cairo_create(mask);
            cairo_set_source_surface(cr, shot, 0, 0);
            cairo_paint(cr);
            cairo_destroy(cr);
            cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
            cairo_surface_destroy(mask);
            g_object_set_data_full(G_OBJECT(window), "page-shape", region,
                                   reinterpret_cast<GDestroyNotify>(cairo_region_destroy));
            XShape(window).cut(region);
        } else if (wanted) {
            append_log(std::string("the overlay's shape could not be taken: ") + (error ? error->message : "no picture"));
            // Whole rather than invisible: the overlay still shows, on black.
            XShape(window).whole();
        }
    });
    g_object_unref(window);
}

// The picture is taken only while the window is shown: a page that nobody sees
// may not have drawn its latest state yet. Until it comes, the last shape holds.
void reshape(GtkWidget* window, WebKitWebView* view) {
    if (composited(window)) {
        XShape(window).whole();
        return;
    }
    XShape(window).cut(last_shape(window));
    if (!gtk_widget_get_mapped(window)) return;
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
                                 nullptr, shaped, g_object_ref(window));
}

void composited_changed(GdkScreen*, gpointer data) noexcept {
    auto* window = static_cast<GtkWidget*>(data);
    auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(window), "shaped-view"));
    if (view) reshape(window, view);
}

void mapped(GtkWidget* window, gpointer view) noexcept { reshape(window, WEBKIT_WEB_VIEW(view)); }

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) noexcept {
    if (event == WEBKIT_LOAD_FINISHED) reshape(GTK_WIDGET(window), view);
}

}  // namespace

void shape_to_page_without_compositor(GtkWidget* window, WebKitWebView* view) {
    gtk_widget_realize(window);
    g_object_set_data(G_OBJECT(window), "shaped-view", view);
    g_signal_connect_object(gtk_widget_get_screen(window), "composited-changed", G_CALLBACK(composited_changed),
                            window, GConnectFlags(0));
    g_signal_connect(window, "map", G_CALLBACK(mapped), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), window);
    if (!composited(window)) XShape(window).cut(last_shape(window));
}

}  // namespace quillmar
