// libFuzzer target: the door's reading of a page call over arbitrary bytes: the message as JSON,
// its command found in the table, and its arguments read into that command's record, secrets and
// option records included. Any outcome but a record or a refusal is a bug; so is text left in a
// secret or an option record of the arguments afterwards, read or refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "commands/door.hpp"

namespace {

using nlohmann::json;

bool holds_text(const json& v) {
    if (v.is_string())
        return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object())
        for (const json& item : v)
            if (holds_text(item))
                return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesra::app;
    json message = json::parse(data, data + size, nullptr, false);
    if (!message.is_object())
        return 0;
    const auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string())
        return 0;
    const Command* row = find_command(cmd->get_ref<const std::string&>());
    if (!row)
        return 0;
    const auto given = message.find("args");
    json args = given != message.end() ? std::move(*given) : json::object();
    if (!args.is_object())
        return 0;
    const std::shared_ptr<void> record = row->make_record ? row->make_record() : nullptr;
    (void)parse_args(row->name, row->fields, args, record.get());
    for (const Field& f : row->fields) {
        if (f.kind != FieldKind::secret && f.kind != FieldKind::record)
            continue;
        const auto it = args.find(f.key);
        if (it != args.end() && holds_text(*it))
            std::abort(); // a copy of the page's secret stayed behind
    }
    return 0;
}
