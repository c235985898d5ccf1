/*
 * Counts the bytes a job reports and redraws one progress line on standard error. The constructor
 * settles once whether anything is shown; without progress, advance returns before it reads the
 * clock or takes the lock. The mutex covers the two counts and the time of the last print, so
 * calls from several threads do not mix.
 */
#include "main/cli_reporter.hpp"

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <unistd.h>

#include "output/output_sink.hpp"

namespace kesra::cli {
namespace {

constexpr auto kSpacing = std::chrono::milliseconds(200);
constexpr std::uint64_t kMiB = 1048576;
__extension__ using Wide = unsigned __int128;

bool stderr_is_terminal() {
    return ::isatty(output_fds().err) == 1;
}

} // namespace

CliReporter::CliReporter(const OutputFlags& flags, bool allow_many_entries)
    : CliReporter(!flags.json && !flags.quiet && stderr_is_terminal(), allow_many_entries) {}

CliReporter::CliReporter(bool show_progress, bool allow_many_entries)
    // A second in the past, so that the first advance prints at once.
    : last_print_(Clock::now() - std::chrono::seconds(1)), show_progress_(show_progress),
      allow_many_entries_(allow_many_entries) {}

void CliReporter::set_total(std::uint64_t total) {
    std::lock_guard lock(mutex_);
    total_ = total;
}

void CliReporter::advance(std::uint64_t n) {
    if (!show_progress_)
        return;
    advance_at(n, Clock::now());
}

void CliReporter::advance_at(std::uint64_t n, Clock::time_point now) {
    if (!show_progress_)
        return;
    std::lock_guard lock(mutex_);
    done_ += n;
    // The bytes are already counted, so a skipped print loses nothing: the next one shows them.
    if (now < last_print_ || now - last_print_ < kSpacing)
        return;
    last_print_ = now;
    write_err(progress_line(done_, total_));
}

std::string progress_line(std::uint64_t done, std::uint64_t total) {
    // Only the percentage is capped: 3 MiB done of 2 prints 100% but still "3 / 2 MB". A total of
    // 0 counts as 100%.
    const std::uint64_t shown = std::min(done, total);
    std::uint64_t percent = 100;
    if (total != 0)
        // The product is taken in 128 bits: near 2^64 bytes it would wrap in 64.
        percent = static_cast<std::uint64_t>(static_cast<Wide>(shown) * 100 / total);
    return fmt::format("\r{:3}%  {} / {} MB", percent, done / kMiB, total / kMiB);
}

void blank_progress_line(const CliReporter& reporter) {
    // 60 blanks cover the widest line, 40 characters when both counts have 14 digits; the second
    // return leaves the cursor at the start for the next output.
    if (reporter.show_progress())
        write_err("\r" + std::string(60, ' ') + "\r");
}

} // namespace kesra::cli
