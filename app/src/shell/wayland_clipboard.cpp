/*
 * Sets, reads and clears the Wayland clipboard through the data-control protocol, on an event
 * queue separate from the connection's default one. The create function binds the compositor's
 * objects while it still dispatches that queue itself; from then on one reader thread does, and
 * its listeners update the shared Control. Callers send requests under Control's lock and then
 * wait in sync() until the reader has counted the compositor's answer. Text we offer stays in a
 * Source and is written out by the reader thread whenever a program asks for it. Once broken is
 * set it stays set, and later calls fail at once.
 */
#include "shell/wayland_clipboard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace kesra::shell::internal {
namespace {

// The text's types, the one read back first; what other programs ask for differs by toolkit.
constexpr std::array<const char*, 5> kTextTypes{"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING",
                                                "TEXT"};
// How long a request waits for the compositor, and a read for the clipboard's owner.
constexpr auto kWait = std::chrono::seconds(3);
// A clipboard text longer than this is not ours and is not read further.
constexpr std::size_t kReadLimit = std::size_t{4} << 20;

// Compares the characters, not the pointers, because one side is a string_view.
bool is_text_type(std::string_view type) {
    return std::find(kTextTypes.begin(), kTextTypes.end(), type) != kTextTypes.end();
}

// What we offer while we own the clipboard; wiped when the compositor lets it go.
struct Source {
    zwlr_data_control_source_v1* proxy = nullptr;
    SecretString text;
    std::vector<std::pair<std::string, std::string>> extras;
};

// The connection's objects and what the compositor told; shared by the callers and the thread that
// reads our queue. The lock guards everything below it; requests go out under it, so that they
// leave in the order the state says.
struct Control {
    // Borrowed: the destructor releases everything made on the connection but leaves the
    // connection itself open.
    wl_display* display = nullptr;
    wl_event_queue* queue = nullptr;
    wl_display* wrapper = nullptr; // the connection, its new objects on our queue
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* manager = nullptr;
    zwlr_data_control_device_v1* device = nullptr;
    // Started and joined by WaylandClipboard. It must not be joinable when Control is destroyed,
    // or std::thread ends the program.
    std::thread reader;
    std::atomic<bool> stop{false};

    std::mutex lock;
    std::condition_variable changed;
    std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers; // announced, not yet taken
    // Null while the clipboard is empty. An offer is owned either by the map above or by this
    // pointer, never by both, so it is destroyed once.
    zwlr_data_control_offer_v1* selection = nullptr;
    std::vector<std::string> selection_types;
    std::vector<std::unique_ptr<Source>> sources; // ours, until the compositor cancels them
    // Tickets handed out by sync() and answers counted by the reader; the compositor answers in
    // order, so comparing the two numbers is enough.
    std::uint64_t syncs_sent = 0;
    std::uint64_t syncs_done = 0;
    bool broken = false; // the connection or the seat went away

    // Each pointer is checked because a failed creation drops a half-built Control. The queue goes
    // last, since the other objects are attached to it. The reader must have ended before this
    // runs.
    ~Control() {
        for (auto& [offer, types] : offers)
            zwlr_data_control_offer_v1_destroy(offer);
        if (selection)
            zwlr_data_control_offer_v1_destroy(selection);
        for (auto& source : sources)
            zwlr_data_control_source_v1_destroy(source->proxy);
        if (device)
            zwlr_data_control_device_v1_destroy(device);
        if (manager)
            zwlr_data_control_manager_v1_destroy(manager);
        if (seat)
            wl_seat_destroy(seat);
        if (registry)
            wl_registry_destroy(registry);
        if (wrapper)
            wl_proxy_wrapper_destroy(wrapper);
        if (queue)
            wl_event_queue_destroy(queue);
    }

    // Under the lock: a round trip on our queue, so that everything the compositor did before it is
    // known when it returns. False when the compositor does not answer.
    bool sync(std::unique_lock<std::mutex>& held) {
        if (broken)
            return false;
        // Made from the wrapper, so the answer arrives on our queue and is dispatched by the
        // reader thread.
        wl_callback* callback = wl_display_sync(wrapper);
        static const wl_callback_listener kDone{[](void* data, wl_callback* cb, std::uint32_t) {
            auto* c = static_cast<Control*>(data);
            wl_callback_destroy(cb);
            const std::lock_guard guard(c->lock);
            ++c->syncs_done;
            c->changed.notify_all();
        }};
        wl_callback_add_listener(callback, &kDone, this);
        // A late answer cannot be mistaken for a newer one. If ticket 4 times out, its answer only
        // raises syncs_done to 4, and the next caller, holding ticket 5, keeps waiting.
        const std::uint64_t ticket = ++syncs_sent;
        // EAGAIN only means that the socket is full: the request stays buffered, and the wait
        // below decides whether it was answered in time.
        if (wl_display_flush(display) < 0 && errno != EAGAIN)
            return false;
        // Waiting releases the lock, which the reader needs to count the answer. A broken
        // connection ends the wait early and counts as a failure.
        return changed.wait_for(held, kWait, [&] { return broken || syncs_done >= ticket; }) && !broken;
    }

    // Runs on the reader thread when a program pastes from us. The descriptor is ours to close on
    // every path; for an unknown source or type nothing is written, and the other side reads an
    // empty text.
    void source_send(zwlr_data_control_source_v1* proxy, const char* type, int fd) {
        {
            // Held through the writing as well, because content points into the Source, which must
            // not be erased meanwhile.
            const std::lock_guard guard(lock);
            const auto it = std::find_if(sources.begin(), sources.end(), [&](auto& s) { return s->proxy == proxy; });
            if (it != sources.end()) {
                std::string_view content;
                if (is_text_type(type)) {
                    content = (*it)->text.view();
                } else {
                    for (const auto& [extra_type, extra] : (*it)->extras)
                        if (extra_type == type)
                            content = extra;
                }
                // A reader that does not read must not hold this thread: what fits goes out.
                (void)::fcntl(fd, F_SETFL, O_NONBLOCK);
                while (!content.empty()) {
                    const ssize_t n = ::write(fd, content.data(), content.size());
                    if (n <= 0)
                        break;
                    content.remove_prefix(static_cast<std::size_t>(n));
                }
            }
        }
        ::close(fd);
    }

    // The compositor sends this once another selection has replaced ours or the clipboard was
    // cleared. Erasing the entry frees the text, and the proxy is destroyed apart from it because
    // Source does not own its proxy.
    void source_cancelled(zwlr_data_control_source_v1* proxy) {
        const std::lock_guard guard(lock);
        std::erase_if(sources, [&](auto& s) { return s->proxy == proxy; });
        zwlr_data_control_source_v1_destroy(proxy);
    }

    // Makes an announced offer the current selection, taking over its list of types. A null offer
    // means an empty clipboard: it is not found in the map, so the selection becomes null and its
    // types stay empty.
    void device_selection(zwlr_data_control_offer_v1* offer) {
        const std::lock_guard guard(lock);
        if (selection)
            zwlr_data_control_offer_v1_destroy(selection);
        selection = offer;
        selection_types.clear();
        if (const auto it = offers.find(offer); it != offers.end()) {
            selection_types = std::move(it->second);
            offers.erase(it);
        }
        // Offers announced and never made the selection are of no use any more.
        for (auto& [stale, types] : offers)
            zwlr_data_control_offer_v1_destroy(stale);
        offers.clear();
        changed.notify_all();
    }

    void device_finished() {
        const std::lock_guard guard(lock);
        broken = true;
        changed.notify_all();
    }
};

const zwlr_data_control_source_v1_listener kSourceListener{
    [](void* data, zwlr_data_control_source_v1* source, const char* type, std::int32_t fd) {
        static_cast<Control*>(data)->source_send(source, type, fd);
    },
    [](void* data, zwlr_data_control_source_v1* source) { static_cast<Control*>(data)->source_cancelled(source); },
};

// One event per type. They come between the announcement of an offer and the selection event that
// names it, so the list is complete when device_selection takes it.
const zwlr_data_control_offer_v1_listener kOfferListener{
    [](void* data, zwlr_data_control_offer_v1* offer, const char* type) {
        auto* c = static_cast<Control*>(data);
        const std::lock_guard guard(c->lock);
        c->offers[offer].emplace_back(type);
    },
};

const zwlr_data_control_device_v1_listener kDeviceListener{
    [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        auto* c = static_cast<Control*>(data);
        // The listener has to be attached within this event, since the type events follow right
        // behind it.
        zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, c);
        const std::lock_guard guard(c->lock);
        // Creates an empty entry, so that an offer that names no type is still known and gets
        // destroyed later.
        c->offers[offer];
    },
    [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        static_cast<Control*>(data)->device_selection(offer);
    },
    [](void* data, zwlr_data_control_device_v1*) { static_cast<Control*>(data)->device_finished(); },
    // Bound at version 1: no primary selection is ever announced.
    [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {},
};

const wl_registry_listener kRegistryListener{
    [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
        // Keeps the first manager and the first seat, in whichever order they are announced. Both
        // are written without the lock, which works because the first round trip in
        // wayland_clipboard_create runs before the reader thread exists.
        auto* c = static_cast<Control*>(data);
        if (!c->manager && std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
            c->manager = static_cast<zwlr_data_control_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
        else if (!c->seat && std::strcmp(interface, wl_seat_interface.name) == 0)
            c->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    },
    [](void*, wl_registry*, std::uint32_t) {},
};

class WaylandClipboard final : public ClipboardBackend {
public:
    explicit WaylandClipboard(std::unique_ptr<Control> control) : c_(std::move(control)) {
        // The thread uses the plain pointer; it stays valid because the destructor joins the
        // thread before c_ is released.
        Control* c = c_.get();
        c_->reader = std::thread([c] {
            while (!c->stop.load()) {
                // Blocks until our queue has events. A negative result means the connection has
                // failed, so callers waiting in sync() are woken now and need not sit out their
                // three seconds.
                if (wl_display_dispatch_queue(c->display, c->queue) < 0) {
                    const std::lock_guard guard(c->lock);
                    c->broken = true;
                    c->changed.notify_all();
                    return;
                }
            }
        });
    }

    ~WaylandClipboard() override {
        // Set before the wake-up request, so that the reader sees it as soon as that event has
        // been dispatched.
        c_->stop = true;
        {
            // One more event on our queue wakes the reader to see the stop.
            const std::lock_guard guard(c_->lock);
            // Without this the reader could stay blocked in its dispatch on a quiet connection,
            // and the join below would not return. The callback touches no Control, only itself.
            wl_callback* wake = wl_display_sync(c_->wrapper);
            static const wl_callback_listener kWake{
                [](void*, wl_callback* cb, std::uint32_t) { wl_callback_destroy(cb); }};
            wl_callback_add_listener(wake, &kWake, nullptr);
            (void)wl_display_flush(c_->display);
        }
        if (c_->reader.joinable())
            c_->reader.join();
    }

    WaylandClipboard(const WaylandClipboard&) = delete;
    WaylandClipboard& operator=(const WaylandClipboard&) = delete;

    // Offers the text under each text type and the extras under their own, then waits for the
    // compositor to have handled it. The lock is held from creating the source until it is in the
    // list, so a paste request arriving early waits and then finds it.
    std::optional<ClipboardFault> put_text(std::string_view text, std::span<const ClipboardExtra> extras) override {
        std::unique_lock held(c_->lock);
        if (c_->broken)
            return ClipboardFault{"the compositor's clipboard has gone"};
        auto source = std::make_unique<Source>();
        source->text = SecretString(text);
        source->proxy = zwlr_data_control_manager_v1_create_data_source(c_->manager);
        zwlr_data_control_source_v1_add_listener(source->proxy, &kSourceListener, c_.get());
        for (const char* type : kTextTypes)
            zwlr_data_control_source_v1_offer(source->proxy, type);
        for (const auto& extra : extras) {
            // The source keeps its own copies, since pastes come after this call has returned; the
            // copied name also gives the null-terminated string the offer needs.
            source->extras.emplace_back(std::string(extra.mime_type), std::string(extra.content));
            zwlr_data_control_source_v1_offer(source->proxy, source->extras.back().first.c_str());
        }
        zwlr_data_control_device_v1_set_selection(c_->device, source->proxy);
        // Stored before the wait: after a timeout the caller gets a fault, but the source stays,
        // because the compositor may still accept it and ask for its text.
        c_->sources.push_back(std::move(source));
        if (!c_->sync(held))
            return ClipboardFault{"the compositor did not answer"};
        return std::nullopt;
    }

    // The compositor's clipboard as any other program reads it, our own offer included.
    std::optional<SecretString> read_text() override {
        int pipe_fds[2];
        {
            std::unique_lock held(c_->lock);
            // The round trip brings in selection changes the reader has not dispatched yet, so
            // that the newest owner is asked.
            if (!c_->sync(held) || !c_->selection)
                return std::nullopt;
            const char* type = nullptr;
            // Our order decides, not the owner's: an offer of STRING and UTF8_STRING is read as
            // UTF8_STRING.
            for (const char* wanted : kTextTypes) {
                if (std::find(c_->selection_types.begin(), c_->selection_types.end(), wanted) !=
                    c_->selection_types.end()) {
                    type = wanted;
                    break;
                }
            }
            if (!type || ::pipe2(pipe_fds, O_CLOEXEC) != 0)
                return std::nullopt;
            // The owner writes into the pipe's other end. Our copy of the write end must be closed
            // after the request, or the loop below would never see the end of the text.
            zwlr_data_control_offer_v1_receive(c_->selection, type, pipe_fds[1]);
            (void)wl_display_flush(c_->display);
            ::close(pipe_fds[1]);
        }
        // Outside the lock: when the offer is ours, our reader thread is the one that writes.
        SecretString text;
        // Set only at the end of the stream; a timeout, an error or a text past the limit leaves
        // it false, and the part already read is not returned.
        bool complete = false;
        // One deadline for the whole text, not for each piece: after one second of reading, the
        // next poll waits two seconds at most.
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        char chunk[4096];
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{pipe_fds[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            const ssize_t n = ::read(pipe_fds[0], chunk, sizeof chunk);
            if (n == 0) {
                complete = true;
                break;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // Tested before appending, so the text never grows past 4194304 bytes; one of exactly
            // that size is still accepted.
            if (n < 0 || text.view().size() + static_cast<std::size_t>(n) > kReadLimit)
                break;
            text.append(chunk, static_cast<std::size_t>(n));
        }
        secure_wipe(chunk, sizeof chunk);
        ::close(pipe_fds[0]);
        if (!complete)
            return std::nullopt;
        return text;
    }

    // A null source empties the clipboard whoever owns it. If the owner is us, the compositor
    // cancels our source, and source_cancelled drops the text.
    std::optional<ClipboardFault> clear() override {
        std::unique_lock held(c_->lock);
        if (c_->broken)
            return ClipboardFault{"the compositor's clipboard has gone"};
        zwlr_data_control_device_v1_set_selection(c_->device, nullptr);
        if (!c_->sync(held))
            return ClipboardFault{"the compositor did not answer"};
        return std::nullopt;
    }

private:
    std::unique_ptr<Control> c_;
};

} // namespace

// Needs two round trips: the first learns which objects the compositor has, the second receives
// the current selection. Any return of null releases what was built so far through Control's
// destructor.
std::unique_ptr<ClipboardBackend> wayland_clipboard_create(wl_display* display) {
    auto c = std::make_unique<Control>();
    c->display = display;
    c->queue = wl_display_create_queue(display);
    // Objects made through a wrapper start out on the wrapper's queue, so their events cannot land
    // on the default queue, and the display's own queue stays as it is.
    c->wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    if (!c->queue || !c->wrapper)
        return nullptr;
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(c->wrapper), c->queue);
    c->registry = wl_display_get_registry(c->wrapper);
    wl_registry_add_listener(c->registry, &kRegistryListener, c.get());
    // No reader thread yet: these round trips dispatch our queue here.
    if (wl_display_roundtrip_queue(display, c->queue) < 0 || !c->manager || !c->seat)
        return nullptr;
    c->device = zwlr_data_control_manager_v1_get_data_device(c->manager, c->seat);
    zwlr_data_control_device_v1_add_listener(c->device, &kDeviceListener, c.get());
    // The device reports the present clipboard as soon as it exists; this takes it in before the
    // reader thread starts.
    if (wl_display_roundtrip_queue(display, c->queue) < 0)
        return nullptr;
    return std::make_unique<WaylandClipboard>(std::move(c));
}

} // namespace kesra::shell::internal
