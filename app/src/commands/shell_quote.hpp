// One argument of a command line shown for pasting into a POSIX shell: always in single quotes,
// each ' written as '\'', so that nothing in it ($, `, \, ", spaces) is read by the shell.
#pragma once

#include <string>
#include <string_view>

namespace kesra::app {

std::string cli_quote_arg(std::string_view arg);

} // namespace kesra::app
