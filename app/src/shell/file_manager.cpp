// The file manager's "show this file" call over the session bus: org.freedesktop.FileManager1
// ShowItems on a private connection of its own (a shared libdbus connection ends the process when
// the bus goes away), run on a thread of its own so that no caller waits longer than its time.
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "shell/bus_handles.hpp"
#include "shell/internal.hpp"

namespace kesra::shell::internal {
namespace {

constexpr const char* kName = "org.freedesktop.FileManager1";
constexpr const char* kPath = "/org/freedesktop/FileManager1";

// The whole exchange, blocking: connect, say hello, ask. Empty when the file manager answered.
std::optional<std::string> show_items_blocking(const std::string& address, const std::string& uri, int timeout_ms) {
    BusError error;
    BusConnection c(dbus_connection_open_private(address.c_str(), &error.e));
    if (!c)
        return "no session bus: " + error.text("the connection failed");
    dbus_connection_set_exit_on_disconnect(c.get(), FALSE);
    if (!dbus_bus_register(c.get(), &error.e))
        return "no session bus: " + error.text("the bus did not register us");
    BusMessage request(dbus_message_new_method_call(kName, kPath, kName, "ShowItems"));
    if (!request)
        return std::string("out of memory");
    DBusMessageIter it;
    DBusMessageIter uris;
    const char* item = uri.c_str();
    const char* startup_id = "";
    dbus_message_iter_init_append(request.get(), &it);
    if (!dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &uris) ||
        !dbus_message_iter_append_basic(&uris, DBUS_TYPE_STRING, &item) ||
        !dbus_message_iter_close_container(&it, &uris) ||
        !dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &startup_id))
        return std::string("out of memory");
    BusMessage reply(dbus_connection_send_with_reply_and_block(c.get(), request.get(), timeout_ms, &error.e));
    if (reply)
        return std::nullopt;
    if (dbus_error_has_name(&error.e, DBUS_ERROR_NO_REPLY) || dbus_error_has_name(&error.e, DBUS_ERROR_TIMEOUT))
        return "the file manager did not answer within " + std::to_string(timeout_ms) + " ms";
    if (dbus_error_has_name(&error.e, DBUS_ERROR_SERVICE_UNKNOWN) ||
        dbus_error_has_name(&error.e, DBUS_ERROR_NAME_HAS_NO_OWNER))
        return std::string("no file manager on the session bus");
    return error.text("no answer");
}

} // namespace

std::optional<std::string> file_manager_show_item(const std::string& address, const std::string& uri,
                                                  std::chrono::milliseconds timeout) {
    static const bool threads = dbus_threads_init_default() != FALSE;
    if (!threads)
        return std::string("libdbus has no threads");
    struct Exchange {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::optional<std::string> why;
    };
    auto exchange = std::make_shared<Exchange>();
    const int timeout_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, timeout.count()));
    try {
        std::thread([exchange, address, uri, timeout_ms] {
            auto why = show_items_blocking(address, uri, timeout_ms);
            const std::lock_guard lock(exchange->mutex);
            exchange->why = std::move(why);
            exchange->done = true;
            exchange->cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::string("no thread for the bus call");
    }
    // The bus call has its own limit; this one also bounds connecting to a bus that never answers.
    std::unique_lock lock(exchange->mutex);
    if (!exchange->cv.wait_for(lock, timeout + std::chrono::milliseconds(250), [&] { return exchange->done; }))
        return "the file manager did not answer within " + std::to_string(timeout.count()) + " ms";
    return std::move(exchange->why);
}

} // namespace kesra::shell::internal
