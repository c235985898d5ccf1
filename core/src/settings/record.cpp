// The settings record: enumeration names, defaults, the reader of every section, validation and
// the conversion to JSON.
#include "kesra/settings.hpp"

#include <array>
#include <exception>
#include <vector>

#include <nlohmann/json.hpp>

#include "kesra/output_names.hpp"
#include "kesra/path_rule.hpp"
#include "kesra/utf8.hpp"
#include "settings/reader.hpp"
#include "util/text_trim.hpp"

namespace kesra {
namespace fs = std::filesystem;
using namespace settings_detail;

namespace {

// The tables hold only strings, so a name's position is its one link to an enumerator; reordering
// either side alone changes what existing JSON means. Readers and settings_enum_name share a
// table, so a changed spelling alters both accepted and written text.
constexpr std::array<std::string_view, 4> kCompressionNames{"store", "fast", "normal", "max"};
constexpr std::array<std::string_view, 3> kThemeNames{"system", "light", "dark"};
constexpr std::array<std::string_view, 5> kPdfPasswordModeNames{"ask", "none", "random", "manual", "fixed"};
constexpr std::array<std::string_view, 3> kExtractDestinationNames{"beside", "folder", "ask"};
constexpr std::array<std::string_view, 3> kRememberModeNames{"ask", "auto", "never"};
constexpr std::array<std::string_view, 3> kOnConflictNames{"rename_new", "rename_old", "overwrite"};
constexpr std::array<std::string_view, 3> kShellModeNames{"panel", "main", "background"};
// The size is spelled out: a name too many fails to compile, but a name too few leaves an empty
// entry at the end without an error. Change the count together with the list.
constexpr std::array<std::string_view, 11> kShellItemNames{
    "compress",           "compress_each", "extract",           "identify",        "list",
    "pdf_protect",        "pdf_unprotect", "drop_extract_here", "drop_extract_to", "drop_compress",
    "drop_compress_each",
};
constexpr std::array<std::string_view, 2> kJobsModeNames{"queue", "parallel"};
constexpr std::array<std::string_view, 3> kMailKindNames{"both", "zip", "pdf"};
constexpr std::array<std::string_view, 3> kUiLanguageNames{"auto", "ja", "en"};

// The returned reader keeps a span, not a copy of the names, so the table must outlive it. The
// tables above are namespace constants and meet that.
template <class E> auto enum_reader(std::span<const std::string_view> names) {
    return [names](const json::Value& v) { return as_enum<E>(v, names); };
}

// These readers take no Form, so plain values read the same way in either form. Only enumerations,
// and the records and lists that contain them, need the form passed down.
constexpr auto kBool = [](const json::Value& v) { return as_bool(v); };
constexpr auto kU8 = [](const json::Value& v) { return as_unsigned<std::uint8_t>(v); };
constexpr auto kU32 = [](const json::Value& v) { return as_unsigned<std::uint32_t>(v); };
constexpr auto kU64 = [](const json::Value& v) { return as_unsigned<std::uint64_t>(v); };
constexpr auto kText = [](const json::Value& v) { return as_text(v); };
constexpr auto kOptPath = [](const json::Value& v) { return as_optional_path(v); };
constexpr auto kOptText = [](const json::Value& v) { return as_optional_text(v); };

// ---- Section readers ----
//
// Each rule reads one member into the record; KR names the member and its JSON key at once.
#define KR(T, member, need, expr)                                                                                      \
    MemberRule<T> {                                                                                                    \
        #member, Need::need, [](const json::Value& v, [[maybe_unused]] Form f, T& s) -> Status {                       \
            return into(s.member, expr);                                                                               \
        }                                                                                                              \
    }

// Gives a callable that reads one value: a rule calls it at once with (v), while read_shell_items
// hands it to as_list to run on the list elements.
template <class E> auto enum_of(Form f, std::span<const std::string_view> names) {
    return enum_in(f, enum_reader<E>(names));
}

// PasswordMode has its own JSON parser instead of a table here, and password_json writes it back
// with password_mode_name, not name_json. OutputLocation below follows the same pattern.
Result<PasswordMode> read_password_mode(const json::Value& v, Form f) {
    return enum_in(f, [](const json::Value& m) { return password_mode_from_json_value(m); })(v);
}

Result<OutputLocation> read_location(const json::Value& v, Form f) {
    return enum_in(f, [](const json::Value& m) { return output_location_from_json_value(m); })(v);
}

Result<std::optional<ShellMode>> read_optional_shell_mode(const json::Value& v, Form f) {
    // Null has to be caught before the enumeration reader sees it. It means "not chosen", which
    // shell_settings_resolve later replaces with a fallback mode.
    if (v.is_null())
        return std::optional<ShellMode>{};
    KESRA_TRY_ASSIGN(mode, enum_of<ShellMode>(f, kShellModeNames)(v));
    return std::optional<ShellMode>(mode);
}

// The hidden items: a list whose repeats are held once, in item order.
Result<std::set<ShellItem>> read_shell_items(const json::Value& v, Form f) {
    // The list is read whole and then poured into a set, so ["list", "compress", "list"] ends as
    // two items. The order of the input is lost, and shell_json writes the set's order instead.
    KESRA_TRY_ASSIGN(items, as_list<ShellItem>(v, enum_of<ShellItem>(f, kShellItemNames)));
    return std::set<ShellItem>(items.begin(), items.end());
}

// A record of type T with these rules, read over its defaults `initial`.
template <class T, std::size_t N>
Result<T> record_of(const json::Value& v, Form f, std::string_view name, const std::array<MemberRule<T>, N>& rules,
                    T initial = T{}) {
    // `initial` is a by-value working copy that the rules fill in place. If a member fails, the
    // error returns and the half-filled copy is dropped, so callers never see a partly read
    // record.
    KESRA_TRY(read_record(v, f, name, rules, initial));
    return initial;
}

// KR takes the JSON key from the C++ member name, while password_json and the other writers spell
// their keys by hand. Renaming a member therefore changes only the reading side; both must change
// together or saved values stop being found. Limits are not applied here: a length of 3 can be
// read and is refused later by settings_validate.
const std::array kPasswordRules{
    KR(PasswordSettings, mode, defaulted, read_password_mode(v, f)),
    KR(PasswordSettings, length, defaulted, kU64(v)),
    KR(PasswordSettings, symbols, defaulted, kBool(v)),
    KR(PasswordSettings, exclude_lookalikes, defaulted, kBool(v)),
};

Result<PasswordSettings> read_password(const json::Value& v, Form f) {
    return record_of(v, f, "PasswordSettings", kPasswordRules, PasswordSettings{});
}

// The location and the folder are read independently of each other. That a `folder` location needs
// a folder, and that the name template is well formed, is checked only in settings_validate.
const std::array kOutputRules{
    KR(OutputSettings, location, defaulted, read_location(v, f)),
    KR(OutputSettings, folder, defaulted, kOptPath(v)),
    KR(OutputSettings, name_template, defaulted, kText(v)),
    KR(OutputSettings, open_folder, defaulted, kBool(v)),
    KR(OutputSettings, last_ask_dir, defaulted, kOptPath(v)),
};

const std::array kClipboardRules{
    KR(ClipboardSettings, auto_copy, defaulted, kBool(v)),
    KR(ClipboardSettings, clear_after_secs, defaulted, kU32(v)),
};

const std::array kUiRules{
    KR(UiSettings, language, defaulted, (enum_of<UiLanguage>(f, kUiLanguageNames)(v))),
};

const std::array kBackupRules{
    KR(BackupSettings, auto_dir, defaulted, kOptPath(v)),
    KR(BackupSettings, keep, defaulted, kU32(v)),
};

// These rules fill ShellSettingsFile, not ShellSettings. Its modes may be unset and it has
// confirm_options, an input that only helps to settle compress_mode and is never written back.
const std::array kShellRules{
    KR(ShellSettingsFile, compress_mode, defaulted, read_optional_shell_mode(v, f)),
    KR(ShellSettingsFile, extract_mode, defaulted, read_optional_shell_mode(v, f)),
    KR(ShellSettingsFile, pdf_mode, defaulted, read_optional_shell_mode(v, f)),
    KR(ShellSettingsFile, confirm_options, defaulted, kBool(v)),
    KR(ShellSettingsFile, confirm_archive_input, defaulted, kBool(v)),
    KR(ShellSettingsFile, confirm_each, defaulted, kBool(v)),
    KR(ShellSettingsFile, hidden_items, defaulted, read_shell_items(v, f)),
};

// Keys missing from a shell object take their defaults from ShellSettingsFile{}, not from the
// ShellSettings already in the record, because the resolved result replaces that value as a whole.
Result<ShellSettings> read_shell(const json::Value& v, Form f) {
    KESRA_TRY_ASSIGN(file, record_of(v, f, "ShellSettingsFile", kShellRules));
    return shell_settings_resolve(file);
}

const std::array kNameRules{
    KR(NameRules, tidy, defaulted, kBool(v)),
    KR(NameRules, skip_mac_files, defaulted, kBool(v)),
};

// The nested `names` object is read over a fresh NameRules{}, so a key missing inside it gets that
// type's own default.
const std::array kExtractRules{
    KR(ExtractSettings, open_folder, defaulted, kBool(v)),
    KR(ExtractSettings, destination, defaulted, (enum_of<ExtractDestination>(f, kExtractDestinationNames)(v))),
    KR(ExtractSettings, folder, defaulted, kOptPath(v)),
    KR(ExtractSettings, last_ask_dir, defaulted, kOptPath(v)),
    KR(ExtractSettings, remember, defaulted, (enum_of<RememberMode>(f, kRememberModeNames)(v))),
    KR(ExtractSettings, on_conflict, defaulted, (enum_of<OnConflict>(f, kOnConflictNames)(v))),
    KR(ExtractSettings, overwrite_only_newer, defaulted, kBool(v)),
    KR(ExtractSettings, overwrite_confirm, defaulted, kBool(v)),
    KR(ExtractSettings, smart_single, defaulted, kBool(v)),
    KR(ExtractSettings, names, defaulted, record_of(v, f, "NameRules", kNameRules)),
};

const std::array kRestrictionRules{
    KR(PdfRestrictions, no_print, defaulted, kBool(v)),
    KR(PdfRestrictions, no_copy, defaulted, kBool(v)),
    KR(PdfRestrictions, no_modify, defaulted, kBool(v)),
};

const std::array kPdfOutputRules{
    KR(PdfOutput, location, defaulted, read_location(v, f)),
    KR(PdfOutput, folder, defaulted, kOptPath(v)),
    KR(PdfOutput, open_folder, defaulted, kBool(v)),
    KR(PdfOutput, last_ask_dir, defaulted, kOptPath(v)),
};

// PDFs carry their own password length and templates, separate from the ones for archives, so
// settings_validate checks both sets. A new limit for one does not reach the other.
const std::array kPdfRules{
    KR(PdfSettings, password_mode, defaulted, (enum_of<PdfPasswordMode>(f, kPdfPasswordModeNames)(v))),
    KR(PdfSettings, length, defaulted, kU64(v)),
    KR(PdfSettings, symbols, defaulted, kBool(v)),
    KR(PdfSettings, exclude_lookalikes, defaulted, kBool(v)),
    KR(PdfSettings, name_template, defaulted, kText(v)),
    KR(PdfSettings, unprotect_template, defaulted, kText(v)),
    KR(PdfSettings, verify, defaulted, kBool(v)),
    KR(PdfSettings, stamp_uuid, defaulted, kBool(v)),
    KR(PdfSettings, restrictions, defaulted, record_of(v, f, "PdfRestrictions", kRestrictionRules)),
    KR(PdfSettings, ask_when_only_pdf, defaulted, kBool(v)),
    KR(PdfSettings, output, defaulted, record_of(v, f, "PdfOutput", kPdfOutputRules)),
};

const std::array kLedgerUnlockRules{
    KR(LedgerUnlockSettings, enabled, defaulted, kBool(v)),
};

// A template must bring its name and body, but may leave out `kind`, which then stays as
// MailTemplate{} sets it. Lengths and the number of templates are left to mail_templates_validate.
const std::array kMailTemplateRules{
    KR(MailTemplate, name, required, kText(v)),
    KR(MailTemplate, body, required, kText(v)),
    KR(MailTemplate, kind, defaulted, (enum_of<MailTemplateKind>(f, kMailKindNames)(v))),
};

Result<std::vector<MailTemplate>> read_mail_templates(const json::Value& v, Form f) {
    return as_list<MailTemplate>(v, [f](const json::Value& t) { return record_of(t, f, "MailTemplate", kMailTemplateRules); });
}

const std::array kMailRules{
    KR(MailSettings, templates, defaulted, read_mail_templates(v, f)),
};

Result<MailSettings> read_mail(const json::Value& v, Form f) {
    // An absent list holds the built-in templates in the locale's language of this moment.
    MailSettings s;
    // The templates have to be in place before record_of runs, since it reads over the value it is
    // given. This covers a mail object without `templates`; when the whole mail key is absent,
    // settings_default has already supplied them.
    s.templates = mail_templates_default(system_language());
    return record_of(v, f, "MailSettings", kMailRules, std::move(s));
}

const std::array kNotifyRules{
    KR(NotifySettings, on_complete, defaulted, kBool(v)),
    KR(NotifySettings, minimized_progress, defaulted, kBool(v)),
};

// max_parallel is read as an 8-bit number, and the narrower range of 1 to 4 is enforced in
// settings_validate.
const std::array kJobsRules{
    KR(JobsSettings, mode, defaulted, (enum_of<JobsMode>(f, kJobsModeNames)(v))),
    KR(JobsSettings, max_parallel, defaulted, kU8(v)),
};

const std::array kPinRules{
    KR(PinnedFile, name, required, kText(v)),
    KR(PinnedFile, sha256, required, kText(v)),
};

Result<fs::path> read_tool_path(const json::Value& v) {
    KESRA_TRY_ASSIGN(text, as_text(v));
    return fs::path(text);
}

// The lambdas here capture f so that enumerations inside list elements are read in the same form
// as the surrounding record. `version` and `signer` may be missing, and tool_json then writes them
// as null.
const std::array kToolRules{
    KR(ToolRecord, id, required, (enum_in(f, [](const json::Value& m) { return as_enum<ToolId>(m, tool_id_names()); })(v))),
    KR(ToolRecord, path, required, read_tool_path(v)),
    KR(ToolRecord, pins, required,
       (as_list<PinnedFile>(v, [f](const json::Value& p) { return record_of(p, f, "PinnedFile", kPinRules); }))),
    KR(ToolRecord, version, optional, kOptText(v)),
    KR(ToolRecord, signer, optional, kOptText(v)),
    KR(ToolRecord, formats, required, (as_list<ArchiveFormat>(v, enum_in(f, [](const json::Value& m) {
                                           return as_enum<ArchiveFormat>(m, archive_format_names());
                                       })))),
};

Result<std::vector<ToolRecord>> read_tools(const json::Value& v, Form f) {
    return as_list<ToolRecord>(v, [f](const json::Value& t) { return record_of(t, f, "ToolRecord", kToolRules); });
}

const std::array kSnoozeRules{
    KR(BannerSnooze, until, required, kText(v)),
    KR(BannerSnooze, backup_error_since, optional, kOptText(v)),
};

Result<std::optional<BannerSnooze>> read_banner_snooze(const json::Value& v, Form f) {
    // Null stands for no snooze and must be handled before record_of, whose rules demand `until`.
    // The writer produces the same null, so an unset snooze survives a round trip.
    if (v.is_null())
        return std::optional<BannerSnooze>{};
    KESRA_TRY_ASSIGN(snooze, record_of(v, f, "BannerSnooze", kSnoozeRules));
    return std::optional<BannerSnooze>(std::move(snooze));
}

// The top of the tree: settings_read runs these rules over a record from settings_default. A new
// setting needs a rule here and a matching key in settings_to_ordered_json, otherwise it is
// written but not read, or read but lost on the next save.
const std::array kSettingsRules{
    KR(Settings, version, defaulted, kU32(v)),
    KR(Settings, password, defaulted, read_password(v, f)),
    KR(Settings, output, defaulted, record_of(v, f, "OutputSettings", kOutputRules)),
    KR(Settings, verify, defaulted, kBool(v)),
    KR(Settings, compression, defaulted, (enum_of<Compression>(f, kCompressionNames)(v))),
    KR(Settings, stamp_uuid, defaulted, kBool(v)),
    KR(Settings, clipboard, defaulted, record_of(v, f, "ClipboardSettings", kClipboardRules)),
    KR(Settings, reveal_remask_secs, defaulted, kU32(v)),
    KR(Settings, reveal_hide_from_capture, defaulted, kBool(v)),
    KR(Settings, theme, defaulted, (enum_of<Theme>(f, kThemeNames)(v))),
    KR(Settings, ui, defaulted, record_of(v, f, "UiSettings", kUiRules)),
    KR(Settings, backup, defaulted, record_of(v, f, "BackupSettings", kBackupRules)),
    KR(Settings, shell, defaulted, read_shell(v, f)),
    KR(Settings, extract, defaulted, record_of(v, f, "ExtractSettings", kExtractRules)),
    KR(Settings, pdf, defaulted, record_of(v, f, "PdfSettings", kPdfRules)),
    KR(Settings, ledger_unlock, defaulted, record_of(v, f, "LedgerUnlockSettings", kLedgerUnlockRules)),
    KR(Settings, mail, defaulted, read_mail(v, f)),
    KR(Settings, notify, defaulted, record_of(v, f, "NotifySettings", kNotifyRules)),
    KR(Settings, jobs, defaulted, record_of(v, f, "JobsSettings", kJobsRules)),
    KR(Settings, external_tools, defaulted, read_tools(v, f)),
    KR(Settings, onboarding_dismissed, defaulted, kBool(v)),
    KR(Settings, banner_snooze, defaulted, read_banner_snooze(v, f)),
};

#undef KR

// ---- Writers ----
//
// One writer per section, in declared order; settings.json and the export take the same values
// with their keys sorted.

using Ordered = nlohmann::ordered_json;

// A path as a JSON string, or the reason it cannot be one.
Result<Ordered> path_json(const fs::path& p) {
    // On POSIX a path is a plain byte string that need not be UTF-8, while JSON text must be.
    // Checking here reports a path problem early; otherwise it would surface only when the JSON is
    // dumped to text.
    if (!utf8_valid(p.native()))
        return CoreError::internal("path contains invalid UTF-8 characters");
    return Ordered(p.native());
}

Result<Ordered> optional_path_json(const std::optional<fs::path>& p) {
    // An unset folder is written as an explicit null, so the key is present in the output either
    // way.
    if (!p)
        return Ordered(nullptr);
    return path_json(*p);
}

Ordered optional_text_json(const std::optional<std::string>& t) {
    return t ? Ordered(*t) : Ordered(nullptr);
}

// The overload of settings_enum_name for E picks the table, so a new enumeration needs its own
// overload before it can be written with this helper. The view is copied into a string for the
// JSON value.
template <class E> Ordered name_json(E e) {
    return std::string(settings_enum_name(e));
}

Ordered password_json(const PasswordSettings& s) {
    // ordered_json keeps keys in the order they are first assigned, so the order of these
    // statements is the order of the output.
    Ordered j;
    j["mode"] = std::string(password_mode_name(s.mode));
    j["length"] = s.length;
    j["symbols"] = s.symbols;
    j["exclude_lookalikes"] = s.exclude_lookalikes;
    return j;
}

Result<Ordered> output_json(const OutputSettings& s) {
    Ordered j;
    j["location"] = std::string(output_location_name(s.location));
    // The path conversion can fail, so it goes into a local first and a failure leaves the
    // function at once. The caller receives either a complete section or an error.
    KESRA_TRY_ASSIGN(folder, optional_path_json(s.folder));
    j["folder"] = std::move(folder);
    j["name_template"] = s.name_template;
    j["open_folder"] = s.open_folder;
    KESRA_TRY_ASSIGN(last, optional_path_json(s.last_ask_dir));
    j["last_ask_dir"] = std::move(last);
    return j;
}

Ordered shell_json(const ShellSettings& s) {
    // Starting from array() matters: a default-constructed value is null, so an empty set would
    // otherwise be written as null instead of [].
    Ordered items = Ordered::array();
    for (ShellItem item : s.hidden_items)
        items.push_back(name_json(item));
    Ordered j;
    // confirm_options has no key here because resolving has already folded it into compress_mode.
    // A file with confirm_options true and no compress_mode is written back with compress_mode
    // "main".
    j["compress_mode"] = name_json(s.compress_mode);
    j["extract_mode"] = name_json(s.extract_mode);
    j["pdf_mode"] = name_json(s.pdf_mode);
    j["confirm_archive_input"] = s.confirm_archive_input;
    j["confirm_each"] = s.confirm_each;
    j["hidden_items"] = std::move(items);
    return j;
}

Result<Ordered> extract_json(const ExtractSettings& s) {
    Ordered j;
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
    Ordered names;
    names["tidy"] = s.names.tidy;
    names["skip_mac_files"] = s.names.skip_mac_files;
    j["names"] = std::move(names);
    return j;
}

Result<Ordered> pdf_json(const PdfSettings& s) {
    // The nested objects are finished first and then moved into j. `output` and `restrictions`
    // must not be used after those moves.
    Ordered output;
    output["location"] = std::string(output_location_name(s.output.location));
    KESRA_TRY_ASSIGN(folder, optional_path_json(s.output.folder));
    output["folder"] = std::move(folder);
    output["open_folder"] = s.output.open_folder;
    KESRA_TRY_ASSIGN(last, optional_path_json(s.output.last_ask_dir));
    output["last_ask_dir"] = std::move(last);

    Ordered restrictions;
    restrictions["no_print"] = s.restrictions.no_print;
    restrictions["no_copy"] = s.restrictions.no_copy;
    restrictions["no_modify"] = s.restrictions.no_modify;

    Ordered j;
    j["password_mode"] = name_json(s.password_mode);
    j["length"] = s.length;
    j["symbols"] = s.symbols;
    j["exclude_lookalikes"] = s.exclude_lookalikes;
    j["name_template"] = s.name_template;
    j["unprotect_template"] = s.unprotect_template;
    j["verify"] = s.verify;
    j["stamp_uuid"] = s.stamp_uuid;
    j["restrictions"] = std::move(restrictions);
    j["ask_when_only_pdf"] = s.ask_when_only_pdf;
    j["output"] = std::move(output);
    return j;
}

Ordered mail_json(const MailSettings& s) {
    // Built as an array from the start so that a user who removed all templates gets [] and not
    // null. The list keeps the order of the record.
    Ordered list = Ordered::array();
    for (const MailTemplate& t : s.templates) {
        Ordered one;
        one["name"] = t.name;
        one["body"] = t.body;
        one["kind"] = name_json(t.kind);
        list.push_back(std::move(one));
    }
    Ordered j;
    j["templates"] = std::move(list);
    return j;
}

Result<Ordered> tool_json(const ToolRecord& t) {
    Ordered pins = Ordered::array();
    for (const PinnedFile& p : t.pins) {
        Ordered pin;
        pin["name"] = p.name;
        pin["sha256"] = p.sha256;
        pins.push_back(std::move(pin));
    }
    Ordered formats = Ordered::array();
    for (ArchiveFormat f : t.formats)
        formats.push_back(std::string(archive_format_name(f)));
    // An unwritable tool path ends the conversion here. The error passes through tools_json to
    // settings_to_ordered_json, so one such tool means no JSON for the whole record.
    KESRA_TRY_ASSIGN(path, path_json(t.path));
    Ordered j;
    j["id"] = std::string(tool_id_name(t.id));
    j["path"] = std::move(path);
    j["pins"] = std::move(pins);
    j["version"] = optional_text_json(t.version);
    j["signer"] = optional_text_json(t.signer);
    j["formats"] = std::move(formats);
    return j;
}

Result<Ordered> tools_json(const std::vector<ToolRecord>& tools) {
    Ordered list = Ordered::array();
    for (const ToolRecord& t : tools) {
        KESRA_TRY_ASSIGN(one, tool_json(t));
        list.push_back(std::move(one));
    }
    return list;
}

// Unicode scalar values of a text; invalid bytes count one each.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    // The loop has no step of its own: utf8_next moves i past the character it decodes, and its
    // result is not needed. For "名a", which is 4 bytes, i goes 0, 3, 4 and the count is 2.
    for (std::size_t i = 0; i < s.size();) {
        (void)utf8_next(s, i);
        ++n;
    }
    return n;
}

} // namespace

// The fallback "unknown" appears in none of the tables, so it cannot be confused with a real name.
// The overloads below differ only in their table.
std::string_view settings_enum_name(Compression v) {
    return detail::enum_name(kCompressionNames, v, "unknown");
}
std::string_view settings_enum_name(Theme v) {
    return detail::enum_name(kThemeNames, v, "unknown");
}
std::string_view settings_enum_name(PdfPasswordMode v) {
    return detail::enum_name(kPdfPasswordModeNames, v, "unknown");
}
std::string_view settings_enum_name(ExtractDestination v) {
    return detail::enum_name(kExtractDestinationNames, v, "unknown");
}
std::string_view settings_enum_name(RememberMode v) {
    return detail::enum_name(kRememberModeNames, v, "unknown");
}
std::string_view settings_enum_name(OnConflict v) {
    return detail::enum_name(kOnConflictNames, v, "unknown");
}
std::string_view settings_enum_name(ShellMode v) {
    return detail::enum_name(kShellModeNames, v, "unknown");
}
std::string_view settings_enum_name(ShellItem v) {
    return detail::enum_name(kShellItemNames, v, "unknown");
}
std::string_view settings_enum_name(JobsMode v) {
    return detail::enum_name(kJobsModeNames, v, "unknown");
}
std::string_view settings_enum_name(MailTemplateKind v) {
    return detail::enum_name(kMailKindNames, v, "unknown");
}
std::string_view settings_enum_name(UiLanguage v) {
    return detail::enum_name(kUiLanguageNames, v, "unknown");
}

// The span points at a constant that lives as long as the program, so callers may keep it. Its
// order is the table's order.
std::span<const std::string_view> compression_names() {
    return kCompressionNames;
}
std::optional<Compression> compression_from_name(std::string_view name) {
    return detail::enum_from_name<Compression>(kCompressionNames, name);
}

Result<PdfPasswordMode> pdf_password_mode_variant(std::string_view text) {
    // Unlike compression_from_name, which leaves a missing name to the caller as an empty
    // optional, this turns it into an error that quotes the text and lists the accepted names.
    if (const auto e = detail::enum_from_name<PdfPasswordMode>(kPdfPasswordModeNames, text))
        return *e;
    return read_error("unknown variant " + json::quote(text) + ", expected " + expected_names(kPdfPasswordModeNames));
}

ShellSettings shell_settings_resolve(const ShellSettingsFile& f) {
    ShellSettings s;
    // A mode that was set always wins, and confirm_options counts only when compress_mode is
    // unset. Unset with confirm_options true gives `main`; "background" with confirm_options true
    // stays `background`. The other two modes ignore the flag and fall back to `panel`.
    s.compress_mode = f.compress_mode.value_or(f.confirm_options ? ShellMode::main : ShellMode::panel);
    s.extract_mode = f.extract_mode.value_or(ShellMode::panel);
    s.pdf_mode = f.pdf_mode.value_or(ShellMode::panel);
    s.confirm_archive_input = f.confirm_archive_input;
    s.confirm_each = f.confirm_each;
    s.hidden_items = f.hidden_items;
    return s;
}

BannerSnooze banner_snooze_clone(const BannerSnooze& snooze) {
    // The members are listed by position, so a field added to BannerSnooze must be added here too,
    // or the clone silently gets that field's default.
    return BannerSnooze{snooze.until, snooze.backup_error_since};
}

std::vector<MailTemplate> mail_templates_default(Language lang) {
    auto join = [](std::initializer_list<std::string_view> lines) {
        std::string out;
        for (std::string_view line : lines) {
            // The blank line goes in only once there is text before it, so join({"a", "b"}) gives
            // "a\n\nb" with nothing at either end.
            if (!out.empty())
                out += "\n\n";
            out += line;
        }
        return out;
    };
    // The words in braces, such as {name} and {password}, are stored literally and are not filled
    // in here. A language other than En gets the Japanese texts below.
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
    // Both built-in lists pass these checks: two templates each, with names well under 30
    // characters. Keep that true when editing them, or the default settings would fail
    // settings_validate.
    if (templates.size() > 5)
        return fail("at most 5 templates");
    for (const MailTemplate& t : templates) {
        // The name is counted without surrounding white space, so a name of blanks counts 0 and is
        // refused; the stored text itself is not trimmed. Characters are counted, not bytes:
        // "パスワード通知用" is 8 characters in 24 bytes.
        const std::size_t name_chars = char_count(detail::trim_white_space(t.name));
        if (name_chars < 1 || name_chars > 30)
            return fail("a name of 1-30 characters");
        // The body is counted as it stands, white space included, and may be empty; exactly 2000
        // characters still pass.
        if (char_count(t.body) > 2000)
            return fail("at most 2000 characters");
    }
    return ok_status();
}

Settings settings_default() {
    Settings s;
    // The templates follow the system language at the moment of the call, so defaults taken before
    // and after a language change can differ.
    s.mail.templates = mail_templates_default(system_language());
    return s;
}

Result<Settings> settings_read(const json::Value& d, SettingsForm form) {
    // Starting from the defaults is what gives an absent key its value, since the rules write over
    // this record. Reading does not check ranges or folders; that takes a separate call to
    // settings_validate.
    Settings s = settings_default();
    const Form f = form == SettingsForm::value ? Form::value : Form::file;
    KESRA_TRY(read_record(d, f, "Settings", kSettingsRules, s));
    return s;
}

Result<Settings> settings_from_json(std::string_view bytes) {
    KESRA_TRY_ASSIGN(doc, json::parse(bytes));
    return settings_read(doc);
}

Result<Settings> settings_from_value(const nlohmann::json& value) {
    KESRA_TRY_ASSIGN(doc, json::from_nlohmann(value));
    // This is the one reader here that asks for the value form. settings_import_value takes the
    // same argument type but leaves the form at its default, as settings_from_json does, so an
    // import follows the same rules as the JSON text.
    return settings_read(doc, SettingsForm::value);
}

Result<Settings> settings_import_value(const nlohmann::json& value) {
    KESRA_TRY_ASSIGN(doc, json::from_nlohmann(value));
    return settings_read(doc);
}

CoreError settings_error_damaged(const CoreError&) {
    // The cause is deliberately not used in the result: the parameter is unnamed, and callers get
    // the same fixed message for any underlying error.
    return CoreError::invalid_argument("the settings file is damaged");
}

namespace {

// Every folder field with its key path, in the order of the key table.
template <class S, class Visit> void for_each_folder(S& s, Visit visit) {
    // The one list of folder fields, used to find, drop and validate them. A new folder field must
    // be added here or all three will pass over it. S is deduced as const or non-const Settings,
    // so one visitor may only look while another may reset.
    visit("output.folder", s.output.folder);
    visit("output.last_ask_dir", s.output.last_ask_dir);
    visit("backup.auto_dir", s.backup.auto_dir);
    visit("extract.folder", s.extract.folder);
    visit("extract.last_ask_dir", s.extract.last_ask_dir);
    visit("pdf.output.folder", s.pdf.output.folder);
    visit("pdf.output.last_ask_dir", s.pdf.output.last_ask_dir);
}

// A folder is written into and searched from: absolute, no NUL, never up through "..". The empty
// text stays what it is, an unset folder.
std::optional<std::string> folder_refusal(const std::optional<std::filesystem::path>& folder) {
    // An unset folder has nothing to refuse. A returned text is the reason, worded to follow "must
    // be" in the message that settings_validate builds.
    return folder ? path_rule_refusal(folder->native(), PathRule::save, true) : std::nullopt;
}

} // namespace

std::vector<std::string> settings_bad_folders(const Settings& s) {
    std::vector<std::string> keys;
    for_each_folder(s, [&](const char* key, const std::optional<std::filesystem::path>& folder) {
        if (folder_refusal(folder))
            keys.emplace_back(key);
    });
    return keys;
}

std::vector<std::string> settings_drop_bad_folders(Settings& s) {
    // The keys and the three flags have to be taken before the loop below. Once a folder is reset,
    // folder_refusal finds nothing wrong with it, and the cause would be lost.
    std::vector<std::string> keys = settings_bad_folders(s);
    const bool output = folder_refusal(s.output.folder).has_value();
    const bool pdf = folder_refusal(s.pdf.output.folder).has_value();
    const bool extract = folder_refusal(s.extract.folder).has_value();
    // Only the three flagged folders belong to a place setting that may need changing with them.
    // The last_ask_dir fields and backup.auto_dir are simply unset.
    for_each_folder(s, [](const char*, std::optional<std::filesystem::path>& folder) {
        if (folder_refusal(folder))
            folder.reset();
    });
    // A place that named a dropped folder goes back to its default rather than failing the rest.
    if (output && s.output.location == OutputLocation::folder)
        s.output.location = OutputLocation::beside_input;
    // The flag ties the change to a folder dropped just now. A place set to `folder` whose path
    // was already unset is left alone, and settings_validate still reports it.
    if (pdf && s.pdf.output.location == OutputLocation::folder)
        s.pdf.output.location = OutputLocation::beside_input;
    if (extract && s.extract.destination == ExtractDestination::folder)
        s.extract.destination = ExtractDestination::beside;
    return keys;
}

Status settings_validate(const Settings& s) {
    auto fail = [](const char* msg) { return Status(CoreError::invalid_argument(msg)); };
    const char* kLength = "password length must be 8..=64";
    // Checks run in order and the first failure is returned, so a record with several problems
    // shows them one at a time. The bounds are inclusive: 8 and 64 pass, 7 and 65 do not.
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
    // The folder is required only while the place points at it; with another location an unset
    // folder is fine. The same holds for the two checks that follow.
    if (s.output.location == OutputLocation::folder && !s.output.folder)
        return fail("choose an output folder or save next to the input");
    if (s.pdf.output.location == OutputLocation::folder && !s.pdf.output.folder)
        return fail("choose a folder for PDFs or save next to the PDF");
    if (s.extract.destination == ExtractDestination::folder && !s.extract.folder)
        return fail("choose a folder to extract to or extract next to the archive");
    KESRA_TRY(mail_templates_validate(s.mail.templates));
    // The constant feeds both the test and the message, so changing the limit keeps the two in
    // step.
    constexpr unsigned kMaxJobs = 4;
    if (s.jobs.max_parallel < 1 || s.jobs.max_parallel > kMaxJobs)
        return Status(CoreError::invalid_argument("run 1-" + std::to_string(kMaxJobs) + " jobs at the same time"));
    if (s.backup.keep < 1 || s.backup.keep > 1000)
        return fail("keep 1-1000 automatic backups");
    std::optional<std::string> bad_folder;
    for_each_folder(s, [&](const char* key, const std::optional<std::filesystem::path>& folder) {
        // for_each_folder cannot stop early, so !bad_folder keeps the first refusal and ignores
        // later ones. If output.folder and pdf.output.folder are both refused, the message names
        // output.folder.
        if (auto refusal = folder_refusal(folder); refusal && !bad_folder)
            bad_folder = std::string(key) + " must be " + *refusal;
    });
    if (bad_folder)
        return Status(CoreError::invalid_argument(*bad_folder));
    return ok_status();
}

Result<nlohmann::ordered_json> settings_to_ordered_json(const Settings& s) {
    Ordered j;
    j["version"] = s.version;
    j["password"] = password_json(s.password);
    // Sections holding paths return a Result and can end the conversion here; the others cannot
    // fail. No ranges are checked, so a record that settings_validate would refuse can still be
    // converted.
    KESRA_TRY_ASSIGN(output, output_json(s.output));
    j["output"] = std::move(output);
    j["verify"] = s.verify;
    j["compression"] = name_json(s.compression);
    j["stamp_uuid"] = s.stamp_uuid;
    Ordered clipboard;
    clipboard["auto_copy"] = s.clipboard.auto_copy;
    clipboard["clear_after_secs"] = s.clipboard.clear_after_secs;
    j["clipboard"] = std::move(clipboard);
    j["reveal_remask_secs"] = s.reveal_remask_secs;
    j["reveal_hide_from_capture"] = s.reveal_hide_from_capture;
    j["theme"] = name_json(s.theme);
    Ordered ui;
    ui["language"] = name_json(s.ui.language);
    j["ui"] = std::move(ui);
    // Converted before the backup object is begun, because a path that cannot be text ends the
    // whole function.
    KESRA_TRY_ASSIGN(auto_dir, optional_path_json(s.backup.auto_dir));
    Ordered backup;
    backup["auto_dir"] = std::move(auto_dir);
    backup["keep"] = s.backup.keep;
    j["backup"] = std::move(backup);
    j["shell"] = shell_json(s.shell);
    KESRA_TRY_ASSIGN(extract, extract_json(s.extract));
    j["extract"] = std::move(extract);
    KESRA_TRY_ASSIGN(pdf, pdf_json(s.pdf));
    j["pdf"] = std::move(pdf);
    Ordered unlock;
    unlock["enabled"] = s.ledger_unlock.enabled;
    j["ledger_unlock"] = std::move(unlock);
    j["mail"] = mail_json(s.mail);
    Ordered notify;
    notify["on_complete"] = s.notify.on_complete;
    notify["minimized_progress"] = s.notify.minimized_progress;
    j["notify"] = std::move(notify);
    Ordered jobs;
    jobs["mode"] = name_json(s.jobs.mode);
    jobs["max_parallel"] = s.jobs.max_parallel;
    j["jobs"] = std::move(jobs);
    KESRA_TRY_ASSIGN(tools, tools_json(s.external_tools));
    j["external_tools"] = std::move(tools);
    j["onboarding_dismissed"] = s.onboarding_dismissed;
    if (s.banner_snooze) {
        // A missing backup_error_since is written as null inside the object, which differs from
        // the null below, where there is no snooze at all.
        Ordered snooze;
        snooze["until"] = s.banner_snooze->until;
        snooze["backup_error_since"] = optional_text_json(s.banner_snooze->backup_error_since);
        j["banner_snooze"] = std::move(snooze);
    } else {
        j["banner_snooze"] = nullptr;
    }
    return j;
}

Result<nlohmann::json> settings_to_json(const Settings& s) {
    KESRA_TRY_ASSIGN(ordered, settings_to_ordered_json(s));
    // Arrays keep their order; only object keys are rearranged. "version", first in the ordered
    // form, comes last here, and "backup" comes first.
    return nlohmann::json(ordered); // the objects sort their keys
}

Result<std::string> settings_file_text(const nlohmann::json& object) {
    // dump throws on text that is not UTF-8, and the catch turns that into an error result. Paths
    // were already checked by path_json, but free text such as template bodies was not. The output
    // is indented by two spaces and has no newline at the end.
    try {
        return object.dump(2);
    } catch (const std::exception& e) {
        // A text that is not valid UTF-8 somewhere in the record.
        return CoreError::internal(e.what());
    }
}

} // namespace kesra
