// The settings record: enumeration names, defaults, the reader of every section, validation and
// the conversion to JSON.
#include "kesra/settings.hpp"

#include <array>
#include <exception>
#include <vector>

#include <nlohmann/json.hpp>

#include "kesra/output_names.hpp"
#include "kesra/utf8.hpp"
#include "settings/reader.hpp"
#include "util/text_trim.hpp"

namespace kesra {
namespace fs = std::filesystem;
using namespace settings_detail;

namespace {

constexpr std::array<std::string_view, 4> kCompressionNames{"store", "fast", "normal", "max"};
constexpr std::array<std::string_view, 3> kThemeNames{"system", "light", "dark"};
constexpr std::array<std::string_view, 5> kPdfPasswordModeNames{"ask", "none", "random", "manual", "fixed"};
constexpr std::array<std::string_view, 3> kExtractDestinationNames{"beside", "folder", "ask"};
constexpr std::array<std::string_view, 3> kRememberModeNames{"ask", "auto", "never"};
constexpr std::array<std::string_view, 3> kOnConflictNames{"rename_new", "rename_old", "overwrite"};
constexpr std::array<std::string_view, 3> kShellModeNames{"panel", "main", "background"};
constexpr std::array<std::string_view, 11> kShellItemNames{
    "compress",           "compress_each", "extract",           "identify",        "list",
    "pdf_protect",        "pdf_unprotect", "drop_extract_here", "drop_extract_to", "drop_compress",
    "drop_compress_each",
};
constexpr std::array<std::string_view, 2> kJobsModeNames{"queue", "parallel"};
constexpr std::array<std::string_view, 3> kMailKindNames{"both", "zip", "pdf"};
constexpr std::array<std::string_view, 3> kUiLanguageNames{"auto", "ja", "en"};

template <class E> std::string_view name_in(E e, std::span<const std::string_view> names) {
    const auto i = static_cast<std::size_t>(e);
    return i < names.size() ? names[i] : std::string_view("unknown");
}

template <class E> auto enum_reader(std::span<const std::string_view> names) {
    return [names](const json::Value& v) { return as_enum<E>(v, names); };
}

constexpr auto kBool = [](const json::Value& v) { return as_bool(v); };
constexpr auto kU8 = [](const json::Value& v) { return as_unsigned<std::uint8_t>(v); };
constexpr auto kU32 = [](const json::Value& v) { return as_unsigned<std::uint32_t>(v); };
constexpr auto kU64 = [](const json::Value& v) { return as_unsigned<std::uint64_t>(v); };
constexpr auto kText = [](const json::Value& v) { return as_text(v); };
constexpr auto kOptPath = [](const json::Value& v) { return as_optional_path(v); };
constexpr auto kOptText = [](const json::Value& v) { return as_optional_text(v); };

// ---- Section readers ----

Result<PasswordSettings> read_password(const json::Value& v) {
    KESRA_TRY(expect_record(v, "PasswordSettings"));
    PasswordSettings s;
    s.mode = PasswordMode::random; // a read section without mode generates passwords
    KESRA_TRY(field(v, "mode", s.mode, [](const json::Value& m) { return password_mode_from_json_value(m); }));
    KESRA_TRY(field(v, "length", s.length, kU64));
    KESRA_TRY(field(v, "symbols", s.symbols, kBool));
    KESRA_TRY(field(v, "exclude_lookalikes", s.exclude_lookalikes, kBool));
    return s;
}

Result<OutputLocation> read_location(const json::Value& v) {
    return output_location_from_json_value(v);
}

Result<OutputSettings> read_output(const json::Value& v) {
    KESRA_TRY(expect_record(v, "OutputSettings"));
    OutputSettings s;
    KESRA_TRY(field(v, "location", s.location, read_location));
    KESRA_TRY(field(v, "folder", s.folder, kOptPath));
    KESRA_TRY(field(v, "name_template", s.name_template, kText));
    KESRA_TRY(field(v, "open_folder", s.open_folder, kBool));
    KESRA_TRY(field(v, "last_ask_dir", s.last_ask_dir, kOptPath));
    return s;
}

Result<ClipboardSettings> read_clipboard(const json::Value& v) {
    KESRA_TRY(expect_record(v, "ClipboardSettings"));
    ClipboardSettings s;
    KESRA_TRY(field(v, "auto_copy", s.auto_copy, kBool));
    KESRA_TRY(field(v, "clear_after_secs", s.clear_after_secs, kU32));
    return s;
}

Result<UiSettings> read_ui(const json::Value& v) {
    KESRA_TRY(expect_record(v, "UiSettings"));
    UiSettings s;
    KESRA_TRY(field(v, "language", s.language, enum_reader<UiLanguage>(kUiLanguageNames)));
    return s;
}

Result<BackupSettings> read_backup(const json::Value& v) {
    KESRA_TRY(expect_record(v, "BackupSettings"));
    BackupSettings s;
    KESRA_TRY(field(v, "auto_dir", s.auto_dir, kOptPath));
    KESRA_TRY(field(v, "keep", s.keep, kU32));
    return s;
}

Result<std::optional<ShellMode>> read_optional_shell_mode(const json::Value& v) {
    if (v.is_null())
        return std::optional<ShellMode>{};
    KESRA_TRY_ASSIGN(mode, as_enum<ShellMode>(v, kShellModeNames));
    return std::optional<ShellMode>(mode);
}

Result<std::set<ShellItem>> read_shell_items(const json::Value& v) {
    KESRA_TRY_ASSIGN(items, as_list<ShellItem>(v, enum_reader<ShellItem>(kShellItemNames)));
    return std::set<ShellItem>(items.begin(), items.end());
}

Result<ShellSettings> read_shell(const json::Value& v) {
    KESRA_TRY(expect_record(v, "ShellSettingsFile"));
    ShellSettingsFile f;
    KESRA_TRY(field(v, "compress_mode", f.compress_mode, read_optional_shell_mode));
    KESRA_TRY(field(v, "extract_mode", f.extract_mode, read_optional_shell_mode));
    KESRA_TRY(field(v, "pdf_mode", f.pdf_mode, read_optional_shell_mode));
    KESRA_TRY(field(v, "confirm_options", f.confirm_options, kBool));
    KESRA_TRY(field(v, "confirm_archive_input", f.confirm_archive_input, kBool));
    KESRA_TRY(field(v, "confirm_each", f.confirm_each, kBool));
    KESRA_TRY(field(v, "hidden_items", f.hidden_items, read_shell_items));
    return shell_settings_resolve(f);
}

Result<NameRules> read_name_rules(const json::Value& v) {
    KESRA_TRY(expect_record(v, "NameRules"));
    NameRules s;
    KESRA_TRY(field(v, "tidy", s.tidy, kBool));
    KESRA_TRY(field(v, "skip_mac_files", s.skip_mac_files, kBool));
    return s;
}

Result<ExtractSettings> read_extract(const json::Value& v) {
    KESRA_TRY(expect_record(v, "ExtractSettings"));
    ExtractSettings s;
    KESRA_TRY(field(v, "open_folder", s.open_folder, kBool));
    KESRA_TRY(field(v, "destination", s.destination, enum_reader<ExtractDestination>(kExtractDestinationNames)));
    KESRA_TRY(field(v, "folder", s.folder, kOptPath));
    KESRA_TRY(field(v, "last_ask_dir", s.last_ask_dir, kOptPath));
    KESRA_TRY(field(v, "remember", s.remember, enum_reader<RememberMode>(kRememberModeNames)));
    KESRA_TRY(field(v, "on_conflict", s.on_conflict, enum_reader<OnConflict>(kOnConflictNames)));
    KESRA_TRY(field(v, "overwrite_only_newer", s.overwrite_only_newer, kBool));
    KESRA_TRY(field(v, "overwrite_confirm", s.overwrite_confirm, kBool));
    KESRA_TRY(field(v, "smart_single", s.smart_single, kBool));
    KESRA_TRY(field(v, "names", s.names, read_name_rules));
    return s;
}

Result<PdfRestrictions> read_restrictions(const json::Value& v) {
    KESRA_TRY(expect_record(v, "PdfRestrictions"));
    PdfRestrictions s;
    KESRA_TRY(field(v, "no_print", s.no_print, kBool));
    KESRA_TRY(field(v, "no_copy", s.no_copy, kBool));
    KESRA_TRY(field(v, "no_modify", s.no_modify, kBool));
    return s;
}

Result<PdfOutput> read_pdf_output(const json::Value& v) {
    KESRA_TRY(expect_record(v, "PdfOutput"));
    PdfOutput s;
    KESRA_TRY(field(v, "location", s.location, read_location));
    KESRA_TRY(field(v, "folder", s.folder, kOptPath));
    KESRA_TRY(field(v, "open_folder", s.open_folder, kBool));
    KESRA_TRY(field(v, "last_ask_dir", s.last_ask_dir, kOptPath));
    return s;
}

Result<PdfSettings> read_pdf(const json::Value& v) {
    KESRA_TRY(expect_record(v, "PdfSettings"));
    PdfSettings s;
    KESRA_TRY(field(v, "password_mode", s.password_mode, enum_reader<PdfPasswordMode>(kPdfPasswordModeNames)));
    KESRA_TRY(field(v, "length", s.length, kU64));
    KESRA_TRY(field(v, "symbols", s.symbols, kBool));
    KESRA_TRY(field(v, "exclude_lookalikes", s.exclude_lookalikes, kBool));
    KESRA_TRY(field(v, "name_template", s.name_template, kText));
    KESRA_TRY(field(v, "unprotect_template", s.unprotect_template, kText));
    KESRA_TRY(field(v, "verify", s.verify, kBool));
    KESRA_TRY(field(v, "stamp_uuid", s.stamp_uuid, kBool));
    KESRA_TRY(field(v, "restrictions", s.restrictions, read_restrictions));
    KESRA_TRY(field(v, "ask_when_only_pdf", s.ask_when_only_pdf, kBool));
    KESRA_TRY(field(v, "output", s.output, read_pdf_output));
    return s;
}

Result<LedgerUnlockSettings> read_ledger_unlock(const json::Value& v) {
    KESRA_TRY(expect_record(v, "LedgerUnlockSettings"));
    LedgerUnlockSettings s;
    KESRA_TRY(field(v, "enabled", s.enabled, kBool));
    return s;
}

Result<MailTemplate> read_mail_template(const json::Value& v) {
    KESRA_TRY(expect_record(v, "MailTemplate"));
    MailTemplate t;
    KESRA_TRY(required_field(v, "name", t.name, kText));
    KESRA_TRY(required_field(v, "body", t.body, kText));
    KESRA_TRY(field(v, "kind", t.kind, enum_reader<MailTemplateKind>(kMailKindNames)));
    return t;
}

Result<MailSettings> read_mail(const json::Value& v) {
    KESRA_TRY(expect_record(v, "MailSettings"));
    KESRA_TRY_ASSIGN(templates, member(v, "templates"));
    MailSettings s;
    if (!templates) {
        s.templates = mail_templates_default(system_language());
        return s;
    }
    KESRA_TRY_ASSIGN(list, as_list<MailTemplate>(*templates, read_mail_template));
    s.templates = std::move(list);
    return s;
}

Result<NotifySettings> read_notify(const json::Value& v) {
    KESRA_TRY(expect_record(v, "NotifySettings"));
    NotifySettings s;
    KESRA_TRY(field(v, "on_complete", s.on_complete, kBool));
    KESRA_TRY(field(v, "minimized_progress", s.minimized_progress, kBool));
    return s;
}

Result<JobsSettings> read_jobs(const json::Value& v) {
    KESRA_TRY(expect_record(v, "JobsSettings"));
    JobsSettings s;
    KESRA_TRY(field(v, "mode", s.mode, enum_reader<JobsMode>(kJobsModeNames)));
    KESRA_TRY(field(v, "max_parallel", s.max_parallel, kU8));
    return s;
}

Result<PinnedFile> read_pin(const json::Value& v) {
    KESRA_TRY(expect_record(v, "PinnedFile"));
    PinnedFile p;
    KESRA_TRY(required_field(v, "name", p.name, kText));
    KESRA_TRY(required_field(v, "sha256", p.sha256, kText));
    return p;
}

Result<ToolId> read_tool_id(const json::Value& v) {
    return as_enum<ToolId>(v, tool_id_names());
}

Result<ArchiveFormat> read_format(const json::Value& v) {
    return as_enum<ArchiveFormat>(v, archive_format_names());
}

Result<ToolRecord> read_tool(const json::Value& v) {
    KESRA_TRY(expect_record(v, "ToolRecord"));
    ToolRecord t;
    KESRA_TRY(required_field(v, "id", t.id, read_tool_id));
    KESRA_TRY(required_field(v, "path", t.path, [](const json::Value& p) -> Result<fs::path> {
        KESRA_TRY_ASSIGN(text, as_text(p));
        return fs::path(text);
    }));
    KESRA_TRY(required_field(v, "pins", t.pins, [](const json::Value& p) { return as_list<PinnedFile>(p, read_pin); }));
    KESRA_TRY(field(v, "version", t.version, kOptText));
    KESRA_TRY(field(v, "signer", t.signer, kOptText));
    KESRA_TRY(required_field(v, "formats", t.formats,
                             [](const json::Value& f) { return as_list<ArchiveFormat>(f, read_format); }));
    return t;
}

Result<std::vector<ToolRecord>> read_tools(const json::Value& v) {
    return as_list<ToolRecord>(v, read_tool);
}

Result<std::optional<BannerSnooze>> read_banner_snooze(const json::Value& v) {
    if (v.is_null())
        return std::optional<BannerSnooze>{};
    KESRA_TRY(expect_record(v, "BannerSnooze"));
    BannerSnooze b;
    KESRA_TRY(required_field(v, "until", b.until, kText));
    KESRA_TRY(field(v, "backup_error_since", b.backup_error_since, kOptText));
    return std::optional<BannerSnooze>(std::move(b));
}

// ---- Writers ----

// A path as a JSON string, or the reason it cannot be one.
Result<nlohmann::json> path_json(const fs::path& p) {
    if (!utf8_valid(p.native()))
        return CoreError::internal("path contains invalid UTF-8 characters");
    return nlohmann::json(p.native());
}

Result<nlohmann::json> optional_path_json(const std::optional<fs::path>& p) {
    if (!p)
        return nlohmann::json(nullptr);
    return path_json(*p);
}

nlohmann::json optional_text_json(const std::optional<std::string>& t) {
    return t ? nlohmann::json(*t) : nlohmann::json(nullptr);
}

template <class E> nlohmann::json name_json(E e) {
    return std::string(settings_enum_name(e));
}

Result<nlohmann::json> output_json(const OutputSettings& s) {
    nlohmann::json j = nlohmann::json::object();
    j["location"] = output_location_to_json(s.location);
    KESRA_TRY_ASSIGN(folder, optional_path_json(s.folder));
    j["folder"] = std::move(folder);
    j["name_template"] = s.name_template;
    j["open_folder"] = s.open_folder;
    KESRA_TRY_ASSIGN(last, optional_path_json(s.last_ask_dir));
    j["last_ask_dir"] = std::move(last);
    return j;
}

nlohmann::json shell_json(const ShellSettings& s) {
    nlohmann::json items = nlohmann::json::array();
    for (ShellItem item : s.hidden_items)
        items.push_back(name_json(item));
    return {
        {"compress_mode", name_json(s.compress_mode)},
        {"extract_mode", name_json(s.extract_mode)},
        {"pdf_mode", name_json(s.pdf_mode)},
        {"confirm_archive_input", s.confirm_archive_input},
        {"confirm_each", s.confirm_each},
        {"hidden_items", std::move(items)},
    };
}

Result<nlohmann::json> extract_json(const ExtractSettings& s) {
    nlohmann::json j = nlohmann::json::object();
    j["open_folder"] = s.open_folder;
    j["destination"] = name_json(s.destination);
    KESRA_TRY_ASSIGN(folder, optional_path_json(s.folder));
    j["folder"] = std::move(folder);
    KESRA_TRY_ASSIGN(last, optional_path_json(s.last_ask_dir));
    j["last_ask_dir"] = std::move(last);
    j["remember"] = name_json(s.remember);
    j["on_conflict"] = name_json(s.on_conflict);
    j["overwrite_only_newer"] = s.overwrite_only_newer;
    j["overwrite_confirm"] = s.overwrite_confirm;
    j["smart_single"] = s.smart_single;
    j["names"] = {{"tidy", s.names.tidy}, {"skip_mac_files", s.names.skip_mac_files}};
    return j;
}

Result<nlohmann::json> pdf_json(const PdfSettings& s) {
    nlohmann::json output = nlohmann::json::object();
    output["location"] = output_location_to_json(s.output.location);
    KESRA_TRY_ASSIGN(folder, optional_path_json(s.output.folder));
    output["folder"] = std::move(folder);
    output["open_folder"] = s.output.open_folder;
    KESRA_TRY_ASSIGN(last, optional_path_json(s.output.last_ask_dir));
    output["last_ask_dir"] = std::move(last);

    nlohmann::json j = nlohmann::json::object();
    j["password_mode"] = name_json(s.password_mode);
    j["length"] = s.length;
    j["symbols"] = s.symbols;
    j["exclude_lookalikes"] = s.exclude_lookalikes;
    j["name_template"] = s.name_template;
    j["unprotect_template"] = s.unprotect_template;
    j["verify"] = s.verify;
    j["stamp_uuid"] = s.stamp_uuid;
    j["restrictions"] = {{"no_print", s.restrictions.no_print},
                         {"no_copy", s.restrictions.no_copy},
                         {"no_modify", s.restrictions.no_modify}};
    j["ask_when_only_pdf"] = s.ask_when_only_pdf;
    j["output"] = std::move(output);
    return j;
}

nlohmann::json mail_json(const MailSettings& s) {
    nlohmann::json list = nlohmann::json::array();
    for (const MailTemplate& t : s.templates)
        list.push_back({{"name", t.name}, {"body", t.body}, {"kind", name_json(t.kind)}});
    return {{"templates", std::move(list)}};
}

Result<nlohmann::json> tools_json(const std::vector<ToolRecord>& tools) {
    nlohmann::json list = nlohmann::json::array();
    for (const ToolRecord& t : tools) {
        nlohmann::json pins = nlohmann::json::array();
        for (const PinnedFile& p : t.pins)
            pins.push_back({{"name", p.name}, {"sha256", p.sha256}});
        nlohmann::json formats = nlohmann::json::array();
        for (ArchiveFormat f : t.formats)
            formats.push_back(std::string(archive_format_name(f)));
        KESRA_TRY_ASSIGN(path, path_json(t.path));
        list.push_back({
            {"id", std::string(tool_id_name(t.id))},
            {"path", std::move(path)},
            {"pins", std::move(pins)},
            {"version", optional_text_json(t.version)},
            {"signer", optional_text_json(t.signer)},
            {"formats", std::move(formats)},
        });
    }
    return list;
}

// Unicode scalar values of a text; invalid bytes count one each.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size();) {
        (void)utf8_next(s, i);
        ++n;
    }
    return n;
}

} // namespace

std::string_view settings_enum_name(Compression v) {
    return name_in(v, kCompressionNames);
}
std::string_view settings_enum_name(Theme v) {
    return name_in(v, kThemeNames);
}
std::string_view settings_enum_name(PdfPasswordMode v) {
    return name_in(v, kPdfPasswordModeNames);
}
std::string_view settings_enum_name(ExtractDestination v) {
    return name_in(v, kExtractDestinationNames);
}
std::string_view settings_enum_name(RememberMode v) {
    return name_in(v, kRememberModeNames);
}
std::string_view settings_enum_name(OnConflict v) {
    return name_in(v, kOnConflictNames);
}
std::string_view settings_enum_name(ShellMode v) {
    return name_in(v, kShellModeNames);
}
std::string_view settings_enum_name(ShellItem v) {
    return name_in(v, kShellItemNames);
}
std::string_view settings_enum_name(JobsMode v) {
    return name_in(v, kJobsModeNames);
}
std::string_view settings_enum_name(MailTemplateKind v) {
    return name_in(v, kMailKindNames);
}
std::string_view settings_enum_name(UiLanguage v) {
    return name_in(v, kUiLanguageNames);
}

std::span<const std::string_view> compression_names() {
    return kCompressionNames;
}
std::optional<Compression> compression_from_name(std::string_view name) {
    return detail::enum_from_name<Compression>(kCompressionNames, name);
}

Result<PdfPasswordMode> pdf_password_mode_variant(std::string_view text) {
    if (const auto e = detail::enum_from_name<PdfPasswordMode>(kPdfPasswordModeNames, text))
        return *e;
    return read_error("unknown variant " + json::quote(text) + ", expected " + expected_names(kPdfPasswordModeNames));
}

ShellSettings shell_settings_resolve(const ShellSettingsFile& f) {
    ShellSettings s;
    s.compress_mode = f.compress_mode.value_or(f.confirm_options ? ShellMode::main : ShellMode::panel);
    s.extract_mode = f.extract_mode.value_or(ShellMode::panel);
    s.pdf_mode = f.pdf_mode.value_or(ShellMode::panel);
    s.confirm_archive_input = f.confirm_archive_input;
    s.confirm_each = f.confirm_each;
    s.hidden_items = f.hidden_items;
    return s;
}

BannerSnooze banner_snooze_clone(const BannerSnooze& snooze) {
    return BannerSnooze{snooze.until, snooze.backup_error_since};
}

std::vector<MailTemplate> mail_templates_default(Language lang) {
    auto join = [](std::initializer_list<std::string_view> lines) {
        std::string out;
        for (std::string_view line : lines) {
            if (!out.empty())
                out += "\n\n";
            out += line;
        }
        return out;
    };
    if (lang == Language::En)
        return {
            {"For sending the file",
             join({"File name: {name}", "Hash: {sha256}", "I will tell you the password by another route.",
                   "Created with Kesra-ZIP."}),
             MailTemplateKind::both},
            {"For sending the password", join({"File name: {name}", "Password: {password}"}), MailTemplateKind::both},
        };
    return {
        {"ファイル送付用",
         join({"ファイル名:{name}", "ハッシュ値:{sha256}", "パスワードは別の方法でお知らせします。",
               "Kesra-ZIPで作成されました。"}),
         MailTemplateKind::both},
        {"パスワード通知用", join({"ファイル名:{name}", "パスワード:{password}"}), MailTemplateKind::both},
    };
}

Status mail_templates_validate(std::span<const MailTemplate> templates) {
    auto fail = [](std::string_view reason) {
        return CoreError::invalid_argument("mail template: " + std::string(reason));
    };
    if (templates.size() > 5)
        return fail("at most 5 templates");
    for (const MailTemplate& t : templates) {
        const std::size_t name_chars = char_count(detail::trim_white_space(t.name));
        if (name_chars < 1 || name_chars > 30)
            return fail("a name of 1-30 characters");
        if (char_count(t.body) > 2000)
            return fail("at most 2000 characters");
    }
    return ok_status();
}

Settings settings_default() {
    Settings s;
    s.mail.templates = mail_templates_default(system_language());
    return s;
}

Result<Settings> settings_read(const json::Value& d) {
    if (!d.is_object())
        return read_error(json::type_mismatch(d, "struct Settings"));
    Settings s = settings_default();
    // An absent password section generates passwords, unlike a fresh record.
    s.password.mode = PasswordMode::random;
    KESRA_TRY(field(d, "version", s.version, kU32));
    KESRA_TRY(field(d, "password", s.password, read_password));
    KESRA_TRY(field(d, "output", s.output, read_output));
    KESRA_TRY(field(d, "verify", s.verify, kBool));
    KESRA_TRY(field(d, "compression", s.compression, enum_reader<Compression>(kCompressionNames)));
    KESRA_TRY(field(d, "stamp_uuid", s.stamp_uuid, kBool));
    KESRA_TRY(field(d, "clipboard", s.clipboard, read_clipboard));
    KESRA_TRY(field(d, "reveal_remask_secs", s.reveal_remask_secs, kU32));
    KESRA_TRY(field(d, "reveal_hide_from_capture", s.reveal_hide_from_capture, kBool));
    KESRA_TRY(field(d, "theme", s.theme, enum_reader<Theme>(kThemeNames)));
    KESRA_TRY(field(d, "ui", s.ui, read_ui));
    KESRA_TRY(field(d, "backup", s.backup, read_backup));
    KESRA_TRY(field(d, "shell", s.shell, read_shell));
    KESRA_TRY(field(d, "extract", s.extract, read_extract));
    KESRA_TRY(field(d, "pdf", s.pdf, read_pdf));
    KESRA_TRY(field(d, "ledger_unlock", s.ledger_unlock, read_ledger_unlock));
    KESRA_TRY(field(d, "mail", s.mail, read_mail));
    KESRA_TRY(field(d, "notify", s.notify, read_notify));
    KESRA_TRY(field(d, "jobs", s.jobs, read_jobs));
    KESRA_TRY(field(d, "external_tools", s.external_tools, read_tools));
    KESRA_TRY(field(d, "onboarding_dismissed", s.onboarding_dismissed, kBool));
    KESRA_TRY(field(d, "banner_snooze", s.banner_snooze, read_banner_snooze));
    return s;
}

Result<Settings> settings_from_json(std::string_view bytes) {
    KESRA_TRY_ASSIGN(doc, json::parse(bytes));
    return settings_read(doc);
}

Result<Settings> settings_import_value(const nlohmann::json& value) {
    KESRA_TRY_ASSIGN(doc, json::from_nlohmann(value));
    return settings_read(doc);
}

CoreError settings_error_damaged(const CoreError&) {
    return CoreError::invalid_argument("the settings file is damaged");
}

Status settings_validate(const Settings& s) {
    auto fail = [](const char* msg) { return Status(CoreError::invalid_argument(msg)); };
    const char* kLength = "password length must be 8..=64";
    if (s.password.length < 8 || s.password.length > 64)
        return fail(kLength);
    if (s.clipboard.clear_after_secs < 5 || s.clipboard.clear_after_secs > 600)
        return fail("clipboard clear time must be 5-600 seconds");
    if (s.reveal_remask_secs < 3 || s.reveal_remask_secs > 300)
        return fail("re-mask time must be 3-300 seconds");
    KESRA_TRY(naming_template_check(s.output.name_template));
    if (s.pdf.length < 8 || s.pdf.length > 64)
        return fail(kLength);
    KESRA_TRY(naming_template_check(s.pdf.name_template));
    KESRA_TRY(naming_template_check(s.pdf.unprotect_template));
    if (s.output.location == OutputLocation::folder && !s.output.folder)
        return fail("choose an output folder or save next to the input");
    if (s.pdf.output.location == OutputLocation::folder && !s.pdf.output.folder)
        return fail("choose a folder for PDFs or save next to the PDF");
    if (s.extract.destination == ExtractDestination::folder && !s.extract.folder)
        return fail("choose a folder to extract to or extract next to the archive");
    KESRA_TRY(mail_templates_validate(s.mail.templates));
    constexpr unsigned kMaxJobs = 4;
    if (s.jobs.max_parallel < 1 || s.jobs.max_parallel > kMaxJobs)
        return Status(CoreError::invalid_argument("run 1-" + std::to_string(kMaxJobs) + " jobs at the same time"));
    if (s.backup.keep < 1 || s.backup.keep > 1000)
        return fail("keep 1-1000 automatic backups");
    return ok_status();
}

Result<nlohmann::json> settings_to_json(const Settings& s) {
    nlohmann::json j = nlohmann::json::object();
    j["version"] = s.version;
    j["password"] = {{"mode", password_mode_to_json(s.password.mode)},
                     {"length", s.password.length},
                     {"symbols", s.password.symbols},
                     {"exclude_lookalikes", s.password.exclude_lookalikes}};
    KESRA_TRY_ASSIGN(output, output_json(s.output));
    j["output"] = std::move(output);
    j["verify"] = s.verify;
    j["compression"] = name_json(s.compression);
    j["stamp_uuid"] = s.stamp_uuid;
    j["clipboard"] = {{"auto_copy", s.clipboard.auto_copy}, {"clear_after_secs", s.clipboard.clear_after_secs}};
    j["reveal_remask_secs"] = s.reveal_remask_secs;
    j["reveal_hide_from_capture"] = s.reveal_hide_from_capture;
    j["theme"] = name_json(s.theme);
    j["ui"] = {{"language", name_json(s.ui.language)}};
    KESRA_TRY_ASSIGN(auto_dir, optional_path_json(s.backup.auto_dir));
    j["backup"] = {{"auto_dir", std::move(auto_dir)}, {"keep", s.backup.keep}};
    j["shell"] = shell_json(s.shell);
    KESRA_TRY_ASSIGN(extract, extract_json(s.extract));
    j["extract"] = std::move(extract);
    KESRA_TRY_ASSIGN(pdf, pdf_json(s.pdf));
    j["pdf"] = std::move(pdf);
    j["ledger_unlock"] = {{"enabled", s.ledger_unlock.enabled}};
    j["mail"] = mail_json(s.mail);
    j["notify"] = {{"on_complete", s.notify.on_complete}, {"minimized_progress", s.notify.minimized_progress}};
    j["jobs"] = {{"mode", name_json(s.jobs.mode)}, {"max_parallel", s.jobs.max_parallel}};
    KESRA_TRY_ASSIGN(tools, tools_json(s.external_tools));
    j["external_tools"] = std::move(tools);
    j["onboarding_dismissed"] = s.onboarding_dismissed;
    if (s.banner_snooze)
        j["banner_snooze"] = {{"until", s.banner_snooze->until},
                              {"backup_error_since", optional_text_json(s.banner_snooze->backup_error_since)}};
    else
        j["banner_snooze"] = nullptr;
    return j;
}

Result<std::string> settings_file_text(const nlohmann::json& object) {
    try {
        return object.dump(2);
    } catch (const std::exception& e) {
        // A text that is not valid UTF-8 somewhere in the record.
        return CoreError::internal(e.what());
    }
}

} // namespace kesra
