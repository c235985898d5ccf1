/*
 * Sends desktop notifications over the session bus and tests whether a notification service
 * answers. Each call opens a private connection, builds one request, waits for the reply and lets
 * both go again. The caller's thread is blocked meanwhile, for at most the reply timeout. A failed
 * notification is only reported on standard error, so callers carry on as if it had been shown.
 */
#include "notices/notifications.hpp"

#include <dbus/dbus.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <variant>

#include "kesra/i18n.hpp"
#include "kesra/ledger.hpp"
#include "kesra/markup.hpp"
#include "kesra/utf8.hpp"
#include "shell/bus_handles.hpp"
#include "shell/shell.hpp"

namespace kesra::app {
namespace {

// Serves as the bus name and as the interface name, which are the same for this service.
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

using Error = shell::BusError;
using Connection = shell::BusConnection;
using Message = shell::BusMessage;

// A connection of our own per call: nothing is shared with other threads, and a closed bus
// never ends the program.
Connection connect(Error& error) {
    DBusConnection* c = dbus_bus_get_private(DBUS_BUS_SESSION, &error.e);
    if (!c)
        return nullptr;
    // By default libdbus exits the process when a bus connection is lost, so this has to be set
    // before the connection is used.
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    return Connection(c);
}

Message call(DBusConnection* c, DBusMessage* request, Error& error) {
    return Message(dbus_connection_send_with_reply_and_block(c, request, kNotifyReplyTimeoutMs, &error.e));
}

// libdbus refuses (and may abort on) invalid UTF-8 in a string argument.
bool append_notify_args(DBusMessage* m, const std::string& summary, const std::string& body) {
    // The arguments must be appended in exactly the order the Notify method declares. libdbus
    // takes the address of each value, which is why even the constants are named variables.
    const char* app = "Kesra-ZIP";
    const char* icon = "Kesra-ZIP";
    const char* s = summary.c_str();
    const char* b = body.c_str();
    // Zero replaces no earlier notification, so each call shows a new one.
    const dbus_uint32_t replaces = 0;
    // -1 leaves the display time to the notification server.
    const dbus_int32_t expire = -1;
    DBusMessageIter it;
    dbus_message_iter_init_append(m, &it);
    if (!dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &app) ||
        !dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &replaces) ||
        !dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &icon) ||
        !dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &s) ||
        !dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &b))
        return false;
    // Opened and closed at once, this gives an empty array. Notify expects the actions and the
    // hints even when there are none.
    DBusMessageIter actions;
    if (!dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &actions) ||
        !dbus_message_iter_close_container(&it, &actions))
        return false;
    DBusMessageIter hints;
    if (!dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &hints) ||
        !dbus_message_iter_close_container(&it, &hints))
        return false;
    return dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &expire);
}

} // namespace

// Servers may read the body as markup, so a file name such as "a<b" has to be escaped to appear as
// written. The summary is plain text and is not escaped.
std::string notification_body_escape(std::string_view body) {
    return markup_escape(body, Apostrophe::kept);
}

void show_notification(std::string_view summary, std::string_view body) {
    Error error;
    const auto fail = [&] { std::fprintf(stderr, "notification failed: %s\n", error.text().c_str()); };
    Connection c = connect(error);
    if (!c)
        return fail();
    Message request(dbus_message_new_method_call(kService, kPath, kService, "Notify"));
    // Both texts are made valid UTF-8 first, so a failed append can only mean a lack of memory.
    if (!request || !append_notify_args(request.get(), utf8_lossy(summary), utf8_lossy(notification_body_escape(body)))) {
        std::fprintf(stderr, "notification failed: out of memory\n");
        return;
    }
    if (!call(c.get(), request.get(), error))
        fail();
}

bool notifications_available() {
    Error error;
    Connection c = connect(error);
    if (!c)
        return false;
    Message request(dbus_message_new_method_call(kService, kPath, kService, "GetServerInformation"));
    // Any regular reply counts as available and its content is not read. An error reply or a
    // timeout gives a null message, hence false.
    return request && call(c.get(), request.get(), error) != nullptr;
}

} // namespace kesra::app
