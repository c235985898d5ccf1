// Snapshots of the ledger into backup folders, their pruning, the meta record of automatic
// snapshots, the backup banner and the list of set-aside settings files.
#include "kesra/ledger_snapshot.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kesra/clock.hpp"
#include "kesra/data_dir.hpp"
#include "kesra/effective_settings.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/utf8.hpp"
#include "kesra/uuid.hpp"
#include "util/atomic_file.hpp"
#include "util/enum_names.hpp"
#include "util/fd.hpp"

namespace fs = std::filesystem;

namespace kesra {
namespace {

constexpr std::string_view kSnapshotPrefix = "kesra-";
constexpr std::string_view kSnapshotSuffix = ".db";
// The stamp as snapshot_file_name makes it: D for a digit, anything else literal.
constexpr std::string_view kStampShape = "DDDD-DD-DDTDD-DD-DD-DDDDDDZ";
constexpr std::string_view kSettingsBadPrefix = "settings.json.bad-";
constexpr std::array<std::string_view, 3> kBannerNames{"none", "recovery_key_missing", "auto_backup_failed"};

// A new, empty temporary file of our own in the folder, for VACUUM INTO to fill.
Result<fs::path> create_temp(const fs::path& folder) {
    KESRA_TRY_ASSIGN(id, Uuid::new_v4());
    fs::path path = folder / (".kesrazip-" + id.to_string() + ".part");
    util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return CoreError::io_errno(errno);
    return path;
}

Status sync_file(const fs::path& path) {
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return CoreError::io_errno(errno);
    while (::fsync(fd.get()) != 0)
        if (errno != EINTR)
            return CoreError::io_errno(errno);
    return ok_status();
}

// The complete copy under its temporary name, then the final name; the temporary file is gone on
// every failure.
Status write_snapshot(Ledger& ledger, const fs::path& temp, const fs::path& final_path) {
    Status st = ledger_vacuum_into(ledger, temp);
    if (st.ok())
        st = sync_file(temp);
    if (st.ok()) {
        if (const int err = util::rename_no_replace(temp, final_path); err != 0)
            st = CoreError::io_errno(err);
    }
    if (!st.ok()) {
        ::unlink(temp.c_str());
        return st;
    }
    util::sync_folder(final_path.parent_path());
    return ok_status();
}

// A snapshot file attached to the ledger's connection for the length of one look.
class Attached {
public:
    Attached(SqlConnection& conn, const fs::path& path) : conn_(conn) {
        char* attach = sqlite3_mprintf("ATTACH DATABASE %Q AS pruned", path.c_str());
        if (!attach)
            return;
        ok_ = conn_.exec(attach).ok();
        sqlite3_free(attach);
    }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;
    ~Attached() {
        if (ok_)
            (void)conn_.exec("DETACH DATABASE pruned");
    }
    bool ok() const { return ok_; }

private:
    SqlConnection& conn_;
    bool ok_ = false;
};

std::optional<std::string> own_ledger_id(SqlConnection& conn) {
    auto stmt = conn.prepare("SELECT value FROM main.meta WHERE key = ?1");
    if (!stmt.ok() || !stmt->bind_text(1, kMetaLedgerId).ok())
        return std::nullopt;
    auto row = stmt->step();
    if (!row.ok() || !*row)
        return std::nullopt;
    return stmt->column_text(0);
}

// Whether a snapshot is an older copy of the ledger whose id is `own`: it opens with the ledger's
// key and carries that id. One written before ledgers had an id is a copy when it holds no record
// or shares one with the ledger; a lost ledger's records are not in the one that replaced it.
bool snapshot_is_own_copy(SqlConnection& conn, const fs::path& path, const std::optional<std::string>& own) {
    const Attached attached(conn, path);
    if (!attached.ok())
        return false;
    // Finalized before the detach, which a statement still running would keep busy.
    auto stmt = conn.prepare(
        "SELECT coalesce((SELECT value FROM pruned.meta WHERE key = ?1), ''), "
        "NOT EXISTS(SELECT 1 FROM pruned.records) OR "
        "EXISTS(SELECT 1 FROM pruned.records p JOIN main.records m ON m.id = p.id)");
    if (!stmt.ok() || !stmt->bind_text(1, kMetaLedgerId).ok())
        return false;
    auto row = stmt->step();
    if (!row.ok() || !*row)
        return false;
    const std::string id = stmt->column_text(0);
    if (!id.empty())
        return own && id == *own;
    return stmt->column_int64(1) != 0;
}

// The snapshot names in the folder, regular files only, looked at through its handle.
Result<std::vector<std::string>> snapshot_names(int dfd) {
    std::vector<std::string> listed;
    if (const int err = util::folder_names(dfd, listed); err != 0)
        return CoreError::io_errno(err);
    std::vector<std::string> names;
    for (std::string& name : listed) {
        if (!snapshot_name_matches(name))
            continue;
        struct stat st {};
        if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The records of a snapshot of this ledger (it opens with the ledger's own key), or none when it
// cannot be read.
// The one number a query gives; its statement is finalized on return, before any detach.
std::optional<std::int64_t> single_count(SqlConnection& conn, const char* sql) {
    auto stmt = conn.prepare(sql);
    if (!stmt.ok())
        return std::nullopt;
    auto row = stmt->step();
    if (!row.ok() || !*row)
        return std::nullopt;
    return stmt->column_int64(0);
}

std::optional<std::int64_t> snapshot_records(SqlConnection& conn, const fs::path& path) {
    const Attached attached(conn, path);
    if (!attached.ok())
        return std::nullopt;
    return single_count(conn, "SELECT count(*) FROM pruned.records");
}

// Of the snapshots about to be pruned, the newest that holds more records than the ledger has
// now: the last copy of a ledger that a smaller one (a new, empty ledger after a loss) replaced.
std::optional<std::size_t> spared_snapshot(Ledger& ledger, const fs::path& folder,
                                           const std::vector<std::string>& names, std::size_t remove) {
    auto guard = ledger.lock();
    SqlConnection& conn = guard.conn();
    const std::optional<std::int64_t> counted = single_count(conn, "SELECT count(*) FROM main.records");
    if (!counted)
        return std::nullopt;
    const std::int64_t now = *counted;
    for (std::size_t i = remove; i-- > 0;) {
        const auto count = snapshot_records(conn, folder / names[i]);
        if (count && *count > now)
            return i;
    }
    return std::nullopt;
}

// Removes the oldest snapshots of the folder until `keep` are left. Only regular files with exact
// snapshot names count; every look and removal is relative to the opened folder and follows no link.
// The snapshot just taken is never removed, even when a clock set back gave it an older name, and
// neither is the last copy of a ledger with more records than this one (spared_snapshot).
Status prune_snapshots(Ledger& ledger, const fs::path& folder, const std::string& newest, std::uint32_t keep) {
    util::UniqueFd dfd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dfd)
        return errno == ENOENT ? ok_status() : CoreError::io_errno(errno);
    KESRA_TRY_ASSIGN(all, snapshot_names(dfd.get()));
    // Only older copies of this ledger take part; another ledger's snapshots are never removed.
    std::vector<std::string> names;
    {
        auto guard = ledger.lock();
        SqlConnection& conn = guard.conn();
        const std::optional<std::string> own = own_ledger_id(conn);
        for (std::string& name : all)
            if (name != newest && snapshot_is_own_copy(conn, folder / name, own))
                names.push_back(std::move(name));
    }

    // The others that may stay beside the new snapshot.
    const std::size_t others_kept = keep == 0 ? 0 : keep - 1;
    if (names.size() <= others_kept)
        return ok_status();
    const std::size_t remove = names.size() - others_kept;
    const std::optional<std::size_t> spared = spared_snapshot(ledger, folder, names, remove);
    for (std::size_t i = 0; i < remove; ++i) {
        if (i == spared)
            continue;
        // A snapshot that another process has pruned already is gone as wanted.
        if (::unlinkat(dfd.get(), names[i].c_str(), 0) != 0 && errno != ENOENT)
            return CoreError::io_errno(errno);
    }
    return ok_status();
}

Settings effective_settings(Ledger& ledger, const MachinePolicy& policy) {
    return policy_apply(policy, settings_load_cached(ledger.dir(), ledger.settings_cache()));
}

Status record_success(Ledger& ledger) {
    auto guard = ledger.lock();
    SqlConnection& conn = guard.conn();
    KESRA_TRY(ledger_meta_set(conn, kMetaLastAutoBackupAt, clock_now_text()));
    KESRA_TRY(ledger_meta_delete(conn, kMetaLastAutoBackupError));
    return ledger_meta_delete(conn, kMetaLastAutoBackupErrorSince);
}

// Keeps the failure text; a different text than last time begins a new run of failures.
void record_failure(Ledger& ledger, const std::string& text) {
    auto guard = ledger.lock();
    SqlConnection& conn = guard.conn();
    auto previous = ledger_meta_get(conn, kMetaLastAutoBackupError);
    if (!previous.ok())
        return;
    if (*previous != text) {
        if (!ledger_meta_set(conn, kMetaLastAutoBackupErrorSince, clock_now_text()).ok())
            return;
    }
    (void)ledger_meta_set(conn, kMetaLastAutoBackupError, text);
}

} // namespace

std::string snapshot_file_name(std::string_view time_text) {
    return std::string(kSnapshotPrefix) + clock_name_stamp(time_text) + std::string(kSnapshotSuffix);
}

bool snapshot_name_matches(std::string_view name) {
    if (name.size() != kSnapshotPrefix.size() + kStampShape.size() + kSnapshotSuffix.size() ||
        !name.starts_with(kSnapshotPrefix) || !name.ends_with(kSnapshotSuffix))
        return false;
    const std::string_view stamp = name.substr(kSnapshotPrefix.size(), kStampShape.size());
    for (std::size_t i = 0; i < kStampShape.size(); ++i) {
        const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
        if (kStampShape[i] == 'D' ? !digit : stamp[i] != kStampShape[i])
            return false;
    }
    return true;
}

std::vector<fs::path> snapshots_of_other_ledgers(SqlConnection& conn, const fs::path& folder) {
    std::vector<fs::path> out;
    util::UniqueFd dfd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dfd)
        return out;
    auto names = snapshot_names(dfd.get());
    if (!names.ok())
        return out;
    const std::optional<std::string> own = own_ledger_id(conn);
    for (const std::string& name : *names)
        if (!snapshot_is_own_copy(conn, folder / name, own))
            out.push_back(folder / name);
    return out;
}

Status ledger_vacuum_into(Ledger& ledger, const fs::path& target) {
    auto guard = ledger.lock();
    KESRA_TRY_ASSIGN(vacuum, guard->prepare("VACUUM INTO ?1"));
    KESRA_TRY(vacuum.bind_text(1, target.native()));
    KESRA_TRY(vacuum.step());
    return ok_status();
}

Result<fs::path> backup_snapshot_to_folder(Ledger& ledger, const fs::path& folder, std::uint32_t keep) {
    KESRA_TRY(data_dir_create(folder));
    const fs::path final_path = folder / snapshot_file_name(clock_now_text());
    KESRA_TRY_ASSIGN(temp, create_temp(folder));
    KESRA_TRY(write_snapshot(ledger, temp, final_path));
    KESRA_TRY(prune_snapshots(ledger, folder, final_path.filename().native(), keep));
    return final_path;
}

Result<std::optional<fs::path>> backup_auto_after_change(Ledger& ledger) {
    return backup_auto_after_change(ledger, policy_load_system());
}

Result<std::optional<fs::path>> backup_auto_after_change(Ledger& ledger, const MachinePolicy& policy) {
    const Settings settings = effective_settings(ledger, policy);
    // An empty folder text is no folder: snapshots never land in the working folder.
    if (!settings.backup.auto_dir || settings.backup.auto_dir->empty())
        return std::optional<fs::path>();
    auto snapshot = backup_snapshot_to_folder(ledger, *settings.backup.auto_dir, settings.backup.keep);
    if (!snapshot.ok()) {
        record_failure(ledger, snapshot.error().message());
        return std::move(snapshot).error();
    }
    KESRA_TRY(record_success(ledger));
    return std::optional<fs::path>(std::move(snapshot).value());
}

Result<fs::path> backup_before_purge(Ledger& ledger) {
    return backup_before_purge(ledger, policy_load_system());
}

Result<fs::path> backup_before_purge(Ledger& ledger, const MachinePolicy& policy) {
    const Settings settings = effective_settings(ledger, policy);
    if (settings.backup.auto_dir && !settings.backup.auto_dir->empty())
        return backup_snapshot_to_folder(ledger, *settings.backup.auto_dir, settings.backup.keep);
    return backup_snapshot_to_folder(ledger, ledger.dir() / kPurgeSnapshotFolder, kPurgeSnapshotKeep);
}

std::string_view banner_kind_name(BannerKind kind) {
    return detail::enum_name(kBannerNames, kind, "none");
}

Result<BannerState> banner_state_read(Ledger& ledger, std::optional<BannerSnooze> snooze) {
    auto guard = ledger.lock();
    SqlConnection& conn = guard.conn();
    BannerState state;
    KESRA_TRY_ASSIGN(failure, ledger_meta_get(conn, kMetaLastAutoBackupError));
    KESRA_TRY_ASSIGN(since, ledger_meta_get(conn, kMetaLastAutoBackupErrorSince));
    KESRA_TRY_ASSIGN(key_created, ledger_meta_get(conn, kMetaRecoveryKeyCreatedAt));
    state.failure = std::move(failure);
    state.failure_since = std::move(since);
    state.recovery_key_missing = !key_created.has_value();
    state.snooze = std::move(snooze);
    return state;
}

Banner banner_snooze_check(const BannerState& state, std::string_view now) {
    const Banner none{};
    const Banner key_missing{BannerKind::recovery_key_missing, {}};
    if (!state.snooze) {
        if (state.failure)
            return {BannerKind::auto_backup_failed, *state.failure};
        return state.recovery_key_missing ? key_missing : none;
    }
    const bool active = std::string_view(state.snooze->until) > now;
    if (!state.failure)
        return state.recovery_key_missing && !active ? key_missing : none;
    if (active && state.snooze->backup_error_since == state.failure_since)
        return none;
    return {BannerKind::auto_backup_failed, *state.failure};
}

std::vector<fs::path> damaged_settings_list(const fs::path& data_dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    fs::directory_iterator it(data_dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (utf8_valid(name) && name.starts_with(kSettingsBadPrefix))
            found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace kesra
