#pragma once
// Operating-system services the core needs: the single-instance objects,
// known folders and environment, clipboard, synthesised key input and key
// state, the focused application, elevation, links, child processes, random
// bytes and data protection.
//
// Threads: every call may be made from any thread unless noted. Handles and
// system objects are released by the implementation on every path.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/result.h"

namespace quillmar {

namespace fs = std::filesystem;

enum class InstanceMutex { acquired, already_exists, failed };

// The show-panel signal the first instance waits on.
class ShowPanelSignal {
public:
    virtual ~ShowPanelSignal() = default;
    // Blocks until signalled (true) or until the wait fails (false). One wake
    // per signal.
    virtual bool wait() = 0;
};

enum class KnownFolder { roaming_app_data, local_app_data };

enum class ModifierKey { control, alt, shift, left_super, right_super };

// One synthesised keyboard input.
struct KeyInput {
    enum class Kind { unicode, virtual_key };
    Kind kind = Kind::unicode;
    std::uint16_t code = 0;  // the UTF-16 unit, or the virtual-key code (0x11 Ctrl, 0x56 V)
    bool key_up = false;
};

// Icon pixels, row-major from the top, 4 bytes per pixel in R, G, B, A order:
// the colour bitmap in `rgba`, and the icon's mask bitmap read the same way
// in `mask_rgba` (none when it cannot be read). The core decides the alpha:
// an icon whose alpha bytes are all 0 has no alpha channel of its own and
// takes its transparency from the mask.
struct IconPixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    std::optional<std::vector<std::uint8_t>> mask_rgba;
};

struct ProcessOutput {
    std::optional<int> exit_code;  // none when the process ended by a signal
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// Why the log-on entry could not be written: `needs_admin` when starting
// with administrator rights was asked for and the host cannot grant it,
// else `failed` with the system's text.
struct AutostartError {
    enum class Kind { needs_admin, failed };
    Kind kind = Kind::failed;
    std::string detail;
};

// Why protected data could not be opened: `unavailable` when the key store
// cannot be reached now (a locked keyring, a Secret Service not yet
// running) and a later try may succeed, else `damaged` (the data or its key
// is gone for good).
struct UnprotectError {
    enum class Kind { damaged, unavailable };
    Kind kind = Kind::damaged;
    std::string text;
};

class System {
public:
    virtual ~System() = default;

    // Single instance. The mutex, once acquired, is held for the life of the process.
    virtual InstanceMutex create_instance_mutex(const std::string& name) = 0;
    // Opens and sets the named show-panel event; false when it does not exist.
    virtual bool signal_show_panel(const std::string& name) = 0;
    // Creates the named show-panel event; null when it cannot be created.
    virtual std::unique_ptr<ShowPanelSignal> create_show_panel_signal(const std::string& name) = 0;

    // Folders and environment.
    virtual std::optional<fs::path> known_folder(KnownFolder folder) = 0;
    virtual fs::path temp_dir() = 0;
    // The variable's value; none when unset or not valid text.
    virtual std::optional<std::string> env(const std::string& name) = 0;
    // Root folders of the drives A: to Z: that exist (none on Linux).
    virtual std::vector<fs::path> drive_roots() = 0;
    virtual Result<fs::path> current_exe() = 0;

    // Clipboard and key input (any thread; the host serialises them).
    virtual Status set_clipboard_text(const std::string& utf8) = 0;
    // Sends all inputs in one batch; answers how many were accepted.
    virtual std::uint32_t send_key_inputs(std::span<const KeyInput> inputs) = 0;
    virtual bool is_key_down(ModifierKey key) = 0;

    // The application with the keyboard focus: the image path of the
    // foreground window's process; none when there is no such window or its
    // process or path cannot be read.
    virtual std::optional<fs::path> foreground_executable() = 0;
    // The executable's first large icon; none when it has none or it cannot
    // be read.
    virtual std::optional<IconPixels> executable_icon(const fs::path& executable) = 0;

    // Elevation and links.
    virtual bool is_elevated() = 0;
    // Starts this executable again with administrator rights and `arguments`.
    // Answers the shell's result code: above 32 success, 5 declined, other
    // values failures.
    virtual std::int64_t relaunch_elevated(const std::vector<std::string>& arguments) = 0;
    // Whether typing into other programs' windows needs administrator rights
    // (Windows: yes, so the set-up step relaunches elevated; X11 has no such
    // barrier and answers false, and the set-up step skips the relaunch).
    virtual bool input_needs_elevation() { return true; }
    // Whether a long text goes in through the clipboard and Ctrl+V (Windows)
    // rather than key by key. X11 types it: terminals take Ctrl+V as a
    // literal ^V, and typing reaches every application.
    virtual bool pastes_long_text() { return true; }
    virtual Status open_url(const std::string& url) = 0;

    // Start at log-on through the desktop's own record instead of the Task
    // Scheduler. Hosts that drive the "schtasks" tool (Windows) answer false
    // from `has_native_autostart` and are never asked the other two; the
    // Linux host keeps an XDG autostart entry.
    virtual bool has_native_autostart() { return false; }
    // Writes (enabled) or removes the entry that starts `executable` at
    // log-on; a missing entry counts as removed.
    virtual Result<void, AutostartError> set_native_autostart(const fs::path& executable,
                                                              bool enabled, bool admin) {
        (void)executable, (void)enabled, (void)admin;
        return fail(AutostartError{AutostartError::Kind::failed, "not supported"});
    }
    // Whether the entry exists; an error when it cannot be read.
    virtual Result<bool> native_autostart_enabled() { return fail("not supported"); }

    // Runs `program` with `arguments` (no shell, no console window), reading
    // both output pipes to the end, and waits for it.
    virtual Result<ProcessOutput> run_process(const fs::path& program,
                                              const std::vector<std::string>& arguments) = 0;
    // Starts a verified installer and does not wait for it.
    virtual Status launch_installer(const fs::path& installer,
                                    const std::vector<std::string>& arguments) = 0;

    // Random bytes from the system source.
    virtual Status random_bytes(std::span<std::uint8_t> out) = 0;
    // Protects a secret for the current user (and back).
    virtual Result<std::string> protect_data(std::string_view plain) = 0;
    virtual Result<std::string, UnprotectError> unprotect_data(std::string_view sealed) = 0;
};

}  // namespace quillmar
