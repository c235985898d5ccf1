#include "state/error_field.hpp"

#include <string>

#include "kesra/utf8.hpp"

namespace kesra::app {

void error_field_serialize(nlohmann::ordered_json& object, const std::optional<ErrorDto>& error) {
    if (!error) {
        object["error"] = nullptr;
        return;
    }
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["code"] = error->code;
    value["message"] = error->message;
    if (error->reason)
        value["reason"] = std::string(issue_reason_name(*error->reason));
    if (error->entry)
        value["entry"] = utf8_lossy(*error->entry); // names from archives may be any bytes
    if (error->pdf_reason)
        value["pdf_reason"] = std::string(pdf_issue_reason_name(*error->pdf_reason));
    object["error"] = std::move(value);
}

} // namespace kesra::app
