// A small X client for the end-to-end tests: a focused window with a text
// entry whose text is written to a file on every change (the typing target),
// and optionally a key grab on the root window held for its whole life (a
// program that already owns the shortcut), or a multi-line editor instead
// of the entry.
//
//   quillmar_test_window TEXT_FILE [--grab-ctrl-shift KEYSYM | --editor]
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string text_file;

void save(const char* text) {
    std::string temporary = text_file + ".part";
    if (FILE* out = std::fopen(temporary.c_str(), "wb")) {
        std::fwrite(text, 1, std::strlen(text), out);
        std::fclose(out);
        std::rename(temporary.c_str(), text_file.c_str());
    }
}

void write_text(GtkEditable* editable, gpointer) { save(gtk_entry_get_text(GTK_ENTRY(editable))); }

void write_buffer(GtkTextBuffer* buffer, gpointer) {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    save(text);
    g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: quillmar_test_window TEXT_FILE [--grab-ctrl-shift KEYSYM | --editor]\n");
        return 2;
    }
    text_file = argv[1];
    if (argc >= 4 && std::strcmp(argv[2], "--grab-ctrl-shift") == 0) {
        Display* display = gdk_x11_get_default_xdisplay();
        KeyCode key = XKeysymToKeycode(display, XStringToKeysym(argv[3]));
        for (unsigned lock : {0u, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask),
                              static_cast<unsigned>(LockMask | Mod2Mask)})
            XGrabKey(display, key, ControlMask | ShiftMask | lock, DefaultRootWindow(display), False,
                     GrabModeAsync, GrabModeAsync);
        XSync(display, False);
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "typing target");
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 80);
    gtk_window_move(GTK_WINDOW(window), 40, 40);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    if (argc >= 3 && std::strcmp(argv[2], "--editor") == 0) {
        GtkWidget* view = gtk_text_view_new();
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
        gtk_container_add(GTK_CONTAINER(window), view);
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
        g_signal_connect(buffer, "changed", G_CALLBACK(write_buffer), nullptr);
        gtk_window_set_default_size(GTK_WINDOW(window), 600, 300);
        gtk_widget_show_all(window);
        gtk_window_present(GTK_WINDOW(window));
        gtk_widget_grab_focus(view);
        write_buffer(buffer, nullptr);
    } else {
        GtkWidget* entry = gtk_entry_new();
        gtk_container_add(GTK_CONTAINER(window), entry);
        g_signal_connect(entry, "changed", G_CALLBACK(write_text), nullptr);
        gtk_widget_show_all(window);
        gtk_window_present(GTK_WINDOW(window));
        write_text(GTK_EDITABLE(entry), nullptr);
    }
    gtk_main();
    return 0;
}
