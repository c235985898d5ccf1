/*
 * Lists, enables, disables and forgets outside extractor programs, and identifies files for the
 * page. Enabling takes a path either from the copies found on this computer or from a file dialog,
 * puts it through one chain of checks, and only then writes a record with its pins into the
 * settings. Listing reads those records back and compares them with the files on disk, so a
 * program that changed after it was enabled shows up. The records in the settings are the state
 * these commands share, and changes to them go through settings_update. Identification stands
 * apart: it uses no settings, and a file that fails costs only its own row.
 */
#include "commands/tools.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/opener.hpp"
#include "kesra/effective_settings.hpp"
#include "kesra/i18n.hpp"
#include "kesra/identify_file.hpp"
#include "kesra/policy.hpp"
#include "kesra/tools.hpp"
#include "kesra/utf8.hpp"
#include "kesra/wire.hpp"
#include "state/error_field.hpp"

namespace kesra::app {
namespace {

namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

// The tools the settings window lists; UnRAR opens no format of the catalogue.
constexpr std::array kListedTools{ToolId::seven_zip, ToolId::inno_unp};

bool row_lists_tool(const FormatInfo& row, ToolId tool) {
    return std::find(row.tools.begin(), row.tools.end(), tool) != row.tools.end();
}

// The first record of the tool, or none.
const ToolRecord* record_of(const Settings& settings, ToolId tool) {
    for (const ToolRecord& record : settings.external_tools) {
        if (record.id == tool)
            return &record;
    }
    return nullptr;
}

Result<OrderedJson> candidate_to_json(const ToolCandidate& candidate) {
    // A path that is not valid text is an error here, not a text with replacement characters: the
    // page sends this path back to enable the copy, and an altered one would no longer match.
    KESRA_TRY_ASSIGN(path, path_to_json(candidate.path, PathText::refuse));
    OrderedJson out = OrderedJson::object();
    out["path"] = std::move(path);
    out["version"] = candidate.version ? OrderedJson(*candidate.version) : OrderedJson(nullptr);
    out["version_ok"] = candidate.version_ok;
    out["signer"] = nullptr;
    return out;
}

OrderedJson pins_to_json(const std::vector<PinnedFile>& pins) {
    OrderedJson out = OrderedJson::array();
    for (const PinnedFile& pin : pins) {
        OrderedJson one = OrderedJson::object();
        one["name"] = pin.name;
        one["sha256"] = pin.sha256;
        out.push_back(std::move(one));
    }
    return out;
}

// Builds one entry of the tool list. Formats come in the catalogue's number order, and the record
// stays null when the tool was never enabled. The only error comes from a candidate's path, and it
// ends the whole view.
Result<OrderedJson> tool_view(const Settings& settings, const ToolInfo& info) {
    OrderedJson formats = OrderedJson::array();
    for (unsigned number = 0; number < kArchiveFormatCount; ++number) {
        const FormatInfo& row = format_info(number);
        if (row_lists_tool(row, info.id))
            formats.push_back(format_row_to_json(row));
    }
    OrderedJson record = nullptr;
    bool changed = false;
    if (const ToolRecord* found = record_of(settings, info.id)) {
        record = tool_record_serialize(*found);
        // True only when a record exists and the file at its path no longer fits the stored pins;
        // a tool without a record is reported as unchanged.
        changed = !tool_record_matches(info, found->path, found->pins);
    }
    OrderedJson candidates = OrderedJson::array();
    for (const ToolCandidate& candidate : tool_find_candidates(info)) {
        KESRA_TRY_ASSIGN(written, candidate_to_json(candidate));
        candidates.push_back(std::move(written));
    }
    OrderedJson view = OrderedJson::object();
    view["tool"] = tool_info_to_json(info);
    view["formats"] = std::move(formats);
    view["record"] = std::move(record);
    view["changed"] = changed;
    view["candidates"] = std::move(candidates);
    return view;
}

// A path's components without the empty ones repeated or trailing separators leave.
std::vector<fs::path> path_parts(const fs::path& path) {
    std::vector<fs::path> parts;
    // Iterating "/usr/bin/" yields "/", "usr", "bin" and an empty last part; dropping the empty
    // part makes it equal to "/usr/bin". Nothing is resolved on disk: "..", "." and links count as
    // they are written.
    for (const fs::path& part : path) {
        if (!part.empty())
            parts.push_back(part);
    }
    return parts;
}

// Used for the refusal text: the names "a" and "b" give "a or b", and a single name stands alone.
std::string names_joined(const ToolInfo& info) {
    std::string joined;
    for (const std::string_view name : info.names) {
        if (!joined.empty())
            joined += " or ";
        joined += name;
    }
    return joined;
}

std::string dialog_title(const ToolInfo& info, Language language) {
    const std::string_view tmpl = language == Language::Ja ? "{name} を選ぶ（{exe}）" : "Choose {name} ({exe})";
    return i18n_fill(tmpl, {{"name", info.name}, {"exe", info.exe}});
}

bool regular_following_links(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a program passes, while a folder, a dangling link or a path
    // that cannot be read gives false.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The checks of a chosen program, in order, up to its pins; the record without formats.
Result<ToolRecord> tool_record_checked(const ToolInfo& info, const std::string& path, ArchiveFormat format) {
    // The policy comes first, so a denied system answers the same whatever the path is, and the
    // file is not touched.
    if (policy_load_system().disable_external_tools)
        return CoreError::policy_denied("DisableExternalTools");
    const FormatInfo& row = format_info(format);
    if (!row_lists_tool(row, info.id))
        return CoreError::invalid_argument(std::string(info.name) + " cannot open " + std::string(row.name));
    // A relative path would depend on the working directory, so only absolute ones go on.
    if (!path.starts_with('/') || !regular_following_links(path))
        return CoreError::invalid_argument("not an existing program: " + path);
    if (!info.available)
        return CoreError::invalid_argument(std::string(info.name) + " is not available on this system");
    // The name is taken from the path as given, not from a link's target, so a link must itself
    // bear one of the tool's names. The comparison is exact, letter case included.
    const std::string file_name = utf8_lossy(fs::path(path).filename().native());
    if (file_name.empty() || std::find(info.names.begin(), info.names.end(), file_name) == info.names.end())
        return CoreError::invalid_argument(path + " is not " + names_joined(info));
    if (!tool_is_binary_executable(path))
        return CoreError::invalid_argument(path + " is a script or not executable; choose the program it starts");
    // The version may be missing. That matters only for a tool with a minimum version; for others
    // the record is simply stored without one.
    const auto version = tool_detect_7zip_version(path);
    if (info.min_version && !tool_version_ok(info, version)) {
        const std::string found = version ? tool_version_text(version->major, version->minor) : tool_version_unknown();
        return CoreError::invalid_argument(std::string(info.name) + " " + found + " is too old: " +
                                           tool_version_text(info.min_version->major, info.min_version->minor) +
                                           " or newer is required (path traversal fixes)");
    }
    // The pins are built last, once the path has passed the other checks; tool_view later compares
    // the file with them.
    KESRA_TRY_ASSIGN(pins, tool_record_build(info, path));
    ToolRecord record;
    record.id = info.id;
    record.path = path;
    record.pins = std::move(pins);
    if (version)
        record.version = tool_version_text(version->major, version->minor);
    return record;
}

ErrorDto dialog_failure(const CoreError& error) {
    // The error's own text is preferred, and its general message fills in when there is none.
    const std::string* text = error.text();
    return ErrorDto{.code = "INTERNAL", .message = text ? *text : error.message()};
}

// The settings change of a record list, saved under the settings lock.
Result<Answer> records_update(CommandContext& context, const std::function<void(std::vector<ToolRecord>&)>& change) {
    const LedgerAccess ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    // The change edits the record list in place inside the update, so it works on the settings
    // handed to it there and not on a copy read earlier. A failed save is returned as the error,
    // and success gives an empty answer.
    KESRA_TRY(settings_update(ledger->data_dir, ledger->ledger.settings_cache(), [&](Settings& settings) -> Status {
        change(settings.external_tools);
        return ok_status();
    }));
    return Answer();
}

// A row of identify_files: the identification, or what stopped it.
OrderedJson identify_row(const fs::path& path) {
    OrderedJson row = OrderedJson::object();
    row["path"] = path.native();
    std::optional<ErrorDto> error;
    struct stat st {};
    // Any failure of stat is reported as a missing input, including a link whose target is gone or
    // a folder that may not be searched.
    if (::stat(path.c_str(), &st) != 0) {
        error = error_dto_from_core(CoreError::input_not_found(path));
    } else if (S_ISDIR(st.st_mode)) {
        error = error_dto_from_core(CoreError::invalid_argument("a folder, not a file: " + path.native()));
    } else if (auto identified = identify_file(path); identified.ok()) {
        row["identified"] = identification_to_json(identified.value());
    } else {
        error = error_dto_from_core(std::move(identified).error());
    }
    // Every row has the key "identified", null when something failed. It is set before the error
    // field because the object keeps the order of insertion.
    if (!row.contains("identified"))
        row["identified"] = nullptr;
    error_field_serialize(row, error);
    return row;
}

} // namespace

OrderedJson tool_record_serialize(const ToolRecord& record) {
    OrderedJson formats = OrderedJson::array();
    for (const ArchiveFormat format : record.formats)
        formats.push_back(archive_format_name(format));
    OrderedJson out = OrderedJson::object();
    out["id"] = tool_id_name(record.id);
    // Unlike a candidate's path, a stored path is written with replacement characters, so one odd
    // path does not stop the settings record from being shown.
    out["path"] = utf8_lossy(record.path.native());
    out["pins"] = pins_to_json(record.pins);
    out["version"] = record.version ? OrderedJson(*record.version) : OrderedJson(nullptr);
    out["signer"] = record.signer ? OrderedJson(*record.signer) : OrderedJson(nullptr);
    out["formats"] = std::move(formats);
    return out;
}

bool same_path_components(const fs::path& a, const fs::path& b) { return path_parts(a) == path_parts(b); }

void tool_records_enable(std::vector<ToolRecord>& records, ToolRecord added, ArchiveFormat format) {
    // The order of the steps matters. Take seven_zip with zip and rar, and inno_unp with rar, when
    // seven_zip is enabled for rar. First rar leaves both records; then the new record collects
    // zip from the old seven_zip one, which must still be in the list. Then both old records go,
    // one for its id and the other because it is empty. Last, rar is added, and the list ends with
    // seven_zip holding zip and rar.
    added.formats.clear();
    for (ToolRecord& record : records)
        std::erase(record.formats, format);
    // Every record of the tool gives way to the new one, so that no older program or pins stay.
    for (const ToolRecord& record : records) {
        if (record.id != added.id)
            continue;
        for (const ArchiveFormat kept : record.formats) {
            if (std::find(added.formats.begin(), added.formats.end(), kept) == added.formats.end())
                added.formats.push_back(kept);
        }
    }
    std::erase_if(records, [&](const ToolRecord& record) { return record.id == added.id || record.formats.empty(); });
    // No duplicate can arise, since the format was removed from the old records before their
    // formats were collected.
    added.formats.push_back(format);
    records.push_back(std::move(added));
}

std::string identify_paths_text(std::span<const fs::path> paths) {
    OrderedJson rows = OrderedJson::array();
    // The smaller number is needed because first() may not ask for more than the span holds: 3
    // paths give 3 rows, 80 give 50.
    for (const fs::path& path : paths.first(std::min(paths.size(), kIdentifyMaxPaths)))
        rows.push_back(identify_row(path));
    return json_text(rows);
}

namespace commands {

Result<Answer> external_tools(CommandContext& context, const NoArgs&) {
    const LedgerAccess ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    // The list shows the settings as policy_effective returns them and writes nothing back.
    const Settings settings = policy_effective(ledger->data_dir, ledger->ledger.settings_cache());
    OrderedJson views = OrderedJson::array();
    for (const ToolId tool : kListedTools) {
        auto view = tool_view(settings, tool_info(tool));
        // A found copy whose path is no text fails the list in the shell's plain form.
        if (!view.ok())
            return Answer::shell_refusal(std::string("path contains invalid UTF-8 characters"));
        views.push_back(std::move(view).value());
    }
    return Answer::text(json_text(views));
}

Result<Answer> external_tool_enable(CommandContext& context, const ToolEnableArgs& args) {
    const LedgerAccess ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    const ToolInfo& info = tool_info(args.tool);
    std::string path;
    if (args.path) {
        // A path sent by the page counts only if a fresh search finds that copy now. The page's
        // own spelling is then kept, not the candidate's. A path from the dialog skips this
        // search, but both kinds meet in tool_record_checked.
        const auto candidates = tool_find_candidates(info);
        const bool found = std::any_of(candidates.begin(), candidates.end(), [&](const ToolCandidate& candidate) {
            return same_path_components(candidate.path, *args.path);
        });
        if (!found)
            return CoreError::invalid_argument("not a copy of " + std::string(info.name) +
                                               " found on this PC: " + *args.path);
        path = *args.path;
    } else {
        shell::DialogRequest request;
        request.kind = shell::DialogRequest::Kind::open_file;
        request.title = dialog_title(info, context.language());
        request.parent_label = context.label();
        auto chosen = context.services().file_dialog(request);
        if (!chosen.ok())
            return Answer::error(dialog_failure(chosen.error()));
        // An empty choice means that nothing was picked: the answer is empty and the settings stay
        // as they were.
        if (chosen.value().empty())
            return Answer();
        path = chosen.value().front().native();
    }
    KESRA_TRY_ASSIGN(record, tool_record_checked(info, path, args.format));
    ToolRecord stored;
    KESRA_TRY(settings_update(ledger->data_dir, ledger->ledger.settings_cache(), [&](Settings& settings) -> Status {
        tool_records_enable(settings.external_tools, record, args.format);
        // tool_records_enable appends the new record, so the last element is the one just made,
        // with the formats it took over. The copy outlives the update and becomes the answer.
        stored = settings.external_tools.back();
        return ok_status();
    }));
    return Answer::text(json_text(tool_record_serialize(stored)));
}

Result<Answer> external_tool_disable(CommandContext& context, const FormatArgs& args) {
    return records_update(context, [&](std::vector<ToolRecord>& records) {
        for (ToolRecord& record : records)
            std::erase(record.formats, args.format);
        // Disabling a tool's last format drops its record, path and pins included, so enabling it
        // again runs all the checks anew.
        std::erase_if(records, [](const ToolRecord& record) { return record.formats.empty(); });
    });
}

Result<Answer> external_tool_forget(CommandContext& context, const ToolArgs& args) {
    return records_update(context, [&](std::vector<ToolRecord>& records) {
        std::erase_if(records, [&](const ToolRecord& record) { return record.id == args.tool; });
    });
}

Result<Answer> open_tool_page(CommandContext&, const ToolArgs& args) {
    if (policy_load_system().hide_support_links)
        return Answer::error(links_hidden_refusal());
    return open_with_default(tool_info(args.tool).url);
}

Result<Answer> identify_files(CommandContext&, const PathsArgs& args) {
    return Answer::text(identify_paths_text(args.paths));
}

} // namespace commands
} // namespace kesra::app
