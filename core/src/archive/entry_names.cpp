#include "kesra/entry_names.hpp"

#include <fmt/format.h>

#include "kesra/utf8.hpp"

namespace kesra {
namespace {

// Characters that would hide, reorder or break the text around them when shown.
bool needs_escape(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || c == 0x2060 || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

} // namespace

std::string names_display_escape(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    std::size_t i = 0;
    while (i < name.size()) {
        const std::size_t start = i;
        const auto c = utf8_next(name, i);
        if (!c)
            out += "\xEF\xBF\xBD";
        else if (needs_escape(*c))
            out += fmt::format("\\u{{{:04X}}}", static_cast<std::uint32_t>(*c));
        else
            out.append(name.substr(start, i - start));
    }
    return out;
}

} // namespace kesra
