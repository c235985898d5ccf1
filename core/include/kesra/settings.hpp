// The settings model: the `Settings` record with every section and its defaults, the one strict
// reader over the JSON tree (settings.json and imported values alike), validation, conversion to
// JSON, the load that sets a damaged file aside, the per-ledger cache and the locked, merging,
// atomic save. Not here: the machine policy (policy.hpp) and the effective settings built from it
// (effective_settings.hpp), the settings export envelope and the desktop's settings commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kesra/archive_format.hpp"
#include "kesra/i18n.hpp"
#include "kesra/json.hpp"
#include "kesra/pdf_restrictions.hpp"
#include "kesra/policy.hpp"
#include "kesra/result.hpp"
#include "kesra/settings_types.hpp"
#include "kesra/tools.hpp"

namespace kesra {

inline constexpr std::uint32_t kSettingsVersion = 2;
inline constexpr const char* kSettingsFileName = "settings.json";
inline constexpr const char* kSettingsLockName = "settings.lock";

// Enumerations of the sections; each is stored as one byte in this order and written by name.
enum class Theme : std::uint8_t { system, light, dark };
enum class PdfPasswordMode : std::uint8_t { ask, none, random, manual, fixed };
enum class ExtractDestination : std::uint8_t { beside, folder, ask };
enum class RememberMode : std::uint8_t { ask, auto_, never };
enum class OnConflict : std::uint8_t { rename_new, rename_old, overwrite };
enum class ShellMode : std::uint8_t { panel, main, background };
enum class ShellItem : std::uint8_t {
    compress,
    compress_each,
    extract,
    identify,
    list,
    pdf_protect,
    pdf_unprotect,
    drop_extract_here,
    drop_extract_to,
    drop_compress,
    drop_compress_each,
};
enum class JobsMode : std::uint8_t { queue, parallel };
enum class MailTemplateKind : std::uint8_t { both, zip, pdf };

// Wire names ("fast", "auto", "rename_new" ...); a value past the table gives "unknown".
std::string_view settings_enum_name(Compression v);
std::string_view settings_enum_name(Theme v);
std::string_view settings_enum_name(PdfPasswordMode v);
std::string_view settings_enum_name(ExtractDestination v);
std::string_view settings_enum_name(RememberMode v);
std::string_view settings_enum_name(OnConflict v);
std::string_view settings_enum_name(ShellMode v);
std::string_view settings_enum_name(ShellItem v);
std::string_view settings_enum_name(JobsMode v);
std::string_view settings_enum_name(MailTemplateKind v);
std::string_view settings_enum_name(UiLanguage v);

// The compression words in level order ("store", "fast", "normal", "max"), and the level of one
// of them (exact match).
std::span<const std::string_view> compression_names();
std::optional<Compression> compression_from_name(std::string_view name);

// Exact, case-sensitive match; the error names the accepted values in order.
Result<PdfPasswordMode> pdf_password_mode_variant(std::string_view text);

struct PasswordSettings {
    PasswordMode mode = PasswordMode::random; // a fresh record and a section read without mode alike
    std::uint64_t length = 20;
    bool symbols = false;
    bool exclude_lookalikes = true;
    bool operator==(const PasswordSettings&) const = default;
};

inline constexpr const char* kDefaultNameTemplate = "{date}-{time}_{name}_{hash}";

struct OutputSettings {
    OutputLocation location = OutputLocation::beside_input;
    std::optional<std::filesystem::path> folder{};
    std::string name_template = kDefaultNameTemplate;
    bool open_folder = true;
    std::optional<std::filesystem::path> last_ask_dir{};
    bool operator==(const OutputSettings&) const = default;
};

struct ClipboardSettings {
    bool auto_copy = true;
    std::uint32_t clear_after_secs = 30;
    bool operator==(const ClipboardSettings&) const = default;
};

struct UiSettings {
    UiLanguage language = UiLanguage::auto_;
    bool operator==(const UiSettings&) const = default;
};

struct BackupSettings {
    std::optional<std::filesystem::path> auto_dir{};
    std::uint32_t keep = 30;
    bool operator==(const BackupSettings&) const = default;
};

// The shell section as it is held and written.
struct ShellSettings {
    ShellMode compress_mode = ShellMode::panel;
    ShellMode extract_mode = ShellMode::panel;
    ShellMode pdf_mode = ShellMode::panel;
    bool confirm_archive_input = true;
    bool confirm_each = true;
    std::set<ShellItem> hidden_items{}; // ordered as ShellItem, each once
    bool operator==(const ShellSettings&) const = default;
};

// The shell section as it is read: it also accepts the older key confirm_options.
struct ShellSettingsFile {
    std::optional<ShellMode> compress_mode{};
    std::optional<ShellMode> extract_mode{};
    std::optional<ShellMode> pdf_mode{};
    bool confirm_options = false;
    bool confirm_archive_input = true;
    bool confirm_each = true;
    std::set<ShellItem> hidden_items{};
};

ShellSettings shell_settings_resolve(const ShellSettingsFile& file);

struct NameRules {
    bool tidy = true;
    bool skip_mac_files = true;
    bool operator==(const NameRules&) const = default;
};

struct ExtractSettings {
    bool open_folder = true;
    ExtractDestination destination = ExtractDestination::beside;
    std::optional<std::filesystem::path> folder{};
    std::optional<std::filesystem::path> last_ask_dir{};
    RememberMode remember = RememberMode::ask;
    OnConflict on_conflict = OnConflict::rename_new;
    bool overwrite_only_newer = false;
    bool overwrite_confirm = true;
    bool smart_single = true;
    NameRules names{};
    bool operator==(const ExtractSettings&) const = default;
};

struct PdfOutput {
    OutputLocation location = OutputLocation::beside_input;
    std::optional<std::filesystem::path> folder{};
    bool open_folder = true;
    std::optional<std::filesystem::path> last_ask_dir{};
    bool operator==(const PdfOutput&) const = default;
};

inline constexpr const char* kDefaultPdfNameTemplate = "{name}_暗号化";
inline constexpr const char* kDefaultPdfUnprotectTemplate = "{name}_解除";

struct PdfSettings {
    PdfPasswordMode password_mode = PdfPasswordMode::ask;
    std::uint64_t length = 20;
    bool symbols = false;
    bool exclude_lookalikes = true;
    std::string name_template = kDefaultPdfNameTemplate;
    std::string unprotect_template = kDefaultPdfUnprotectTemplate;
    bool verify = true;
    bool stamp_uuid = true;
    PdfRestrictions restrictions{}; // the viewer restrictions
    bool ask_when_only_pdf = false;
    PdfOutput output{};
    bool operator==(const PdfSettings&) const = default;
};

struct LedgerUnlockSettings {
    bool enabled = true;
    bool operator==(const LedgerUnlockSettings&) const = default;
};

struct MailTemplate {
    std::string name;
    std::string body;
    MailTemplateKind kind = MailTemplateKind::both;
    bool operator==(const MailTemplate&) const = default;
};

struct MailSettings {
    std::vector<MailTemplate> templates{}; // settings_default() fills the built-in ones
    bool operator==(const MailSettings&) const = default;
};

struct NotifySettings {
    bool on_complete = true;
    bool minimized_progress = true;
    bool operator==(const NotifySettings&) const = default;
};

struct JobsSettings {
    JobsMode mode = JobsMode::queue;
    std::uint8_t max_parallel = 2;
    bool operator==(const JobsSettings&) const = default;
};

// An enabled outside extraction program as settings.json keeps it.
struct ToolRecord {
    ToolId id = ToolId::seven_zip;
    std::filesystem::path path;
    std::vector<PinnedFile> pins{}; // the executable first, then its companions
    std::optional<std::string> version{};
    std::optional<std::string> signer{}; // never set on this system
    std::vector<ArchiveFormat> formats{};
    bool operator==(const ToolRecord&) const = default;
};

struct BannerSnooze {
    std::string until; // a clock_now_text time, compared as text
    std::optional<std::string> backup_error_since{};
    bool operator==(const BannerSnooze&) const = default;
};

BannerSnooze banner_snooze_clone(const BannerSnooze& snooze);

struct Settings {
    std::uint32_t version = kSettingsVersion;
    PasswordSettings password{};
    OutputSettings output{};
    bool verify = true;
    Compression compression = Compression::fast;
    bool stamp_uuid = true;
    ClipboardSettings clipboard{};
    std::uint32_t reveal_remask_secs = 10;
    bool reveal_hide_from_capture = false;
    Theme theme = Theme::system;
    UiSettings ui{};
    BackupSettings backup{};
    ShellSettings shell{};
    ExtractSettings extract{};
    PdfSettings pdf{};
    LedgerUnlockSettings ledger_unlock{};
    MailSettings mail{};
    NotifySettings notify{};
    JobsSettings jobs{};
    std::vector<ToolRecord> external_tools{};
    bool onboarding_dismissed = false;
    std::optional<BannerSnooze> banner_snooze{};
    bool operator==(const Settings&) const = default;
};

// The two built-in mail templates in that language.
std::vector<MailTemplate> mail_templates_default(Language lang);
// At most 5 templates; each name 1-30 characters once trimmed, each body at most 2000 characters.
// INVALID_ARGUMENT "mail template: <reason>".
Status mail_templates_validate(std::span<const MailTemplate> templates);

// The defaults of every key, with the built-in mail templates in the system locale's language.
Settings settings_default();

// The forms the reader accepts. `file`: settings.json and imported values, objects only, read in
// declared order, a repeated known key an error. `value`: settings held as a JSON value (a merged
// patch), which also takes a record as an array by position and an enumeration as an object of one
// key, the word, whose value is null; object members are visited in the byte order of their keys,
// so the first failing key in that order is the error reported.
enum class SettingsForm : std::uint8_t { file, value };

// The one reader: a document tree (from settings.json or an imported value) into a record. Unknown
// keys are skipped, a wrong type, a wrong name or an out-of-width number is an INVALID_ARGUMENT
// reading error. Ranges are not checked here. `version` is kept as read.
Result<Settings> settings_read(const json::Value& document, SettingsForm form = SettingsForm::file);

// Settings held as a JSON value (settings_to_json's form, perhaps changed), read in the value form.
Result<Settings> settings_from_value(const nlohmann::json& value);

// The bytes of settings.json into a record (parse, then settings_read).
Result<Settings> settings_from_json(std::string_view bytes);

// An imported settings object, already parsed (a repeated key has kept its last value).
Result<Settings> settings_import_value(const nlohmann::json& value);

// What every failed import reports: INVALID_ARGUMENT "the settings file is damaged".
CoreError settings_error_damaged(const CoreError& reader_error);

// The first failing range or consistency rule as INVALID_ARGUMENT with its message; last of all,
// a folder field that breaks the path rule ("output.folder must be an absolute path").
Status settings_validate(const Settings& settings);

// The key paths of the folder fields (output, extract and pdf.output folder and last_ask_dir,
// backup.auto_dir) that are not absolute, hold a NUL or go up through "..". The empty text counts
// as an unset folder.
std::vector<std::string> settings_bad_folders(const Settings& settings);
// The same fields unset, with an output location or extract destination that named one of them
// back at its default; returns their key paths. What a stored file holds of them is never used.
std::vector<std::string> settings_drop_bad_folders(Settings& settings);

// The key paths of the folder fields settings.json holds that its reading ignores; empty when
// the file is missing or set aside.
std::vector<std::string> settings_ignored_folders(const std::filesystem::path& data_dir);

// Every key, sections by their writers, absent values as null, enumerations as names, the hidden
// items in item order; keys in declared order, as the desktop answers the settings. INTERNAL "path
// contains invalid UTF-8 characters" for such a path.
Result<nlohmann::ordered_json> settings_to_ordered_json(const Settings& settings);

// The same value with its keys sorted, as settings.json and the export file hold it.
Result<nlohmann::json> settings_to_json(const Settings& settings);

// The file form: two-space indentation, sorted keys, no line break at the end.
Result<std::string> settings_file_text(const nlohmann::json& object);

// settings.json of the data directory; the defaults when it cannot be read. A file that can be
// read but not parsed or validated is moved aside to settings.json.bad-YYYYMMDD-HHMMSS (UTC).
// Never fails.
Settings settings_load(const std::filesystem::path& data_dir);

// Size and modification time of settings.json at a reading.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtime_seconds = 0;
    std::uint32_t mtime_nanos = 0;
    // Every save renames a new file into place: its inode tells two saves apart even when size
    // and the coarse file-system clock agree.
    std::uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of a file (following links); nullopt when its status cannot be taken.
std::optional<FileStamp> settings_file_stamp(const std::filesystem::path& file);

// The settings of the last reading or save of one open ledger's data directory. Not current
// before its first use. The lock is held only to compare, copy or store, never across file work.
class SettingsCache {
public:
    SettingsCache() = default;
    SettingsCache(const SettingsCache&) = delete;
    SettingsCache& operator=(const SettingsCache&) = delete;

    // A copy of the cached settings when they were read at this stamp.
    std::optional<Settings> lookup(const std::optional<FileStamp>& stamp) const;
    void store(const Settings& settings, const std::optional<FileStamp>& stamp);

private:
    mutable std::shared_mutex mutex_;
    bool filled_ = false;
    Settings settings_{};
    std::optional<FileStamp> stamp_{};
};

// The settings, read again only when settings.json changed since the cache's last reading.
Settings settings_load_cached(const std::filesystem::path& data_dir, SettingsCache& cache);

// Saves a record: policy-locked keys keep their stored values, the result is validated, merged
// into the present file (unknown members stay), written atomically and durably with mode 0600
// under an exclusive lock on settings.lock, and stored in the cache. The first form reads the
// machine policy of the system.
Status settings_save(const std::filesystem::path& data_dir, SettingsCache& cache, Settings settings);
Status settings_save(const std::filesystem::path& data_dir, SettingsCache& cache, Settings settings,
                     const MachinePolicy& policy);

// Read, change and save under one hold of settings.lock, so that concurrent writers (the desktop
// and the command line) never lose each other's changes. `change` sees the stored settings; an
// error from it is returned and nothing is written.
Status settings_update(const std::filesystem::path& data_dir, SettingsCache& cache,
                       const std::function<Status(Settings&)>& change);
Status settings_update(const std::filesystem::path& data_dir, SettingsCache& cache,
                       const std::function<Status(Settings&)>& change, const MachinePolicy& policy);

// Moves a file or folder to a new name, never replacing an existing one. Io with AlreadyExists
// when the new name is taken; both names are then left untouched.
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace kesra
