/*
 * Turns a compress job's report into one JSON object whose keys keep the order of the assignments,
 * as ordered_json does.
 */
#include "kesra/compress_request.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "kesra/utf8.hpp"

namespace kesra {

nlohmann::ordered_json compress_report_to_json(const CompressReport& report) {
    using Json = nlohmann::ordered_json;
    Json j;
    j["id"] = report.id.to_string();
    // Made valid UTF-8 first, since dumping a string with invalid bytes throws by default.
    j["output"] = utf8_lossy(report.output.native());
    j["entries"] = report.entries;
    j["bytes_in"] = report.bytes_in;
    j["bytes_out"] = report.bytes_out;
    j["password_generated"] = report.password_generated;
    j["encrypted"] = report.encrypted;
    j["verified"] = report.verified;
    j["sha256"] = report.sha256;
    j["warnings"] = report.warnings;
    // The key stays present, as null, without a purge.
    j["purge"] = report.purge ? purge_report_to_json(*report.purge) : Json(nullptr);
    return j;
}

} // namespace kesra
