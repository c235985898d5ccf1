// A real Secret Service for tests: a private D-Bus session bus (dbus-daemon with a configuration of
// our own, so nothing is started by activation) and gnome-keyring-daemon with a fresh keyring under a
// temporary HOME, unlocked with a fixed password. The test process's DBUS_SESSION_BUS_ADDRESS points
// at the private bus. Works as root, without a terminal and without X.
//
// One session serves the whole test process (GLib keeps the first session bus it connects to); it
// starts on the first call of shared() and both daemons stop when the process ends. Sessions of the
// keyring's other states (no service on the bus, a keyring without a default collection, a locked
// one) are for programs the test starts: their bus is not the test process's own. A session that
// could not start reports why in error(): tests must fail on it, never skip, since every machine
// that runs the tests has the packages (dbus-daemon, gnome-keyring).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace kesra::test {

class SecretServiceSession {
public:
    enum class State {
        unlocked,   // a login keyring as the default collection, unlocked
        no_service, // the bus alone: nothing owns org.freedesktop.secrets
        no_default, // gnome-keyring that never made the login keyring: no default collection
        locked,     // the login keyring, locked; nothing on the bus can answer an unlock prompt
    };

    static SecretServiceSession& shared() {
        static SecretServiceSession session(State::unlocked, true);
        return session;
    }

    // A session of its own, on a bus the test process does not use.
    explicit SecretServiceSession(State state) : SecretServiceSession(state, false) {}

    bool ready() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& address() const { return address_; }

    // Stops the keyring daemon and waits until its name has left the bus; the bus stays up.
    bool stop_keyring() {
        stop(keyring_pid_);
        return eventually([&] { return !name_has_owner(); });
    }

    // A session without a service gets one now: the keyring a user starts after the program.
    std::string start_unlocked_keyring() {
        state_ = State::unlocked;
        error_ = start_keyring();
        return error_;
    }

    // Starts the keyring daemon again on the same keyring, unlocked. Empty on success, else why not.
    std::string restart_keyring() {
        stop(keyring_pid_);
        error_ = start_keyring();
        return error_;
    }

    ~SecretServiceSession() {
        stop(keyring_pid_);
        stop(bus_pid_);
        if (probe_)
            g_object_unref(probe_);
        if (session_bus_)
            g_object_unref(session_bus_);
    }

    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;

private:
    static constexpr const char* kKeyringPassword = "kesra-test-keyring";

    SecretServiceSession(State state, bool process_bus) : state_(state) {
        error_ = start_bus(process_bus);
        if (error_.empty() && state != State::no_service)
            error_ = start_keyring();
        if (error_.empty() && state == State::locked && !lock_default_collection())
            error_ = "the private keyring's default collection could not be locked";
    }

    std::string log_of(const char* name) const {
        std::ifstream in(dir_ / (std::string(name) + ".log"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdin_fd, int stdout_fd,
                const char* log_name) {
        return spawn_child(argv, env, dir_ / (std::string(log_name) + ".log"), stdin_fd, stdout_fd);
    }

    static void stop(pid_t& pid) { stop_child(pid); }

    // "exited with status 127" etc., for messages about a child that is gone.
    static std::string exited(pid_t pid) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid)
            return {};
        if (WIFEXITED(status))
            return WEXITSTATUS(status) == 127 ? "could not be run (is it installed?)"
                                              : "exited with status " + std::to_string(WEXITSTATUS(status));
        return "ended by signal " + std::to_string(WTERMSIG(status));
    }

    std::string start_bus(bool process_bus) {
        std::filesystem::create_directories(home_ / "runtime");
        std::filesystem::permissions(home_ / "runtime", std::filesystem::perms::owner_all);
        const auto socket = home_ / "runtime" / "bus";
        const auto config = dir_ / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig>\n"
                                 "  <type>session</type>\n"
                                 "  <listen>unix:path="
                              << socket.string()
                              << "</listen>\n"
                                 "  <auth>EXTERNAL</auth>\n"
                                 "  <policy context=\"default\">\n"
                                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                 "    <allow eavesdrop=\"true\"/>\n"
                                 "    <allow own=\"*\"/>\n"
                                 "  </policy>\n"
                                 "</busconfig>\n";
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return "pipe failed";
        bus_pid_ = spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address"}, base_env(),
                         -1, out[1], "dbus-daemon");
        ::close(out[1]);
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line.push_back(c);
        ::close(out[0]);
        if (line.empty())
            return "the private D-Bus session bus did not start: dbus-daemon " + exited(bus_pid_) + "\n" +
                   log_of("dbus-daemon");
        address_ = line;
        if (process_bus)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);

        GError* err = nullptr;
        probe_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        if (!probe_) {
            std::string why = err ? err->message : "unknown error";
            g_clear_error(&err);
            return "could not connect to the private session bus: " + why;
        }
        if (!process_bus)
            return {};
        // GLib ends a process whose session bus closes; this one closes when the tests end.
        session_bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (session_bus_)
            g_dbus_connection_set_exit_on_close(session_bus_, FALSE);
        return {};
    }

    std::string start_keyring() {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return "pipe failed";
        std::vector<std::string> env = base_env();
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
        std::vector<std::string> argv{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"};
        // Without --unlock nothing makes the login keyring, so no collection is the default.
        if (state_ == State::no_default)
            argv.erase(argv.begin() + 2);
        keyring_pid_ = spawn(argv, env, in[0], -1, "gnome-keyring");
        ::close(in[0]);
        const std::string password = kKeyringPassword;
        [[maybe_unused]] const ssize_t n = ::write(in[1], password.data(), password.size());
        ::close(in[1]);

        std::string gone;
        const bool settled = eventually([&] {
            if (name_has_owner() && (state_ == State::no_default || default_collection_ready()))
                return true;
            gone = exited(keyring_pid_);
            return !gone.empty();
        });
        if (settled && gone.empty())
            return {};
        if (!gone.empty()) {
            keyring_pid_ = -1;
            return "gnome-keyring-daemon " + gone + "\n" + log_of("gnome-keyring");
        }
        return "gnome-keyring-daemon did not offer an unlocked default collection within " +
               std::to_string(kDeadline.count()) + " seconds\n" + log_of("gnome-keyring");
    }

    std::vector<std::string> base_env() const {
        const char* path = std::getenv("PATH");
        return {
            "PATH=" + std::string(path ? path : "/usr/bin:/bin"),
            "HOME=" + home_.string(),
            "XDG_DATA_HOME=" + (home_ / "data").string(),
            "XDG_CONFIG_HOME=" + (home_ / "config").string(),
            "XDG_CACHE_HOME=" + (home_ / "cache").string(),
            "XDG_RUNTIME_DIR=" + (home_ / "runtime").string(),
            "LANG=C",
        };
    }

    GVariant* call(const char* dest, const char* path, const char* iface, const char* method, GVariant* args,
                   const char* reply_type) {
        GVariantType* type = g_variant_type_new(reply_type);
        GVariant* reply = g_dbus_connection_call_sync(probe_, dest, path, iface, method, args, type,
                                                      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        g_variant_type_free(type);
        return reply;
    }

    bool name_has_owner() {
        GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", "org.freedesktop.secrets"), "(b)");
        if (!r)
            return false;
        gboolean owned = FALSE;
        g_variant_get(r, "(b)", &owned);
        g_variant_unref(r);
        return owned;
    }

    // The collection the default alias names, "/" when none.
    std::string default_collection() {
        GVariant* r = call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                           "ReadAlias", g_variant_new("(s)", "default"), "(o)");
        if (!r)
            return "/";
        const gchar* path = nullptr;
        g_variant_get(r, "(&o)", &path);
        std::string out = path ? path : "/";
        g_variant_unref(r);
        return out;
    }

    // The keyring serves the default alias once its login collection exists.
    bool default_collection_ready() { return default_collection() != "/"; }

    // gnome-keyring locks without a prompt; unlocking again would need one.
    bool lock_default_collection() {
        const std::string collection = default_collection();
        const gchar* paths[] = {collection.c_str(), nullptr};
        GVariant* r = call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                           "Lock", g_variant_new("(^ao)", paths), "(aoo)");
        if (!r)
            return false;
        g_variant_unref(r);
        GVariant* locked = call("org.freedesktop.secrets", collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
        if (!locked)
            return false;
        GVariant* value = nullptr;
        g_variant_get(locked, "(v)", &value);
        const bool is_locked = value && g_variant_get_boolean(value);
        if (value)
            g_variant_unref(value);
        g_variant_unref(locked);
        return is_locked;
    }

    State state_;
    TempDir dir_;
    std::filesystem::path home_ = dir_ / "home";
    std::string address_;
    std::string error_;
    pid_t bus_pid_ = -1;
    pid_t keyring_pid_ = -1;
    GDBusConnection* probe_ = nullptr;
    GDBusConnection* session_bus_ = nullptr;
};

} // namespace kesra::test
