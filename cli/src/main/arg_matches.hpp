// From the parsed command line to the Cli record: the parse itself (help, version and usage
// errors are CLI11's, printed on the given streams, status 0 or 2) and the conversion of the
// chosen subcommand's values, read by argument id, into its record.
#pragma once

#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "main/cli_args.hpp"
#include "main/command_tree.hpp"

namespace kesra::cli {

struct UsageError {
    std::string message;
};

// Converts a successful parse of the tree. The failures appear only when the tree and the
// records disagree: "a subcommand is required but one was not provided", "the subcommand
// '{name}' wasn't recognized", "the following required argument was not provided: {id}".
std::variant<Cli, UsageError> cli_from_arg_matches(const CommandTree& tree);

// The process's end when the command line does not reach a command: help, version or a usage error.
struct ParseExit {
    int status = 2;
};

// Parses the arguments (without the program name). Help and version go to `out`; usage errors
// and the help shown for a bare group or an empty command line go to `err`.
std::variant<Cli, ParseExit> cli_parse(const std::vector<std::string>& args, std::ostream& out,
                                       std::ostream& err);

} // namespace kesra::cli
