// Events to the pages and to the program's listeners. Any thread queues; the main thread hands each
// view its events in one script, in order; the program's listeners run on a thread of their own.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "shell/internal.hpp"

namespace kesra::shell {
namespace internal {
namespace {

struct Event {
    std::string target; // empty: every view and the listeners
    std::string name;
    std::string payload; // JSON text
};

struct Listener {
    ListenerId id;
    std::string event;
    std::function<void(const std::string&)> fn;
};

struct Events {
    std::mutex mutex;
    std::deque<Event> queue;
    // True from the moment a drain is scheduled until it takes the queue, so a burst of events
    // leads to one call on the main thread.
    bool drain_due = false;

    // The program's listeners and their own thread.
    std::mutex listeners_mutex;
    std::vector<Listener> listeners;
    ListenerId next_id = 1;
    std::deque<Event> listener_queue;
    std::condition_variable listener_wake;
    bool listener_thread = false;

    // Page listeners: ids handed to pages.
    std::uint64_t next_page_id = 1;
};

Events& events() {
    // Never deleted: the listener thread is detached and may still use the mutexes while the
    // program exits.
    static Events* e = new Events;
    return *e;
}

void listener_loop() {
    auto& e = events();
    std::unique_lock lock(e.listeners_mutex);
    for (;;) {
        e.listener_wake.wait(lock, [&] { return !e.listener_queue.empty(); });
        Event event = std::move(e.listener_queue.front());
        e.listener_queue.pop_front();
        // The matching functions are copied so that they can run with the lock released: a
        // listener may then call listen or unlisten without a deadlock. The copy also means that
        // one removed in the meantime can still be called with this event.
        std::vector<std::function<void(const std::string&)>> due;
        for (const auto& l : e.listeners) {
            if (l.event == event.name)
                due.push_back(l.fn);
        }
        lock.unlock();
        for (const auto& fn : due)
            fn(event.payload);
        lock.lock();
    }
}

void to_listeners(Event event) {
    auto& e = events();
    const std::lock_guard lock(e.listeners_mutex);
    // The thread starts with the first untargeted event. The flag is set after the start, so a
    // start that throws is tried again at the next event.
    if (!e.listener_thread) {
        std::thread(listener_loop).detach();
        e.listener_thread = true;
    }
    e.listener_queue.push_back(std::move(event));
    e.listener_wake.notify_one();
}

// Main thread: hands every queued event to its views in one script per view, in order.
void drain() {
    auto& e = events();
    std::deque<Event> batch;
    {
        const std::lock_guard lock(e.mutex);
        // The batch is taken and the flag cleared under one lock. An event queued after that
        // schedules its own drain; clearing the flag later, outside this lock, could leave such an
        // event waiting for the next one.
        batch.swap(e.queue);
        e.drain_due = false;
    }
    for (const auto& [label, w] : shell().windows) {
        // With one "tick" event whose payload is {"n":1} the call reads
        // dispatch([["tick",{"n":1}]]). A page without __kesraEvents skips it, and the events are
        // not kept for it.
        std::string script = "window.__kesraEvents&&window.__kesraEvents.dispatch([";
        bool any = false;
        for (const auto& event : batch) {
            if (!event.target.empty() && event.target != label)
                continue;
            if (any)
                script += ',';
            script += "[" + Json(event.name).dump() + "," + event.payload + "]";
            any = true;
        }
        if (!any)
            continue;
        script += "])";
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
    // Runs after the loop over the views because it moves the events away. Targeted events do not
    // reach the program's listeners.
    for (auto& event : batch) {
        if (event.target.empty())
            to_listeners(std::move(event));
    }
}

std::mutex& observer_mutex() {
    static std::mutex m;
    return m;
}
EventObserver& observer() {
    static EventObserver o;
    return o;
}

} // namespace

void enqueue(std::string target, std::string_view name, std::string payload) {
    {
        const std::lock_guard lock(observer_mutex());
        // The observer runs on the emitting thread with its mutex held, so it must not emit events
        // or call observe_events itself.
        if (observer())
            observer()(target, name, payload);
    }
    auto& e = events();
    Event event{std::move(target), std::string(name), std::move(payload)};
    const std::lock_guard lock(e.mutex);
    e.queue.push_back(std::move(event));
    if (!e.drain_due) {
        e.drain_due = true;
        // Called with e.mutex held, which drain locks too, so run_on_main has to queue the call
        // and not run it in place.
        run_on_main(drain);
    }
}

std::uint64_t page_listener_id() { return events().next_page_id++; }

} // namespace internal

void observe_events(EventObserver o) {
    const std::lock_guard lock(internal::observer_mutex());
    internal::observer() = std::move(o);
}

void emit(std::string_view event, Json payload) {
    internal::enqueue({}, event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void emit_to(std::string_view label, std::string_view event, Json payload) {
    internal::enqueue(std::string(label), event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The payload goes into the page's script as it is, so it must already be valid JSON text.
void emit_text(std::string_view event, std::string payload) { internal::enqueue({}, event, std::move(payload)); }

void emit_text_to(std::string_view label, std::string_view event, std::string payload) {
    internal::enqueue(std::string(label), event, std::move(payload));
}

ListenerId listen(std::string event, std::function<void(const std::string&)> listener) {
    auto& e = internal::events();
    const std::lock_guard lock(e.listeners_mutex);
    const ListenerId id = e.next_id++;
    e.listeners.push_back({id, std::move(event), std::move(listener)});
    return id;
}

void unlisten(ListenerId id) {
    auto& e = internal::events();
    const std::lock_guard lock(e.listeners_mutex);
    std::erase_if(e.listeners, [id](const internal::Listener& l) { return l.id == id; });
}

} // namespace kesra::shell
