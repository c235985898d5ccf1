// The JSON forms of the core's values, written once for both programs: identifications with their
// catalogue rows, tool rows and guides, PDF facts and restrictions, ledger records (their compact
// text for a page of rows: record_rows.hpp), and the reports of the compress, PDF protect, purge
// and extract jobs. Each form keeps its keys in the desktop's fixed order (nlohmann's
// ordered_json); the command line prints the same values with its keys sorted and its own number
// forms, so only the order differs between the two. Conversions only: the values are read, never
// changed. Not for reading JSON (the json module) nor for the settings file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "kesra/compress_request.hpp"
#include "kesra/error.hpp"
#include "kesra/extract.hpp"
#include "kesra/i18n.hpp"
#include "kesra/identification.hpp"
#include "kesra/ledger_record.hpp"
#include "kesra/pdf_document.hpp"
#include "kesra/pdf_protect.hpp"
#include "kesra/pdf_restrictions.hpp"
#include "kesra/purge.hpp"
#include "kesra/result.hpp"
#include "kesra/tools.hpp"

namespace kesra {

// How a path that is not valid UTF-8 is written: with U+FFFD for the bad bytes (the desktop's
// payloads, which must always be sent), or not at all, the form failing with path_not_utf8()
// (the command line's results, which never show a path other than it is).
enum class PathText : std::uint8_t { replace, refuse };

// IO_ERROR "path contains invalid UTF-8 characters".
CoreError path_not_utf8();

// A path as its text.
Result<nlohmann::ordered_json> path_to_json(const std::filesystem::path& path, PathText paths);

// Compact text; bytes that are not UTF-8 become U+FFFD.
std::string json_text(const nlohmann::ordered_json& value);

// {"ja", "en"}
nlohmann::ordered_json bilingual_to_json(const Bilingual& text);
// {"about", "windows": [{"name", "url"}], "caution"}
nlohmann::ordered_json guide_to_json(const Guide& guide);
// {"id", "name", "short_name", "kind", "mime", "extension", "confidence", "file_extension",
// "warnings", "archive", "zip_container", "encrypted", "guide", "text_encoding", "evidence",
// "reference"}
nlohmann::ordered_json identification_to_json(const Identification& identified);
// {"id", "name", "kind", "builtin", "tools"}
nlohmann::ordered_json format_row_to_json(const FormatInfo& row);
// {"id", "name", "url", "min_version", "companions", "exe", "names", "available"}
nlohmann::ordered_json tool_info_to_json(const ToolInfo& tool);
// {"no_print", "no_copy", "no_modify"}
nlohmann::ordered_json restrictions_to_json(const PdfRestrictions& restrictions);

// {"size", "pages", "version", "encrypted", "handler", "open_without_password", "signed", "pdfa",
// "xfa", "has_forms"}; "pages" 0 for a PDF that keeps its page tree behind its password.
nlohmann::ordered_json pdf_info_to_json(const PdfInfo& info);

// {"id", "status", "label", "source_path", "output_path", "zip_size", "entry_count", "note",
// "created_at", "sha256", "verified", "encrypted", "purged_at", "kind", "format", "restrictions",
// "recovered_at"}; the record's paths are texts as stored.
nlohmann::ordered_json record_to_json(const LedgerRecord& record);
// The records in list order.
nlohmann::ordered_json records_to_json(std::span<const LedgerRecord> records);

// {"done", "trashed", "kept", "reason": null or {"code", "message"}, "snapshot"}
Result<nlohmann::ordered_json> purge_report_to_json(const PurgeReport& report, PathText paths = PathText::replace);
// {"id", "output", "entries", "bytes_in", "bytes_out", "password_generated", "encrypted",
// "verified", "sha256", "warnings", "purge"}; "purge" null when the job did not purge.
Result<nlohmann::ordered_json> compress_report_to_json(const CompressReport& report,
                                                       PathText paths = PathText::replace);
// {"id", "output", "pages", "bytes_in", "bytes_out", "password_generated", "encrypted",
// "restrictions", "verified", "sha256", "warnings", "purge"}
Result<nlohmann::ordered_json> pdf_report_to_json(const PdfReport& report, PathText paths = PathText::replace);
// {"dest", "entries", "bytes", "matched", "record_id", "format", "ledger_source", "encrypted",
// "integrity", "tool", "renamed": [{"from", "to"}]}, then "skipped_mac", "skipped_links",
// "save_pending", "conflicts" and "save_token" only when they hold something.
Result<nlohmann::ordered_json> extract_report_to_json(const ExtractReport& report,
                                                      PathText paths = PathText::replace);

} // namespace kesra
