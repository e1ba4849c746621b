/*
 * Backs each port the application core uses with in-memory state, so that an App can run in a test
 * without a desktop, microphone or network. A test sets answers through public fields and setters,
 * the core calls the port methods, and the test reads back copies of what was recorded, taken
 * under that fake's mutex. TestPlatform ties the parts together by building the App on one set of
 * fakes. Hooks, posted tasks and HTTP callbacks run with the mutex released so they may call back
 * into the fake, but audio handlers run while it is held. Tasks posted before the framework loop
 * starts run inline; after that they wait for the loop.
 */
#include "support/fake_platform.h"

#include <cstdio>

#include "util/json.h"
#include "util/log.h"
#include "wiring/run_app.h"

namespace quillmar::test {

// The condition is tested before the clock, so it runs at least once even with a zero timeout, and
// one that comes true during the last sleep still counts. It runs on the calling thread with no
// lock held, so it may use the fakes' locking accessors.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// ---- FakeFramework ----

Status FakeFramework::build(const AppContext& context) {
    std::lock_guard lock(mutex_);
    // A failed build returns before the window is kept, so a later run would have no main window
    // to create from it.
    if (build_error) return fail(*build_error);
    built_main_ = context.main_window;
    return {};
}

// Turns the calling thread into the main thread until exit supplies a code, which it returns. The
// mutex is released around setup and each task, because both may call methods here that lock it
// again.
int FakeFramework::run(FrameworkHandlers h) {
    {
        std::lock_guard lock(mutex_);
        handlers = std::move(h);
        // Set before setup runs, so a post from setup is queued instead of run inline. The thread
        // id is stored under the same lock, so on_main_thread cannot see one without the other.
        running_ = true;
        loop_thread_ = std::this_thread::get_id();
        if (built_main_) {
            windows_[built_main_->label] = WindowState{*built_main_, built_main_->visible, false};
            window_calls_.push_back("create " + built_main_->label);
        }
    }
    // Tasks posted by setup wait until it returns. If setup calls exit, the loop below is never
    // entered and those tasks are dropped.
    if (handlers.setup) handlers.setup();
    std::unique_lock lock(mutex_);
    while (!exit_code_) {
        // The predicate is checked before sleeping, so a task or exit code that arrived earlier,
        // when nobody was waiting, is not missed.
        wake_.wait(lock, [&] { return exit_code_ || !queue_.empty(); });
        // This inner loop ignores the exit code: if A and B are queued and A calls exit, B still
        // runs, and so does anything they post meanwhile.
        while (!queue_.empty()) {
            // The task leaves the queue before the lock is released, since other threads may
            // change the deque while it runs.
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }
    // Both flags change under the lock that saw the queue, so no post can add a task between the
    // last check and the end; later posts return false.
    running_ = false;
    ended_ = true;
    // Tasks still queued are dropped, as a real loop drops them at its end.
    auto dropped = std::move(queue_);
    // A moved-from deque has unspecified contents, so it is emptied explicitly.
    queue_.clear();
    int code = *exit_code_;
    lock.unlock();
    // Destroyed after unlocking, because objects captured by a task may call back into this fake
    // from their destructors.
    dropped.clear();
    return code;
}

bool FakeFramework::on_main_thread() const {
    std::lock_guard lock(mutex_);
    // Testing ended_ as well keeps the rule in force after run returns: the thread that ran the
    // loop is still the only main thread.
    if (!running_ && !ended_) return true;
    return std::this_thread::get_id() == loop_thread_;
}

void FakeFramework::exit(int code) {
    std::lock_guard lock(mutex_);
    // The first code wins: exit(3) followed by exit(0) makes run return 3. A code set before run
    // is kept too, and the loop then ends right after setup.
    if (!exit_code_) exit_code_ = code;
    wake_.notify_all();
}

bool FakeFramework::post(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    if (ended_) {
        lock.unlock();
        return false;  // the task is dropped here
    }
    if (!running_) {
        // No loop: run at once, as if the caller were on the main thread.
        lock.unlock();
        // The task has finished by the time post returns. With the lock released it may post
        // again, which nests the call instead of queueing it.
        task();
        return true;
    }
    queue_.push_back(std::move(task));
    wake_.notify_all();
    return true;
}

Status FakeFramework::emit(const std::string& event, const std::string& payload_json) {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload_json});
    return {};
}

// Stores the call first and the label last, so "show" on "main" becomes "show main". It locks the
// mutex itself, so callers must not hold it, which is why the methods below lock again afterwards
// to change state.
Status FakeFramework::record(const std::string& label, const std::string& call) {
    std::lock_guard lock(mutex_);
    window_calls_.push_back(call + " " + label);
    return {};
}

Status FakeFramework::create_window(const WindowSpec& spec) {
    std::lock_guard lock(mutex_);
    // A duplicate is refused before anything is recorded, and the existing window keeps its state.
    if (windows_.count(spec.label)) return fail("a window with label `" + spec.label + "` already exists");
    windows_[spec.label] = WindowState{spec, spec.visible, false};
    window_calls_.push_back("create " + spec.label);
    return {};
}

bool FakeFramework::has_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    return windows_.count(label) > 0;
}

// The call is recorded and the flag changed under two separate locks, so another thread may see
// "show" in the list shortly before the window reads as visible.
Status FakeFramework::show_window_impl(const std::string& label) {
    auto status = record(label, "show");
    if (status) {
        std::lock_guard lock(mutex_);
        windows_[label].visible = true;
    }
    return status;
}

Status FakeFramework::hide_window_impl(const std::string& label) {
    auto status = record(label, "hide");
    if (status) {
        std::lock_guard lock(mutex_);
        windows_[label].visible = false;
    }
    return status;
}

Status FakeFramework::unminimize_window_impl(const std::string& label) {
    return record(label, "unminimize");
}
Status FakeFramework::focus_window_impl(const std::string& label) {
    return record(label, "focus");
}

Status FakeFramework::set_always_on_top_impl(const std::string& label, bool on_top) {
    return record(label, on_top ? "on-top" : "not-on-top");
}

Status FakeFramework::set_window_position_impl(const std::string& label, double x, double y) {
    // %g drops trailing zeros, so 410.0 and 460.0 on "overlay" are recorded as "position 410,460
    // overlay". Each number takes at most 13 characters, so 64 bytes are enough.
    char text[64];
    std::snprintf(text, sizeof text, "position %g,%g", x, y);
    return record(label, text);
}

Result<bool> FakeFramework::is_window_maximized_impl(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it->second.maximized;
}

Status FakeFramework::unmaximize_window_impl(const std::string& label) {
    auto status = record(label, "unmaximize");
    if (status) {
        std::lock_guard lock(mutex_);
        windows_[label].maximized = false;
    }
    return status;
}

// Only the call is recorded; the window's state does not change.
Status FakeFramework::prevent_close(const std::string& label) { return record(label, "prevent-close"); }

Result<bool> FakeFramework::is_window_visible_impl(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it->second.visible;
}

Result<PhysicalPoint> FakeFramework::cursor_position() {
    std::lock_guard lock(mutex_);
    // No cursor is set at first, so this fails until a test calls set_cursor, and again after it
    // passes an empty value.
    if (!cursor_) return fail("no cursor");
    return *cursor_;
}

std::vector<Monitor> FakeFramework::monitors() {
    std::lock_guard lock(mutex_);
    return monitors_;
}

std::optional<Monitor> FakeFramework::primary_monitor() {
    std::lock_guard lock(mutex_);
    return primary_;
}

Status FakeFramework::create_tray(const TraySpec& spec) {
    std::lock_guard lock(mutex_);
    if (tray_error) return fail(*tray_error);
    tray_ = spec;
    window_calls_.push_back("create tray");
    return {};
}

Status FakeFramework::set_tray_tooltip(const std::string& text) {
    std::lock_guard lock(mutex_);
    // A tooltip needs an earlier successful create_tray. The new text replaces the one in the
    // stored spec, so tray() shows the latest tooltip.
    if (!tray_) return fail("there is no tray icon");
    tray_->tooltip = text;
    window_calls_.push_back("tray tooltip " + text);
    return {};
}

std::vector<EmittedEvent> FakeFramework::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> FakeFramework::events_named(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_)
        if (e.name == name) out.push_back(e.payload);
    return out;
}

void FakeFramework::clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

std::vector<std::string> FakeFramework::window_calls() const {
    std::lock_guard lock(mutex_);
    return window_calls_;
}

// Returns the spec given at creation. Later show, hide and maximize changes are kept beside it, so
// its visible field still holds the initial value.
std::optional<WindowSpec> FakeFramework::window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second.spec;
}

std::optional<TraySpec> FakeFramework::tray() const {
    std::lock_guard lock(mutex_);
    return tray_;
}

std::optional<int> FakeFramework::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

bool FakeFramework::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void FakeFramework::set_cursor(std::optional<PhysicalPoint> point) {
    std::lock_guard lock(mutex_);
    cursor_ = point;
}

// The primary monitor is stored on its own and is not checked against the list, so a test must
// keep the two consistent.
void FakeFramework::set_monitors(std::vector<Monitor> monitors, std::optional<Monitor> primary) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
    primary_ = primary;
}

// Call this once the window exists. For the main window, run writes a fresh entry that is not
// maximized, replacing an earlier setting; for other labels the entry added here would make
// create_window refuse the label.
void FakeFramework::set_maximized(const std::string& label, bool maximized) {
    std::lock_guard lock(mutex_);
    windows_[label].maximized = maximized;
}

// ---- FakeShortcuts ----

void FakeShortcuts::set_handler(ShortcutHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

Status FakeShortcuts::register_shortcut(const Shortcut& shortcut) {
    std::lock_guard lock(mutex_);
    // Counted before the checks, so refused registrations are included in register_attempts.
    ++attempts_;
    // The forced failure comes first and hides the two "already registered" cases.
    if (failure_) return fail(*failure_);
    for (const auto& held : held_elsewhere_)
        if (held == shortcut) return fail("HotKey already registered: " + shortcut.code);
    for (const auto& mine : registered_)
        if (mine == shortcut) return fail("HotKey already registered: " + shortcut.code);
    registered_.push_back(shortcut);
    return {};
}

// Searches only this program's own registrations, so a combination held elsewhere cannot be
// released here. The return straight after erase matters, as the iterator is no longer valid.
Status FakeShortcuts::unregister_shortcut(const Shortcut& shortcut) {
    std::lock_guard lock(mutex_);
    for (auto it = registered_.begin(); it != registered_.end(); ++it) {
        if (*it == shortcut) {
            registered_.erase(it);
            return {};
        }
    }
    return fail("shortcut is not registered");
}

void FakeShortcuts::hold_elsewhere(const Shortcut& shortcut) {
    std::lock_guard lock(mutex_);
    held_elsewhere_.push_back(shortcut);
}

void FakeShortcuts::fail_registrations_with(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
}

std::vector<Shortcut> FakeShortcuts::registered() const {
    std::lock_guard lock(mutex_);
    return registered_;
}

int FakeShortcuts::register_attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
}

// Delivers the event on the caller's thread, whether or not the shortcut is registered. The
// handler is copied under the lock and called outside it, so it may register or unregister
// shortcuts.
void FakeShortcuts::press(const Shortcut& shortcut, ShortcutState state) {
    ShortcutHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    if (handler) handler(shortcut, state);
}

// ---- FakeAudio ----

class FakeCaptureStream : public CaptureStream {
public:
    // The stream owns no handlers, only the id of its entry in the FakeAudio, which must therefore
    // outlive it.
    FakeCaptureStream(FakeAudio& audio, int id) : audio_(audio), id_(id) {}
    // Erasing the entry stops further callbacks. Because feed holds the same mutex while calling
    // handlers, this waits for a running one to finish; a handler must therefore not destroy a
    // stream itself.
    ~FakeCaptureStream() override {
        std::lock_guard lock(audio_.mutex_);
        audio_.streams_.erase(id_);
    }
    // On failure the entry stays but is not alive, so it receives no samples and is not counted as
    // live.
    Status start() override {
        if (audio_.start_error) return fail(*audio_.start_error);
        std::lock_guard lock(audio_.mutex_);
        audio_.streams_[id_].alive = true;
        return {};
    }

private:
    FakeAudio& audio_;
    int id_;
};

Result<std::vector<AudioDevice>> FakeAudio::list_input_devices() {
    if (list_error) return fail(*list_error);
    return devices;
}

std::optional<AudioDevice> FakeAudio::default_input_device() { return default_device; }

Result<InputConfig> FakeAudio::default_input_config(const AudioDevice&) {
    if (config_error) return fail(*config_error);
    return config;
}

Result<std::unique_ptr<CaptureStream>> FakeAudio::build_input_stream(const AudioDevice& device,
                                                                     const InputConfig&,
                                                                     AudioDataHandler on_data,
                                                                     AudioErrorHandler on_error) {
    // The hook runs before build_error is read, so it can also decide whether this very build
    // fails.
    if (on_build) on_build();
    if (build_error) return fail(*build_error);
    std::lock_guard lock(mutex_);
    // Reached only by successful builds, so a failed one leaves the previously opened device in
    // place.
    opened_ = device;
    // Ids are not reused, so destroying an old stream cannot remove the entry of a newer one,
    // whatever the order.
    int id = next_stream_++;
    // The stream starts out not alive, and feed skips it until start succeeds.
    streams_[id] = Stream{std::move(on_data), std::move(on_error), false};
    return std::unique_ptr<CaptureStream>(new FakeCaptureStream(*this, id));
}

std::optional<AudioDevice> FakeAudio::opened_device() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

bool FakeAudio::stream_alive() const {
    return live_streams() > 0;
}

int FakeAudio::live_streams() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& [id, stream] : streams_) n += stream.alive ? 1 : 0;
    return n;
}

// Returns false when no started stream was there to hear the samples. The size passed on counts
// floats, not frames: 320 floats with two channels are passed as 320. Handlers run under the
// mutex, so they must not call this fake.
bool FakeAudio::feed(const std::vector<float>& samples, std::uint16_t channels, std::uint32_t rate) {
    std::lock_guard lock(mutex_);
    bool fed = false;
    for (auto& [id, stream] : streams_) {
        if (!stream.alive || !stream.on_data) continue;
        stream.on_data(samples.data(), samples.size(), channels, rate);
        fed = true;
    }
    return fed;
}

// Reports the error but leaves the stream alive, so it still receives samples until its owner
// destroys it.
bool FakeAudio::fail_stream(const std::string& text) {
    std::lock_guard lock(mutex_);
    bool failed = false;
    for (auto& [id, stream] : streams_) {
        if (!stream.alive || !stream.on_error) continue;
        stream.on_error(text);
        failed = true;
    }
    return failed;
}

// ---- FakeSystem ----

namespace {

// Shares ownership of the session and the event, so a listener thread can finish its wait even
// while the FakeSystem that made it is being destroyed.
class FakeShowPanelSignal : public ShowPanelSignal {
public:
    FakeShowPanelSignal(std::shared_ptr<FakeSession> session, std::shared_ptr<FakeSession::Event> event)
        : session_(std::move(session)), event_(std::move(event)) {}
    bool wait() override {
        std::unique_lock lock(session_->mutex);
        session_->changed.wait(lock, [&] { return event_->signalled || event_->closed; });
        // Closing outranks a pending signal: an event both signalled and closed makes the wait
        // fail.
        if (event_->closed) return false;
        // Consumes the signal, so one signal releases one waiter. It is a flag and not a count:
        // two signals before a wait release only one.
        event_->signalled = false;
        return true;
    }

private:
    std::shared_ptr<FakeSession> session_;
    std::shared_ptr<FakeSession::Event> event_;
};

}  // namespace

FakeSystem::FakeSystem(const std::filesystem::path& root) : root_(root) {}

// Takes the session's lock because other FakeSystems may be using the same session on other
// threads.
FakeSystem::~FakeSystem() {
    // The "process" ends: its mutex is released and its listeners wake up failing.
    std::lock_guard lock(session->mutex);
    // Owners are recorded by address, so only names this system acquired are released. erase
    // returns the next iterator, which keeps the walk valid.
    for (auto it = session->mutex_owners.begin(); it != session->mutex_owners.end();)
        it = it->second == this ? session->mutex_owners.erase(it) : std::next(it);
    // The flag sits on the shared event, so another system that opened the same name also has its
    // waits fail.
    for (auto& event : own_events_) event->closed = true;
    // Removing the entries makes later signals to these names return false, and lets a later
    // system create a fresh event that is still open.
    for (auto it = session->events.begin(); it != session->events.end();) {
        bool mine = false;
        for (auto& event : own_events_) mine = mine || event == it->second;
        it = mine ? session->events.erase(it) : std::next(it);
    }
    // One condition variable serves all events of the session, so every waiter is woken and checks
    // its own event.
    session->changed.notify_all();
}

// Counts attempts, including failing ones, under the system's lock, then takes the session's lock;
// the two are never held together. A second request for a held name gets already_exists, even from
// its owner.
InstanceMutex FakeSystem::create_instance_mutex(const std::string& name) {
    {
        std::lock_guard lock(mutex_);
        ++mutex_attempts_;
        if (instance_mutex_fails) return InstanceMutex::failed;
    }
    std::lock_guard lock(session->mutex);
    if (session->mutex_owners.count(name)) return InstanceMutex::already_exists;
    session->mutex_owners[name] = this;
    return InstanceMutex::acquired;
}

int FakeSystem::instance_mutex_attempts() const {
    std::lock_guard lock(mutex_);
    return mutex_attempts_;
}

bool FakeSystem::signal_show_panel(const std::string& name) {
    std::lock_guard lock(session->mutex);
    auto it = session->events.find(name);
    // No entry means that no listener has been created under this name. Otherwise the flag stays
    // set until a wait consumes it, so a signal sent before the wait begins is not lost.
    if (it == session->events.end()) return false;
    it->second->signalled = true;
    session->changed.notify_all();
    return true;
}

std::unique_ptr<ShowPanelSignal> FakeSystem::create_show_panel_signal(const std::string& name) {
    std::lock_guard lock(session->mutex);
    // A name already in the session yields the same event, with its current flags: after
    // close_show_panel_signals, a new signal of that name fails at once.
    auto& event = session->events[name];
    if (!event) event = std::make_shared<FakeSession::Event>();
    own_events_.push_back(event);
    return std::make_unique<FakeShowPanelSignal>(session, event);
}

void FakeSystem::close_show_panel_signals() {
    std::lock_guard lock(session->mutex);
    for (auto& event : own_events_) event->closed = true;
    session->changed.notify_all();
}

std::optional<fs::path> FakeSystem::known_folder(KnownFolder folder) {
    std::lock_guard lock(mutex_);
    // Any folder other than roaming is answered with the local one.
    if (folder == KnownFolder::roaming_app_data) return roaming;
    return local;
}

fs::path FakeSystem::temp_dir() { return root_ / "tmp"; }

std::optional<std::string> FakeSystem::env(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
}

std::vector<fs::path> FakeSystem::drive_roots() { return drives; }
Result<fs::path> FakeSystem::current_exe() { return root_ / "bin" / "quillmar"; }

Status FakeSystem::set_clipboard_text(const std::string& utf8) {
    std::lock_guard lock(mutex_);
    // On failure the earlier clipboard text is kept.
    if (clipboard_error) return fail(*clipboard_error);
    clipboard_ = utf8;
    return {};
}

std::uint32_t FakeSystem::send_key_inputs(std::span<const KeyInput> inputs) {
    std::lock_guard lock(mutex_);
    std::uint32_t accepted = static_cast<std::uint32_t>(inputs.size());
    // The limit only lowers the count: six inputs with a limit of 4 record the first four and
    // return 4, while a limit of 10 accepts all six.
    if (accept_limit && *accept_limit < accepted) accepted = *accept_limit;
    sent_.insert(sent_.end(), inputs.begin(), inputs.begin() + accepted);
    return accepted;
}

bool FakeSystem::is_key_down(ModifierKey key) {
    std::lock_guard lock(mutex_);
    return keys_down.count(key) > 0;
}

std::optional<fs::path> FakeSystem::foreground_executable() {
    std::lock_guard lock(mutex_);
    return foreground;
}

std::optional<IconPixels> FakeSystem::executable_icon(const fs::path& executable) {
    std::lock_guard lock(mutex_);
    // The lookup uses the exact path text, so another spelling of the same path finds no icon.
    auto it = icons.find(executable.string());
    if (it == icons.end()) return std::nullopt;
    return it->second;
}

bool FakeSystem::is_elevated() { return elevated; }

std::int64_t FakeSystem::relaunch_elevated(const std::vector<std::string>& arguments) {
    std::lock_guard lock(mutex_);
    relaunches_.push_back(arguments);
    return relaunch_result;
}

Status FakeSystem::open_url(const std::string& url) {
    std::lock_guard lock(mutex_);
    if (open_url_error) return fail(*open_url_error);
    urls_.push_back(url);
    return {};
}

Result<void, AutostartError> FakeSystem::set_native_autostart(const fs::path&, bool enabled, bool) {
    std::lock_guard lock(mutex_);
    if (native_autostart_error) return fail(*native_autostart_error);
    // Storing false still leaves a value, so has_native_autostart answers true after any
    // successful call, even one that disables it.
    native_autostart = enabled;
    return {};
}

Result<bool> FakeSystem::native_autostart_enabled() {
    std::lock_guard lock(mutex_);
    if (native_autostart_read_error) return fail(*native_autostart_read_error);
    // A host without its own log-on entry reads as disabled, not as an error.
    return native_autostart.value_or(false);
}

Result<ProcessOutput> FakeSystem::run_process(const fs::path& program,
                                              const std::vector<std::string>& arguments) {
    // Without a runner every program counts as missing. The runner is called with no lock held, so
    // it may use the other methods here.
    if (!process_runner) return fail("no such program: " + program.string());
    return process_runner(program, arguments);
}

Status FakeSystem::launch_installer(const fs::path& installer, const std::vector<std::string>&) {
    std::lock_guard lock(mutex_);
    installers_.push_back(installer);
    return {};
}

// A xorshift generator with a fixed start: the same sequence of calls gives the same bytes in each
// run, while successive buffers continue the sequence instead of repeating it. A failure leaves
// both the buffer and the state untouched.
Status FakeSystem::random_bytes(std::span<std::uint8_t> out) {
    std::lock_guard lock(mutex_);
    if (random_fails) return fail("random source unavailable");
    for (auto& byte : out) {
        random_state_ ^= random_state_ << 13;
        random_state_ ^= random_state_ >> 7;
        random_state_ ^= random_state_ << 17;
        // Takes bits 24 to 31 of the state, after a full step for each byte.
        byte = static_cast<std::uint8_t>(random_state_ >> 24);
    }
    return {};
}

// The mark in front is what unprotect_data checks: "abc" becomes "sealed:abc".
Result<std::string> FakeSystem::protect_data(std::string_view plain) {
    return "sealed:" + std::string(plain);
}

Result<std::string, UnprotectError> FakeSystem::unprotect_data(std::string_view sealed) {
    // The mark is tested before the lock, so damaged data is reported as damaged even while the
    // key store is locked. Input shorter than seven characters simply fails the comparison.
    if (sealed.substr(0, 7) != "sealed:")
        return fail(UnprotectError{UnprotectError::Kind::damaged, "The data is invalid. (os error 13)"});
    if (key_store_locked)
        return fail(UnprotectError{UnprotectError::Kind::unavailable, "the keyring is locked"});
    return std::string(sealed.substr(7));
}

std::string FakeSystem::clipboard() const {
    std::lock_guard lock(mutex_);
    return clipboard_;
}

std::vector<KeyInput> FakeSystem::sent_inputs() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<std::vector<std::string>> FakeSystem::relaunches() const {
    std::lock_guard lock(mutex_);
    return relaunches_;
}

std::vector<std::string> FakeSystem::opened_urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
}

std::vector<fs::path> FakeSystem::launched_installers() const {
    std::lock_guard lock(mutex_);
    return installers_;
}

// ---- FakeHttp ----

Status FakeHttp::get(const HttpGet& request, const std::function<bool(const HttpResponseHead&)>& on_head,
                     const std::function<bool(std::span<const std::uint8_t>)>& on_chunk) {
    // The hook runs before the request is recorded, so a request held here does not show in gets()
    // yet.
    if (on_request) on_request(request.url);
    Answer answer;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the lookup, so requests to unknown URLs are listed too.
        gets_.push_back(request);
        auto it = answers.find(request.url);
        if (it == answers.end()) return fail("error sending request for url (" + request.url + ")");
        // Copied so that the callbacks below run without the lock and are not affected by later
        // changes to the answers.
        answer = it->second;
    }
    if (answer.error) return fail(*answer.error);
    HttpResponseHead head;
    head.status = answer.status;
    head.status_text = std::to_string(answer.status);
    head.content_length = answer.body.size();
    head.headers = answer.headers;
    // An error status such as 404 arrives here like any other; only an answer's error text, an
    // unknown URL or a callback returning false makes the transfer fail.
    if (!on_head(head)) return fail("aborted");
    auto* bytes = reinterpret_cast<const std::uint8_t*>(answer.body.data());
    // The body comes as a single chunk, and an empty body makes no on_chunk call at all.
    if (!answer.body.empty() && !on_chunk({bytes, answer.body.size()})) return fail("aborted");
    return {};
}

Result<HttpResponseHead> FakeHttp::post_json(const std::string& url, const std::string& body,
                                         std::chrono::milliseconds timeout) {
    if (on_request) on_request(url);
    Answer answer;
    {
        std::lock_guard lock(mutex_);
        // The post and its timeout are added under one lock, so equal positions in posts() and
        // post_timeouts() belong to the same request.
        posts_.push_back({url, body});
        post_timeouts_.push_back(timeout);
        auto it = answers.find(url);
        if (it == answers.end()) return fail("error sending request for url (" + url + ")");
        answer = it->second;
    }
    if (answer.error) return fail(*answer.error);
    // Only the status is passed on; the answer's body and headers do not reach the caller of a
    // post.
    HttpResponseHead head;
    head.status = answer.status;
    head.status_text = std::to_string(answer.status);
    return head;
}

std::vector<HttpGet> FakeHttp::gets() const {
    std::lock_guard lock(mutex_);
    return gets_;
}

std::vector<std::chrono::milliseconds> FakeHttp::post_timeouts() const {
    std::lock_guard lock(mutex_);
    return post_timeouts_;
}

std::vector<std::pair<std::string, std::string>> FakeHttp::posts() const {
    std::lock_guard lock(mutex_);
    return posts_;
}

// ---- FakePng ----

Result<std::string> FakePng::encode_rgba(std::uint32_t width, std::uint32_t height,
                                         std::span<const std::uint8_t> rgba) {
    // The size is reported, not checked against the dimensions: 2 by 2 with 16 bytes gives "png
    // 2x2 16 bytes".
    return "png " + std::to_string(width) + "x" + std::to_string(height) + " " +
           std::to_string(rgba.size()) + " bytes";
}

// ---- Recogniser fakes ----

std::optional<std::string> FakeRecognizer::recognize_json(std::span<const float> samples) {
    return script_(samples);
}

std::unique_ptr<Recognizer> FakeRecognizerLoader::load(const std::filesystem::path& model_dir) {
    std::lock_guard lock(mutex_);
    // Attempts are counted and their folders kept even when no script is set and the load returns
    // null. The folder itself is not opened.
    ++loads_;
    dirs_.push_back(model_dir);
    if (!script) return nullptr;
    // Each recogniser keeps its own copy, so changing the script later affects only later loads.
    auto script_copy = *script;
    auto lengths = lengths_;
    // The lengths are shared, but the mutex is a plain pointer into the loader, so the loader must
    // outlive every decode.
    auto mutex = &mutex_;
    return std::make_unique<FakeRecognizer>([script_copy, lengths, mutex](std::span<const float> s) {
        {
            // Held only while the length is noted, so the script may block or call the loader's
            // accessors.
            std::lock_guard inner(*mutex);
            lengths->push_back(s.size());
        }
        return script_copy(s);
    });
}

int FakeRecognizerLoader::loads() const {
    std::lock_guard lock(mutex_);
    return loads_;
}

std::vector<std::filesystem::path> FakeRecognizerLoader::loaded_dirs() const {
    std::lock_guard lock(mutex_);
    return dirs_;
}

std::vector<std::size_t> FakeRecognizerLoader::decoded_lengths() const {
    std::lock_guard lock(mutex_);
    return *lengths_;
}

// Only the text varies, and json_quote makes it a valid JSON string even when it contains quotes.
// The other fields are empty.
std::string recognizer_result_json(const std::string& text) {
    return "{\"lang\": \"\", \"emotion\": \"\", \"event\": \"\", \"text\": " + json_quote(text) +
           ", \"timestamps\": [], \"durations\": [], \"tokens\": [], \"lang_probs\": [], \"words\": []}";
}

// ---- TestPlatform ----

TestPlatform::TestPlatform() : system(dir.path()) {
    // The folders are set before the App is built, so that it finds the temporary ones from its
    // first lookup.
    system.roaming = dir / "roaming";
    system.local = dir / "local";
    // Requests to these addresses go to FakeHttp, which fails them unless the test adds answers
    // for them.
    DeploymentSettings deployment{
        {"https://mirror.test/quillmar/latest.json", "https://updates.test/latest.json"},
        "dGVzdCBrZXk=",
        "https://telemetry.test"};
    app = std::make_unique<App>(
        Ports{framework, shortcuts, audio, system, http, png, recognizers},
        build_app_context(deployment));
    connect_app_hooks(*app);  // as the program does
    // The log path belongs to the whole process, so one set by an earlier test is cleared here.
    reset_log_path_for_tests();
}

TestPlatform::~TestPlatform() {
    // The App ends first, while the fakes it was built on still exist and before the log path is
    // reset.
    app.reset();
    reset_log_path_for_tests();
}

std::filesystem::path TestPlatform::use_log_file() {
    log_file_ = dir / "data" / "quillmar.log";
    // Creates the folder only; nothing here writes the file.
    std::filesystem::create_directories(log_file_.parent_path());
    reset_log_path_for_tests();
    set_log_path(log_file_);
    return log_file_;
}

// Empty until use_log_file has been called; after that the file is read anew on each call.
std::string TestPlatform::log_text() const { return log_file_.empty() ? "" : read_text(log_file_); }

}  // namespace quillmar::test
