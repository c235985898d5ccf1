/*
 * Moves archived originals to the Trash once they are shown to match the archive.
 * `purge_originals` hashes the files against their digests, walks the roots again, compares sizes
 * and times once more, asks the bin for a preflight, takes a ledger snapshot and then moves the
 * roots; a check that fails before the move returns a report with nothing trashed. The stamps
 * taken while hashing are what the later comparison relies on. An `OutputWatch` has to be built
 * once the output is complete: it is asked before the move, and again by `purge_output_touched`
 * after it.
 */
#include "kesra/purge.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string_view>


#include "kesra/crypto.hpp"
#include "kesra/utf8.hpp"
#include "util/fd.hpp"

namespace kesra {

namespace fs = std::filesystem;

namespace {

// One read's worth, and so the most that is hashed between two looks at the cancel flag.
constexpr std::size_t kChunk = 1048576;
constexpr const char* kChangedAny = "files were added, removed or modified since they were archived";

std::string display(const fs::path& p) {
    return utf8_lossy(p.native());
}

// Size and modification time of a file, to tell whether it changed between two looks.
struct Stamp {
    std::uint64_t size = 0;
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0; // 1e9 or more: the time is unknown

    bool time_known() const { return nanoseconds < 1000000000U; }
    // An unknown time equals only another unknown time, and then the size alone decides; a known
    // time never equals an unknown one.
    bool operator==(const Stamp& o) const {
        if (size != o.size || time_known() != o.time_known())
            return false;
        return !time_known() || (seconds == o.seconds && nanoseconds == o.nanoseconds);
    }
};

Stamp stamp_of(const struct stat& st) {
    Stamp s;
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    s.nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    return s;
}

// The report of a purge that stops before the move: the roots are listed as kept and `trashed` is
// left alone. `snapshot` is passed once one has been taken, so that the report still leads to it.
PurgeReport kept_all(std::span<const fs::path> roots, const char* code, std::string message,
                     std::optional<fs::path> snapshot = std::nullopt) {
    PurgeReport r;
    r.kept.assign(roots.begin(), roots.end());
    r.reason = PurgeReason{code, std::move(message)};
    r.snapshot = std::move(snapshot);
    return r;
}

bool cancelled(const CancelFlag& cancel) {
    return cancel.load(std::memory_order_relaxed);
}

enum class HashOutcome { same, differs, cancelled };

// Reads the file once through `buf`: it must not change while read and must hash to `expected`
// (absent: the archive has no such entry). `first` receives the stamp taken at opening.
HashOutcome hash_and_compare(const fs::path& path, const std::array<std::uint8_t, 32>* expected,
                             std::vector<std::uint8_t>& buf, Stamp& first, JobReporter& reporter,
                             const CancelFlag& cancel) {
    // A symlink is followed here, as it is by the later `stat` in `purge_originals`, so both
    // stamps describe the target.
    const util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // A file that cannot be opened or examined counts as different, which keeps the originals.
    if (!fd.valid())
        return HashOutcome::differs;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return HashOutcome::differs;
    // Taken before the first read, so that a write during the reading shows against the second
    // `fstat`.
    first = stamp_of(st);

    crypto::Sha256 hash;
    for (;;) {
        if (cancelled(cancel))
            return HashOutcome::cancelled;
        const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n < 0)
            return HashOutcome::differs;
        if (n == 0)
            break;
        const auto got = static_cast<std::size_t>(n);
        hash.update({buf.data(), got});
        reporter.advance(got);
    }
    // The same descriptor shows changes to the file that was read; a new file put at the same path
    // is left to the later `stat` by path.
    if (::fstat(fd.get(), &st) != 0 || !(stamp_of(st) == first))
        return HashOutcome::differs;
    // A digest that cannot be made counts as different: the original stays.
    const auto digest = hash.finish();
    if (expected == nullptr || !digest.ok() || *digest != *expected)
        return HashOutcome::differs;
    return HashOutcome::same;
}

// Device, inode, size and modification time of the output, not following a link.
std::optional<std::array<std::uint64_t, 5>> output_identity(const fs::path& path) {
    struct stat st {};
    // `lstat` makes a link put in place of the output count as no output at all, even if it points
    // to an identical file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return std::array<std::uint64_t, 5>{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                                        static_cast<std::uint64_t>(st.st_size),
                                        static_cast<std::uint64_t>(st.st_mtim.tv_sec),
                                        static_cast<std::uint64_t>(st.st_mtim.tv_nsec)};
}

// A second walk must list the same entries, by name and kind, in the same order.
bool walk_unchanged(std::span<const fs::path> roots, std::span<const InputEntry> before) {
    auto again = source_walk_inputs(roots);
    if (!again.ok() || !again->warnings().empty())
        return false;
    const auto after = again->entries();
    if (after.size() != before.size())
        return false;
    // Sizes and times are not compared here; the stamps taken while hashing cover the files.
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (after[i].name != before[i].name || after[i].is_dir != before[i].is_dir)
            return false;
    }
    return true;
}

} // namespace

// If the path is not a regular file at this moment, `seen_` stays empty and `unchanged()` is false
// from then on.
OutputWatch::OutputWatch(fs::path output) : path_(std::move(output)) {
    if (auto now = output_identity(path_))
        seen_ = *now;
}

bool OutputWatch::unchanged() const {
    // Without the first test, an output missing both then and now would compare equal and pass as
    // unchanged.
    return seen_ && output_identity(path_) == seen_;
}

// Climbs from the output folder to the root and refuses if the Trash is the folder itself or one
// of its ancestors.
Status purge_output_folder_check(const fs::path& folder) {
    const auto trash = home_trash_folder();
    if (!trash)
        return ok_status(); // the purge itself says RECYCLE_BIN_UNKNOWN
    std::error_code ec;
    const fs::path trash_real = fs::weakly_canonical(*trash, ec);
    // `weakly_canonical` also takes a folder that does not exist yet; an empty path means the
    // current directory.
    const fs::path start = fs::weakly_canonical(folder.empty() ? fs::path(".") : folder, ec);
    struct stat trash_st {};
    const bool trash_seen = ::stat(trash->c_str(), &trash_st) == 0;
    // By name and, for another way to the same folder (a bind mount), by device and inode.
    for (fs::path p = start; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (p == trash_real ||
            (trash_seen && ::stat(p.c_str(), &st) == 0 && st.st_dev == trash_st.st_dev && st.st_ino == trash_st.st_ino))
            return CoreError::invalid_argument("the output lies inside the Trash, where the originals are moved: " +
                                               display(folder));
        // The root is its own parent, so the loop would not end without this.
        if (p == p.parent_path())
            break;
    }
    return ok_status();
}

// For use after the move. If the output was touched, the report is changed in place: `done` is
// withdrawn but `trashed` stays, since those roots have in fact been moved.
std::optional<CoreError> purge_output_touched(PurgeReport& report, const OutputWatch& output) {
    if (report.trashed.empty() || output.unchanged())
        return std::nullopt;
    report.done = false;
    report.reason =
        PurgeReason{kPurgeTrashFailed, "moving to the Trash touched the output: " + display(output.path())};
    return CoreError::io(IoError::other(IoError::Kind::Other, display(output.path()) +
                                                                  " changed while the originals were moved to the "
                                                                  "Trash; the originals are in the Trash"));
}

PurgeReport purge_originals(const InputSource& input, std::span<const EntryDigest> digests, RecycleBin& bin,
                            const PurgeSnapshot& snapshot, JobReporter& reporter, const CancelFlag& cancel,
                            const OutputWatch* output) {
    const std::optional<InputPaths> paths = input.paths();
    if (!paths) {
        PurgeReport r;
        r.reason = PurgeReason{kPurgeNotFilesystemInput, "the input is not local files"};
        return r;
    }
    // The roots are moved whole, so whatever lies under them has to be accounted for by the checks
    // below.
    const std::vector<fs::path> roots(paths->roots.begin(), paths->roots.end());
    const SourcePaths& sources = paths->sources;
    if (const auto warnings = input.warnings(); !warnings.empty())
        return kept_all(roots, kPurgeSkippedItems,
                        "something was not archived, so its folder is kept: " + warnings.front());

    const auto entries = input.entries();
    // `files[i]` and `stamps[i]` belong together. Folders have nothing to hash; the second walk
    // covers them.
    std::vector<const InputEntry*> files;
    std::uint64_t total = 0;
    for (const InputEntry& e : entries) {
        if (!e.is_dir) {
            files.push_back(&e);
            total += e.size;
        }
    }
    reporter.set_phase(JobPhase::purge);
    reporter.set_total(total);

    // The keys view the names inside `digests` and are not copies. For a repeated name, `emplace`
    // keeps the first digest.
    std::map<std::string_view, const std::array<std::uint8_t, 32>*> by_name;
    for (const EntryDigest& d : digests)
        by_name.emplace(d.first, &d.second);

    // Shared by the files in turn. It must not be empty: a read of zero bytes returns 0, which
    // would pass for the end of the file.
    std::vector<std::uint8_t> buf(kChunk, 0);
    std::vector<Stamp> stamps(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const InputEntry& file = *files[i];
        if (cancelled(cancel))
            return kept_all(roots, kPurgeCancelled, "cancelled");
        reporter.set_current(file.name);
        if (file.source_index >= sources.size())
            return kept_all(roots, kPurgeChanged, kChangedAny);
        const auto found = by_name.find(file.name);
        const fs::path source = sources.path(file.source_index);
        // An entry without a digest goes in as null and comes back as `differs`.
        switch (hash_and_compare(source, found == by_name.end() ? nullptr : found->second, buf, stamps[i], reporter,
                                 cancel)) {
        case HashOutcome::same:
            break;
        case HashOutcome::cancelled:
            return kept_all(roots, kPurgeCancelled, "cancelled");
        case HashOutcome::differs:
            return kept_all(roots, kPurgeChanged, display(source) + " differs from the archive");
        }
    }

    // Hashing looks only at entries already listed, so a file added since would otherwise go to
    // the Trash without being in the archive.
    if (!walk_unchanged(roots, entries))
        return kept_all(roots, kPurgeChanged, kChangedAny);

    // A file hashed early can change while the later ones are read: the first of three was last
    // examined before the other two were opened.
    for (std::size_t i = 0; i < files.size(); ++i) {
        struct stat st {};
        if (::stat(sources.c_str(files[i]->source_index), &st) != 0 || !(stamp_of(st) == stamps[i]))
            return kept_all(roots, kPurgeChanged, kChangedAny);
    }

    // Asked before the snapshot, so a refusal does not leave one behind.
    if (auto refused = bin.trash_preflight(roots))
        return kept_all(roots, refused->code.c_str(), std::move(refused->message));

    auto snap = snapshot();
    if (!snap.ok())
        return kept_all(roots, kPurgeSnapshotFailed, "the ledger snapshot failed: " + snap.error().message());
    fs::path snapshot_path = std::move(*snap);

    // The last point where cancelling is honoured; once the move starts, the flag is not read here
    // again.
    if (cancelled(cancel))
        return kept_all(roots, kPurgeCancelled, "cancelled", snapshot_path);
    // The archive the originals are proven against must still be the one that was checked.
    if (output && !output->unchanged())
        return kept_all(roots, kPurgeChanged, display(output->path()) + " changed since it was written", snapshot_path);

    const Status moved = bin.trash_move(roots);
    PurgeReport r;
    r.snapshot = std::move(snapshot_path);
    if (moved.ok()) {
        r.done = true;
        r.trashed = roots;
        return r;
    }
    // A failed move may have taken some roots, so the disk is asked about each. Only "no such
    // path" counts as moved; another error, such as a denied permission, leaves the root listed as
    // kept.
    for (const fs::path& root : roots) {
        struct stat st {};
        if (::stat(root.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
            r.trashed.push_back(root);
        else
            r.kept.push_back(root);
    }
    r.reason = PurgeReason{kPurgeTrashFailed, "moving to the Trash failed: " + moved.error().message()};
    return r;
}

PurgeReport purge_report_changed(const fs::path& path, std::string message) {
    PurgeReport r;
    r.kept.push_back(path);
    r.reason = PurgeReason{kPurgeChanged, std::move(message)};
    return r;
}

} // namespace kesra
