// The Linux system services against the session: real files, FIFOs, X
// windows, the GTK clipboard, child processes and the Secret Service.
#include "linux_system.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "session.h"
#include "x11_shortcuts.h"
#include "util/io.h"
#include "util/utf.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status  // Xlib's macro; ours is the Result type

namespace quillmar {
namespace {

using test::pump_until;
using test::run_command;
using test::session_env;

// Sets (or unsets, with nullptr) a variable for one test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_.c_str(), old_->c_str(), 1);
        else unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

std::vector<KeyInput> typing_inputs(const std::string& utf8) {
    std::vector<KeyInput> inputs;
    for (char16_t unit : utf8_to_utf16(utf8)) {
        inputs.push_back({KeyInput::Kind::unicode, static_cast<std::uint16_t>(unit), false});
        inputs.push_back({KeyInput::Kind::unicode, static_cast<std::uint16_t>(unit), true});
    }
    return inputs;
}

std::string first_difference(const std::string& got, const std::string& want) {
    auto a = utf8_to_utf32_lossy(got), b = utf8_to_utf32_lossy(want);
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i])
            return "at " + std::to_string(i) + ": got U+" + std::to_string(a[i]) + " want U+" +
                   std::to_string(b[i]);
    return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}

// A focused window with an entry, in this process.
struct EntryWindow {
    GtkWidget* window = nullptr;
    GtkWidget* entry = nullptr;

    EntryWindow() {
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), "typing target");
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 60);
        entry = gtk_entry_new();
        gtk_container_add(GTK_CONTAINER(window), entry);
        gtk_widget_show_all(window);
        gtk_window_present(GTK_WINDOW(window));
        gtk_widget_grab_focus(entry);
        EXPECT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window)) == TRUE; }))
            << "the window never became active";
    }
    ~EntryWindow() { gtk_widget_destroy(window); }
    std::string text() const { return gtk_entry_get_text(GTK_ENTRY(entry)); }
};

TEST(LinuxSystem, SingleInstanceLockIsExclusiveAcrossProcesses) {
    LinuxSystem system;
    std::string name = "Local\\Quillmar-lock-test";
    EXPECT_EQ(system.create_instance_mutex(name), InstanceMutex::acquired);
    EXPECT_EQ(system.create_instance_mutex(name), InstanceMutex::already_exists);
    // Another process (util-linux flock) cannot take it either.
    fs::path lock = fs::path(session_env("XDG_RUNTIME_DIR")) / "Quillmar-lock-test.lock";
    ASSERT_TRUE(fs::exists(lock));
    EXPECT_EQ(run_command({"flock", "--nonblock", lock.string(), "true"}), 1);
    EXPECT_EQ(system.create_instance_mutex("Local\\Quillmar-other"), InstanceMutex::acquired);
}

TEST(LinuxSystem, ShowPanelSignalWakesOncePerSignal) {
    LinuxSystem system;
    std::string name = "Local\\Quillmar-show-panel";
    // No listener yet: nobody to signal.
    EXPECT_FALSE(system.signal_show_panel(name));
    auto listener = system.create_show_panel_signal(name);
    ASSERT_TRUE(listener);
    EXPECT_TRUE(system.signal_show_panel(name));
    EXPECT_TRUE(system.signal_show_panel(name));
    EXPECT_TRUE(listener->wait());
    EXPECT_TRUE(listener->wait());

    // A signal from another process (a shell writing the FIFO) wakes it too.
    fs::path fifo = fs::path(session_env("XDG_RUNTIME_DIR")) / "Quillmar-show-panel.fifo";
    std::thread writer([&] { run_command({"sh", "-c", "printf x > \"$0\"", fifo.string()}); });
    EXPECT_TRUE(listener->wait());
    writer.join();

    // Once the listener is gone, the stale FIFO does not count as a listener.
    listener.reset();
    EXPECT_FALSE(system.signal_show_panel(name));
    // A new listener does not wake for signals sent before it existed.
    auto again = system.create_show_panel_signal(name);
    ASSERT_TRUE(again);
}

TEST(LinuxSystem, RuntimeFolderFallsBackToAPrivateTmpFolder) {
    LinuxSystem system;
    fs::path open_dir = fs::path(session_env("QUILLMAR_SESSION_DIR")) / "open-runtime";
    fs::create_directories(open_dir);
    chmod(open_dir.c_str(), 0755);
    for (const char* value : {static_cast<const char*>(nullptr), "relative/run", open_dir.c_str()}) {
        ScopedEnv runtime("XDG_RUNTIME_DIR", value);
        auto dir = system.runtime_dir();
        ASSERT_TRUE(dir) << dir.error();
        EXPECT_EQ(*dir, fs::path("/tmp") / ("quillmar-" + std::to_string(getuid())));
        struct stat info{};
        ASSERT_EQ(lstat(dir->c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    auto dir = system.runtime_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, fs::path(session_env("XDG_RUNTIME_DIR")));
}

TEST(LinuxSystem, KnownFoldersFollowTheXdgVariables) {
    LinuxSystem system;
    std::string home = session_env("HOME");
    struct Case {
        const char* config;
        const char* data;
        const char* tmp;
        fs::path roaming;
        fs::path local;
        fs::path temp;
    };
    const Case cases[] = {
        {"/x/config", "/x/data", "/x/tmp", "/x/config", "/x/data", "/x/tmp"},
        {nullptr, nullptr, nullptr, home + "/.config", home + "/.local/share", "/tmp"},
        // Relative values are not valid XDG folders.
        {"config", "data", "tmp", home + "/.config", home + "/.local/share", "/tmp"},
        {"", "", "", home + "/.config", home + "/.local/share", "/tmp"},
    };
    for (const Case& c : cases) {
        ScopedEnv config("XDG_CONFIG_HOME", c.config), data("XDG_DATA_HOME", c.data),
            tmp("TMPDIR", c.tmp);
        EXPECT_EQ(system.known_folder(KnownFolder::roaming_app_data), c.roaming);
        EXPECT_EQ(system.known_folder(KnownFolder::local_app_data), c.local);
        EXPECT_EQ(system.temp_dir(), c.temp);
        EXPECT_EQ(system.env("LOCALAPPDATA"), c.local.string());
    }
    EXPECT_EQ(system.env("USERPROFILE"), home);
    {
        ScopedEnv profile("USERPROFILE", "/somewhere/else");
        EXPECT_EQ(system.env("USERPROFILE"), "/somewhere/else");
    }
    {
        ScopedEnv broken("QUILLMAR_TEST_BAD", "\xff\xfe");
        EXPECT_EQ(system.env("QUILLMAR_TEST_BAD"), std::nullopt);
    }
    EXPECT_EQ(system.env("QUILLMAR_TEST_UNSET_VARIABLE"), std::nullopt);
    EXPECT_TRUE(system.drive_roots().empty());
    auto exe = system.current_exe();
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->filename(), "quillmar_linux_tests");
}

TEST(LinuxSystem, TypesUnicodeTextIntoTheFocusedWindow) {
    LinuxSystem system;
    EntryWindow target;
    // ASCII, Latin-1, a dash and a sum sign no key has, and an emoji (two units).
    std::string text = "Hello, world! caf\u00e9 \u2014 \u2211 x\U0001F600 Z";
    auto inputs = typing_inputs(text);
    EXPECT_EQ(system.send_key_inputs(inputs), inputs.size());
    EXPECT_TRUE(pump_until([&] { return target.text() == text; })) << target.text();
}

TEST(LinuxSystem, UnmappedCharactersEachGetASpareKeyForTheBatch) {
    LinuxSystem system;
    EntryWindow target;
    // 15 distinct characters no key gives (Xvfb's keyboard has 19 spare keys),
    // each typed twice; the second time reuses the key mapped the first time.
    std::string text;
    for (int round = 0; round < 2; ++round)
        for (char32_t c = 0x4e00; c < 0x4e00 + 15; ++c) append_utf8(text, c);
    auto inputs = typing_inputs(text);
    EXPECT_EQ(system.send_key_inputs(inputs), inputs.size());
    EXPECT_TRUE(pump_until([&] { return target.text() == text; }))
        << first_difference(target.text(), text);
    // A second batch with other characters maps the spare keys anew.
    std::string more = "\u0416\u0436\u2603";
    auto next = typing_inputs(more);
    EXPECT_EQ(system.send_key_inputs(next), next.size());
    EXPECT_TRUE(pump_until([&] { return target.text() == text + more; }))
        << first_difference(target.text(), text + more);
}

TEST(LinuxSystem, TypingIgnoresTheModifiersTheUserHolds) {
    LinuxSystem system;
    EntryWindow target;
    // Released the letter of a Ctrl+Shift shortcut, still holding the two.
    ASSERT_EQ(run_command({"xdotool", "keydown", "ctrl+shift"}), 0);
    std::string text = "hello world, Dear D \u00e9t\u00e9";
    auto inputs = typing_inputs(text);
    EXPECT_EQ(system.send_key_inputs(inputs), inputs.size());
    EXPECT_TRUE(pump_until([&] { return target.text() == text; }))
        << first_difference(target.text(), text);
    ASSERT_EQ(run_command({"xdotool", "keyup", "shift", "keyup", "ctrl"}), 0);
    EXPECT_FALSE(system.is_key_down(ModifierKey::control));
    EXPECT_FALSE(system.is_key_down(ModifierKey::shift));
    // Nothing is left pressed: the next batch types plain letters.
    auto more = typing_inputs("x");
    EXPECT_EQ(system.send_key_inputs(more), more.size());
    EXPECT_TRUE(pump_until([&] { return target.text() == text + "x"; })) << target.text();
}

TEST(LinuxSystem, TypingNeverPressesThisProcesssOwnShortcuts) {
    auto shortcuts = X11Shortcuts::create();
    ASSERT_TRUE(shortcuts) << shortcuts.error();
    int fired = 0;
    (*shortcuts)->set_handler([&](const Shortcut&, ShortcutState) { ++fired; });
    // Combinations a text can contain: Shift+D (a capital D), Space, Enter.
    for (const Shortcut& shortcut : {Shortcut{modifier_shift, "KeyD"}, Shortcut{0, "Space"},
                                     Shortcut{0, "Enter"}})
        ASSERT_TRUE((*shortcuts)->register_shortcut(shortcut));
    LinuxSystem system;
    system.avoid_key_grabs((*shortcuts)->key_grabs());
    EntryWindow target;
    std::string text = "Dear Dora, DDD d";
    auto inputs = typing_inputs(text);
    EXPECT_EQ(system.send_key_inputs(inputs), inputs.size());
    EXPECT_TRUE(pump_until([&] { return target.text() == text; })) << target.text();
    pump_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(fired, 0);
    // The shortcuts still work for the user.
    ASSERT_EQ(run_command({"xdotool", "key", "shift+d"}), 0);
    EXPECT_TRUE(pump_until([&] { return fired == 2; })) << fired;
}

TEST(LinuxSystem, ASenderThatClosesAtOnceLosesNoRemappedCharacter) {
    EntryWindow target;
    // Characters no key gives: each is typed on a spare key code, which is
    // given back when the sender closes its connection.
    std::string text = "na\u00efve \u2211 \u4e00\u4e01 \U0001F600 \u0416";
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        LinuxSystem system;
        auto inputs = typing_inputs(text);
        EXPECT_EQ(system.send_key_inputs(inputs), inputs.size());
        sent = true;
    });
    // A busy target: it reads its events only after the sender is done sending.
    while (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(pump_until([&] { return target.text() == text; }))
        << first_difference(target.text(), text);
    sender.join();
}

TEST(LinuxSystem, ASpareKeyOfAnEarlierBatchIsMappedAnewOnlyOnceTheTargetHasReadIt) {
    EntryWindow target;
    // Two batches right after each other, each with as many characters no
    // key gives as Xvfb's keyboard has spare keys (19): the second one needs
    // every spare key the first one typed on.
    std::string first, second;
    for (char32_t c = 0x4e00; c < 0x4e00 + 19; ++c) append_utf8(first, c);
    for (char32_t c = 0x4f00; c < 0x4f00 + 19; ++c) append_utf8(second, c);
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        LinuxSystem system;
        for (const std::string* text : {&first, &second}) {
            auto inputs = typing_inputs(*text);
            EXPECT_EQ(system.send_key_inputs(inputs), inputs.size());
            sent = true;
        }
    });
    // A busy target: it reads its events only a while after the first batch.
    while (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(pump_until([&] { return target.text() == first + second; }))
        << first_difference(target.text(), first + second);
    sender.join();
}

// What reached the X error handler in force (GDK's, or Xlib's default,
// which ends the program).
std::atomic<int> errors_seen{0};
int count_error(Display*, XErrorEvent*) {
    ++errors_seen;
    return 0;
}

TEST(LinuxSystem, AWindowThatIsGoneWhileTheDesktopStillNamesItIsPassedOver) {
    // Its session has no window manager (cmake/linux-host.cmake): the test
    // keeps the desktop's lists itself, and nothing else writes them while
    // the program reads them. A window manager names the active window anew
    // whenever its focus bookkeeping changes, at a moment no test can know.
    EntryWindow target;
    // The window manager updates its lists a moment after a window closes:
    // until then the active window and the client list name a window that
    // no longer exists, and asking about it is an X error.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    Window root = DefaultRootWindow(other);
    Atom check = XInternAtom(other, "_NET_SUPPORTING_WM_CHECK", False);
    Atom active = XInternAtom(other, "_NET_ACTIVE_WINDOW", False);
    Atom clients = XInternAtom(other, "_NET_CLIENT_LIST", False);
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(other, root, check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data);
        if (data) XFree(data);
        ASSERT_EQ(type, None) << "a window manager runs in this test's session";
    }
    Window entry_window = gdk_x11_window_get_xid(gtk_widget_get_window(target.window));
    Window gone = XCreateSimpleWindow(other, root, 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(other, gone);
    XChangeProperty(other, root, active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&gone), 1);
    Window listed[] = {entry_window, gone};
    XChangeProperty(other, root, clients, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(listed), 2);
    XSync(other, False);
    XCloseDisplay(other);

    XErrorHandler previous = XSetErrorHandler(count_error);
    std::string text = "caf\u00e9 \u2211";
    std::atomic<bool> done{false};
    std::thread sender([&] {
        {
            LinuxSystem system;
            auto inputs = typing_inputs(text);
            // The keys go to the input focus, the entry.
            EXPECT_EQ(system.send_key_inputs(inputs), inputs.size());
            EXPECT_EQ(system.foreground_executable(), std::nullopt);
            EXPECT_EQ(system.executable_icon("/usr/bin/no-such-program"), std::nullopt);
            // Closing asks the target whether it has read the keys.
        }
        done = true;
    });
    EXPECT_TRUE(pump_until([&] { return done && target.text() == text; }))
        << first_difference(target.text(), text);
    sender.join();
    XSetErrorHandler(previous);
    EXPECT_EQ(errors_seen, 0);
}

// 351 UTF-16 units of dictation with accents and an emoji.
std::string long_dictation() {
    std::string sentence = "Quillmar typed this into the caf\u00e9's window, na\u00efve "
                           "\u00fcber-fast \U0001F3A4 and all; ";
    std::u16string units;
    while (units.size() < 351) units += utf8_to_utf16(sentence);
    units.resize(351);
    if (units.back() >= 0xd800 && units.back() <= 0xdbff) units.back() = u'x';
    return utf16_to_utf8_lossy(units);
}

// The id of the visible window titled `title`, once there is one. xdotool
// ends at an X error when a window it looks at closes meanwhile (one GTK
// makes for a moment as it starts, or the last target's): that look says
// nothing about this window, and the next one is taken.
std::string visible_window(const std::string& title) {
    std::string id;
    test::wait_until([&] {
        std::string found;
        if (run_command({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"},
                        &found) == 0)
            id = found.substr(0, found.find('\n'));
        if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return !id.empty();
    });
    return id;
}

TEST(LinuxSystem, LongTextIsTypedIntactIntoATerminalAndAGtkEditor) {
    LinuxSystem system;
    // Ctrl+V would reach a terminal as a literal ^V.
    EXPECT_FALSE(system.pastes_long_text());
    std::string text = long_dictation();
    ASSERT_EQ(utf16_length(text), 351u);
    fs::path dir = session_env("QUILLMAR_SESSION_DIR");
    struct Target {
        const char* name;
        const char* title;
        std::vector<std::string> argv;
    };
    fs::path terminal_file = dir / "terminal.txt", editor_file = dir / "editor.txt";
    const Target targets[] = {
        // The terminal's program writes what reaches it, byte for byte.
        {"xterm", "terminal target",
         {"env", "LC_ALL=C.UTF-8", "xterm", "-u8", "-title", "terminal target", "-e", "sh", "-c",
          "stty raw -echo; exec cat > \"$0\"", terminal_file.string()}},
        {"GTK editor", "typing target",
         {QUILLMAR_BINARY_DIR "/quillmar_test_window", editor_file.string(), "--editor"}},
    };
    for (const Target& target : targets) {
        fs::path file = target.argv.back() == "--editor" ? editor_file : terminal_file;
        int pid = test::start_background(target.argv);
        ASSERT_GT(pid, 0) << target.name;
        std::string window = visible_window(target.title);
        ASSERT_FALSE(window.empty()) << target.name;
        ASSERT_EQ(run_command({"xdotool", "windowactivate", "--sync", window}), 0) << target.name;
        ASSERT_TRUE(test::wait_until([&] { return fs::exists(file); })) << target.name;
        auto inputs = typing_inputs(text);
        EXPECT_EQ(system.send_key_inputs(inputs), inputs.size()) << target.name;
        std::string got;
        bool arrived = test::wait_until([&] {
            got = read_file_text(file).value_or("");
            return got == text;
        });
        EXPECT_TRUE(arrived) << target.name << ": " << first_difference(got, text);
        test::stop_background(pid);
    }
}

TEST(LinuxSystem, ClipboardIsServedAndCtrlVPastesIt) {
    LinuxSystem system;
    EntryWindow target;
    std::string text = "pasted through the clipboard \u2014 ok";
    ASSERT_TRUE(system.set_clipboard_text(text));

    // Another X client reads what this process serves.
    std::string read;
    bool done = false;
    std::thread reader([&] {
        run_command({"xclip", "-o", "-selection", "clipboard"}, &read);
        done = true;
    });
    pump_until([&] { return done; });
    reader.join();
    EXPECT_EQ(read, text);

    KeyInput paste[] = {{KeyInput::Kind::virtual_key, 0x11, false},
                        {KeyInput::Kind::virtual_key, 0x56, false},
                        {KeyInput::Kind::virtual_key, 0x56, true},
                        {KeyInput::Kind::virtual_key, 0x11, true}};
    EXPECT_EQ(system.send_key_inputs(paste), 4u);
    EXPECT_TRUE(pump_until([&] { return target.text() == text; })) << target.text();
}

TEST(LinuxSystem, ClipboardFromAnotherThreadGoesThroughTheMainLoop) {
    std::vector<std::function<void()>> queued;
    std::mutex mutex;
    LinuxSystem system([&](std::function<void()> task) {
        std::lock_guard lock(mutex);
        queued.push_back(std::move(task));
        return true;
    });
    Status result = fail("not run");
    bool finished = false;
    std::thread worker([&] {
        result = system.set_clipboard_text("from a worker");
        finished = true;
    });
    pump_until([&] {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex);
            tasks.swap(queued);
        }
        for (auto& task : tasks) task();
        return finished;
    });
    worker.join();
    EXPECT_TRUE(result) << result.error();
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gchar* now = gtk_clipboard_wait_for_text(clipboard);
    ASSERT_NE(now, nullptr);
    EXPECT_STREQ(now, "from a worker");
    g_free(now);
}

TEST(LinuxSystem, ModifierStateComesFromTheServer) {
    LinuxSystem system;
    const std::pair<const char*, ModifierKey> keys[] = {
        {"shift", ModifierKey::shift},       {"ctrl", ModifierKey::control},
        {"alt", ModifierKey::alt},           {"Super_L", ModifierKey::left_super},
        {"Super_R", ModifierKey::right_super}};
    for (const auto& [name, key] : keys) {
        EXPECT_FALSE(system.is_key_down(key)) << name;
        ASSERT_EQ(run_command({"xdotool", "keydown", name}), 0);
        EXPECT_TRUE(system.is_key_down(key)) << name;
        ASSERT_EQ(run_command({"xdotool", "keyup", name}), 0);
        EXPECT_FALSE(system.is_key_down(key)) << name;
    }
}

TEST(LinuxSystem, FocusedApplicationAndItsWindowIcon) {
    LinuxSystem system;
    EntryWindow target;
    // Two icon sizes: the one nearest 32 from above is taken.
    GdkPixbuf* small = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
    gdk_pixbuf_fill(small, 0x00ff00ff);
    GdkPixbuf* large = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48);
    gdk_pixbuf_fill(large, 0x11223380);
    GList* icons = g_list_append(g_list_append(nullptr, small), large);
    gtk_window_set_icon_list(GTK_WINDOW(target.window), icons);
    g_list_free(icons);
    g_object_unref(small);
    g_object_unref(large);
    pump_until([] { return false; }, std::chrono::milliseconds(100));

    auto exe = system.foreground_executable();
    ASSERT_TRUE(exe.has_value());
    EXPECT_EQ(*exe, *system.current_exe());
    auto icon = system.executable_icon(*exe);
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, 48u);
    EXPECT_EQ(icon->height, 48u);
    ASSERT_EQ(icon->rgba.size(), 48u * 48u * 4u);
    EXPECT_EQ(icon->rgba[0], 0x11);
    EXPECT_EQ(icon->rgba[1], 0x22);
    EXPECT_EQ(icon->rgba[2], 0x33);
    EXPECT_EQ(icon->rgba[3], 0x80);
    EXPECT_FALSE(system.executable_icon("/usr/bin/no-such-program").has_value());
}

TEST(LinuxSystem, NoFocusedApplicationOnAnEmptyDesktop) {
    LinuxSystem system;
    EXPECT_FALSE(system.foreground_executable().has_value());
}

TEST(LinuxSystem, ElevationIsRootAndIsNeverRelaunched) {
    LinuxSystem system;
    EXPECT_EQ(system.is_elevated(), geteuid() == 0);
    EXPECT_FALSE(system.input_needs_elevation());
    std::int64_t code = system.relaunch_elevated({"--settings"});
    EXPECT_LE(code, 32);
    EXPECT_NE(code, 5);
}

TEST(LinuxSystem, OpenUrlHandsTheUrlToXdgOpenAsOneArgument) {
    fs::path bin = fs::path(session_env("QUILLMAR_SESSION_DIR")) / "bin";
    fs::create_directories(bin);
    fs::path record = bin / "args.txt";
    {
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"" << record.string()
               << ".part\"\nmv \"" << record.string() << ".part\" \"" << record.string() << "\"\n";
    }
    chmod((bin / "xdg-open").c_str(), 0755);
    std::string path = bin.string() + ":" + session_env("PATH");
    ScopedEnv with_bin("PATH", path.c_str());

    LinuxSystem system;
    fs::path marker = bin / "injected";
    std::string url = "https://example.org/a b;touch " + marker.string() + "&$(touch " +
                      marker.string() + ")";
    ASSERT_TRUE(system.open_url(url));
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(record); }));
    auto args = read_file_text(record);
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, "[" + url + "]\n");
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(system.open_url("--help"));

    ScopedEnv no_path("PATH", "/nonexistent");
    EXPECT_FALSE(system.open_url("https://example.org/"));
}

TEST(LinuxSystem, RunProcessReadsBothStreamsAndTheExitCode) {
    LinuxSystem system;
    auto ran = system.run_process("sh", {"-c", "echo out; echo err >&2; head -c 100000 /dev/zero; exit 3"});
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->exit_code, 3);
    EXPECT_EQ(ran->stdout_bytes.size(), 4u + 100000u);
    EXPECT_EQ(ran->stdout_bytes.substr(0, 4), "out\n");
    EXPECT_EQ(ran->stderr_bytes, "err\n");

    auto killed = system.run_process("/bin/sh", {"-c", "kill -9 $$"});
    ASSERT_TRUE(killed);
    EXPECT_FALSE(killed->exit_code.has_value());

    auto missing = system.run_process("schtasks", {"/Query"});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

TEST(LinuxSystem, LaunchInstallerRunsItWithoutWaiting) {
    LinuxSystem system;
    fs::path dir = fs::path(session_env("QUILLMAR_SESSION_DIR"));
    fs::path installer = dir / "installer.sh";
    fs::path done = dir / "installed";
    ASSERT_TRUE(write_file(installer, "#!/bin/sh\nsleep 0.2\necho \"$1\" > \"" + done.string() + "\"\n"));
    ASSERT_TRUE(system.launch_installer(installer, {"--passive"}));
    EXPECT_FALSE(fs::exists(done));
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(done) && fs::file_size(done) > 0; }));
    EXPECT_EQ(*read_file_text(done), "--passive\n");
    EXPECT_FALSE(system.launch_installer(dir / "missing-installer", {}));
}

TEST(LinuxSystem, AutostartEntryInTheXdgAutostartFolder) {
    LinuxSystem system;
    fs::path entry = fs::path(session_env("HOME")) / ".config/autostart/quillmar.desktop";
    EXPECT_EQ(system.autostart_entry_path(), entry);
    EXPECT_EQ(system.native_autostart_enabled().value_or(true), false);
    // Removing what is not there is a success.
    EXPECT_TRUE(system.set_native_autostart("/opt/quillmar/bin/quillmar", false, false));

    auto admin = system.set_native_autostart("/opt/quillmar/bin/quillmar", true, true);
    ASSERT_FALSE(admin);
    EXPECT_EQ(admin.error().kind, AutostartError::Kind::needs_admin);
    EXPECT_FALSE(fs::exists(entry));

    ASSERT_TRUE(system.set_native_autostart("/opt/my apps/quillmar", true, false));
    auto text = read_file_text(entry);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\nExec=\"/opt/my apps/quillmar\"\n"), std::string::npos) << *text;
    EXPECT_EQ(system.native_autostart_enabled().value_or(false), true);

    ASSERT_TRUE(write_file(entry, *text + "Hidden=true\n"));
    EXPECT_EQ(system.native_autostart_enabled().value_or(true), false);

    ASSERT_TRUE(system.set_native_autostart("/opt/quillmar", false, false));
    EXPECT_FALSE(fs::exists(entry));
}

TEST(LinuxSystem, DesktopExecValueQuotesAndEscapes) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/quillmar", "\"/usr/bin/quillmar\""},
        {"/opt/a b/quillmar", "\"/opt/a b/quillmar\""},
        {"/opt/$x/`q`", "\"/opt/\\\\$x/\\\\`q\\\\`\""},
        {"/opt/\"q\"", "\"/opt/\\\\\"q\\\\\"\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
        {"/opt/100%", "\"/opt/100%%\""},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(desktop_exec_value(path), expected) << path;
}

TEST(LinuxSystem, RandomBytesFillTheBuffer) {
    LinuxSystem system;
    std::vector<std::uint8_t> a(64), b(64);
    ASSERT_TRUE(system.random_bytes(a));
    ASSERT_TRUE(system.random_bytes(b));
    EXPECT_NE(a, b);
    EXPECT_NE(a, std::vector<std::uint8_t>(64, 0));
}

TEST(LinuxSystem, ProtectWithoutSecretServiceKeepsTheTextReadable) {
    LinuxSystem system;
    auto sealed = system.protect_data("secret-uuid");
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(sealed->substr(0, 4), "QMS0");
    auto plain = system.unprotect_data(*sealed);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, "secret-uuid");
    EXPECT_FALSE(system.unprotect_data("garbage"));
    EXPECT_FALSE(system.unprotect_data(std::string("QMS1") + std::string(40, 'x')));
}

TEST(LinuxSystem, ProtectWithTheSecretServiceSealsUnderAStoredKey) {
    // A keyring of this session only, unlocked with a password on stdin.
    int keyring = test::start_background(
        {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, "test\n");
    ASSERT_GT(keyring, 0);
    ASSERT_TRUE(test::wait_until([] {
        return run_command({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner",
                            "string:org.freedesktop.secrets"}) == 0;
    }));
    std::string sealed;
    {
        LinuxSystem system;
        auto result = system.protect_data("secret-uuid");
        ASSERT_TRUE(result) << result.error();
        sealed = *result;
        EXPECT_EQ(sealed.substr(0, 4), "QMS1");
        EXPECT_EQ(sealed.find("secret-uuid"), std::string::npos);
        EXPECT_EQ(sealed.size(), 4u + 12u + 11u + 16u);
    }
    {
        // Another process life: the key comes back from the Secret Service.
        LinuxSystem system;
        auto plain = system.unprotect_data(sealed);
        ASSERT_TRUE(plain) << plain.error().text;
        EXPECT_EQ(*plain, "secret-uuid");
        std::string tampered = sealed;
        tampered[20] ^= 1;
        auto refused = system.unprotect_data(tampered);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, UnprotectError::Kind::damaged) << refused.error().text;
    }
    // The user locks the keyring: the key is there but cannot be read now.
    ASSERT_EQ(run_command({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                           "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                           "array:objpath:/org/freedesktop/secrets/aliases/default"}),
              0);
    {
        LinuxSystem system;
        auto locked = system.unprotect_data(sealed);
        ASSERT_FALSE(locked);
        EXPECT_EQ(locked.error().kind, UnprotectError::Kind::unavailable) << locked.error().text;
    }
    test::stop_background(keyring);
    ASSERT_TRUE(test::wait_until([] {
        return run_command({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner",
                            "string:org.freedesktop.secrets"}) != 0;
    }));
    {
        // A later start before the keyring is unlocked (or its daemon runs):
        // the secret exists but cannot be opened now, which is no damage.
        LinuxSystem system;
        auto later = system.unprotect_data(sealed);
        ASSERT_FALSE(later);
        EXPECT_EQ(later.error().kind, UnprotectError::Kind::unavailable) << later.error().text;
    }
}

}  // namespace
}  // namespace quillmar
