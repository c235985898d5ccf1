/*
 * Turns core errors and the desktop's own codes into one record and writes that record as JSON.
 * error_dto_from_core copies the details that belong to the error's code, and error_dto_json
 * writes those that are set. error_dto_to_value goes through the same writer, so the two forms
 * differ only in key order.
 */
#include "state/error_dto.hpp"

#include <array>

#include "kesra/utf8.hpp"

namespace kesra::app {

std::string_view desktop_code_name(DesktopCode code) {
    // Kept in the order of DesktopCode, whose value is the index: update_busy is 2 and gives
    // "UPDATE_BUSY".
    static constexpr std::array<std::string_view, 9> kNames{
        "PORTABLE_SETUP", "PORTABLE_LOCKED", "UPDATE_BUSY",        "UPDATE_DISK",      "UPDATE_LAUNCH",
        "UPDATE_NETWORK", "UPDATE_STALE",    "UPDATE_UNSUPPORTED", "UPDATE_UNVERIFIED"};
    return kNames[static_cast<std::size_t>(code)];
}

ErrorDto error_dto_desktop(DesktopCode code, std::string message) {
    return ErrorDto{.code = std::string(desktop_code_name(code)), .message = std::move(message)};
}

ErrorDto error_dto_from_core(CoreError error) {
    ErrorDto dto{.code = std::string(error.code().name()), .message = error.message()};
    switch (error.code().value()) {
    case ErrorCode::UnsafeArchive:
    case ErrorCode::UnsupportedArchive:
    case ErrorCode::CorruptArchive:
        // The code does not promise the detail: without an issue the record carries just code and
        // message.
        if (const ArchiveIssue* issue = error.archive_issue()) {
            dto.reason = issue->reason;
            dto.entry = issue->entry;
        }
        break;
    case ErrorCode::PdfRefused:
        if (const PdfIssue* issue = error.pdf_issue())
            dto.pdf_reason = issue->reason;
        break;
    case ErrorCode::Backup:
        if (const auto* in_place = error.ledger_in_place())
            dto.records = in_place->records;
        break;
    default:
        break;
    }
    return dto;
}

nlohmann::ordered_json error_dto_json(const ErrorDto& dto) {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["code"] = dto.code;
    value["message"] = dto.message;
    if (dto.reason)
        value["reason"] = issue_reason_name(*dto.reason);
    if (dto.entry)
        value["entry"] = utf8_lossy(*dto.entry); // names from archives may be any bytes
    if (dto.pdf_reason)
        value["pdf_reason"] = pdf_issue_reason_name(*dto.pdf_reason);
    // Two levels of optional give three outcomes: unset leaves the key out, set but empty writes
    // null, and a count of 12 writes 12.
    if (dto.records)
        value["records"] = *dto.records ? nlohmann::ordered_json(**dto.records) : nlohmann::ordered_json(nullptr);
    return value;
}

nlohmann::json error_dto_to_value(const ErrorDto& dto) {
    // nlohmann's object is an ordered map by key, which gives the byte order the front end expects.
    return nlohmann::json(error_dto_json(dto));
}

} // namespace kesra::app
