/*
 * Moves a finished extraction from its staging folder to its final names. `staging_create` comes
 * first; once the source has filled the folder, `extract_finish` gathers the shared state in a
 * `PlacingContext` and `place_result` chooses between a single file, a lone top-level item, flat
 * placing and a whole folder. Since staging lies inside the destination, placing is done by
 * renaming and copies no data. Outside the overwrite rule a name is claimed by the move itself,
 * not by a test beforehand, so a name taken meanwhile shows up as an error and leads to the next
 * free one.
 */
#include "archive/extract/placing.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "archive/extract/tree.hpp"
#include "kesra/ledger_own_files.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/utf8.hpp"
#include "util/atomic_file.hpp"

namespace kesra::extract {
namespace {

constexpr unsigned kMaxNumber = 9999;

CoreError no_free_name() {
    return CoreError::internal("could not find a free destination name");
}

// Lives for one `extract_finish` call and refers to its arguments. The counts and the remembered
// answer are shared by the items of a flat placing, so an answer given for one conflict can settle
// the later ones.
struct PlacingContext {
    const ExtractOptions& options;
    const std::set<std::string>& replaceable;
    JobReporter& reporter;
    const CancelFlag& cancel;
    int dest_fd;
    const std::filesystem::path& destination;
    ConflictCounts counts;
    std::optional<ConflictChoice> remembered;
    std::optional<std::pair<dev_t, ino_t>> archive; // the file being extracted, when it can be told
    OwnFiles own;                                   // never written, replaced or moved aside
};

// An item about to take `name` in the destination, which must not be one of the data folder's own.
Status own_check(const PlacingContext& ctx, const std::string& name) {
    return ctx.own.check_at(ctx.dest_fd, name, ctx.destination / name);
}

// Device and inode identify the file even when the archive was given through another path, a
// symbolic link or a hard link.
std::optional<std::pair<dev_t, ino_t>> file_identity(const std::filesystem::path& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

// A staged item: its folder, its name there and its path relative to the staging folder.
struct Staged {
    int dir;
    std::string name;
    std::string rel;
};

int move_no_replace(int from_dir, const std::string& from, int to_dir, const std::string& to) {
    return util::rename_no_replace_at(from_dir, from.c_str(), to_dir, to.c_str());
}

// The local time as YYYYMMDD-HHMMSS; UTC when the offset is unknown or 26 hours or more.
std::string aside_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    if (!::localtime_r(&now, &t) || t.tm_gmtoff >= 26 * 3600 || t.tm_gmtoff <= -26 * 3600)
        ::gmtime_r(&now, &t);
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                       t.tm_min, t.tm_sec);
}

// Moves under `name`, else the first free "<stem> (n)<ext>"; returns the name used.
Result<std::string> move_numbered(int from_dir, const std::string& from, int to_dir, const std::string& stem,
                                  const std::string& ext, bool try_plain) {
    if (try_plain) {
        const std::string plain = stem + ext;
        const int err = move_no_replace(from_dir, from, to_dir, plain);
        if (err == 0)
            return plain;
        if (err != EEXIST && err != ENOTEMPTY)
            return CoreError::io_errno(err);
    }
    // Starts at 2 because the plain name counts as the first: "a.txt", then "a (2).txt", up to
    // 9999.
    for (unsigned n = 2; n <= kMaxNumber; ++n) {
        const std::string candidate = numbered_name(stem, ext, n);
        const int err = move_no_replace(from_dir, from, to_dir, candidate);
        if (err == 0)
            return candidate;
        if (err != EEXIST && err != ENOTEMPTY)
            return CoreError::io_errno(err);
    }
    return no_free_name();
}

Result<std::string> place_under_free_name(PlacingContext& ctx, const Staged& file, const std::string& stem,
                                          const std::string& ext) {
    return move_numbered(file.dir, file.name, ctx.dest_fd, stem, ext, true);
}

bool is_newer(const PlacingContext& ctx, const Staged& file, const std::string& target) {
    if (ctx.replaceable.count(file.rel) != 0)
        return false;
    struct stat fresh {
    }, old{};
    if (::fstatat(file.dir, file.name.c_str(), &fresh, 0) != 0 || ::fstatat(ctx.dest_fd, target.c_str(), &old, 0) != 0)
        return false;
    // More than 2 s later: exactly 2 s is not newer.
    const std::int64_t secs = fresh.st_mtim.tv_sec - old.st_mtim.tv_sec;
    // May be negative: 3 s and -999999999 ns is still just over 2 s, so the nanoseconds matter
    // only when `secs` is exactly 2.
    const long nanos = fresh.st_mtim.tv_nsec - old.st_mtim.tv_nsec;
    return secs > 2 || (secs == 2 && nanos > 0);
}

// The first attempt assumes a free name; the conflict rule is looked at only after EEXIST. For a
// skipped or not newer file the name of the existing file is returned, so the caller still gets a
// path that is there.
Result<std::string> place_staged_file(PlacingContext& ctx, const Staged& file) {
    // The lossy conversion can change the name, so the moves out of staging use `file.name` and
    // `target` is the name in the destination.
    const std::string target = file.name.empty() ? std::string("extracted") : utf8_lossy(file.name);
    KESRA_TRY(own_check(ctx, target));
    int err = move_no_replace(file.dir, file.name, ctx.dest_fd, target);
    if (err == 0)
        return target;
    if (err != EEXIST)
        return CoreError::io_errno(err);
    const auto [stem, ext] = split_stem(target);
    // The entry itself is examined, not what a link points to. Folders, links and special files in
    // the way are left alone under every rule, and the new file takes a free name.
    struct stat st {};
    if (::fstatat(ctx.dest_fd, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return place_under_free_name(ctx, file, stem, ext);
    // The archive itself is never replaced or moved aside by what came out of it.
    if (ctx.archive && *ctx.archive == std::pair{st.st_dev, st.st_ino})
        return place_under_free_name(ctx, file, stem, ext);

    switch (ctx.options.on_conflict) {
    case ConflictRule::rename_new:
        return place_under_free_name(ctx, file, stem, ext);
    case ConflictRule::rename_old: {
        // "a.txt" becomes "a (old YYYYMMDD-HHMMSS).txt"; if that is taken too, a number follows
        // the stamp.
        const std::string aside_stem = fmt::format("{} (old {})", stem, aside_stamp());
        KESRA_TRY_ASSIGN(aside, move_numbered(ctx.dest_fd, target, ctx.dest_fd, aside_stem, ext, true));
        // Between the two moves the name is free for others. If this move fails, the old file is
        // moved back where possible, and when the name was taken meanwhile the new file gets a
        // free one.
        err = move_no_replace(file.dir, file.name, ctx.dest_fd, target);
        if (err == 0) {
            ++ctx.counts.renamed_old;
            return target;
        }
        (void)move_no_replace(ctx.dest_fd, aside, ctx.dest_fd, target);
        if (err == EEXIST)
            return place_under_free_name(ctx, file, stem, ext);
        return CoreError::io_errno(err);
    }
    case ConflictRule::overwrite:
        break;
    }
    if (ctx.options.overwrite_only_newer && !is_newer(ctx, file, target)) {
        ++ctx.counts.not_newer;
        ::unlinkat(file.dir, file.name.c_str(), 0);
        return target;
    }
    if (ctx.options.overwrite_confirm) {
        ConflictChoice choice;
        if (ctx.remembered) {
            choice = *ctx.remembered;
        } else {
            const ConflictAnswer answer = ctx.reporter.conflict(target);
            // Tested before the answer is used, so an answer that comes with a cancel neither
            // replaces a file nor is remembered.
            if (ctx.cancel.load())
                return CoreError::cancelled();
            if (answer.apply_to_all)
                ctx.remembered = answer.choice;
            choice = answer.choice;
        }
        if (choice == ConflictChoice::keep_both)
            return place_under_free_name(ctx, file, stem, ext);
        if (choice == ConflictChoice::skip) {
            ++ctx.counts.skipped;
            ::unlinkat(file.dir, file.name.c_str(), 0);
            return target;
        }
    }
    // The one move here that may replace its target: `renameat` puts the new file in place of the
    // old in a single step, so the name is not missing in between.
    if (::renameat(file.dir, file.name.c_str(), ctx.dest_fd, target.c_str()) != 0)
        return CoreError::io_errno(errno);
    ++ctx.counts.overwritten;
    return target;
}

// A folder moves under `name`, else the first free "<name> (n)".
Result<std::string> place_folder(const PlacingContext& ctx, int from_dir, const std::string& from,
                                 const std::string& name) {
    KESRA_TRY(own_check(ctx, name));
    // Folders are neither merged nor replaced, whatever the conflict rule. The empty extension
    // keeps dots in the name whole: "v1.2" becomes "v1.2 (2)".
    return move_numbered(from_dir, from, ctx.dest_fd, name, "", true);
}

Result<std::vector<std::string>> list_sorted(int dir) {
    // `closedir` also closes the descriptor given to `fdopendir`, so a duplicate is passed and the
    // caller's `dir` stays open.
    DIR* d = ::fdopendir(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!d)
        return CoreError::io_errno(errno);
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..")
            names.emplace_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool is_dir_at(int dir, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The folder name of a tree: the last component of `dest`, or the base name, or "extracted".
std::string tree_name(const ExtractOptions& options, const std::string& base) {
    std::string name;
    if (options.dest) {
        const std::filesystem::path last = options.dest->filename();
        // A `dest` such as "out/.." has no usable last name and gives "extracted" rather than the
        // base name.
        if (!last.empty() && last != "." && last != "..")
            name = utf8_lossy(last.native());
    } else {
        name = base;
    }
    return name.empty() ? std::string("extracted") : name;
}

// Flat: every staged item moves into the destination itself, in name order.
Result<std::filesystem::path> place_flat(PlacingContext& ctx, StagingFolder& staging) {
    KESRA_TRY_ASSIGN(names, list_sorted(staging.fd.get()));
    std::size_t placed = 0;
    for (const std::string& name : names) {
        Result<std::string> r = is_dir_at(staging.fd.get(), name)
                                    ? place_folder(ctx, staging.fd.get(), name, name)
                                    : place_staged_file(ctx, Staged{staging.fd.get(), name, name});
        if (!r.ok()) {
            // An error before the first item is placed, or a cancel, is passed on unchanged; later
            // ones say how far the work got, such as 3 of 5 items, because nothing is moved back.
            if (placed == 0 || r.error().code() == ErrorCode::Cancelled)
                return std::move(r).error();
            return CoreError::io(IoError::other(
                IoError::Kind::Other,
                fmt::format("{} (stopped after placing {} of {} items in {}; they were left there)",
                            r.error().message(), placed, names.size(), utf8_lossy(ctx.destination.native()))));
        }
        ++placed;
    }
    staging.remove();
    return ctx.destination;
}

Result<std::filesystem::path> place_result(PlacingContext& ctx, StagingFolder& staging, const StagedOutput& output) {
    const int sfd = staging.fd.get();
    if (output.single_file) {
        KESRA_TRY_ASSIGN(name, place_staged_file(ctx, Staged{sfd, *output.single_file, *output.single_file}));
        return ctx.destination / name;
    }
    const ExtractOptions& o = ctx.options;
    // An archive holding just the folder "docs" gives "docs" instead of another folder around it.
    // This applies only when the request names no destination; any other number of items, a failed
    // listing or a lone link goes on to the folder case.
    if (o.smart_single && !o.dest && !o.flat) {
        auto names = list_sorted(sfd);
        if (names.ok() && names->size() == 1) {
            const std::string& only = names->front();
            struct stat st {};
            if (::fstatat(sfd, only.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISDIR(st.st_mode)) {
                    KESRA_TRY_ASSIGN(name, place_folder(ctx, sfd, only, utf8_lossy(only)));
                    return ctx.destination / name;
                }
                if (S_ISREG(st.st_mode)) {
                    KESRA_TRY_ASSIGN(name, place_staged_file(ctx, Staged{sfd, only, only}));
                    return ctx.destination / name;
                }
            }
        }
    }
    if (o.flat)
        return place_flat(ctx, staging);
    const std::string name = tree_name(o, output.base_name);
    // The staging folder itself is renamed, so the whole tree appears under its final name at
    // once.
    KESRA_TRY_ASSIGN(used, place_folder(ctx, ctx.dest_fd, staging.name, name));
    staging.name.clear(); // the folder is the result now, nothing is left to remove
    return ctx.destination / used;
}

} // namespace

void StagingFolder::remove() {
    // `name` is cleared after removal and when the folder has become the result, so a further
    // call, the destructor's included, does nothing.
    if (name.empty() || !dest_fd)
        return;
    fd.reset();
    remove_tree_at(dest_fd.get(), name);
    name.clear();
}

Result<StagingFolder> staging_create(Ledger& ledger, const std::filesystem::path& destination) {
    KESRA_TRY_ASSIGN(id, Uuid::new_v4());
    StagingFolder s;
    s.destination = destination;
    s.name = std::string(kStagingPrefix) + id.to_string();
    Note note = Note::for_this_process();
    note.path = destination / s.name;
    // Begun before the folder is made: the other way round, a crash in between would leave a
    // folder that no journal names.
    s.journal = journal_begin(ledger.dir(), std::move(note));
    s.dest_fd.reset(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The umask narrows 0777. Ordinary permissions matter because this folder can itself become
    // the result.
    if (!s.dest_fd || ::mkdirat(s.dest_fd.get(), s.name.c_str(), 0777) != 0) {
        // Saved first, since dropping the journal can change `errno`.
        const int err = errno;
        journal_guard_drop(std::move(s.journal));
        return CoreError::io_errno(err);
    }
    auto fd = open_dir_at(s.dest_fd.get(), s.name);
    if (!fd.ok()) {
        // The folder goes before its journal, so it stays named for as long as it exists.
        s.remove();
        journal_guard_drop(std::move(s.journal));
        return std::move(fd).error();
    }
    s.fd = std::move(fd).value();
    return s;
}

std::string archive_file_stem(const std::filesystem::path& archive) {
    const std::filesystem::path name = archive.filename();
    if (name.empty())
        return {};
    return split_stem(utf8_lossy(name.native())).first;
}

Result<ExtractReport> extract_finish(Ledger& ledger, const ExtractOptions& options, StagingFolder& staging,
                                     SinkResults&& sink, const StagedOutput& output, const SourceFacts& facts,
                                     JobReporter& reporter, const CancelFlag& cancel) {
    // `ctx` refers to `sink.replaceable`, so that set must not be moved out of `sink` before
    // placing is over.
    PlacingContext ctx{options,
                       sink.replaceable,
                       reporter,
                       cancel,
                       staging.dest_fd.get(),
                       staging.destination,
                       {},
                       {},
                       file_identity(options.archive),
                       OwnFiles::of(ledger.dir())};
    auto placed = place_result(ctx, staging, output);
    staging.remove();
    if (!placed.ok())
        return std::move(placed).error();

    // For `manual` the event is written without a record, even if `facts` carries an id, while the
    // report below keeps that id.
    const std::optional<Uuid> event_record = facts.matched == LedgerSource::manual ? std::nullopt : facts.record_id;
    KESRA_TRY(ledger.write([&](SqlConnection& conn) -> Status {
        return ledger_insert_event(conn, event_record, EventKind::extract, "");
    }));

    ExtractReport r;
    r.dest = std::move(placed).value();
    r.renamed = std::move(sink.renamed);
    r.skipped_links = std::move(sink.skipped_links);
    r.entries = sink.entries;
    r.bytes = sink.bytes;
    r.skipped_mac = sink.skipped_mac;
    r.conflicts = ctx.counts;
    r.record_id = facts.record_id;
    r.encrypted = facts.encrypted;
    r.matched = facts.matched;
    r.integrity = facts.integrity;
    r.tool = facts.tool;
    r.format = facts.format;
    return r;
}

} // namespace kesra::extract
