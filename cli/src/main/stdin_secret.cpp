/*
 * Reads secrets line by line from a file descriptor. A call first takes what is left in the
 * buffer, then refills it until a line end or the end of input, and checks the line before
 * returning it. Bytes beyond the line stay in the buffer for the next call, so several secrets can
 * be piped in one after another.
 */
#include "main/stdin_secret.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>
#include <unistd.h>

#include <fmt/format.h>

#include "kesra/utf8.hpp"

namespace kesra::cli {
namespace {

constexpr std::size_t kChunk = 8192;

CoreError too_long() {
    return CoreError::io(IoError::other(
        IoError::Kind::InvalidData, fmt::format("a line on standard input is longer than {} bytes", kMaxSecretLine)));
}

CoreError not_utf8() {
    return CoreError::io(IoError::other(IoError::Kind::InvalidData, "stream did not contain valid UTF-8"));
}

} // namespace

// Appends at most one chunk to the buffer. True means that bytes arrived, false that the input has
// ended.
Result<bool> SecretLineReader::fill(std::size_t most) {
    // Drop what earlier calls returned before growing, so a long input is not kept twice.
    if (start_ > 0) {
        SecretBytes rest(std::span<const std::uint8_t>(buffer_.bytes().subspan(start_)));
        buffer_ = std::move(rest);
        start_ = 0;
    }
    const std::size_t had = buffer_.size();
    const std::size_t want = std::min(most, kChunk);
    // Grown first so that read can write behind the old bytes, then cut back to what really
    // arrived.
    buffer_.resize(had + want);
    for (;;) {
        const ssize_t got = ::read(fd_, buffer_.data() + had, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Saved at once, because the resize could change errno.
            const int err = errno;
            buffer_.resize(had);
            // A closed standard input counts as an empty one, not as an I/O error.
            if (err == EBADF)
                return false;
            return CoreError::io_errno(err);
        }
        buffer_.resize(had + static_cast<std::size_t>(got));
        return got > 0;
    }
}

Result<SecretString> SecretLineReader::read_secret(std::string_view what) {
    // Held for the whole line, since buffer_ and start_ must change together.
    std::lock_guard lock(mutex_);
    try {
        SecretString line;
        for (;;) {
            const auto pending = buffer_.bytes().subspan(start_);
            const auto newline = std::find(pending.begin(), pending.end(), std::uint8_t{'\n'});
            const bool complete = newline != pending.end();
            // With "ab\ncd" pending, three bytes are taken and "cd" waits for the next call.
            const auto taken = static_cast<std::size_t>(newline - pending.begin()) + (complete ? 1 : 0);
            line.append(reinterpret_cast<const char*>(pending.data()), taken);
            start_ += taken;
            if (complete)
                break;
            // Never more than one longest line is read: an endless stream ends here.
            if (line.size() >= kMaxSecretLine)
                return too_long();
            // Asks for no more than the line may still grow; if the input ends without a line end,
            // what was gathered counts as the line.
            KESRA_TRY_ASSIGN(more, fill(kMaxSecretLine - line.size()));
            if (!more)
                break;
        }
        if (!utf8_valid(line.view()))
            return not_utf8();
        // Removes only line ends, so "pw \r\n" gives "pw " with its space kept.
        while (!line.empty() && (line.view().back() == '\r' || line.view().back() == '\n'))
            line.pop_back();
        if (line.empty())
            return CoreError::invalid_argument("expected " + std::string(what) + " on stdin");
        return SecretString(line.view());
    } catch (const std::bad_alloc&) {
        return CoreError::io(IoError::other(IoError::Kind::Other, "standard input line too long for memory"));
    } catch (const std::length_error&) {
        return CoreError::io(IoError::other(IoError::Kind::Other, "standard input line too long for memory"));
    }
}

Result<SecretString> read_stdin_secret(std::string_view what) {
    // Shared by all calls: a new reader each time would lose the bytes already buffered for the
    // next secret.
    static SecretLineReader reader(STDIN_FILENO);
    return reader.read_secret(what);
}

} // namespace kesra::cli
