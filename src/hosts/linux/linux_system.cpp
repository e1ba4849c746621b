#include "linux_system.h"

#ifndef __linux__
static_assert(false, "This file must only be used for Linux");
#endif

#include <fcntl.h>
#include <gcrypt.h>
#include <gtk/gtk.h>
#include <libsecret/secret.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "adapters/posix/process.h"
#include "util/io.h"
#include "util/log.h"
#include "util/owned.h"
#include "util/utf.h"
#include "x11_input.h"

extern char** environ;

namespace quillmar {
namespace {

std::string errno_text(int code) { return io_error_text(std::error_code(code, std::generic_category())); }

// "Local\Quillmar-singleton" -> "Quillmar-singleton": the part after the
// Windows namespace, with anything unusual for a file name replaced.
std::string file_name_of(const std::string& name) {
    std::string base = name.substr(name.find_last_of("\\/") == std::string::npos
                                       ? 0
                                       : name.find_last_of("\\/") + 1);
    for (char& c : base)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
            c = '_';
    if (base.empty() || base[0] == '.') base = "_" + base;
    return base;
}

std::optional<std::string> raw_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// An XDG folder variable counts only when it holds an absolute path.
std::optional<fs::path> xdg_dir(const char* name) {
    auto value = raw_env(name);
    if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
    return fs::path(*value);
}

std::optional<fs::path> home_dir() {
    if (auto home = xdg_dir("HOME")) return home;
    if (struct passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return fs::path(entry->pw_dir);
    return std::nullopt;
}

// A folder that is ours alone: a real directory (no link), owned by us,
// with no access for others.
Status check_private_dir(const fs::path& dir) {
    struct stat info{};
    if (lstat(dir.c_str(), &info) != 0) return fail(errno_text(errno));
    if (!S_ISDIR(info.st_mode)) return fail(path_text(dir) + " is not a folder");
    if (info.st_uid != getuid()) return fail(path_text(dir) + " belongs to another user");
    if ((info.st_mode & 077) != 0) return fail(path_text(dir) + " is open to other users");
    return {};
}

class FifoSignal : public ShowPanelSignal {
public:
    explicit FifoSignal(int fd) : fd_(fd) {}
    ~FifoSignal() override { close(fd_); }
    bool wait() override {
        for (;;) {
            char byte = 0;
            ssize_t n = read(fd_, &byte, 1);
            if (n == 1) return true;
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
    }

private:
    int fd_;
};

// Locks held for the life of the process.
std::mutex held_locks_mutex;
std::vector<int> held_locks;

const SecretSchema* data_key_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.quillmar.app.DataKey";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

constexpr char sealed_magic[] = "QMS1";  // AES-256-GCM: nonce(12) ciphertext tag(16)
constexpr char plain_magic[] = "QMS0";   // kept as it is: no Secret Service
constexpr std::size_t nonce_bytes = 12;
constexpr std::size_t tag_bytes = 16;

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::optional<std::string> from_hex(std::string_view text) {
    if (text.size() % 2) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

using Cipher = OwnedPtr<gcry_cipher_handle, gcry_cipher_close>;

Result<Cipher> open_cipher(const std::string& key, std::string_view nonce) {
    if (!gcry_check_version(GCRYPT_VERSION)) return fail("libgcrypt is too old");
    Cipher cipher;
    if (gcry_cipher_open(cipher.out(), GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0) ||
        gcry_cipher_setkey(cipher.get(), key.data(), key.size()) ||
        gcry_cipher_setiv(cipher.get(), nonce.data(), nonce.size()))
        return fail("the data key cannot be used");
    return cipher;
}

}  // namespace

LinuxSystem::LinuxSystem(MainThreadPoster post_to_main)
    : post_to_main_(std::move(post_to_main)), input_(std::make_unique<X11Input>()) {}
LinuxSystem::~LinuxSystem() = default;

Result<fs::path> LinuxSystem::runtime_dir() {
    if (auto runtime = xdg_dir("XDG_RUNTIME_DIR")) {
        if (check_private_dir(*runtime)) return *runtime;
    }
    fs::path fallback = fs::path("/tmp") / ("quillmar-" + std::to_string(getuid()));
    if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text(errno));
    if (auto checked = check_private_dir(fallback); !checked) return fail(checked.error());
    return fallback;
}

InstanceMutex LinuxSystem::create_instance_mutex(const std::string& name) {
    auto dir = runtime_dir();
    if (!dir) return InstanceMutex::failed;
    fs::path path = *dir / (file_name_of(name) + ".lock");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return InstanceMutex::failed;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        close(fd);
        return error == EWOULDBLOCK ? InstanceMutex::already_exists : InstanceMutex::failed;
    }
    std::lock_guard lock(held_locks_mutex);
    held_locks.push_back(fd);
    return InstanceMutex::acquired;
}

bool LinuxSystem::signal_show_panel(const std::string& name) {
    auto dir = runtime_dir();
    if (!dir) return false;
    fs::path path = *dir / (file_name_of(name) + ".fifo");
    // Opening for writing without blocking fails (ENXIO) when no listener
    // holds the FIFO: the event "does not exist" then.
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat info{};
    bool ok = fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
    if (ok) {
        char byte = 1;
        ssize_t n = write(fd, &byte, 1);
        ok = n == 1 || (n < 0 && errno == EAGAIN);  // a full pipe is signalled already
    }
    close(fd);
    return ok;
}

std::unique_ptr<ShowPanelSignal> LinuxSystem::create_show_panel_signal(const std::string& name) {
    auto dir = runtime_dir();
    if (!dir) return nullptr;
    fs::path path = *dir / (file_name_of(name) + ".fifo");
    if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return nullptr;
    struct stat info{};
    if (lstat(path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode) || info.st_uid != getuid())
        return nullptr;
    // Read-write: the FIFO never reads end-of-file between two writers.
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    // Signals sent before this listener existed were not meant for it.
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    char drain[64];
    while (read(fd, drain, sizeof drain) > 0) {
    }
    fcntl(fd, F_SETFL, flags);
    return std::make_unique<FifoSignal>(fd);
}

std::optional<fs::path> LinuxSystem::known_folder(KnownFolder folder) {
    const char* variable = folder == KnownFolder::roaming_app_data ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME";
    if (auto dir = xdg_dir(variable)) return dir;
    auto home = home_dir();
    if (!home) return std::nullopt;
    return folder == KnownFolder::roaming_app_data ? *home / ".config" : *home / ".local" / "share";
}

fs::path LinuxSystem::temp_dir() {
    if (auto tmp = xdg_dir("TMPDIR")) return *tmp;
    return "/tmp";
}

std::optional<std::string> LinuxSystem::env(const std::string& name) {
    auto value = raw_env(name.c_str());
    if (value) {
        if (!is_valid_utf8(*value)) return std::nullopt;
        return value;
    }
    // The Windows profile folders the core reads, as this desktop has them.
    if (name == "USERPROFILE") {
        if (auto home = home_dir()) return path_text(*home);
    } else if (name == "LOCALAPPDATA") {
        if (auto local = known_folder(KnownFolder::local_app_data)) return path_text(*local);
    }
    return std::nullopt;
}

std::vector<fs::path> LinuxSystem::drive_roots() { return {}; }

Result<fs::path> LinuxSystem::current_exe() {
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error) return fail(io_error_text(error));
    return exe;
}

Status LinuxSystem::set_clipboard_text(const std::string& utf8) {
    std::function<Status()> set = [text = utf8]() -> Status {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (clipboard) {
            gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
            if (gtk_clipboard_wait_is_text_available(clipboard) == TRUE) return {};
        }
        return fail("the clipboard did not take the text");
    };
    bool on_main = !post_to_main_ || g_main_context_is_owner(g_main_context_default());
    return run_on_main_and_wait(on_main, post_to_main_, std::move(set));
}

std::uint32_t LinuxSystem::send_key_inputs(std::span<const KeyInput> inputs) {
    return input_->send_key_inputs(inputs);
}

void LinuxSystem::avoid_key_grabs(std::shared_ptr<const X11KeyGrabs> grabs) {
    input_->avoid_key_grabs(std::move(grabs));
}

bool LinuxSystem::is_key_down(ModifierKey key) { return input_->is_key_down(key); }

std::optional<fs::path> LinuxSystem::foreground_executable() {
    auto pid = input_->focused_pid();
    if (!pid) return std::nullopt;
    return executable_of_pid(*pid);
}

std::optional<IconPixels> LinuxSystem::executable_icon(const fs::path& executable) {
    return input_->icon_of_executable(executable);
}

bool LinuxSystem::is_elevated() { return geteuid() == 0; }

// Relaunching a desktop program as root is unsafe (its pages, files and X
// connection would all run with root's rights), so it is never done. The
// answer is a failure code the core turns into "error.elevateFailed".
std::int64_t LinuxSystem::relaunch_elevated(const std::vector<std::string>& arguments) {
    (void)arguments;
    return 0;
}

Status LinuxSystem::open_url(const std::string& url) {
    // The URL is one argument of xdg-open, never text for a shell; a leading
    // dash cannot be read as an option.
    if (url.empty() || url[0] == '-') return fail("could not open " + url);
    std::vector<char*> argv{const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int started = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return fail("could not start xdg-open: " + errno_text(started));
    // Reap it whenever it ends; the browser it starts lives on its own.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return {};
}

std::optional<fs::path> LinuxSystem::autostart_entry_path() {
    auto config = known_folder(KnownFolder::roaming_app_data);
    if (!config) return std::nullopt;
    return *config / "autostart" / "quillmar.desktop";
}

std::string desktop_exec_value(const fs::path& executable) {
    // Inside double quotes the Exec key reserves " ` $ and \ (escaped with a
    // backslash), and the desktop file escapes each backslash once more.
    std::string quoted = "\"";
    for (char c : executable.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

Result<void, AutostartError> LinuxSystem::set_native_autostart(const fs::path& executable,
                                                               bool enabled, bool admin) {
    auto path = autostart_entry_path();
    if (!path)
        return fail(AutostartError{AutostartError::Kind::failed, "no configuration folder"});
    if (!enabled) {
        auto removed = remove_file(*path);
        if (!removed && !removed.error().not_found)
            return fail(AutostartError{AutostartError::Kind::failed, removed.error().text});
        return {};
    }
    // A desktop session starts its programs as the user; starting as root
    // is not offered.
    if (admin) return fail(AutostartError{AutostartError::Kind::needs_admin, ""});
    std::string exe = executable.string();
    if (exe.find_first_of("\n\r") != std::string::npos)
        return fail(AutostartError{AutostartError::Kind::failed, "unusable program path"});
    std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Quillmar\n"
        "Comment=Offline voice dictation\n"
        "Exec=" + desktop_exec_value(executable) + "\n"
        "Icon=quillmar\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    if (auto made = make_directories(path->parent_path()); !made)
        return fail(AutostartError{AutostartError::Kind::failed, made.error().text});
    auto written = replace_file(*path, with_extension(*path, "desktop.tmp"), entry);
    if (!written) return fail(AutostartError{AutostartError::Kind::failed, written.error().text});
    return {};
}

Result<bool> LinuxSystem::native_autostart_enabled() {
    auto path = autostart_entry_path();
    if (!path) return fail("no configuration folder");
    auto text = read_file_text(*path);
    if (!text) {
        if (text.error().not_found) return false;
        return fail(text.error().text);
    }
    // An entry the user switched off in the desktop's settings says so.
    bool hidden = text->find("\nHidden=true") != std::string::npos ||
                  text->find("\nX-GNOME-Autostart-enabled=false") != std::string::npos;
    return !hidden;
}

Result<ProcessOutput> LinuxSystem::run_process(const fs::path& program,
                                               const std::vector<std::string>& arguments) {
    return run_process_posix(program, arguments);
}

Status LinuxSystem::launch_installer(const fs::path& installer,
                                     const std::vector<std::string>& arguments) {
    // The file was verified by the core before this call; it only needs to
    // be runnable by its owner.
    if (chmod(installer.c_str(), 0700) != 0) return fail(errno_text(errno));
    std::string name = installer.string();
    std::vector<char*> argv{const_cast<char*>(name.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int started = posix_spawn(&pid, name.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (started != 0) return fail(errno_text(started));
    return {};
}

Status LinuxSystem::random_bytes(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    return {};
}

namespace {

using OwnedError = OwnedPtr<GError, g_error_free>;
using OwnedService = OwnedPtr<SecretService, g_object_unref>;
using OwnedCollection = OwnedPtr<SecretCollection, g_object_unref>;
using OwnedItem = OwnedPtr<SecretItem, g_object_unref>;
using OwnedAttributes = OwnedPtr<GHashTable, g_hash_table_unref>;
using OwnedSecret = OwnedPtr<SecretValue, secret_value_unref>;

std::string error_text(const OwnedError& error, const char* otherwise) {
    return error ? error->message : otherwise;
}

struct StoredKey {
    std::optional<std::string> text;  // none when no unlocked item holds one
    bool locked = false;              // an item is there but locked: not ours to unlock here
};

// The text of the stored key. Fails with the service's error.
Result<StoredKey> find_stored_key(SecretService* service, GHashTable* attributes) {
    OwnedError error;
    GList* items = secret_service_search_sync(service, data_key_schema(), attributes,
                                              SECRET_SEARCH_LOAD_SECRETS, nullptr, error.out());
    StoredKey stored;
    for (GList* item = items; item && !stored.text; item = item->next) {
        OwnedSecret value(secret_item_get_secret(SECRET_ITEM(item->data)));
        if (!value) {
            stored.locked = true;
            continue;
        }
        gsize length = 0;
        const gchar* text = secret_value_get(value.get(), &length);
        if (text) stored.text = std::string(text, length);
    }
    g_list_free_full(items, g_object_unref);
    if (error) return fail(error_text(error, "no answer"));
    return stored;
}

// A fresh key from `system` stored in the default keyring. Fails as the
// data key does: unavailable when the keyring cannot take it.
Result<std::string, UnprotectError> create_stored_key(SecretService* service,
                                                      GHashTable* attributes, System& system) {
    using Kind = UnprotectError::Kind;
    OwnedError error;
    OwnedCollection collection(secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    if (!collection)
        return fail(UnprotectError{Kind::unavailable, error_text(error, "no default keyring")});
    if (secret_collection_get_locked(collection.get()))
        return fail(UnprotectError{Kind::unavailable, "the default keyring is locked"});
    std::vector<std::uint8_t> fresh(32);
    if (auto random = system.random_bytes(fresh); !random)
        return fail(UnprotectError{Kind::damaged, random.error()});
    std::string hex = to_hex(fresh);
    OwnedSecret value(secret_value_new(hex.c_str(), -1, "text/plain"));
    OwnedItem item(secret_item_create_sync(collection.get(), data_key_schema(), attributes,
                                           "Quillmar data key", value.get(),
                                           SECRET_ITEM_CREATE_REPLACE, nullptr, error.out()));
    if (!item) return fail(UnprotectError{Kind::unavailable, error_text(error, "no answer")});
    return std::string(fresh.begin(), fresh.end());
}

}  // namespace

// The per-user key from the Secret Service, made and stored the first time
// when `create` is set, and cached for the life of the process. Nothing here
// may prompt: a locked or missing keyring counts as no Secret Service.
Result<std::string, UnprotectError> LinuxSystem::data_key(bool create) {
    using Kind = UnprotectError::Kind;
    std::lock_guard lock(key_mutex_);
    if (key_state_ == KeyState::present) return key_;
    // Not reachable now: a later call may find it running and unlocked.
    auto unavailable = [&](std::string text) -> Result<std::string, UnprotectError> {
        if (create && !no_secret_service_logged_) {
            no_secret_service_logged_ = true;
            append_log("no Secret Service keeps the data key (" + text +
                       "); the identity secret stays in its file, readable only by this user");
        }
        return fail(UnprotectError{Kind::unavailable, "no Secret Service: " + text});
    };
    auto damaged = [](std::string text) -> Result<std::string, UnprotectError> {
        return fail(UnprotectError{Kind::damaged, std::move(text)});
    };

    OwnedError error;
    OwnedService service(
        secret_service_get_sync(static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION |
                                                                SECRET_SERVICE_LOAD_COLLECTIONS),
                                nullptr, error.out()));
    if (!service) return unavailable(error_text(error, "no answer"));
    OwnedAttributes attributes(
        secret_attributes_build(data_key_schema(), "purpose", "identity", nullptr));
    auto stored = find_stored_key(service.get(), attributes.get());
    if (!stored) return unavailable(stored.error());

    if (stored->text) {
        auto key = from_hex(*stored->text);
        if (!key || key->size() != 32) return damaged("the stored data key is damaged");
        key_ = *key;
    } else if (stored->locked) {
        return unavailable("the keyring that keeps the data key is locked");
    } else if (create) {
        auto fresh = create_stored_key(service.get(), attributes.get(), *this);
        if (!fresh && fresh.error().kind == Kind::unavailable) return unavailable(fresh.error().text);
        if (!fresh) return fail(std::move(fresh).error());
        key_ = *fresh;
    } else {
        return damaged("no data key is stored");
    }
    key_state_ = KeyState::present;
    return key_;
}

Result<std::string> LinuxSystem::protect_data(std::string_view plain) {
    auto key = data_key(true);
    if (!key) return std::string(plain_magic) + std::string(plain);
    std::vector<std::uint8_t> nonce(nonce_bytes);
    if (auto random = random_bytes(nonce); !random) return fail(random.error());
    std::string nonce_text(nonce.begin(), nonce.end());
    auto cipher = open_cipher(*key, nonce_text);
    if (!cipher) return fail(cipher.error());
    std::string body(plain);
    std::string tag(tag_bytes, '\0');
    if (gcry_cipher_encrypt(cipher->get(), body.data(), body.size(), nullptr, 0) ||
        gcry_cipher_gettag(cipher->get(), tag.data(), tag.size()))
        return fail("the data could not be protected");
    return std::string(sealed_magic) + nonce_text + body + tag;
}

Result<std::string, UnprotectError> LinuxSystem::unprotect_data(std::string_view sealed) {
    auto damaged = [](std::string text) { return fail(UnprotectError{UnprotectError::Kind::damaged, std::move(text)}); };
    if (sealed.substr(0, 4) == plain_magic) return std::string(sealed.substr(4));
    if (sealed.substr(0, 4) != sealed_magic || sealed.size() < 4 + nonce_bytes + tag_bytes)
        return damaged("the protected data is damaged");
    auto key = data_key(false);
    if (!key) return fail(std::move(key).error());
    std::string_view nonce = sealed.substr(4, nonce_bytes);
    std::string body(sealed.substr(4 + nonce_bytes, sealed.size() - 4 - nonce_bytes - tag_bytes));
    std::string_view tag = sealed.substr(sealed.size() - tag_bytes);
    auto cipher = open_cipher(*key, nonce);
    if (!cipher) return damaged(cipher.error());
    if (gcry_cipher_decrypt(cipher->get(), body.data(), body.size(), nullptr, 0) ||
        gcry_cipher_checktag(cipher->get(), tag.data(), tag.size()))
        return damaged("the protected data is damaged or was protected with another key");
    return body;
}

}  // namespace quillmar
