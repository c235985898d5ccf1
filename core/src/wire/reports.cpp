// The forms of the job reports. The reports hold paths, which are the only values a form can fail
// on (PathText::refuse).
#include "kesra/wire.hpp"

#include <type_traits>

#include "wire/parts.hpp"

namespace kesra {
namespace {

using Json = nlohmann::ordered_json;
using wire::texts;

// Stops at the first path that path_to_json refuses and returns its error, so the caller gets a
// complete array or none at all. An empty list gives [] and not null.
Result<Json> paths_to_json(const std::vector<std::filesystem::path>& list, PathText paths) {
    Json out = Json::array();
    for (const auto& p : list) {
        KESRA_TRY_ASSIGN(text, path_to_json(p, paths));
        out.push_back(std::move(text));
    }
    return out;
}

// Both branches build a Json because a conditional needs one common type. An absent id becomes
// null, so the key it is assigned to stays in the object.
Json uuid_or_null(const std::optional<Uuid>& id) {
    return id ? Json(id->to_string()) : Json(nullptr);
}

// Null means that the job has no purge report, which differs from a report whose "done" is false.
// A path refused inside the purge report fails the whole job report.
Result<Json> optional_purge(const std::optional<PurgeReport>& purge, PathText paths) {
    if (!purge)
        return Json(nullptr);
    return purge_report_to_json(*purge, paths);
}

// The report of a job that writes one file, an archive or a protected PDF: the two forms differ only
// in the count (entries or pages) and in the PDF's restrictions.
template <class Report> Result<Json> written_report_to_json(const Report& report, PathText paths) {
    // The `if constexpr` branches below depend on this: the branch not taken is never
    // instantiated, so a report type needs only the count field that its own form uses.
    constexpr bool kPdf = std::is_same_v<Report, PdfReport>;
    // The conversions that can fail come first, so a refused path returns before any of the object
    // is built.
    KESRA_TRY_ASSIGN(output, path_to_json(report.output, paths));
    KESRA_TRY_ASSIGN(purge, optional_purge(report.purge, paths));
    Json out = Json::object();
    // ordered_json writes keys in the order of their first assignment, so moving one of these
    // lines changes the output text.
    out["id"] = report.id.to_string();
    out["output"] = std::move(output);
    if constexpr (kPdf)
        out["pages"] = report.pages;
    else
        out["entries"] = report.entries;
    out["bytes_in"] = report.bytes_in;
    out["bytes_out"] = report.bytes_out;
    out["password_generated"] = report.password_generated;
    out["encrypted"] = report.encrypted;
    if constexpr (kPdf)
        out["restrictions"] = restrictions_to_json(report.restrictions);
    out["verified"] = report.verified;
    out["sha256"] = report.sha256;
    out["warnings"] = texts(report.warnings);
    out["purge"] = std::move(purge);
    return out;
}

} // namespace

Result<Json> purge_report_to_json(const PurgeReport& report, PathText paths) {
    KESRA_TRY_ASSIGN(trashed, paths_to_json(report.trashed, paths));
    KESRA_TRY_ASSIGN(kept, paths_to_json(report.kept, paths));
    // Stays null unless the report has a snapshot. The converted text lives only inside the block
    // below, so it has to be moved out to this variable.
    Json snapshot = nullptr;
    if (report.snapshot) {
        KESRA_TRY_ASSIGN(text, path_to_json(*report.snapshot, paths));
        snapshot = std::move(text);
    }
    Json out = Json::object();
    out["done"] = report.done;
    out["trashed"] = std::move(trashed);
    out["kept"] = std::move(kept);
    // Both branches assign "reason", so the key is present either way: an object with code and
    // message, or null.
    if (report.reason) {
        Json reason = Json::object();
        reason["code"] = report.reason->code;
        reason["message"] = report.reason->message;
        out["reason"] = std::move(reason);
    } else {
        out["reason"] = nullptr;
    }
    out["snapshot"] = std::move(snapshot);
    return out;
}

Result<Json> compress_report_to_json(const CompressReport& report, PathText paths) {
    // With CompressReport the template writes "entries" and leaves out "restrictions".
    return written_report_to_json(report, paths);
}

Result<Json> pdf_report_to_json(const PdfReport& report, PathText paths) {
    // With PdfReport the template writes "pages" in place of "entries", and adds "restrictions"
    // after "encrypted".
    return written_report_to_json(report, paths);
}

Result<Json> extract_report_to_json(const ExtractReport& report, PathText paths) {
    // The destination is the one value here that follows the `paths` policy. The names in
    // `renamed` are written as they are and cannot make the form fail.
    KESRA_TRY_ASSIGN(dest, path_to_json(report.dest, paths));
    Json renamed = Json::array();
    for (const RenamedEntry& r : report.renamed) {
        Json pair = Json::object();
        pair["from"] = r.from;
        pair["to"] = r.to;
        renamed.push_back(std::move(pair));
    }
    Json out = Json::object();
    out["dest"] = std::move(dest);
    out["entries"] = report.entries;
    out["bytes"] = report.bytes;
    out["matched"] = ledger_source_name(report.matched);
    // An absent id is written as null here, while the optional keys at the end of this form are
    // left out altogether.
    out["record_id"] = uuid_or_null(report.record_id);
    out["format"] = archive_format_name(report.format);
    out["ledger_source"] = uuid_or_null(report.ledger_source);
    out["encrypted"] = report.encrypted;
    out["integrity"] = integrity_name(report.integrity);
    out["tool"] = report.tool ? Json(external_tool_name(*report.tool)) : Json(nullptr);
    out["renamed"] = std::move(renamed);
    // From here on a key appears only when it has something to say. A reader must take a missing
    // "skipped_mac" as zero and a missing "skipped_links" as an empty list.
    if (report.skipped_mac > 0)
        out["skipped_mac"] = report.skipped_mac;
    if (!report.skipped_links.empty())
        out["skipped_links"] = texts(report.skipped_links);
    if (report.save_pending)
        out["save_pending"] = true;
    // The object is left out when any() is false. Once it is written it holds all five counts,
    // zeros included.
    if (const ConflictCounts& c = report.conflicts; c.any()) {
        Json counts = Json::object();
        counts["overwritten"] = c.overwritten;
        counts["renamed_old"] = c.renamed_old;
        counts["in_use"] = c.in_use;
        counts["not_newer"] = c.not_newer;
        counts["skipped"] = c.skipped;
        out["conflicts"] = std::move(counts);
    }
    if (report.save_token)
        out["save_token"] = report.save_token->to_string();
    return out;
}

} // namespace kesra
