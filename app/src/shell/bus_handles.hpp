// Owning handles of libdbus's error, connection and message values, for the private connections the
// desktop program opens (a shared libdbus connection ends the process when the bus goes away).
#pragma once

#include <dbus/dbus.h>

#include <memory>
#include <string>

namespace kesra::shell {

struct BusError {
    DBusError e;
    BusError() { dbus_error_init(&e); }
    ~BusError() { dbus_error_free(&e); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    // The error's message; `otherwise` when none is set.
    std::string text(const char* otherwise = "no reply") const {
        if (!dbus_error_is_set(&e))
            return otherwise;
        return e.message ? std::string(e.message) : std::string(e.name);
    }
};

struct BusConnectionClose {
    void operator()(DBusConnection* c) const {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
};
using BusConnection = std::unique_ptr<DBusConnection, BusConnectionClose>;

struct BusMessageUnref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using BusMessage = std::unique_ptr<DBusMessage, BusMessageUnref>;

} // namespace kesra::shell
