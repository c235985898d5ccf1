/*
 * Turns login-manager and screensaver signals from D-Bus into calls of one lock action. Two
 * detached threads each open a private connection, build match rules for their bus and then stay
 * in watch_lock_signals, which pops messages, passes each to lock_signal_locks and calls the
 * action on a yes. The match rules only limit what the bus delivers; the decision is taken again
 * from interface, member and body. The order matters: connect, register, add the rules, report
 * ready, read. The threads share no state except what the copied lock action itself refers to.
 */
#include "session/lock_watchers.hpp"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "kesra/utf8.hpp"

namespace kesra::app {
namespace {

// Serves twice: as the destination of the GetSession call and as the sender that the system bus
// rules ask for.
constexpr const char* kLogin1 = "org.freedesktop.login1";
constexpr const char* kLogin1Path = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kSessionPrefix = "/org/freedesktop/login1/session";
// Read both for building the session bus rules and for the decision on ActiveChanged, so a
// screensaver added here is watched and judged without another change.
constexpr std::array<const char*, 4> kScreensavers{"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver",
                                                   "org.cinnamon.ScreenSaver", "org.mate.ScreenSaver"};

using shell::BusConnection;
using shell::BusError;
using shell::BusMessage;

// A null actual is simply no match: libdbus returns null for a header field that a message lacks,
// and strcmp must not see it.
bool named(const char* actual, const char* expected) { return actual && std::strcmp(actual, expected) == 0; }

// The one boolean of a body whose signature is exactly "b".
std::optional<bool> only_boolean(DBusMessage* m) {
    // The signature is compared whole, so a body such as "bs" is refused and the read below needs
    // no type check of its own.
    if (!named(dbus_message_get_signature(m), "b"))
        return std::nullopt;
    DBusMessageIter it;
    if (!dbus_message_iter_init(m, &it))
        return std::nullopt;
    // libdbus writes a 32-bit dbus_bool_t; reading straight into a one-byte C++ bool would overrun
    // it.
    dbus_bool_t value = FALSE;
    dbus_message_iter_get_basic(&it, &value);
    return value != FALSE;
}

// PropertiesChanged of a login session whose changed properties hold LockedHint as boolean true.
bool locked_hint_set(DBusMessage* m) {
    // This signature promises a string, a dictionary from string to variant and a string array,
    // which is why the interface and the keys below are read without checking their types.
    if (!named(dbus_message_get_signature(m), "sa{sv}as"))
        return false;
    DBusMessageIter it;
    if (!dbus_message_iter_init(m, &it))
        return false;
    const char* interface = nullptr;
    dbus_message_iter_get_basic(&it, &interface);
    // PropertiesChanged is shared by every interface of an object; its first argument says whose
    // properties changed, and only those of a login session count.
    if (!named(interface, kSession) || !dbus_message_iter_next(&it))
        return false;
    DBusMessageIter entries;
    dbus_message_iter_recurse(&it, &entries);
    // At the end of the array the type is invalid instead of a dictionary entry, so the loop ends
    // there, and at once for an empty dictionary.
    while (dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&entries, &entry);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        // The step moves from the key to its variant, whose content has to be entered and checked
        // separately: the signature says only "v", not what it holds.
        if (named(key, "LockedHint") && dbus_message_iter_next(&entry)) {
            DBusMessageIter value;
            dbus_message_iter_recurse(&entry, &value);
            if (dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_BOOLEAN) {
                dbus_bool_t locked = FALSE;
                dbus_message_iter_get_basic(&value, &locked);
                // A hint of false means the session was unlocked; it causes no action and the
                // search goes on.
                if (locked)
                    return true;
            }
        }
        dbus_message_iter_next(&entries);
    }
    // Also reached when LockedHint stands only in the third argument, the names of invalidated
    // properties: that list carries no values and is not read.
    return false;
}

// A private connection to the address, registered with the bus; it never ends the program.
Result<BusConnection> connect(const std::string& address) {
    // Private, so that blocking in a read on this connection does not hold up other users of a
    // shared one.
    BusError error;
    DBusConnection* raw = dbus_connection_open_private(address.c_str(), &error.e);
    if (!raw)
        return CoreError::internal("bus connection: " + error.text("no connection"));
    BusConnection connection(raw);
    // libdbus can end the whole process when a connection with this flag loses its bus; here a
    // lost bus must end only the watcher.
    dbus_connection_set_exit_on_disconnect(raw, FALSE);
    // A bus accepts no other call before this greeting, so GetSession and AddMatch depend on it.
    if (!dbus_bus_register(raw, &error.e))
        return CoreError::internal("bus registration: " + error.text("refused"));
    return connection;
}

// The object path of the caller's own login session, when the login manager names one.
std::optional<std::string> own_session_path(DBusConnection* c) {
    // "auto" leaves it to the login manager to find the session that belongs to the caller, so no
    // session id has to be known here.
    BusMessage call(dbus_message_new_method_call(kLogin1, kLogin1Path, kManager, "GetSession"));
    const char* which = "auto";
    if (!call || !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &which, DBUS_TYPE_INVALID))
        return std::nullopt;
    BusError error;
    // Waits without a limit, which only the watcher's own thread can afford. An error, such as no
    // login manager on the bus, gives no path and the caller falls back to a wider rule.
    BusMessage reply(dbus_connection_send_with_reply_and_block(c, call.get(), DBUS_TIMEOUT_INFINITE, &error.e));
    if (!reply || !named(dbus_message_get_signature(reply.get()), "o"))
        return std::nullopt;
    const char* path = nullptr;
    if (!dbus_message_get_args(reply.get(), &error.e, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID) || !path)
        return std::nullopt;
    // The path points into the reply's memory, so it is copied before the reply goes.
    return std::string(path);
}

// An address from the environment when it is set and valid UTF-8.
std::optional<std::string> address_from_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !utf8_valid(value))
        return std::nullopt;
    return std::string(value);
}

// The name is set before detach, because a detached std::thread no longer has a native handle.
void start_named(const char* name, std::function<void()> body) {
    try {
        std::thread thread(std::move(body));
        // The kernel keeps 15 bytes of a thread's name.
        std::string shown(name);
        // A longer name would be refused and the thread left without one, so it is cut:
        // "ledger-lock-system-bus" becomes "ledger-lock-sys" and the session one
        // "ledger-lock-ses".
        shown.resize(std::min<std::size_t>(shown.size(), 15));
        pthread_setname_np(thread.native_handle(), shown.c_str());
        thread.detach();
    } catch (const std::system_error&) {
    }
}

} // namespace

// Both names are checked before they are put between quotes, so neither can hold a quote that ends
// its value early. For kSession and "Lock" the result is
// type='signal',interface='org.freedesktop.login1.Session',member='Lock'.
Result<std::string> lock_signal_rule(std::string_view interface, std::string_view member) {
    const std::string i(interface);
    const std::string m(member);
    if (!dbus_validate_interface(i.c_str(), nullptr) || !dbus_validate_member(m.c_str(), nullptr))
        return CoreError::invalid_argument("not a D-Bus interface and member: " + i + " " + m);
    return "type='signal',interface='" + i + "',member='" + m + "'";
}

// A bus also sends signals that no rule asked for, such as NameAcquired, so everything not
// recognised here has to give false.
bool lock_signal_locks(DBusMessage* m) {
    if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_SIGNAL)
        return false;
    const char* interface = dbus_message_get_interface(m);
    const char* member = dbus_message_get_member(m);
    if (!interface || !member)
        return false;
    // Sent with true before the machine sleeps and with false after it wakes; only the first
    // locks. A body of another shape counts as false.
    if (named(interface, kManager) && named(member, "PrepareForSleep"))
        return only_boolean(m).value_or(false);
    // This request has no argument to look at: its arrival is the whole message.
    if (named(interface, kSession) && named(member, "Lock"))
        return true;
    if (named(interface, kProperties) && named(member, "PropertiesChanged"))
        return locked_hint_set(m);
    // True when the screensaver starts and false when it ends. The member name alone is not
    // enough; the interface must be one of the known four.
    if (named(member, "ActiveChanged")) {
        for (const char* screensaver : kScreensavers) {
            if (named(interface, screensaver))
                return only_boolean(m).value_or(false);
        }
    }
    return false;
}

// Owns the connection for the whole watch and blocks its thread until the bus closes.
Status watch_lock_signals(BusConnection connection, const std::vector<std::string>& rules, const LockWatch& watch) {
    DBusConnection* c = connection.get();
    // Messages that arrive while the rules are added wait in the connection's queue.
    for (const auto& rule : rules) {
        BusMessage call(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "AddMatch"));
        if (!call)
            return CoreError::internal("bus call: out of memory");
        const char* text = rule.c_str();
        if (!dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID))
            return CoreError::internal("bus call: out of memory");
        BusError error;
        // Waiting for each answer means the bus has dealt with every rule before ready is called,
        // so a signal sent after ready is not missed for a rule still on its way.
        BusMessage reply(dbus_connection_send_with_reply_and_block(c, call.get(), DBUS_TIMEOUT_USE_DEFAULT, &error.e));
    }
    if (watch.ready)
        watch.ready();
    for (;;) {
        // The queue is emptied before the next blocking read. In the other order, a signal that
        // came in during the AddMatch calls would wait until something else arrived.
        BusMessage message(dbus_connection_pop_message(c));
        if (!message) {
            // Blocks until the socket has traffic and returns false once the connection is closed.
            // A true result does not promise a whole message, hence the return to the pop.
            if (!dbus_connection_read_write(c, -1)) {
                // Closed: what was read before the end is still judged.
                while (BusMessage rest{dbus_connection_pop_message(c)}) {
                    if (lock_signal_locks(rest.get()))
                        watch.lock();
                }
                return {};
            }
            continue;
        }
        if (lock_signal_locks(message.get()))
            watch.lock();
    }
}

std::string system_bus_address() {
    return address_from_env("DBUS_SYSTEM_BUS_ADDRESS").value_or("unix:path=/var/run/dbus/system_bus_socket");
}

// Tries the given address, then the runtime folder, then the usual folder of the user id: for user
// 1000 with neither variable set, "unix:path=/run/user/1000/bus".
std::string session_bus_address() {
    if (auto address = address_from_env("DBUS_SESSION_BUS_ADDRESS"))
        return *address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = runtime ? std::string(runtime) : "/run/user/" + std::to_string(::getuid());
    return "unix:path=" + folder + "/bus";
}

// GetSession runs before the rules are built, since its answer decides how narrow they are.
Status watch_session_lock(const std::string& address, const LockWatch& watch) {
    KESRA_TRY_ASSIGN(connection, connect(address));
    const auto session = own_session_path(connection.get());
    const std::string sender = std::string(",sender='") + kLogin1 + "'";
    // Without a named session the namespace matches every object below the session prefix, so a
    // Lock of any session on the machine then locks.
    const std::string where = session ? ",path='" + *session + "'" : std::string(",path_namespace='") + kSessionPrefix + "'";
    KESRA_TRY_ASSIGN(sleep, lock_signal_rule(kManager, "PrepareForSleep"));
    KESRA_TRY_ASSIGN(lock, lock_signal_rule(kSession, "Lock"));
    KESRA_TRY_ASSIGN(hint, lock_signal_rule(kProperties, "PropertiesChanged"));
    // Each suffix brings its own leading comma. The sleep rule has no session path, as the
    // announcement comes from the manager object; arg0 lets the bus drop property changes of other
    // interfaces.
    const std::vector<std::string> rules{sleep + sender, lock + sender + where,
                                         hint + sender + where + ",arg0='" + kSession + "'"};
    return watch_lock_signals(std::move(connection), rules, watch);
}

// The rules name neither sender nor path: an ActiveChanged counts by its interface, whichever
// program sends it.
Status watch_screensaver(const std::string& address, const LockWatch& watch) {
    KESRA_TRY_ASSIGN(connection, connect(address));
    std::vector<std::string> rules;
    for (const char* screensaver : kScreensavers) {
        KESRA_TRY_ASSIGN(rule, lock_signal_rule(screensaver, "ActiveChanged"));
        rules.push_back(std::move(rule));
    }
    return watch_lock_signals(std::move(connection), rules, watch);
}

// Each thread holds its own copy of the action, and both may call it at the same moment, so it
// must bear concurrent calls. A watcher's error ends only that watcher and is not reported.
void lock_watchers_start(std::function<void()> lock) {
    start_named("ledger-lock-system-bus", [lock] { (void)watch_session_lock(system_bus_address(), {lock, {}}); });
    start_named("ledger-lock-session-bus", [lock] { (void)watch_screensaver(session_bus_address(), {lock, {}}); });
}

} // namespace kesra::app
