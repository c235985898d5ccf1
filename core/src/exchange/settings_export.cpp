// The settings export file: writing the envelope around the stored settings, and reading one back
// into the settings of the ledger's data directory. The file travels between machines, so the
// keys bound to this machine are written neutral and never taken from a file.

#include "kesra/settings_export.hpp"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "kesra/effective_settings.hpp"
#include "kesra/json.hpp"
#include "kesra/ledger_own_files.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/utf8.hpp"
#include "util/atomic_file.hpp"
#include "util/fd.hpp"

namespace kesra {
namespace fs = std::filesystem;

namespace {

constexpr const char* kNotSettingsFile = "not a Kesra-ZIP settings file";
constexpr const char* kTooLarge = "not a Kesra-ZIP settings file (too large)";
constexpr const char* kNewerFile = "this settings file is from a newer Kesra-ZIP";

CoreError not_settings_file() {
    return CoreError::invalid_argument(kNotSettingsFile);
}

// The envelope's three members in their fixed order, the settings object indented one level
// below it. JSON strings hold no raw line breaks, so indenting after each one is safe.
std::string export_text(const std::string& settings_text) {
    std::string out = "{\n  \"format\": \"";
    out += kSettingsExportFormat;
    out += "\",\n  \"export_version\": ";
    out += std::to_string(kSettingsExportVersion);
    out += ",\n  \"settings\": ";
    for (char c : settings_text) {
        out += c;
        if (c == '\n')
            out += "  ";
    }
    out += "\n}";
    return out;
}

// The whole file, at most one byte past the limit: enough to tell that it is too large.
Result<std::string> read_limited(const fs::path& input) {
    util::UniqueFd fd(::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return not_settings_file();
    auto bytes = util::read_up_to(fd.get(), static_cast<std::size_t>(kSettingsExportMaxBytes) + 1);
    if (!bytes.ok())
        return not_settings_file();
    return std::move(bytes).value();
}

// The value of a member that must occur exactly once.
const json::Value* single_member(const json::Value& object, std::string_view key) {
    return object.count(key) == 1 ? object.last(key) : nullptr;
}

struct Envelope {
    std::string format;
    std::uint32_t export_version = 0;
    const json::Value* settings = nullptr; // points into the parsed document
};

// The export record: the three members in any order, each once, other members skipped.
Result<Envelope> read_envelope(const json::Value& doc) {
    if (!doc.is_object())
        return not_settings_file();
    const json::Value* format = single_member(doc, "format");
    const json::Value* version = single_member(doc, "export_version");
    const json::Value* settings = single_member(doc, "settings");
    if (!format || !version || !settings || !format->is_string())
        return not_settings_file();
    const auto number = version->as_u64();
    if (!number || *number > std::numeric_limits<std::uint32_t>::max())
        return not_settings_file();
    return Envelope{*format->as_string(), static_cast<std::uint32_t>(*number), settings};
}

// The save dialog asks before it names an existing file, so a file of ours may be replaced; a
// link, a FIFO, a device, a folder or another user's file stays as it is.
Status replaceable_target(const fs::path& output) {
    struct stat st {};
    if (::lstat(output.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return ok_status();
        return CoreError::io_errno(errno);
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return CoreError::output_exists(output);
    return ok_status();
}

} // namespace

Result<std::string> settings_export_text(Settings settings) {
    settings.external_tools.clear();
    settings.banner_snooze.reset();
    settings.onboarding_dismissed = false;
    settings.backup.auto_dir.reset();
    KESRA_TRY_ASSIGN(object, settings_to_json(settings));
    KESRA_TRY_ASSIGN(settings_text, settings_file_text(object));
    return export_text(settings_text);
}

Result<Settings> settings_export_read(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc.ok())
        return not_settings_file();
    KESRA_TRY_ASSIGN(envelope, read_envelope(*doc));
    if (envelope.format != kSettingsExportFormat)
        return not_settings_file();
    if (envelope.export_version > kSettingsExportVersion)
        return CoreError::invalid_argument(kNewerFile);
    // Read from the document tree itself, so that a key repeated inside the settings is refused.
    auto imported = settings_read(*envelope.settings);
    if (!imported.ok())
        return settings_error_damaged(imported.error());
    return imported;
}

Status settings_export_write(Ledger& ledger, const fs::path& output) {
    KESRA_TRY_ASSIGN(text, settings_export_text(settings_load_cached(ledger.dir(), ledger.settings_cache())));
    KESRA_TRY(own_files_check(ledger.dir(), output));
    KESRA_TRY(replaceable_target(output));
    return util::write_file_atomic(output, text, util::RenameMode::replace);
}

Result<Settings> settings_import_file(Ledger& ledger, const fs::path& input, const MachinePolicy& policy) {
    struct stat st {};
    if (::stat(input.c_str(), &st) != 0)
        return CoreError::io_errno(errno);
    if (static_cast<std::uint64_t>(st.st_size) > kSettingsExportMaxBytes)
        return CoreError::invalid_argument(kTooLarge);
    KESRA_TRY_ASSIGN(text, read_limited(input));
    // A file that grew past the limit since its size was taken is refused as too large below; its
    // cut-off end says nothing about its encoding.
    const bool too_large = text.size() > kSettingsExportMaxBytes;
    if (!too_large && !utf8_valid(text))
        return not_settings_file();

    KESRA_TRY_ASSIGN(zip_default_stored, ledger_default_password_set(ledger, false));
    KESRA_TRY_ASSIGN(pdf_default_stored, ledger_default_password_set(ledger, true));
    if (too_large)
        return CoreError::invalid_argument(kTooLarge);

    KESRA_TRY_ASSIGN(imported, settings_export_read(text));

    // The machine-bound keys are taken from the stored settings under the same hold of the settings
    // lock that saves the result, so a change another process makes meanwhile is not lost.
    Settings merged = std::move(imported);
    const Status saved = settings_update(
        ledger.dir(), ledger.settings_cache(),
        [&](Settings& stored) -> Status {
            merged.external_tools = stored.external_tools;
            merged.banner_snooze.reset();
            if (stored.banner_snooze)
                merged.banner_snooze = banner_snooze_clone(*stored.banner_snooze);
            merged.onboarding_dismissed = stored.onboarding_dismissed;
            merged.backup.auto_dir = stored.backup.auto_dir;
            merged.ledger_unlock.enabled = stored.ledger_unlock.enabled;
            if (merged.password.mode == PasswordMode::fixed && !zip_default_stored)
                merged.password.mode = PasswordMode::random;
            if (merged.pdf.password_mode == PdfPasswordMode::fixed && !pdf_default_stored)
                merged.pdf.password_mode = PdfPasswordMode::random;
            if (Status valid = settings_validate(merged); !valid.ok())
                return valid;
            stored = std::move(merged);
            return ok_status();
        },
        policy);
    if (!saved.ok())
        return saved.error();
    return policy_apply(policy, settings_load_cached(ledger.dir(), ledger.settings_cache()));
}

Result<Settings> settings_import_file(Ledger& ledger, const fs::path& input) {
    return settings_import_file(ledger, input, policy_load_system());
}

} // namespace kesra
