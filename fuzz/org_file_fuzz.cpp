// libFuzzer target: the organisation file's reader over arbitrary bytes. Any outcome but a checked
// policy or an error is a bug; so is a policy that, written as a file again, reads back otherwise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kesra/org.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesra;
    auto read = org_file_parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!read.ok())
        return 0;
    if (!org_policy_validate(read->policy).ok())
        std::abort(); // the reader hands out only checked policies
    auto text = org_file_text(read->policy);
    if (!text.ok())
        return 0; // a folder that is not UTF-8 is refused at the export
    auto again = org_file_parse(*text);
    if (!again.ok() || org_policy_to_json(again->policy) != org_policy_to_json(read->policy))
        std::abort();
    return 0;
}
