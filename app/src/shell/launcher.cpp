// The taskbar progress of a window: the launcher-entry signal com.canonical.Unity.LauncherEntry
// Update (app URI, {"progress": 0..1, "progress-visible"}) on the session bus, which docks and
// task managers show on the program's entry. On Linux the entry is the application's, named by
// its desktop file "<app id>.desktop".
//
// Callers on any thread only post the state; the main thread checks that the window is open and
// hands the newest state to the launcher thread, which owns a private bus connection (a shared one
// would end the process when the bus goes away) and sends a state only when it differs from the
// one last sent. A bus that cannot be reached is tried again with the next state.
#include <dbus/dbus.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/internal.hpp"

namespace kesra::shell {
namespace internal {
namespace {

constexpr const char* kPath = "/com/kesrazip/app/launcher";
constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";

struct Launcher {
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<std::optional<unsigned>> due; // the newest state not yet looked at
    std::string app_uri;
    bool running = false;
};

Launcher& launcher() {
    static Launcher* l = new Launcher;
    return *l;
}

void append_entry(DBusMessageIter& dict, const char* key, int type, const void* value, const char* signature) {
    DBusMessageIter entry;
    DBusMessageIter variant;
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
    dbus_message_iter_append_basic(&variant, type, value);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&dict, &entry);
}

// False when the message could not be handed to a connected bus.
bool send_update(DBusConnection* conn, const std::string& app_uri, std::optional<unsigned> percent) {
    DBusMessage* message = dbus_message_new_signal(kPath, kInterface, "Update");
    if (!message)
        return false;
    DBusMessageIter args;
    DBusMessageIter dict;
    dbus_message_iter_init_append(message, &args);
    const char* uri = app_uri.c_str();
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &uri);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
    const double progress = percent ? static_cast<double>(*percent) / 100.0 : 0.0;
    const dbus_bool_t visible = percent ? TRUE : FALSE;
    append_entry(dict, "progress", DBUS_TYPE_DOUBLE, &progress, DBUS_TYPE_DOUBLE_AS_STRING);
    append_entry(dict, "progress-visible", DBUS_TYPE_BOOLEAN, &visible, DBUS_TYPE_BOOLEAN_AS_STRING);
    dbus_message_iter_close_container(&args, &dict);
    const bool sent = dbus_connection_send(conn, message, nullptr) != FALSE;
    dbus_message_unref(message);
    dbus_connection_flush(conn);
    return sent && dbus_connection_get_is_connected(conn);
}

void close_connection(DBusConnection*& conn) {
    if (!conn)
        return;
    dbus_connection_close(conn);
    dbus_connection_unref(conn);
    conn = nullptr;
}

void launcher_loop() {
    auto& l = launcher();
    DBusConnection* conn = nullptr;
    std::optional<unsigned> shown; // nothing is shown before the first state
    std::unique_lock lock(l.mutex);
    for (;;) {
        l.wake.wait(lock, [&] { return l.due.has_value(); });
        const std::optional<unsigned> state = *l.due;
        l.due.reset();
        const std::string uri = l.app_uri;
        lock.unlock();
        if (state != shown) {
            if (!conn) {
                DBusError error;
                dbus_error_init(&error);
                conn = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
                dbus_error_free(&error);
                if (conn)
                    dbus_connection_set_exit_on_disconnect(conn, FALSE);
            }
            if (conn && send_update(conn, uri, state))
                shown = state;
            else
                close_connection(conn);
        }
        lock.lock();
    }
}

// Main thread.
void launcher_post(std::string app_uri, std::optional<unsigned> percent) {
    auto& l = launcher();
    const std::lock_guard lock(l.mutex);
    if (!l.running) {
        dbus_threads_init_default();
        try {
            std::thread(launcher_loop).detach();
        } catch (const std::system_error&) {
            return;
        }
        l.running = true;
    }
    l.app_uri = std::move(app_uri);
    l.due = percent;
    l.wake.notify_one();
}

} // namespace
} // namespace internal

void set_progress(std::string_view label, std::optional<unsigned> percent) {
    if (percent && *percent > 100)
        percent = 100;
    run_on_main([label = std::string(label), percent] {
        if (!internal::find_window(label))
            return;
        internal::launcher_post("application://" + internal::shell().options.desktop_id + ".desktop", percent);
    });
}

} // namespace kesra::shell
