#pragma once
// The System port on Win32: named kernel objects, known folders, the
// clipboard and SendInput, the foreground process and its icon, elevation
// and the shell, child processes with pipes, random bytes and DPAPI.

#include "ports/system.h"

namespace quillmar {

class WindowsSystem : public System {
public:
    InstanceMutex create_instance_mutex(const std::string& name) override;
    bool signal_show_panel(const std::string& name) override;
    std::unique_ptr<ShowPanelSignal> create_show_panel_signal(const std::string& name) override;

    std::optional<fs::path> known_folder(KnownFolder folder) override;
    fs::path temp_dir() override;
    std::optional<std::string> env(const std::string& name) override;
    std::vector<fs::path> drive_roots() override;
    Result<fs::path> current_exe() override;

    // The window that opens (and owns) the clipboard: Windows refuses the
    // text when it is opened without one. Set once before use.
    void set_clipboard_owner(void* window) { clipboard_owner_ = window; }
    Status set_clipboard_text(const std::string& utf8) override;
    std::uint32_t send_key_inputs(std::span<const KeyInput> inputs) override;
    bool is_key_down(ModifierKey key) override;

    std::optional<fs::path> foreground_executable() override;
    std::optional<IconPixels> executable_icon(const fs::path& executable) override;

    bool is_elevated() override;
    std::int64_t relaunch_elevated(const std::vector<std::string>& arguments) override;
    Status open_url(const std::string& url) override;

    // A bare program name ("schtasks") is taken from the system folder,
    // never from the search path.
    Result<ProcessOutput> run_process(const fs::path& program,
                                      const std::vector<std::string>& arguments) override;
    Status launch_installer(const fs::path& installer,
                            const std::vector<std::string>& arguments) override;

    // ProcessPrng where bcryptprimitives.dll has it, else BCryptGenRandom.
    Status random_bytes(std::span<std::uint8_t> out) override;
    Result<std::string> protect_data(std::string_view plain) override;
    Result<std::string, UnprotectError> unprotect_data(std::string_view sealed) override;

private:
    void* clipboard_owner_ = nullptr;
};

// The program a bare name stands for: <system folder>\<name>[.exe].
fs::path system_program_path(const fs::path& program);

// The full path of a process's program, of any length; none when it cannot be read.
std::optional<fs::path> process_image_path(void* process);

// Whether the process's token says it runs elevated (the host's query).
bool token_is_elevated(void* token);

// Which source random_bytes uses here: "ProcessPrng" or "BCryptGenRandom".
const char* random_source_name();

}  // namespace quillmar
