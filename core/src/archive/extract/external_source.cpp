// The external-tool source: formats that only an outside program reads (disk images, old
// archivers, installers). The tool runs from its checked open file in a process group of its own,
// in a staging folder, with both outputs drained by reader threads; the worker thread watches it
// against cancellation, the limits and the clock, and checks every path it left before placing.
#include "archive/extract/external_source.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "archive/extract/placing.hpp"
#include "kesra/archive_kind.hpp"
#include "kesra/entry_names.hpp"
#include "kesra/space_claim.hpp"
#include "kesra/utf8.hpp"
#include "util/ascii_case.hpp"
#include "util/fd.hpp"
#include "util/text_trim.hpp"

namespace kesra::extract {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMessageLines = 4;
constexpr std::size_t kMessageChars = 400;

// Accepting a format here does not mean a tool is enabled for it; extract_external_body decides
// that and answers unsupported_format when there is none.
bool takes_external(ArchiveFormat f) {
    switch (f) {
    case ArchiveFormat::iso:
    case ArchiveFormat::lzh:
    case ArchiveFormat::arj:
    case ArchiveFormat::nsis:
    case ArchiveFormat::inno_setup:
    case ArchiveFormat::install_shield:
    case ArchiveFormat::wix_burn:
    case ArchiveFormat::executable:
    case ArchiveFormat::ole_document:
        return true;
    default:
        return false;
    }
}

CoreError innounp_password() {
    return CoreError::external_tool(
        "innounp accepts a password only on its command line, which Kesra-ZIP does not use");
}

// The running tool. Its process group is signalled only while the leader is unreaped: until then
// its id cannot pass to another process, nor the group's id to another group.
class ToolChild {
public:
    // Without a pidfd (kernels before 5.3) the watch simply sleeps its period.
    explicit ToolChild(pid_t pid) : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
    // A copy would be a second owner of the same process id, and could signal it after the first
    // had reaped it.
    ToolChild(const ToolChild&) = delete;
    ToolChild& operator=(const ToolChild&) = delete;
    // Any return between the spawn and the reap ends the tool through here, leaving neither a
    // running group nor a zombie.
    ~ToolChild() {
        if (!reaped_)
            stop();
    }

    // Whether it has exited; it stays unreaped.
    bool exited() const {
        // WNOWAIT leaves the exit status uncollected, which keeps the process id reserved for
        // kill_group and reap. With WNOHANG, waitid also returns 0 while the tool still runs, so
        // the zeroed si_pid is what tells the two apart.
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
    }

    // Waits up to `period` for the exit; returns early when it comes.
    void wait_a_while(std::chrono::milliseconds period) const {
        // The end is fixed once, so a poll interrupted by a signal resumes with the time that is
        // left instead of starting the period again.
        const auto until = std::chrono::steady_clock::now() + period;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return;
            if (!pidfd_) {
                std::this_thread::sleep_for(left);
                return;
            }
            pollfd p{pidfd_.get(), POLLIN, 0};
            // A pidfd becomes readable when its process exits. A result of 0 is the timeout, and
            // errors other than EINTR end the wait too, which only makes the caller look again
            // sooner.
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r >= 0 || errno != EINTR)
                return;
        }
    }

    // After its own exit: whatever it left running in its group goes too.
    void kill_group() const {
        // Must come before reap: once the leader is reaped the number may belong to another group,
        // and the flag turns this call into a no-op.
        if (!reaped_)
            ::kill(-pid_, SIGKILL);
    }

    // Kills and reaps, and does nothing on a second call. The leader is signalled by its own id as
    // well, so it ends even if the signal to the group fails; otherwise the blocking reap could
    // wait on a live tool.
    void stop() {
        if (reaped_)
            return;
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        (void)reap();
    }

    // The exit status; none when a signal ended it.
    std::optional<int> reap() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // From here the id is free for reuse, so this flag disarms kill_group, stop and the
        // destructor.
        reaped_ = true;
        pidfd_.reset();
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        return std::nullopt;
    }

private:
    // Also used negated as the group id, which requires that the tool was started as the leader of
    // its own group.
    pid_t pid_;
    util::UniqueFd pidfd_;
    bool reaped_ = false;
};

// Visits everything below `dir` depth first, never following a link. `strict`: a folder or
// entry that cannot be read is IO_ERROR; otherwise it is passed over (the tool may be writing).
template <class Visit> Status walk_below(int dir, const std::string& prefix, bool strict, const Visit& visit) {
    // A fresh open of the folder: a duplicate would share, and move, the caller's read position.
    const int own = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success the stream owns the descriptor and closedir closes it; on failure it is still
    // ours to close, after errno has been saved.
    DIR* d = own >= 0 ? ::fdopendir(own) : nullptr;
    if (!d) {
        const int err = errno;
        if (own >= 0)
            ::close(own);
        return strict ? Status(CoreError::io_errno(err)) : ok_status();
    }
    // Names are collected and the stream closed before any visit, so a descent holds one open
    // descriptor per level, not two.
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..")
            names.emplace_back(n);
    }
    const int read_err = errno;
    ::closedir(d);
    if (read_err != 0 && strict)
        return CoreError::io_errno(read_err);
    for (const std::string& name : names) {
        struct stat st {};
        // The lookup is relative to the open folder and describes a link itself, not its target,
        // which lets the visitor recognise links.
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (strict)
                return CoreError::io_errno(errno);
            continue;
        }
        const std::string rel = prefix.empty() ? name : prefix + "/" + name;
        // A folder is visited before its contents, and an error from the visitor ends the whole
        // walk even when strict is false.
        KESRA_TRY(visit(rel, std::string_view(name), st));
        if (!S_ISDIR(st.st_mode))
            continue;
        // The entry may have been replaced since it was examined; O_NOFOLLOW makes the open fail
        // if a link now stands in its place.
        util::UniqueFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) {
            if (strict)
                return CoreError::io_errno(errno);
            continue;
        }
        KESRA_TRY(walk_below(sub.get(), rel, strict, visit));
    }
    return ok_status();
}

// Counts afresh on each call, since the tool may grow or delete files between two looks. Folders
// and links count as entries, but only regular files add bytes.
OutputTotals running_totals(int staging_fd) {
    OutputTotals t;
    (void)walk_below(staging_fd, "", false, [&](const std::string&, std::string_view, const struct stat& st) {
        ++t.entries;
        if (S_ISREG(st.st_mode))
            t.bytes += static_cast<std::uint64_t>(st.st_size);
        return ok_status();
    });
    return t;
}

// The last four non-empty lines, trimmed and joined by " / ", at most 400 characters.
std::string last_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = detail::trim_white_space(line);
        if (!line.empty())
            lines.push_back(line);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    }
    if (lines.empty())
        return "no message";
    std::string joined;
    for (std::size_t i = lines.size() > kMessageLines ? lines.size() - kMessageLines : 0; i < lines.size(); ++i) {
        if (!joined.empty())
            joined += " / ";
        joined += lines[i];
    }
    // Steps by whole characters, so the cut cannot split a UTF-8 sequence: 400 two-byte characters
    // keep 800 bytes.
    std::size_t at = 0, chars = 0;
    while (at < joined.size() && chars < kMessageChars) {
        (void)utf8_next(joined, at);
        ++chars;
    }
    if (at < joined.size())
        return joined.substr(0, at) + "\u2026";
    return joined;
}

Result<ExtractReport> extract_external_run(SourceCall& call, const ToolRecord& record, const ExternalTimings& timings) {
    const ExtractOptions& options = call.options;
    const ToolInfo& info = tool_info(record.id);
    // The tool is opened and checked before a staging folder or pipe exists, and the same opened
    // tool is handed to tool_spawn later.
    KESRA_TRY_ASSIGN(tool, tool_open_checked(info, record.path, record.pins, call.format));
    const bool with_password = options.password && !options.password->view().empty();
    if (with_password && record.id == ToolId::inno_unp)
        return innounp_password();

    struct stat st {};
    if (::stat(options.archive.c_str(), &st) != 0)
        return CoreError::io_errno(errno);
    // The unpacked size is not known in advance, so the archive's own size stands in for it: as
    // the space claim, the first limit check and the progress total.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    space_claim_register(call.destination, size);
    if (options.size_limit() < size) {
        return CoreError::unsafe_archive(ArchiveIssue{
            IssueReason::size_limit, std::nullopt,
            fmt::format("archive expands to {} bytes, above the {}-byte limit", size, options.size_limit()), nullptr});
    }
    KESRA_TRY_ASSIGN(staging, staging_create(call.ledger, call.destination));
    std::error_code ec;
    // The tool runs with the staging folder as its working folder, where a relative path would
    // point somewhere else.
    const fs::path staging_path = fs::absolute(staging.path(), ec);
    if (ec)
        return CoreError::io_errno(ec.value());
    KESRA_TRY_ASSIGN(args, external_tool_arguments(record.id, options.archive, staging_path, with_password));
    call.reporter.set_total(size);

    // The password waits in the pipe before the tool starts: nothing is written to a tool that
    // may already be gone, and nothing of it reaches a command line.
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
        return CoreError::io_errno(errno);
    util::UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]), err_read(err_pipe[0]), err_write(err_pipe[1]);
    util::UniqueFd in_read;
    if (with_password) {
        if (::pipe2(in_pipe, O_CLOEXEC) != 0)
            return CoreError::io_errno(errno);
        in_read.reset(in_pipe[0]);
        // Closes at the end of this block, so the tool reads one line and then end of input rather
        // than waiting for more.
        util::UniqueFd in_write(in_pipe[1]);
        ::fcntl(in_write.get(), F_SETFL, O_NONBLOCK);
        // A line feed ends the line: 7-Zip on this system would take a carriage return for part
        // of the password.
        SecretString line = options.password->clone();
        line.append("\n");
        (void)::write(in_write.get(), line.c_str(), line.view().size()); // a failed write is the tool's to report
    }
    ToolLaunch launch;
    launch.args = std::move(args);
    launch.working_dir = staging_path;
    launch.write_only_below = staging_path;
    launch.stdin_fd = in_read.get();
    launch.stdout_fd = out_write.get();
    launch.stderr_fd = err_write.get();
    KESRA_TRY_ASSIGN(pid, tool_spawn(tool, launch));
    // Takes charge of the process at once, so that every later return ends and reaps it.
    ToolChild child(pid);
    // These are the parent's copies of the child's ends. If the write ends stayed open here, the
    // readers would never see end of file and joining them would hang.
    in_read.reset();
    out_write.reset();
    err_write.reset();
    ToolOutputReader out_reader = tool_output_reader(out_read.release());
    ToolOutputReader err_reader = tool_output_reader(err_read.release());

    // An archive smaller than kMinRatioBase is judged as if it had that size, so a tiny file that
    // unpacks normally does not look like a bomb. The same object serves the final check, which
    // therefore remembers a confirmed entry count.
    OutputLimits limits{options, call.reporter, options.size_limit(), std::max(size, kMinRatioBase)};
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t reported = 0;
    // The exit is tested first, so a tool that has already finished is not stopped for a cancel or
    // the clock; its output still faces the full check below.
    for (;;) {
        if (child.exited())
            break;
        if (call.cancel.load()) {
            // Stopped explicitly because locals are destroyed in reverse order: the readers would
            // go before child, while the tool could still hold its pipe ends open.
            child.stop();
            return CoreError::cancelled();
        }
        const OutputTotals now = running_totals(staging.fd.get());
        if (Status s = output_limits_check(now.entries, now.bytes, limits); !s.ok()) {
            child.stop();
            return std::move(s).error();
        }
        // Progress is capped at the announced total and never runs backwards. With size 1000 and
        // samples of 400, 300 and 1200 bytes, the reporter receives 400, nothing, then 600.
        const std::uint64_t done = std::min(size, now.bytes);
        if (done > reported) {
            call.reporter.advance(done - reported);
            reported = done;
        }
        if (std::chrono::steady_clock::now() - started > timings.wall_limit) {
            child.stop();
            return CoreError::external_tool(
                fmt::format("stopped after {} minutes without finishing", timings.wall_limit.count() / 60));
        }
        child.wait_a_while(timings.poll);
    }
    // The order matters: the group is killed while the unreaped leader still reserves its id, and
    // before the joins, because a leftover process holding a pipe end would keep the readers
    // waiting and could still write into the folder about to be checked.
    child.kill_group();
    ToolRun run;
    run.exit_code = child.reap();
    run.out = tool_join_output(out_reader);
    run.err = tool_join_output(err_reader);

    // Exit status comes first, so a failed run is reported as the tool's failure and not as a
    // complaint about its partial output.
    KESRA_TRY(tool_result_check(record.id, with_password, run));
    KESRA_TRY_ASSIGN(totals, tool_output_check(staging.fd.get(), limits));
    SinkResults results;
    results.entries = totals.entries;
    results.bytes = totals.bytes;
    SourceFacts facts;
    facts.encrypted = false;
    facts.matched = LedgerSource::manual;
    facts.integrity = Integrity::external;
    facts.tool = record.id;
    facts.format = call.format;
    return extract_finish(call.ledger, options, staging, std::move(results),
                          StagedOutput{std::nullopt, archive_file_stem(options.archive)}, facts, call.reporter,
                          call.cancel);
}

// The first enabled tool for the format, when the catalogue lists it for that format.
Result<ExtractReport> extract_external_body(SourceCall& call) {
    for (const ToolRecord& record : call.options.external_tools) {
        if (std::find(record.formats.begin(), record.formats.end(), call.format) == record.formats.end())
            continue;
        // The first record listing the format decides: if the catalogue disagrees, later records
        // are not tried.
        if (!tool_supports_format(&record, call.format))
            break;
        return extract_external(call, record);
    }
    return CoreError::unsupported_format(call.format);
}

Result<ExtractReport> extract_with_tool(SourceCall& call) {
    return extract_guarded(call, &extract_external_body);
}

} // namespace

Result<std::vector<std::string>> external_tool_arguments(ToolId tool, const fs::path& archive, const fs::path& staging,
                                                         bool with_password) {
    std::error_code ec;
    const fs::path a = fs::absolute(archive, ec);
    if (ec)
        return CoreError::io_errno(ec.value());
    const fs::path s = fs::absolute(staging, ec);
    if (ec)
        return CoreError::io_errno(ec.value());
    switch (tool) {
    case ToolId::seven_zip:
        // Existing files are skipped, not asked about, and "--" ends the switches so the archive
        // path cannot be read as one.
        return std::vector<std::string>{"x",    "-bd",   "-bsp0",           "-bso1", "-bse2",
                                        "-aos", "-sns-", "-o" + s.string(), "--",    a.string()};
    case ToolId::un_rar: {
        std::vector<std::string> v{"x", "-o-", "-idcdp"};
        // Without a password UnRAR is told not to ask for one; with one, the switch is left out
        // and the line waiting on standard input answers the prompt.
        if (!with_password)
            v.emplace_back("-p-");
        v.insert(v.end(), {"--", a.string(), s.string() + "/"});
        return v;
    }
    case ToolId::inno_unp:
        break;
    }
    // Reached only for innounp. There is no "--" here; the absolute path begins with "/" and so
    // cannot pass for a switch.
    return std::vector<std::string>{"-x", "-b", "-d" + s.string(), a.string()};
}

Status tool_result_check(ToolId tool, bool password_given, const ToolRun& run) {
    if (run.exit_code && *run.exit_code == 0)
        return ok_status();
    // Standard error goes last, so the closing lines quoted in a failure message come from it when
    // it has enough.
    const std::string text = run.out + "\n" + run.err;
    const bool mentions_password = util::ascii_lowered(text).find("password") != std::string::npos;
    const bool unrar_wrong = tool == ToolId::un_rar && run.exit_code && *run.exit_code == 11;
    if (mentions_password || unrar_wrong) {
        if (tool == ToolId::inno_unp)
            return CoreError::external_tool("the installer is encrypted; innounp accepts a password only on its "
                                            "command line, which Kesra-ZIP does not use");
        // A password that was supplied must be wrong; with none supplied, the caller learns that
        // one is needed.
        return password_given ? CoreError::wrong_password() : CoreError::no_password_candidate();
    }
    const std::string exit_part = run.exit_code ? fmt::format("exit code {}", *run.exit_code) : "no exit code";
    return CoreError::external_tool(
        fmt::format("{} stopped ({}): {}", tool_info(tool).name, exit_part, last_lines(text)));
}

Status output_limits_check(std::uint64_t entries, std::uint64_t bytes, OutputLimits& limits) {
    const ExtractOptions& o = limits.options;
    // Exactly max_entries passes without a question. A yes is stored in limits, so neither later
    // polls nor the final check ask again.
    if (!limits.entries_confirmed && entries > o.max_entries) {
        if (!limits.reporter.confirm_many(o.max_entries, false))
            return CoreError::too_many_entries(o.max_entries, false);
        limits.entries_confirmed = true;
    }
    if (limits.size_limit < bytes)
        return CoreError::unsafe_archive(
            ArchiveIssue{IssueReason::size_limit, std::nullopt,
                         fmt::format("archive expands beyond the {}-byte limit", limits.size_limit), nullptr});
    // The quotient is rounded down: with a base of 1,000,000 and a maximum of 100, 100,999,999
    // bytes still pass and 101,000,000 are refused.
    if (bytes / limits.ratio_base > o.max_ratio)
        return CoreError::unsafe_archive(ArchiveIssue{
            IssueReason::ratio, std::nullopt,
            fmt::format("expands more than {} times its size (possible decompression bomb)", o.max_ratio), nullptr});
    return ok_status();
}

Result<OutputTotals> tool_output_check(int staging_fd, OutputLimits& limits) {
    OutputTotals t;
    KESRA_TRY(walk_below(
        staging_fd, "", true, [&](const std::string& rel, std::string_view name, const struct stat& st) -> Status {
            // Tested before the name rules, so that entry_component_check receives only valid
            // UTF-8.
            if (!utf8_valid(name))
                return CoreError::unsafe_archive(
                    archive_issue_for_path(IssueReason::reserved_name, "invalid file name", rel));
            if (const auto why = entry_component_check(name))
                return CoreError::unsafe_archive(entry_issue(IssueReason::reserved_name, *why, name));
            if (S_ISLNK(st.st_mode))
                return CoreError::unsafe_archive(archive_issue_for_path(IssueReason::link, "link or junction", rel));
            // A count of 2 or more means the same file has another name, perhaps outside the
            // folder. Folders are exempt because their link counts normally exceed 1.
            if (S_ISREG(st.st_mode) && st.st_nlink >= 2)
                return CoreError::unsafe_archive(archive_issue_for_path(IssueReason::link, "hard link", rel));
            ++t.entries;
            if (S_ISREG(st.st_mode))
                t.bytes += static_cast<std::uint64_t>(st.st_size);
            // Tested at each entry, so the walk stops at the first one that breaks a limit.
            return output_limits_check(t.entries, t.bytes, limits);
        }));
    return t;
}

Result<ExtractReport> extract_external(SourceCall& call, const ToolRecord& record, const ExternalTimings& timings) {
    return extract_external_run(call, record, timings);
}

const ExtractSource kExternalSource{"external tool", &takes_external, &extract_with_tool};

} // namespace kesra::extract
