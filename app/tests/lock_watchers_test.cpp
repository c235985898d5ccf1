// The session-lock watchers in process, on two private dbus-daemons of their own (no activation):
// a small stand-in for the login manager owns its name on the "system" bus, answers GetSession and
// sends its signals; plain connections send the screensavers' signals on the "session" bus. Each
// row that must change nothing is followed by a locking signal of the same sender, and then exactly
// one lock is counted, so no row is judged before the watcher has read it.
#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "session/lock_watchers.hpp"
#include "support/desktop_session.hpp"
#include "support/temp_dir.hpp"

namespace kesra::app {
namespace {

using shell::BusConnection;
using shell::BusError;
using shell::BusMessage;

// An upper bound for waiting on another thread or process, not a delay: the waits return as soon
// as their condition holds, so only a failing run spends it.
constexpr auto kPatience = std::chrono::seconds(30);
constexpr const char* kLogin1 = "org.freedesktop.login1";
constexpr const char* kOwnSession = "/org/freedesktop/login1/session/_31";

// A dbus-daemon on a socket of its own, with a configuration of its own: no service activation.
class PrivateBus {
public:
    // Writes the configuration, starts the daemon and reads the address it prints. A failure on
    // the way leaves address_ empty, which the tests assert on before they connect.
    PrivateBus() {
        const auto config = dir_.path() / "bus.conf";
        // The policy lets any connection own any name, so a test can take the login manager's name
        // without privileges. The stream is a temporary that closes at the end of this statement,
        // so the file is complete before the daemon reads it.
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:path="
                              << (dir_.path() / "bus").string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        // With --nofork the child is the daemon itself, so pid_ is the process that stop() has to
        // end. The printed address also tells the test that there is a bus to connect to.
        pid_ = test::spawn_child({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address"},
                                 {"PATH=/usr/bin:/bin"}, dir_.path() / "dbus.log", -1, out[1]);
        ::close(out[1]);
        // The parent's copy of the write end is closed by now. A daemon that dies without printing
        // therefore gives end of file here at once, not a wait for the whole patience.
        address_ = read_line(out[0]);
        ::close(out[0]);
    }
    // Tests also call stop() themselves to end their watcher, so this is often the second call for
    // the same pid_.
    ~PrivateBus() { stop(); }
    // A copy would stop the same child a second time from its own destructor.
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }
    void stop() { test::stop_child(pid_); }

private:
    // Reads up to the newline, which is dropped. End of file, a read error or the deadline ends it
    // too, and then the caller gets whatever had arrived, possibly nothing.
    static std::string read_line(int fd) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            // A second without data, or an interrupted poll, only leads back to the check of the
            // deadline.
            if (::poll(&p, 1, 1000) <= 0)
                continue;
            char c = 0;
            if (::read(fd, &c, 1) != 1 || c == '\n')
                break;
            line += c;
        }
        return line;
    }

    // Holds the configuration, the socket and the log. Members are destroyed after the
    // destructor's body, so the daemon is stopped before its directory goes.
    test::TempDir dir_;
    pid_t pid_ = -1;
    std::string address_;
};

// One connection to a bus: it may own a name, sends signals and waits for the bus to have routed
// what it sent.
class Peer {
public:
    // Opens a private connection because libdbus would otherwise share one connection per address
    // within the process. Two peers on one bus must be different senders, or a test could not tell
    // the owner of a name from a stranger.
    explicit Peer(const std::string& address, const char* name = nullptr) {
        BusError error;
        connection_.reset(dbus_connection_open_private(address.c_str(), &error.e));
        if (!connection_ || !dbus_bus_register(connection_.get(), &error.e)) {
            ADD_FAILURE() << "no connection: " << error.text();
            connection_.reset();
            return;
        }
        // Registering on a bus makes libdbus exit the process when the connection drops. The tests
        // stop their buses on purpose, so this has to be turned off.
        dbus_connection_set_exit_on_disconnect(connection_.get(), FALSE);
        // Without queueing the request either makes this peer the owner at once or fails. A queued
        // peer would send signals under a name it does not own.
        if (name && dbus_bus_request_name(connection_.get(), name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error.e) !=
                        DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            ADD_FAILURE() << "the name was not ours: " << error.text();
    }

    DBusConnection* get() const { return connection_.get(); }

    // A signal whose body `body` writes, then a round trip to the bus: the bus has handed the
    // signal on before any later message of any peer.
    void signal(const char* path, const char* interface, const char* member,
                const std::function<void(DBusMessageIter&)>& body = {}) {
        BusMessage m(dbus_message_new_signal(path, interface, member));
        ASSERT_TRUE(m);
        // An empty function leaves the signal without arguments, which some rows need.
        if (body) {
            DBusMessageIter it;
            dbus_message_iter_init_append(m.get(), &it);
            body(it);
        }
        // This only queues the message; the blocking call below is what pushes it out.
        ASSERT_TRUE(dbus_connection_send(get(), m.get(), nullptr));
        // GetId takes no arguments and changes nothing on the bus. The bus handles one
        // connection's messages in order, so its reply proves that the signal before it was dealt
        // with.
        BusMessage ping(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetId"));
        BusError error;
        BusMessage reply(dbus_connection_send_with_reply_and_block(get(), ping.get(), 10000, &error.e));
        ASSERT_TRUE(reply) << error.text();
    }

    // Answers the one GetSession call that comes: with the path, or with an error without one.
    std::future<void> serve_get_session(std::optional<std::string> path) {
        // Runs on its own thread because the watcher waits for this answer while the test waits
        // for the watcher. Start it before the watcher, and call get() on the future before
        // sending signals, so that the two threads do not read and write the connection at the
        // same time. The peer must outlive the future.
        return std::async(std::launch::async, [this, path] {
            for (;;) {
                BusMessage m(dbus_connection_pop_message(get()));
                if (!m) {
                    // Blocks until there is traffic. False means the connection is gone, and the
                    // thread then ends without having answered.
                    if (!dbus_connection_read_write(get(), -1))
                        return;
                    continue;
                }
                // Other messages, such as the bus's own notice that a name was acquired, are
                // dropped.
                if (!dbus_message_is_method_call(m.get(), "org.freedesktop.login1.Manager", "GetSession"))
                    continue;
                BusMessage reply(path ? dbus_message_new_method_return(m.get())
                                      : dbus_message_new_error(m.get(), "org.freedesktop.login1.NoSessionForPID",
                                                               "Caller does not belong to any known session."));
                if (path) {
                    // libdbus takes the address of the string pointer, not the string, so the
                    // pointer needs a variable.
                    const char* p = path->c_str();
                    dbus_message_append_args(reply.get(), DBUS_TYPE_OBJECT_PATH, &p, DBUS_TYPE_INVALID);
                }
                dbus_connection_send(get(), reply.get(), nullptr);
                // Nothing services this connection after the return, so the queued reply has to be
                // written out now.
                dbus_connection_flush(get());
                return;
            }
        });
    }

private:
    BusConnection connection_;
};

// Body writers.
auto boolean(bool v) {
    return [v](DBusMessageIter& it) {
        // A D-Bus boolean is 32 bits wide and libdbus reads that many from the address, so a
        // bool's own address would not do.
        const dbus_bool_t b = v;
        dbus_message_iter_append_basic(&it, DBUS_TYPE_BOOLEAN, &b);
    };
}
auto text(const char* v) {
    return [v](DBusMessageIter& it) { dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &v); };
}
// The first argument alone would be a valid reason to lock, so this body shows that the number of
// arguments counts too.
auto two_booleans() {
    return [](DBusMessageIter& it) {
        boolean(true)(it);
        boolean(true)(it);
    };
}

// One changed property: a boolean, a number or a text.
struct Changed {
    const char* name;
    // Selects which of b, u and s is written, and serves as the type code inside the variant as
    // well.
    int type;
    dbus_bool_t b = FALSE;
    dbus_uint32_t u = 0;
    const char* s = "";
};

// Writes the three arguments of PropertiesChanged: the interface, a dictionary from names to
// variants, and the list of invalidated names. The vectors are copied into the closure, but the
// strings are kept as pointers, so they must outlive it; the tests pass literals.
auto properties(const char* interface, std::vector<Changed> changed, std::vector<const char*> invalidated = {}) {
    return [=](DBusMessageIter& it) {
        dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &interface);
        DBusMessageIter dict;
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
        for (const auto& c : changed) {
            DBusMessageIter entry, value;
            dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
            dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &c.name);
            // A variant needs its content's signature as a string. For DBUS_TYPE_BOOLEAN this is
            // "b" and its terminating zero.
            const char signature[2] = {static_cast<char>(c.type), 0};
            dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &value);
            if (c.type == DBUS_TYPE_BOOLEAN)
                dbus_message_iter_append_basic(&value, DBUS_TYPE_BOOLEAN, &c.b);
            else if (c.type == DBUS_TYPE_UINT32)
                dbus_message_iter_append_basic(&value, DBUS_TYPE_UINT32, &c.u);
            else
                dbus_message_iter_append_basic(&value, DBUS_TYPE_STRING, &c.s);
            // Containers close from the inside out: the variant, then its entry, then the
            // dictionary after the last entry.
            dbus_message_iter_close_container(&entry, &value);
            dbus_message_iter_close_container(&dict, &entry);
        }
        dbus_message_iter_close_container(&it, &dict);
        DBusMessageIter names;
        // Opened and closed even with no names in it, because without the array the body would
        // lack its third argument.
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &names);
        for (const char* n : invalidated)
            dbus_message_iter_append_basic(&names, DBUS_TYPE_STRING, &n);
        dbus_message_iter_close_container(&it, &names);
    };
}

// A watcher on its own thread, counting its locks.
class Watcher {
public:
    using Watch = Status (*)(const std::string&, const LockWatch&);

    // Runs the watch on another thread and returns once it reports ready or the patience runs out;
    // ready() tells which. Signals sent before that point could be missed, so tests assert ready()
    // first.
    Watcher(Watch watch, std::string address) {
        // Shared with the callback, so the promise still exists if the watch reports ready after
        // this constructor has given up waiting.
        auto ready = std::make_shared<std::promise<void>>();
        auto started = ready->get_future();
        done_ = std::async(std::launch::async, [this, watch, address, ready] {
            return watch(address, LockWatch{[this] {
                                                // The count changes on another thread than the one
                                                // that reads it in locks_once, so both take this
                                                // mutex.
                                                const std::lock_guard lock(mutex_);
                                                ++locks_;
                                                changed_.notify_all();
                                            },
                                            [ready] { ready->set_value(); }});
        });
        ready_ = started.wait_for(kPatience) == std::future_status::ready;
    }
    ~Watcher() {
        // A future from std::async blocks in its destructor until the thread is done. The failure
        // is recorded first, so a test that forgot to stop its bus says why it hangs. After
        // ended_well has taken the result the future is no longer valid and there is nothing to
        // check.
        if (done_.valid() && done_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            ADD_FAILURE() << "the watcher still runs: stop its bus first";
    }

    bool ready() const { return ready_; }
    // The count once it reached `at_least`, or what it is when the patience ran out.
    int locks_once(int at_least) {
        std::unique_lock lock(mutex_);
        // The condition is tested before waiting, so a lock counted earlier is not lost.
        changed_.wait_for(lock, kPatience, [&] { return locks_ >= at_least; });
        return locks_;
    }
    // Whether the watcher ended (its bus went away) within the patience, with success.
    bool ended_well() { return done_.wait_for(kPatience) == std::future_status::ready && done_.get().ok(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int locks_ = 0;
    bool ready_ = false;
    // Declared last and so destroyed first: the thread is joined while the mutex, the condition
    // and the counter that its callback uses still exist.
    std::future<Status> done_;
};

// One signal to send, and in `locks` whether it must lock by itself.
struct Row {
    std::string what;
    const char* path;
    const char* interface;
    const char* member;
    std::function<void(DBusMessageIter&)> body;
    bool locks;
};

// Sends each row from `peer`, and after each that must not lock the sentinel; counts one lock per
// row.
void run_rows(Peer& peer, Watcher& watcher, const std::vector<Row>& rows, const Row& sentinel) {
    // Rises by one for each row, whether the row or its sentinel did the locking. After "awake
    // again" it is 1, thanks to the sentinel, and after "sleeping" it is 2, from the row itself.
    // Row and sentinel leave on one connection, so the watcher gets them in that order.
    int expected = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        peer.signal(row.path, row.interface, row.member, row.body);
        if (!row.locks)
            peer.signal(sentinel.path, sentinel.interface, sentinel.member, sentinel.body);
        ++expected;
        EXPECT_EQ(watcher.locks_once(expected), expected);
    }
}

// Serves as the sentinel on the system bus because it names no session, so it locks whether or not
// the watcher knows its own.
const Row kSleep{"sleeping", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                 boolean(true), true};
const Row kScreensaverOn{"a screensaver on", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                         "ActiveChanged", boolean(true), true};

TEST(LockWatchers, TheSystemBusDecisionsForTheOwnSession) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    Peer login1(bus.address(), kLogin1);
    // Has to be listening before the watcher starts, since the watcher asks for its session before
    // it reports ready.
    auto served = login1.serve_get_session(kOwnSession);
    Watcher watcher(watch_session_lock, bus.address());
    ASSERT_TRUE(watcher.ready());
    // Joins the answering thread, which leaves the connection to this one for the signals below.
    served.get();

    constexpr const char* kManagerPath = "/org/freedesktop/login1";
    constexpr const char* kManager = "org.freedesktop.login1.Manager";
    constexpr const char* kSession = "org.freedesktop.login1.Session";
    constexpr const char* kProps = "org.freedesktop.DBus.Properties";
    // Most rows differ from a locking signal in one point: the value, the type, the number of
    // arguments, the path or the interface. The number 1 and the text "true" must not pass for a
    // boolean true, and a LockedHint that is merely invalidated carries no value to act on.
    const std::vector<Row> rows = {
        {"awake again", kManagerPath, kManager, "PrepareForSleep", boolean(false), false},
        {"sleeping", kManagerPath, kManager, "PrepareForSleep", boolean(true), true},
        {"sleep with two arguments", kManagerPath, kManager, "PrepareForSleep", two_booleans(), false},
        {"sleep as text", kManagerPath, kManager, "PrepareForSleep", text("true"), false},
        {"sleep without a body", kManagerPath, kManager, "PrepareForSleep", {}, false},
        {"Lock of the own session", kOwnSession, kSession, "Lock", {}, true},
        {"Lock of another session", "/org/freedesktop/login1/session/c2", kSession, "Lock", {}, false},
        {"Unlock", kOwnSession, kSession, "Unlock", {}, false},
        {"LockedHint false", kOwnSession, kProps, "PropertiesChanged",
         properties(kSession, {{"LockedHint", DBUS_TYPE_BOOLEAN, FALSE}}), false},
        {"other properties only", kOwnSession, kProps, "PropertiesChanged",
         properties(kSession, {{"Active", DBUS_TYPE_BOOLEAN, TRUE}}), false},
        {"LockedHint only invalidated", kOwnSession, kProps, "PropertiesChanged",
         properties(kSession, {}, {"LockedHint"}), false},
        {"LockedHint as a number", kOwnSession, kProps, "PropertiesChanged",
         properties(kSession, {{"LockedHint", DBUS_TYPE_UINT32, FALSE, 1}}), false},
        {"LockedHint as text", kOwnSession, kProps, "PropertiesChanged",
         properties(kSession, {{"LockedHint", DBUS_TYPE_STRING, FALSE, 0, "true"}}), false},
        {"LockedHint true of another interface", kOwnSession, kProps, "PropertiesChanged",
         properties("org.freedesktop.login1.User", {{"LockedHint", DBUS_TYPE_BOOLEAN, TRUE}}), false},
        {"LockedHint true of another session", "/org/freedesktop/login1/session/c2", kProps, "PropertiesChanged",
         properties(kSession, {{"LockedHint", DBUS_TYPE_BOOLEAN, TRUE}}), false},
        {"LockedHint true among others", kOwnSession, kProps, "PropertiesChanged",
         properties(kSession, {{"Active", DBUS_TYPE_BOOLEAN, FALSE}, {"LockedHint", DBUS_TYPE_BOOLEAN, TRUE}}), true},
        {"a screensaver's signal on the system bus", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
         "ActiveChanged", boolean(true), false},
    };
    run_rows(login1, watcher, rows, kSleep);

    // A connection that does not own the login manager's name cannot lock.
    Peer intruder(bus.address());
    // Path, interface and member are all right here; only the sender is wrong. Each call returns
    // after the bus has handled its signal, so both are through before login1 sends the next one.
    intruder.signal(kOwnSession, kSession, "Lock");
    intruder.signal(kManagerPath, kManager, "PrepareForSleep", boolean(true));
    login1.signal(kSleep.path, kSleep.interface, kSleep.member, kSleep.body);
    // The 17 rows gave 17 locks and login1's last signal makes 18; a signal accepted from the
    // intruder would come on top.
    EXPECT_EQ(watcher.locks_once(int(rows.size()) + 1), int(rows.size()) + 1);

    // Losing its bus is what makes the watch return, so this must come before the watcher is
    // destroyed.
    bus.stop();
    EXPECT_TRUE(watcher.ended_well());
}

TEST(LockWatchers, WithoutTheLoginManagerEverySessionCounts) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    // Nobody owns the name when the watcher asks for its session; the stand-in comes later.
    Watcher watcher(watch_session_lock, bus.address());
    // Ready although nobody could answer: a missing login manager is no error for the watcher.
    ASSERT_TRUE(watcher.ready());
    // Takes the name only now, so the watcher has to accept signals from an owner that appeared
    // after it started.
    Peer login1(bus.address(), kLogin1);
    // With no session of its own to compare, any path below session/ locks, while a path below
    // user/ still does not.
    const std::vector<Row> rows = {
        {"Lock of some session", "/org/freedesktop/login1/session/c2", "org.freedesktop.login1.Session", "Lock", {},
         true},
        {"LockedHint of some session", "/org/freedesktop/login1/session/_32", "org.freedesktop.DBus.Properties",
         "PropertiesChanged",
         properties("org.freedesktop.login1.Session", {{"LockedHint", DBUS_TYPE_BOOLEAN, TRUE}}), true},
        {"Lock outside the sessions", "/org/freedesktop/login1/user/_1000", "org.freedesktop.login1.Session", "Lock",
         {}, false},
    };
    run_rows(login1, watcher, rows, kSleep);
    bus.stop();
    EXPECT_TRUE(watcher.ended_well());
}

TEST(LockWatchers, NoSessionForTheCallerGivesTheSameRules) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    Peer login1(bus.address(), kLogin1);
    // Here the login manager is present but answers with an error, which must lead to the same
    // fallback as no answer at all.
    auto served = login1.serve_get_session(std::nullopt);
    Watcher watcher(watch_session_lock, bus.address());
    ASSERT_TRUE(watcher.ready());
    served.get();
    run_rows(login1, watcher,
             {{"Lock of some session", "/org/freedesktop/login1/session/c7", "org.freedesktop.login1.Session", "Lock",
               {}, true}},
             kSleep);
    bus.stop();
    EXPECT_TRUE(watcher.ended_well());
}

TEST(LockWatchers, TheScreensaversOfFourDesktopsFromAnyConnection) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    Watcher watcher(watch_screensaver, bus.address());
    ASSERT_TRUE(watcher.ready());
    Peer sender(bus.address());
    std::vector<Row> rows;
    // Each interface is sent off and then on, from two different object paths, since the path
    // plays no part here. No peer owns a name, so neither does the sender.
    for (const char* i : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver", "org.cinnamon.ScreenSaver",
                          "org.mate.ScreenSaver"}) {
        rows.push_back({std::string(i) + " off", "/ScreenSaver", i, "ActiveChanged", boolean(false), false});
        rows.push_back({std::string(i) + " on", "/any/object", i, "ActiveChanged", boolean(true), true});
    }
    // The last three rows each break one condition: an interface outside the four, an argument
    // that is not a boolean, and a member other than ActiveChanged.
    rows.push_back({"another desktop's", "/ScreenSaver", "org.kde.ScreenSaver", "ActiveChanged", boolean(true), false});
    rows.push_back({"on as text", "/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", text("on"), false});
    rows.push_back({"another member", "/ScreenSaver", "org.gnome.ScreenSaver", "WakeUpScreen", boolean(true), false});
    run_rows(sender, watcher, rows, kScreensaverOn);
    bus.stop();
    EXPECT_TRUE(watcher.ended_well());
}

TEST(LockWatchers, AStoppedBusEndsItsWatcherAndTheOtherGoesOn) {
    // Two daemons, so that one can be stopped while the other keeps serving its watcher.
    PrivateBus system;
    PrivateBus session;
    ASSERT_FALSE(system.address().empty());
    ASSERT_FALSE(session.address().empty());
    Peer login1(system.address(), kLogin1);
    auto served = login1.serve_get_session(kOwnSession);
    Watcher on_system(watch_session_lock, system.address());
    Watcher on_session(watch_screensaver, session.address());
    ASSERT_TRUE(on_system.ready());
    ASSERT_TRUE(on_session.ready());
    served.get();

    system.stop();
    EXPECT_TRUE(on_system.ended_well());
    // Connects only after the system bus is gone, so the lock below shows that the second watcher
    // outlived the first.
    Peer sender(session.address());
    sender.signal(kScreensaverOn.path, kScreensaverOn.interface, kScreensaverOn.member, kScreensaverOn.body);
    EXPECT_EQ(on_session.locks_once(1), 1);
    session.stop();
    EXPECT_TRUE(on_session.ended_well());
}

TEST(LockWatchers, NoBusNoWatcher) {
    // An empty address, one that does not parse, and a well-formed one with no socket behind it.
    for (const char* address : {"", "not an address", "unix:path=/nonexistent/bus"}) {
        SCOPED_TRACE(address);
        // Called directly on the test's thread, so each watch must return by itself. The second
        // callback is empty because a watch without a bus has nothing to report ready.
        EXPECT_FALSE(watch_session_lock(address, {[] {}, {}}).ok());
        EXPECT_FALSE(watch_screensaver(address, {[] {}, {}}).ok());
    }
}

TEST(LockWatchers, RulesNameOnlyValidInterfacesAndMembers) {
    EXPECT_EQ(lock_signal_rule("org.gnome.ScreenSaver", "ActiveChanged").value(),
              "type='signal',interface='org.gnome.ScreenSaver',member='ActiveChanged'");
    // A D-Bus member name is a single element, so a dot makes it invalid.
    EXPECT_FALSE(lock_signal_rule("org.gnome.ScreenSaver", "Active.Changed").ok());
    // An interface name needs at least two elements separated by a dot.
    EXPECT_FALSE(lock_signal_rule("noDots", "ActiveChanged").ok());
    // The quote would close the interface value early, and the rest of the name would be read as a
    // further key of the rule.
    EXPECT_FALSE(lock_signal_rule("org.x',member='y", "ActiveChanged").ok());
}

} // namespace
} // namespace kesra::app
