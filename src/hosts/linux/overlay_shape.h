#pragma once
// A see-through window on a screen without a compositing manager.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quillmar {

// Without a compositing manager the X server draws the transparent pixels of
// an RGBA window black over whatever lies beneath. While that is so, `window`
// is cut (X Shape) to the pixels that its page `view` paints at least half
// opaque, taken whenever the window is shown, when its page has loaded while
// shown, and when compositing starts or stops; before the page's first picture
// the window shows nothing. Under a compositing manager the window is whole.
void shape_to_page_without_compositor(GtkWidget* window, WebKitWebView* view);

}  // namespace quillmar
