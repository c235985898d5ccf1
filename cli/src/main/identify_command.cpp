/*
 * Runs one loop over the given paths: each path is checked with stat, identified, and turned into
 * an entry of the JSON results. A success also yields a text block and a failure is also kept in a
 * list, so one bad path does not stop the others. After the loop the summary is logged, then
 * printed as JSON or as the joined blocks. The two lists then decide the exit status: which of
 * them are empty tells success, partial failure and total failure apart.
 */
#include "main/identify_command.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <vector>

#include "kesra/entry_names.hpp"
#include "kesra/i18n.hpp"
#include "kesra/identify_file.hpp"
#include "kesra/utf8.hpp"
#include "main/dispatch.hpp"
#include "output/json.hpp"
#include "output/json_forms.hpp"
#include "output/log_writer.hpp"
#include "output/output_sink.hpp"

namespace kesra::cli {
namespace {

// The word in braces must match the key handed to i18n_fill in identify_text, here "apps" and
// below "text".
constexpr Bilingual kAppsTemplate{"Opens with (Windows): {apps}", "Windows で開くアプリ：{apps}"};
constexpr Bilingual kCautionTemplate{"Caution: {text}", "注意：{text}"};

// In IdentWarning's order.
constexpr std::array<std::string_view, 4> kWarningTexts{
    "the extension does not match the content",
    "runs as a program when opened",
    "the name hides its real extension",
    "contains macros",
};

// The enum value is used directly as an index with no range check, so a new IdentWarning needs its
// text at the same position in kWarningTexts.
std::string_view warning_text(IdentWarning w) {
    return kWarningTexts[static_cast<std::size_t>(w)];
}

// A wire name as people read it: "disk_image" is shown as "disk image".
std::string spaced(std::string_view wire) {
    std::string out(wire);
    std::replace(out.begin(), out.end(), '_', ' ');
    return out;
}

// The path as the results carry it: a path that is not UTF-8 has its bad bytes replaced.
Json path_text(const Path& path) {
    // When json_path refuses the path, the lossy form is used instead, so an entry in the results
    // has a path in either case.
    auto text = json_path(path);
    return text.ok() ? std::move(text).value() : json_str(utf8_lossy(path.native()));
}

// The checks of one path before it is read, then the identification.
Result<Identification> identify_path(const Path& path) {
    // stat follows symbolic links: a link to a folder is refused as a folder, and a link whose
    // target is gone counts as not found.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return CoreError::input_not_found(path);
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return CoreError::invalid_argument("a folder, not a file: " + path.string());
    return identify_file(path);
}

void print_line(const Json& value) {
    write_out(json_dump(value) + "\n");
}

} // namespace

// The path is put into the text as given, so the caller must escape it for display first, as
// identify_command does.
std::string identify_text(const std::string& path, const Identification& ident, Language lang) {
    // The long name goes in parentheses only when it adds something: short "PDF" with name "PDF
    // document" gives "PDF (PDF document)", while two equal names give just one.
    const std::string title = ident.short_name && *ident.short_name != ident.name
                                  ? fmt::format("{} ({})", *ident.short_name, ident.name)
                                  : ident.name;
    std::vector<std::string> lines;
    lines.push_back(fmt::format("{}: {} [{}, {}]", path, title, spaced(json_file_category(ident.kind)),
                                spaced(json_confidence(ident.confidence))));
    if (ident.guide) {
        const Guide& guide = *ident.guide;
        lines.push_back("  " + std::string(guide.about.in(lang)));
        if (!guide.windows.empty()) {
            std::string apps;
            // Two apps A and B, where only A has a url U, become "A <U>, B". The separator goes in
            // before each app but the first.
            for (const App& app : guide.windows) {
                if (!apps.empty())
                    apps += ", ";
                apps += app.name.in(lang);
                if (app.url)
                    apps += fmt::format(" <{}>", *app.url);
            }
            lines.push_back("  " + i18n_fill(kAppsTemplate.in(lang), {{"apps", apps}}));
        }
        if (guide.caution)
            lines.push_back("  " + i18n_fill(kCautionTemplate.in(lang), {{"text", guide.caution->in(lang)}}));
    }
    // MIME comes first and the optional parts follow it, as in "MIME application/zip, usual
    // extension .zip".
    std::string details = "MIME " + ident.mime;
    if (!ident.extension.empty())
        details += ", usual extension ." + ident.extension;
    if (ident.text_encoding)
        details += fmt::format(", encoding {}", *ident.text_encoding);
    lines.push_back("  Details: " + details);
    if (ident.evidence)
        lines.push_back("  Matched: " + *ident.evidence);
    if (ident.reference)
        lines.push_back(fmt::format("  Source: {}", *ident.reference));
    if (ident.encrypted == true)
        lines.push_back("  Password-protected.");
    for (const IdentWarning w : ident.warnings)
        lines.push_back(fmt::format("  Warning: {}", warning_text(w)));
    std::string out;
    // The first line has at least the ": " after the path, so an empty out means that nothing has
    // been joined yet.
    for (const std::string& line : lines) {
        if (!out.empty())
            out += '\n';
        out += line;
    }
    return out;
}

Result<std::uint8_t> identify_command(const OutputFlags& flags, const IdentifyArgs& args) {
    Json results = Json::array();
    std::vector<std::string> blocks;
    std::vector<CoreError> failures;
    for (const Path& path : args.paths) {
        auto ident = identify_path(path);
        if (!ident.ok()) {
            const CoreError& error = ident.error();
            // With JSON output the failure is told only in the results. Otherwise it goes out
            // through write_err at once, even under --quiet, with path and message escaped for
            // display.
            if (!flags.json)
                write_err(fmt::format("error: {}: {}\n", names_display_escape(utf8_lossy(path.native())),
                                      names_display_escape(error.message())));
            Json failed = Json::object();
            failed["ok"] = false;
            failed["path"] = path_text(path);
            failed["code"] = std::string(error.code().name());
            failed["exit_code"] = error.code().exit_status();
            failed["message"] = error.message();
            results.push_back(std::move(failed));
            // Kept in the order of the paths, because the exit status may come from the first one.
            failures.push_back(error);
            continue;
        }
        Json done = Json::object();
        done["ok"] = true;
        done["path"] = path_text(path);
        done["identified"] = identification_json(*ident);
        results.push_back(std::move(done));
        // Without settings to read, the guide speaks English.
        blocks.push_back(identify_text(names_display_escape(utf8_lossy(path.native())), *ident, Language::En));
    }

    Json summary = Json::object();
    summary["command"] = "identify";
    summary["total"] = args.paths.size();
    summary["failed"] = failures.size();
    summary["ok"] = failures.empty();
    summary["results"] = std::move(results);
    // Logged before printing and whatever the output flags say, so a quiet run is logged too.
    log_append_result(summary);
    if (flags.json) {
        print_line(summary);
    } else if (!flags.quiet && !blocks.empty()) {
        // Blocks are parted by one blank line, and the text ends with a single line end.
        std::string text;
        for (const std::string& block : blocks)
            text += (text.empty() ? "" : "\n\n") + block;
        write_out(text + "\n");
    }

    // With three paths of which one fails, blocks holds two entries and the status is that of
    // PartialFailure. When all three fail, blocks is empty and the code of the first failure
    // decides.
    if (failures.empty())
        return kExitSuccess;
    if (!blocks.empty())
        return exit_status_for_code(ErrorCode::PartialFailure);
    return exit_status_for_code(failures.front().code());
}

} // namespace kesra::cli
