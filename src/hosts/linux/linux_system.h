#pragma once
// The operating-system services on a Linux desktop:
// - single instance: an exclusive flock on "<name>.lock" and a FIFO
//   "<name>.fifo" for the show-panel signal, in $XDG_RUNTIME_DIR (else a
//   per-user folder /tmp/quillmar-<uid> of mode 0700);
// - known folders from the XDG variables ($XDG_CONFIG_HOME, $XDG_DATA_HOME,
//   $TMPDIR), no drive roots; "USERPROFILE" and "LOCALAPPDATA", when unset,
//   answer $HOME and the local data folder, which is what the core means by them;
// - the GTK clipboard (set on the main thread; this process keeps serving
//   the text), XTest typing and key state, the focused window's process;
//   long texts are typed too, never pasted with Ctrl+V (a literal ^V in a
//   terminal);
// - elevation is root; a relaunch as root is refused, and typing needs no
//   elevation on X11;
// - links through xdg-open (the URL as one argument, no shell), child
//   processes through posix_spawn;
// - data protection with AES-256-GCM under a per-user key that the Secret
//   Service keeps; with no Secret Service the data is kept as it is (the log
//   says so once; the program's files are created readable only by the user).

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "ports/system.h"
#include "shell/main_thread.h"

namespace quillmar {

class X11Input;
class X11KeyGrabs;

class LinuxSystem : public System {
public:
    // Without a poster the clipboard is set on the calling thread, which must
    // then be the one that runs the GLib main context.
    explicit LinuxSystem(MainThreadPoster post_to_main = {});
    ~LinuxSystem() override;

    InstanceMutex create_instance_mutex(const std::string& name) override;
    bool signal_show_panel(const std::string& name) override;
    std::unique_ptr<ShowPanelSignal> create_show_panel_signal(const std::string& name) override;

    std::optional<fs::path> known_folder(KnownFolder folder) override;
    fs::path temp_dir() override;
    std::optional<std::string> env(const std::string& name) override;
    std::vector<fs::path> drive_roots() override;
    Result<fs::path> current_exe() override;

    Status set_clipboard_text(const std::string& utf8) override;
    std::uint32_t send_key_inputs(std::span<const KeyInput> inputs) override;
    // Typing never presses the shortcuts this process grabs.
    void avoid_key_grabs(std::shared_ptr<const X11KeyGrabs> grabs);
    bool is_key_down(ModifierKey key) override;

    std::optional<fs::path> foreground_executable() override;
    std::optional<IconPixels> executable_icon(const fs::path& executable) override;

    bool is_elevated() override;
    std::int64_t relaunch_elevated(const std::vector<std::string>& arguments) override;
    bool input_needs_elevation() override { return false; }
    bool pastes_long_text() override { return false; }
    Status open_url(const std::string& url) override;

    bool has_native_autostart() override { return true; }
    Result<void, AutostartError> set_native_autostart(const fs::path& executable, bool enabled,
                                                      bool admin) override;
    Result<bool> native_autostart_enabled() override;

    Result<ProcessOutput> run_process(const fs::path& program,
                                      const std::vector<std::string>& arguments) override;
    Status launch_installer(const fs::path& installer,
                            const std::vector<std::string>& arguments) override;

    Status random_bytes(std::span<std::uint8_t> out) override;
    Result<std::string> protect_data(std::string_view plain) override;
    Result<std::string, UnprotectError> unprotect_data(std::string_view sealed) override;

    // The folder of the lock and the FIFO (created 0700 when it is the /tmp
    // fallback); an error when it is missing or not safely ours.
    Result<fs::path> runtime_dir();
    // The log-on entry's path: <config>/autostart/quillmar.desktop.
    std::optional<fs::path> autostart_entry_path();

private:
    enum class KeyState { unknown, present, absent };
    Result<std::string, UnprotectError> data_key(bool create);

    MainThreadPoster post_to_main_;
    std::unique_ptr<X11Input> input_;
    std::mutex key_mutex_;
    KeyState key_state_ = KeyState::unknown;
    std::string key_;
    bool no_secret_service_logged_ = false;
};

// The text of an Exec= line that starts `executable` with no arguments,
// quoted and escaped as desktop entries require.
std::string desktop_exec_value(const fs::path& executable);

}  // namespace quillmar
