// The JSON shapes of the job events beside ErrorDto: the after-job flags, the "job://error" and the
// "job://done" records. Every writer keeps its keys in a fixed order (nlohmann's ordered_json) and
// the text form (json_text) replaces invalid UTF-8 with U+FFFD, so that a payload can always be
// written. The forms of the core's values they carry (identification, catalogue row, tool, PDF
// restrictions, reports) are the wire module's.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kesra/error.hpp"
#include "kesra/uuid.hpp"
#include "kesra/wire.hpp"

namespace kesra::app {

using OrderedJson = nlohmann::ordered_json;

// The after-job settings read when a job is registered: whether to notify and whether to copy
// the archive's password when it ends.
struct AfterJob {
    bool on_complete = true;
    bool auto_copy = true;
    bool operator==(const AfterJob&) const = default;
};

// {"on_complete", "auto_copy"}
OrderedJson after_to_json(const AfterJob& after);

// The payload of "job://error": {"job_id", "kind", "code", "message", "format", "reason",
// "entry", "identified", "pdf_reason", "after"}, absent values null.
OrderedJson job_error_payload(const Uuid& id, std::string_view kind, const CoreError& error, const AfterJob& after);

// The payload of "job://done": {"job_id", "kind", "outcome", "after"}.
OrderedJson job_done_payload(const Uuid& id, std::string_view kind, OrderedJson outcome, const AfterJob& after);

} // namespace kesra::app
