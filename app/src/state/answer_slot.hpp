// The one-shot hand-over of a job question's answer: the asking worker keeps the slot and waits on
// it with a deadline; the sending end sits in an answer map of AppState until a command answers.
// A send never blocks; dropping the sending end unanswered closes the slot.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kesra::app {

template <class T> class AnswerSlot {
public:
    enum class Wait : std::uint8_t { answered, closed, timed_out };

    // Waits until an answer arrives, the sending end is gone, or the deadline passes.
    Wait wait_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        wake_.wait_until(lock, deadline, [&] { return value_.has_value() || closed_; });
        if (value_)
            return Wait::answered;
        return closed_ ? Wait::closed : Wait::timed_out;
    }
    // The answer after Wait::answered.
    T take() {
        const std::lock_guard lock(mutex_);
        return std::move(*value_);
    }

    void send(T value) {
        const std::lock_guard lock(mutex_);
        if (!value_ && !closed_)
            value_ = std::move(value);
        wake_.notify_all();
    }
    void close() {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        wake_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<T> value_;
    bool closed_ = false;
};

// The sending end: answers once; going away unanswered closes the slot.
template <class T> class AnswerSender {
public:
    explicit AnswerSender(std::shared_ptr<AnswerSlot<T>> slot) : slot_(std::move(slot)) {}
    AnswerSender(AnswerSender&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
    AnswerSender& operator=(AnswerSender&& other) noexcept {
        if (this != &other) {
            release();
            slot_ = std::exchange(other.slot_, nullptr);
        }
        return *this;
    }
    AnswerSender(const AnswerSender&) = delete;
    AnswerSender& operator=(const AnswerSender&) = delete;
    ~AnswerSender() { release(); }

    void send(T value) && {
        if (auto slot = std::exchange(slot_, nullptr))
            slot->send(std::move(value));
    }

private:
    void release() {
        if (auto slot = std::exchange(slot_, nullptr))
            slot->close();
    }
    std::shared_ptr<AnswerSlot<T>> slot_;
};

} // namespace kesra::app
