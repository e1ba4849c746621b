#pragma once
// In-memory fakes of every port. They record what the core asked of them and
// answer with values the test sets. All are safe to call from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ports/audio.h"
#include "ports/framework.h"
#include "ports/http.h"
#include "ports/png.h"
#include "ports/shortcuts.h"
#include "ports/speech_recognizer.h"
#include "ports/system.h"
#include "shell/app.h"
#include "support/temp_dir.h"

namespace quillmar::test {

// Polls `condition` until it holds or `timeout` passes: tests wait on what
// they can observe instead of sleeping.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

struct EmittedEvent {
    std::string name;
    std::string payload;
    bool operator==(const EmittedEvent&) const = default;
};

class FakeFramework : public Framework {
public:
    // Keeps the main window of the context; `run` creates it as the loop starts.
    Status build(const AppContext& context) override;
    int run(FrameworkHandlers handlers) override;
    void exit(int code) override;
    bool post(std::function<void()> task) override;
    // Once the loop has started, only its thread is the main thread; before,
    // every thread counts as main (tests that never start the loop).
    bool on_main_thread() const override;
    Status emit(const std::string& event, const std::string& payload_json) override;

    Status create_window(const WindowSpec& spec) override;
    bool has_window(const std::string& label) override;
    Status prevent_close(const std::string& label) override;

    Result<PhysicalPoint> cursor_position() override;
    std::vector<Monitor> monitors() override;
    std::optional<Monitor> primary_monitor() override;
    Status create_tray(const TraySpec& spec) override;
    Status set_tray_tooltip(const std::string& text) override;

    // Recorded calls and test controls.
    std::vector<EmittedEvent> events() const;
    std::vector<std::string> events_named(const std::string& name) const;
    void clear_events();
    // Window and tray operations in order, e.g. "show main", "position
    // overlay 410,460", "create tray".
    std::vector<std::string> window_calls() const;
    std::optional<WindowSpec> window(const std::string& label) const;
    std::optional<TraySpec> tray() const;
    std::optional<int> exit_code() const;
    bool running() const;
    // `build` fails with this text when set.
    std::optional<std::string> build_error;
    // `create_tray` fails with this text when set.
    std::optional<std::string> tray_error;

    void set_cursor(std::optional<PhysicalPoint> point);
    void set_monitors(std::vector<Monitor> monitors, std::optional<Monitor> primary);
    void set_maximized(const std::string& label, bool maximized);

    FrameworkHandlers handlers;

protected:
    Status show_window_impl(const std::string& label) override;
    Status hide_window_impl(const std::string& label) override;
    Status unminimize_window_impl(const std::string& label) override;
    Status focus_window_impl(const std::string& label) override;
    Status set_always_on_top_impl(const std::string& label, bool on_top) override;
    Status set_window_position_impl(const std::string& label, double x, double y) override;
    Result<bool> is_window_maximized_impl(const std::string& label) override;
    Status unmaximize_window_impl(const std::string& label) override;
    Result<bool> is_window_visible_impl(const std::string& label) override;

private:
    struct WindowState {
        WindowSpec spec;
        bool visible = false;
        bool maximized = false;
    };
    Status record(const std::string& label, const std::string& call);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool running_ = false;
    bool ended_ = false;
    std::optional<WindowSpec> built_main_;
    std::thread::id loop_thread_;
    std::vector<EmittedEvent> events_;
    std::vector<std::string> window_calls_;
    std::map<std::string, WindowState> windows_;
    std::optional<TraySpec> tray_;
    std::optional<int> exit_code_;
    std::optional<PhysicalPoint> cursor_;
    std::vector<Monitor> monitors_;
    std::optional<Monitor> primary_;
};

class FakeShortcuts : public GlobalShortcuts {
public:
    void set_handler(ShortcutHandler handler) override;
    Status register_shortcut(const Shortcut& shortcut) override;
    Status unregister_shortcut(const Shortcut& shortcut) override;

    // Combinations another program holds: registering them fails with
    // "... already registered".
    void hold_elsewhere(const Shortcut& shortcut);
    // Every registration fails with this text until cleared.
    void fail_registrations_with(std::optional<std::string> text);
    std::vector<Shortcut> registered() const;
    int register_attempts() const;
    void press(const Shortcut& shortcut, ShortcutState state);

private:
    mutable std::mutex mutex_;
    ShortcutHandler handler_;
    std::vector<Shortcut> registered_;
    std::vector<Shortcut> held_elsewhere_;
    std::optional<std::string> failure_;
    int attempts_ = 0;
};

class FakeAudio : public AudioInput {
public:
    Result<std::vector<AudioDevice>> list_input_devices() override;
    std::optional<AudioDevice> default_input_device() override;
    Result<InputConfig> default_input_config(const AudioDevice& device) override;
    Result<std::unique_ptr<CaptureStream>> build_input_stream(const AudioDevice& device,
                                                              const InputConfig& config,
                                                              AudioDataHandler on_data,
                                                              AudioErrorHandler on_error) override;

    std::vector<AudioDevice> devices;
    std::optional<AudioDevice> default_device = AudioDevice{"default", "Default Microphone", true};
    std::optional<std::string> list_error;
    std::optional<std::string> config_error;
    std::optional<std::string> build_error;
    std::optional<std::string> start_error;
    InputConfig config{1, 16000, SampleFormat::f32};

    // Runs at the start of every stream build, outside the lock: a test can
    // hold a build there, as a slow headset holds its opening.
    std::function<void()> on_build;

    // The device of the last stream built.
    std::optional<AudioDevice> opened_device() const;
    // Whether a started stream lives, and how many do.
    bool stream_alive() const;
    int live_streams() const;
    // Calls the data handler of every live stream (as the capture thread
    // would: each open stream of a microphone hears the same sound).
    bool feed(const std::vector<float>& samples, std::uint16_t channels, std::uint32_t rate);
    bool fail_stream(const std::string& text);

private:
    friend class FakeCaptureStream;
    struct Stream {
        AudioDataHandler on_data;
        AudioErrorHandler on_error;
        bool alive = false;
    };
    mutable std::mutex mutex_;
    std::optional<AudioDevice> opened_;
    std::map<int, Stream> streams_;
    int next_stream_ = 0;
};

// The named kernel objects of one user session. Give two FakeSystems the
// same session to run two "processes" of the program against each other.
struct FakeSession {
    struct Event {
        bool signalled = false;  // auto-reset: one wait consumes it
        bool closed = false;     // waits fail from now on
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, const void*> mutex_owners;
    std::map<std::string, std::shared_ptr<Event>> events;
};

class FakeSystem : public System {
public:
    explicit FakeSystem(const std::filesystem::path& root);
    ~FakeSystem() override;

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
    bool is_key_down(ModifierKey key) override;
    std::optional<fs::path> foreground_executable() override;
    std::optional<IconPixels> executable_icon(const fs::path& executable) override;
    bool is_elevated() override;
    std::int64_t relaunch_elevated(const std::vector<std::string>& arguments) override;
    Status open_url(const std::string& url) override;
    bool input_needs_elevation() override { return needs_elevation; }
    bool pastes_long_text() override { return pastes_long_text_answer; }
    bool has_native_autostart() override { return native_autostart.has_value(); }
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

    // Test controls (set before use, or under the test's own ordering).
    std::map<std::string, std::string> environment;
    std::optional<fs::path> roaming;  // defaults under the root
    std::optional<fs::path> local;
    std::vector<fs::path> drives;
    bool elevated = true;
    std::int64_t relaunch_result = 42;
    std::optional<std::string> clipboard_error;
    // Inputs accepted per call: none = all.
    std::optional<std::uint32_t> accept_limit;
    std::set<ModifierKey> keys_down;
    std::optional<fs::path> foreground;
    std::map<std::string, IconPixels> icons;  // by executable path text
    std::optional<std::string> open_url_error;
    std::function<Result<ProcessOutput>(const fs::path&, const std::vector<std::string>&)> process_runner;
    bool needs_elevation = true;
    bool pastes_long_text_answer = true;
    // Set: the host keeps its own log-on entry (its state is this value);
    // the errors make writing or reading it fail.
    std::optional<bool> native_autostart;
    std::optional<AutostartError> native_autostart_error;
    std::optional<std::string> native_autostart_read_error;
    bool random_fails = false;
    // Sealed data cannot be opened now (a locked keyring).
    std::atomic<bool> key_store_locked{false};
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    bool instance_mutex_fails = false;  // creation fails outright
    // Makes every wait on this system's show-panel events fail.
    void close_show_panel_signals();

    // Recorded.
    int instance_mutex_attempts() const;
    std::string clipboard() const;
    std::vector<KeyInput> sent_inputs() const;
    std::vector<std::vector<std::string>> relaunches() const;
    std::vector<std::string> opened_urls() const;
    std::vector<fs::path> launched_installers() const;

private:
    mutable std::mutex mutex_;
    fs::path root_;
    std::string clipboard_;
    std::vector<KeyInput> sent_;
    std::vector<std::vector<std::string>> relaunches_;
    std::vector<std::string> urls_;
    std::vector<fs::path> installers_;
    int mutex_attempts_ = 0;
    std::vector<std::shared_ptr<FakeSession::Event>> own_events_;
    std::uint64_t random_state_ = 0x9e3779b97f4a7c15ULL;
};

class FakeHttp : public HttpClient {
public:
    struct Answer {
        int status = 200;
        std::string body;
        HttpHeaders headers;
        std::optional<std::string> error;  // the transfer fails with this text
    };
    Status get(const HttpGet& request, const std::function<bool(const HttpResponseHead&)>& on_head,
               const std::function<bool(std::span<const std::uint8_t>)>& on_chunk) override;
    Result<HttpResponseHead> post_json(const std::string& url, const std::string& body,
                                       std::chrono::milliseconds timeout) override;

    std::map<std::string, Answer> answers;  // by URL; unknown URLs fail
    // Runs at the start of every request, outside the lock: a test can hold
    // a request there to keep a task busy.
    std::function<void(const std::string& url)> on_request;
    std::vector<HttpGet> gets() const;
    std::vector<std::pair<std::string, std::string>> posts() const;
    std::vector<std::chrono::milliseconds> post_timeouts() const;

private:
    mutable std::mutex mutex_;
    std::vector<HttpGet> gets_;
    std::vector<std::pair<std::string, std::string>> posts_;
    std::vector<std::chrono::milliseconds> post_timeouts_;
};

class FakePng : public PngEncoder {
public:
    // Not a PNG: a readable record of what was asked, "png WxH <n> bytes".
    Result<std::string> encode_rgba(std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> rgba) override;
};

class FakeRecognizer : public Recognizer {
public:
    using Script = std::function<std::optional<std::string>(std::span<const float>)>;
    explicit FakeRecognizer(Script script) : script_(std::move(script)) {}
    std::optional<std::string> recognize_json(std::span<const float> samples) override;

private:
    Script script_;
};

class FakeRecognizerLoader : public RecognizerLoader {
public:
    std::unique_ptr<Recognizer> load(const std::filesystem::path& model_dir) override;

    // Loads succeed when set; the script answers each decode.
    std::optional<FakeRecognizer::Script> script;
    int loads() const;
    std::vector<std::filesystem::path> loaded_dirs() const;
    std::vector<std::size_t> decoded_lengths() const;

private:
    mutable std::mutex mutex_;
    int loads_ = 0;
    std::vector<std::filesystem::path> dirs_;
    std::shared_ptr<std::vector<std::size_t>> lengths_ = std::make_shared<std::vector<std::size_t>>();
};

// A result JSON as the recogniser library writes it, for a given text.
std::string recognizer_result_json(const std::string& text);

// A complete test platform with its own temporary folder and an App on it.
struct TestPlatform {
    TestPlatform();
    ~TestPlatform();

    TempDir dir;
    FakeFramework framework;
    FakeShortcuts shortcuts;
    FakeAudio audio;
    FakeSystem system;
    FakeHttp http;
    FakePng png;
    FakeRecognizerLoader recognizers;
    std::unique_ptr<App> app;

    App& the_app() { return *app; }
    // Points the process-wide log at a file in the temporary folder.
    std::filesystem::path use_log_file();
    std::string log_text() const;

private:
    std::filesystem::path log_file_;
};

}  // namespace quillmar::test
