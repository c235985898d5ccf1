// The JSON shapes the desktop program hands its front end beside ErrorDto: the identification
// report, the format catalogue row, the external tool description, the PDF restrictions, the
// after-job flags and the "job://error" record. Every writer keeps its keys in a fixed order
// (nlohmann's ordered_json) and the text form replaces invalid UTF-8 with U+FFFD, so that a payload
// can always be written. The compress report and the purge report are the core's own writers.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kesra/archive_format.hpp"
#include "kesra/error.hpp"
#include "kesra/identification.hpp"
#include "kesra/pdf_restrictions.hpp"
#include "kesra/tools.hpp"
#include "kesra/uuid.hpp"

namespace kesra::app {

using OrderedJson = nlohmann::ordered_json;

// The after-job settings read when a job is registered: whether to notify and whether to copy
// the archive's password when it ends.
struct AfterJob {
    bool on_complete = true;
    bool auto_copy = true;
    bool operator==(const AfterJob&) const = default;
};

// Compact text; bytes that are not UTF-8 become U+FFFD.
std::string json_text(const OrderedJson& value);

// {"ja", "en"}
OrderedJson bilingual_to_json(const Bilingual& text);
// {"id", "name", "short_name", "kind", "mime", "extension", "confidence", "file_extension",
// "warnings", "archive", "zip_container", "encrypted", "guide", "text_encoding", "evidence",
// "reference"}
OrderedJson identification_to_json(const Identification& identified);
// {"id", "name", "kind", "builtin", "tools"}
OrderedJson format_row_to_json(const FormatInfo& row);
// {"id", "name", "url", "min_version", "companions", "exe", "names", "available"}
OrderedJson tool_info_to_json(const ToolInfo& tool);
// {"no_print", "no_copy", "no_modify"}
OrderedJson restrictions_to_json(const PdfRestrictions& restrictions);
// {"on_complete", "auto_copy"}
OrderedJson after_to_json(const AfterJob& after);

// The payload of "job://error": {"job_id", "kind", "code", "message", "format", "reason",
// "entry", "identified", "pdf_reason", "after"}, absent values null.
OrderedJson job_error_payload(const Uuid& id, std::string_view kind, const CoreError& error, const AfterJob& after);

// The payload of "job://done": {"job_id", "kind", "outcome", "after"}.
OrderedJson job_done_payload(const Uuid& id, std::string_view kind, OrderedJson outcome, const AfterJob& after);

} // namespace kesra::app
