// The readers of a tool's output. Each drains its pipe on a thread of its own; the caller polls
// for the end and joins only a finished reader, so that a grandchild keeping the pipe open
// cannot hold the job.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>

#include <unistd.h>

#include "kesra/tools.hpp"
#include "kesra/utf8.hpp"

namespace kesra {

struct ToolOutputState {
    std::atomic<bool> done{false};
    bool failed = false;
    std::string text;
};

namespace {

constexpr std::chrono::seconds kJoinWait{3};
constexpr std::chrono::milliseconds kJoinPoll{20};
constexpr std::size_t kReadChunk = 16384;

void read_to_end(const std::shared_ptr<ToolOutputState>& state, int fd) {
    try {
        std::string kept;
        char buf[kReadChunk];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // the end, or a read error: what came so far counts
            if (kept.size() < kToolOutputCap)
                kept.append(buf, std::min(static_cast<std::size_t>(n), kToolOutputCap - kept.size()));
        }
        ::close(fd);
        state->text = utf8_lossy(kept);
    } catch (...) {
        ::close(fd);
        state->failed = true;
    }
    state->done.store(true, std::memory_order_release);
}

} // namespace

ToolOutputReader& ToolOutputReader::operator=(ToolOutputReader&& o) noexcept {
    if (this != &o) {
        tool_detach_output(*this);
        state_ = std::move(o.state_);
        thread_ = std::move(o.thread_);
    }
    return *this;
}

ToolOutputReader::~ToolOutputReader() {
    tool_detach_output(*this);
}

ToolOutputReader tool_output_reader(int fd) {
    ToolOutputReader reader;
    if (fd < 0)
        return reader;
    reader.state_ = std::make_shared<ToolOutputState>();
    try {
        reader.thread_ = std::thread(read_to_end, reader.state_, fd);
    } catch (...) {
        // Without a thread the pipe is still drained, here and now, rather than left to fill up.
        read_to_end(reader.state_, fd);
    }
    return reader;
}

std::string tool_join_output(ToolOutputReader& reader) {
    if (!reader.state_)
        return {};
    const auto deadline = std::chrono::steady_clock::now() + kJoinWait;
    while (!reader.state_->done.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            tool_detach_output(reader);
            return {};
        }
        std::this_thread::sleep_for(kJoinPoll);
    }
    if (reader.thread_.joinable())
        reader.thread_.join();
    std::string text = reader.state_->failed ? std::string() : std::move(reader.state_->text);
    reader.state_.reset();
    return text;
}

void tool_detach_output(ToolOutputReader& reader) {
    if (reader.thread_.joinable())
        reader.thread_.detach();
    reader.state_.reset();
}

} // namespace kesra
