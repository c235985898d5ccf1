// The watchers that end the app lock's unlocked period when the user steps away: the login
// manager's sleep announcement and its Lock request and locked hint of the user's session on the
// system bus, and the screensavers' activation on the session bus. Each runs on a private
// connection of its own and blocks in its bus read until the bus goes away; the only effect of a
// signal is the lock action it was given.
#pragma once

#include <dbus/dbus.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kesra/result.hpp"
#include "shell/bus_handles.hpp"

namespace kesra::app {

struct LockWatch {
    std::function<void()> lock;  // called on the watcher's thread for each locking signal
    std::function<void()> ready; // after the rules were added, before the first message is read; may be empty
};

// "type='signal',interface='…',member='…'", or INVALID_ARGUMENT for a name D-Bus refuses.
Result<std::string> lock_signal_rule(std::string_view interface, std::string_view member);

// Whether the message is one of the four locking signals with a body that says so.
bool lock_signal_locks(DBusMessage* message);

// Adds the rules (a refused one is left out), then hands every message to the decision until the
// connection closes: success then; an error only when the bus itself cannot be called.
Status watch_lock_signals(shell::BusConnection connection, const std::vector<std::string>& rules,
                          const LockWatch& watch);

// The buses' addresses as the environment gives them, else the usual sockets.
std::string system_bus_address();
std::string session_bus_address();

// Connect to the address, then watch: the system bus for the login manager's signals (of the
// caller's own session when the login manager names one), the session bus for the screensavers.
Status watch_session_lock(const std::string& address, const LockWatch& watch);
Status watch_screensaver(const std::string& address, const LockWatch& watch);

// Starts both watchers on detached threads of their own, never to be joined; a thread that cannot
// start is left out.
void lock_watchers_start(std::function<void()> lock);

} // namespace kesra::app
