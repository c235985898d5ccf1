/*
 * Lets a working job put a question to a window and block until an answer arrives, the slot closes
 * or the job is cancelled. ask files a sender in an answer map, marks the row and the view, finds
 * a window, emits the event and waits; afterwards it clears the sender, the mark and the question.
 * The answer functions take the sender out of the same map and send through it, so a question gets
 * at most one answer. The two maps live in AppState, each under its own lock.
 */
#include "jobs/questions.hpp"

#include <map>
#include <mutex>

#include "jobs/job_events.hpp"
#include "jobs/job_hooks.hpp"
#include "jobs/payloads.hpp"
#include "jobs/registry.hpp"
#include "shell/shell.hpp"
#include "state/answer_slot.hpp"

namespace kesra::app {
namespace {

// JobTable locked: the job's view, made when a question comes before its registration.
JobView& view_of(JobTable& table, const Uuid& id) {
    // An existing view is left untouched. The caller keeps the table lock for as long as it uses
    // the returned reference.
    auto [it, inserted] = table.views.try_emplace(id);
    if (inserted)
        it->second.job_id = id;
    return it->second;
}

void set_row_waiting(JobSystem& jobs, const Uuid& id, bool waiting) {
    auto& rows = jobs.rows;
    const std::lock_guard lock(rows.mutex);
    if (const auto it = rows.rows.find(id); it != rows.rows.end())
        it->second.waiting = waiting;
}

void emit_question(std::string_view event, const OrderedJson& payload) {
    try {
        shell::emit_text(event, json_text(payload));
    } catch (...) {
        // The question stays open; a window learns of it from the job views.
    }
}

// The wait of one question: the answer, or none when the slot closed or the job was cancelled.
template <class T> std::optional<T> wait_answer(AnswerSlot<T>& slot, const JobControl& control) {
    for (;;) {
        // The wait is cut into turns of 250 ms, so a cancel flag set meanwhile is noticed after
        // about one turn even when nothing touches the slot. The flag is read after a timed-out
        // turn alone, so an answer the slot reports wins over a cancel.
        switch (slot.wait_until(std::chrono::steady_clock::now() + kQuestionTurn)) {
        case AnswerSlot<T>::Wait::answered:
            return slot.take();
        case AnswerSlot<T>::Wait::closed:
            return std::nullopt;
        case AnswerSlot<T>::Wait::timed_out:
            if (control.cancelled.load())
                return std::nullopt;
            break;
        }
    }
}

template <class T>
std::optional<T> ask(AppState& state, const Uuid& id, const JobControl& control, std::mutex& map_lock,
                     std::map<Uuid, AnswerSender<T>>& answers, const auto& set_question, std::string_view event,
                     const OrderedJson& payload) {
    auto& jobs = jobs_of(state);
    auto slot = std::make_shared<AnswerSlot<T>>();
    {
        const std::lock_guard lock(map_lock);
        // Filed before the question can be seen anywhere; otherwise a fast answer would find no
        // sender and be lost. A sender still filed for this job is replaced.
        answers.insert_or_assign(id, AnswerSender<T>(slot));
    }
    set_row_waiting(jobs, id, true);
    {
        auto& table = jobs.table;
        const std::lock_guard lock(table.mutex);
        set_question(view_of(table, id));
    }
    // Routing follows the filled view, so a window brought up here can read the question from the
    // view even if it misses the event below.
    if (confirm_in_main(jobs, id))
        confirm_in_quick(state, id);
    emit_question(event, payload);
    std::optional<T> answer = wait_answer(*slot, control);
    {
        // Declared before the lock, so that it is destroyed after the lock is released. An
        // answered question has no entry left; a cancelled one does, and removing it makes a late
        // answer do nothing.
        std::optional<AnswerSender<T>> sender;
        const std::lock_guard lock(map_lock);
        if (const auto it = answers.find(id); it != answers.end()) {
            sender.emplace(std::move(it->second));
            answers.erase(it);
        }
    }
    set_row_waiting(jobs, id, false);
    {
        auto& table = jobs.table;
        const std::lock_guard lock(table.mutex);
        if (const auto it = table.views.find(id); it != table.views.end()) {
            // This code serves both kinds of question and does not know which one it asked, so it
            // clears both.
            it->second.confirm.reset();
            it->second.conflict.reset();
        }
    }
    return answer;
}

} // namespace

bool confirm_in_main(JobSystem& jobs, const Uuid& id) {
    // An open main window is enough, whoever owns the job. The owner label below is copied under
    // the lock, and the shell is asked about it after the lock is released.
    if (shell::window_exists("main"))
        return false;
    std::optional<std::string> owner;
    {
        auto& table = jobs.table;
        const std::lock_guard lock(table.mutex);
        if (const auto it = table.views.find(id); it != table.views.end())
            owner = it->second.owner_label;
    }
    return !owner || !shell::window_exists(*owner);
}

void confirm_in_quick(AppState& state, const Uuid& id) {
    auto& jobs = jobs_of(state);
    {
        auto& table = jobs.table;
        const std::lock_guard lock(table.mutex);
        // The owner and the panel entry are set before the window is brought up and told to take,
        // so the job is already there when it looks. Each lock is released before the next step.
        view_of(table, id).owner_label = "quick";
    }
    {
        auto& panel = jobs.panel;
        const std::lock_guard lock(panel.mutex);
        panel.ids.push_back(id);
    }
    // The quick window shows the job's end now, not a desktop notice.
    (void)job_notice_take(state.notices, id);
    if (const auto& bring_up = job_hooks_of(state).bring_up_window)
        bring_up(state, "quick");
    shell::emit_text_to("quick", "panel://take", "null");
}

bool ask_confirm_many(AppState& state, const Uuid& id, const JobControl& control, std::uint64_t count, bool exact) {
    OrderedJson payload = OrderedJson::object();
    payload["job_id"] = id.to_string();
    payload["count"] = count;
    payload["exact"] = exact;
    const auto answer = ask<bool>(
        state, id, control, state.confirm_answers_lock, state.confirm_answers,
        [&](JobView& view) {
            view.confirm = ConfirmQuestion{count, exact};
        },
        "job://confirm", payload);
    // A wait that ended without an answer counts as a no, so a cancelled job does not go on past
    // the limit.
    return answer.value_or(false);
}

ConflictAnswer ask_conflict(AppState& state, const Uuid& id, const JobControl& control, std::string_view name) {
    OrderedJson payload = OrderedJson::object();
    payload["job_id"] = id.to_string();
    payload["name"] = name;
    const auto answer = ask<ConflictAnswer>(
        state, id, control, state.conflict_answers_lock, state.conflict_answers,
        [&](JobView& view) { view.conflict = std::string(name); }, "job://conflict", payload);
    // Without an answer the asker gets a default ConflictAnswer, the same as if none had been
    // chosen.
    return answer.value_or(ConflictAnswer{});
}

void job_confirm_answer(AppState& state, const Uuid& id, bool proceed) {
    const std::lock_guard lock(state.confirm_answers_lock);
    if (const auto it = state.confirm_answers.find(id); it != state.confirm_answers.end()) {
        // Sending happens under the map lock, which ask also takes once it wakes, so its clean-up
        // cannot run in the middle of this. With the entry erased first, a second answer to the
        // same question finds nothing.
        AnswerSender<bool> sender = std::move(it->second);
        state.confirm_answers.erase(it);
        std::move(sender).send(proceed);
    }
}

void job_conflict_answer(AppState& state, const Uuid& id, ConflictAnswer answer) {
    const std::lock_guard lock(state.conflict_answers_lock);
    if (const auto it = state.conflict_answers.find(id); it != state.conflict_answers.end()) {
        AnswerSender<ConflictAnswer> sender = std::move(it->second);
        state.conflict_answers.erase(it);
        std::move(sender).send(answer);
    }
}

bool JobEvents::confirm_many(std::uint64_t count, bool exact) {
    return ask_confirm_many(state_, id_, *control_, count, exact);
}

ConflictAnswer JobEvents::conflict(std::string_view name) {
    return ask_conflict(state_, id_, *control_, name);
}

} // namespace kesra::app
