// The host's own tests. Each runs in a desktop session of its own (see
// desktop-session.sh); GTK is set up only when a display is there, so the
// test list can be read without one.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "gtk_framework.h"
#include "util/threads.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    quillmar::mark_main_thread();
    if (std::getenv("DISPLAY") && !quillmar::init_gtk(&argc, &argv)) return 1;
    return RUN_ALL_TESTS();
}
