// settings.json on disk: the load that sets a damaged file aside, the cache of one open ledger,
// and the save that keeps policy-locked values, merges into the present file and writes it
// atomically under settings.lock.
#include "kesra/settings.hpp"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "kesra/clock.hpp"
#include "kesra/data_dir.hpp"
#include "util/atomic_file.hpp"
#include "util/fd.hpp"

namespace kesra {
namespace fs = std::filesystem;

namespace {

// Far above any settings file the programs write; a larger file is not read into memory.
constexpr std::size_t kMaxSettingsBytes = 64u << 20;

// The whole file when it is a regular file that can be read; nothing otherwise.
std::optional<std::string> read_settings_bytes(const fs::path& file) {
    util::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    auto bytes = util::read_up_to(fd.get(), kMaxSettingsBytes + 1);
    if (!bytes.ok() || bytes->size() > kMaxSettingsBytes)
        return std::nullopt;
    return std::move(bytes).value();
}

// Objects merge member by member, recursively; anything else replaces the old value whole.
void json_merge_into(nlohmann::json& present, const nlohmann::json& fresh) {
    for (auto it = fresh.begin(); it != fresh.end(); ++it) {
        auto old = present.find(it.key());
        if (old != present.end() && old->is_object() && it->is_object())
            json_merge_into(*old, *it);
        else
            present[it.key()] = *it;
    }
}

// The present file merged with the new object; the new object alone when the file cannot be read
// or is not a JSON object.
nlohmann::json merge_with_present(const fs::path& file, nlohmann::json fresh) {
    const auto bytes = read_settings_bytes(file);
    if (!bytes)
        return fresh;
    auto doc = json::parse(*bytes);
    if (!doc.ok() || !doc->is_object())
        return fresh;
    nlohmann::json merged = json::to_nlohmann<nlohmann::json>(*doc);
    json_merge_into(merged, fresh);
    // A file written by a newer release keeps its format number.
    if (const json::Value* version = doc->last("version")) {
        if (const auto n = version->as_u64(); n && *n >= 3)
            merged["version"] = *n;
    }
    if (auto shell = merged.find("shell"); shell != merged.end() && shell->is_object())
        shell->erase("confirm_options");
    return merged;
}

// An exclusive hold of settings.lock in the data directory, released with the descriptor.
Result<util::UniqueFd> lock_settings(const fs::path& data_dir) {
    const fs::path path = data_dir / kSettingsLockName;
    util::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd)
        return CoreError::io_errno(errno);
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return CoreError::io_errno(errno);
    }
    return fd;
}

// The values the policy fixes are taken from the stored settings, so that a forced value never
// lands in the user's own file.
void keep_locked_values(Settings& s, const Settings& stored, const MachinePolicy& policy) {
    if (policy.password_mode)
        s.password.mode = stored.password.mode;
    else if (policy.disallow_no_password && stored.password.mode == PasswordMode::none &&
             s.password.mode == PasswordMode::random)
        s.password.mode = PasswordMode::none;
    if (policy.min_password_length)
        s.password.length = stored.password.length;
    if (policy.always_verify)
        s.verify = stored.verify;
    if (policy.disable_external_tools)
        s.external_tools = stored.external_tools;
    if (policy.disable_ledger_unlock)
        s.ledger_unlock.enabled = stored.ledger_unlock.enabled;
    if (policy.hide_from_capture)
        s.reveal_hide_from_capture = stored.reveal_hide_from_capture;
    if (policy.backup_folder)
        s.backup.auto_dir = stored.backup.auto_dir;
}

// The save proper; the caller holds settings.lock.
Status save_locked(const fs::path& data_dir, SettingsCache& cache, Settings settings, const Settings& stored,
                   const MachinePolicy& policy) {
    keep_locked_values(settings, stored, policy);
    KESRA_TRY(settings_validate(settings));
    KESRA_TRY_ASSIGN(object, settings_to_json(settings));
    const fs::path file = data_dir / kSettingsFileName;
    nlohmann::json merged = merge_with_present(file, std::move(object));
    KESRA_TRY_ASSIGN(text, settings_file_text(merged));
    // Durable: a power cut must not leave a damaged file that the next start replaces by defaults.
    KESRA_TRY(util::write_file_atomic(file, text, util::RenameMode::replace));
    cache.store(settings, settings_file_stamp(file));
    return ok_status();
}

} // namespace

Settings settings_load(const fs::path& data_dir) {
    const fs::path file = data_dir / kSettingsFileName;
    const auto bytes = read_settings_bytes(file);
    if (!bytes)
        return settings_default();
    auto read = settings_from_json(*bytes);
    if (read.ok())
        (void)settings_drop_bad_folders(*read);
    if (read.ok() && settings_validate(*read).ok()) {
        read->version = kSettingsVersion;
        return std::move(read).value();
    }
    fs::path aside = file;
    aside += ".bad-" + clock_compact_stamp(clock_now_text());
    (void)rename_no_replace(file, aside);
    return settings_default();
}

std::vector<std::string> settings_ignored_folders(const fs::path& data_dir) {
    const auto bytes = read_settings_bytes(data_dir / kSettingsFileName);
    if (!bytes)
        return {};
    auto read = settings_from_json(*bytes);
    if (!read.ok())
        return {};
    std::vector<std::string> keys = settings_drop_bad_folders(*read);
    return settings_validate(*read).ok() ? keys : std::vector<std::string>();
}

std::optional<FileStamp> settings_file_stamp(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                     static_cast<std::uint32_t>(st.st_mtim.tv_nsec), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<Settings> SettingsCache::lookup(const std::optional<FileStamp>& stamp) const {
    std::shared_lock lock(mutex_);
    if (!filled_ || stamp_ != stamp)
        return std::nullopt;
    return settings_;
}

void SettingsCache::store(const Settings& settings, const std::optional<FileStamp>& stamp) {
    Settings copy = settings;
    std::unique_lock lock(mutex_);
    settings_ = std::move(copy);
    stamp_ = stamp;
    filled_ = true;
}

Settings settings_load_cached(const fs::path& data_dir, SettingsCache& cache) {
    const auto stamp = settings_file_stamp(data_dir / kSettingsFileName);
    if (auto cached = cache.lookup(stamp))
        return std::move(*cached);
    Settings loaded = settings_load(data_dir);
    cache.store(loaded, stamp);
    return loaded;
}

Status settings_save(const fs::path& data_dir, SettingsCache& cache, Settings settings, const MachinePolicy& policy) {
    return settings_update(
        data_dir, cache,
        [&settings](Settings& stored) {
            stored = std::move(settings);
            return ok_status();
        },
        policy);
}

Status settings_save(const fs::path& data_dir, SettingsCache& cache, Settings settings) {
    return settings_save(data_dir, cache, std::move(settings), policy_load_system());
}

Status settings_update(const fs::path& data_dir, SettingsCache& cache, const std::function<Status(Settings&)>& change,
                       const MachinePolicy& policy) {
    KESRA_TRY(data_dir_create(data_dir));
    KESRA_TRY_ASSIGN(lock, lock_settings(data_dir));
    // Under the lock the file itself is read, never the cache: another process's save can leave the
    // same size and, on a coarse file-system clock, the same time.
    const Settings stored = settings_load(data_dir);
    Settings changed = stored;
    KESRA_TRY(change(changed));
    return save_locked(data_dir, cache, std::move(changed), stored, policy);
}

Status settings_update(const fs::path& data_dir, SettingsCache& cache, const std::function<Status(Settings&)>& change) {
    return settings_update(data_dir, cache, change, policy_load_system());
}

Status rename_no_replace(const fs::path& from, const fs::path& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0)
        return CoreError::io_errno(errno);
    int err = util::rename_no_replace(from, to);
    if (err == ENOTEMPTY)
        err = EEXIST;
    if (err != 0)
        return CoreError::io_errno(err);
    return ok_status();
}

} // namespace kesra
