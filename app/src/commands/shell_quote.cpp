/*
 * Quotes an argument in one pass: it's becomes 'it'\''s', and empty text becomes '', still one
 * argument.
 */
#include "commands/shell_quote.hpp"

namespace kesra::app {

std::string cli_quote_arg(std::string_view arg) {
    std::string out;
    out.reserve(arg.size() + 2);
    out += '\'';
    for (const char c : arg) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

} // namespace kesra::app
