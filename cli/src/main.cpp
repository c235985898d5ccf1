// kesra-zip-cli: parses the command line, opens the --log file and reports the outcome. The
// command handlers and their dispatcher are not linked in yet: every command ends with INTERNAL.
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "main/arg_matches.hpp"
#include "output/error_report.hpp"
#include "output/log_writer.hpp"

using namespace kesra;
using namespace kesra::cli;

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = cli_parse(args, std::cout, std::cerr);
    if (const auto* exit = std::get_if<ParseExit>(&parsed)) {
        std::cout.flush();
        std::cerr.flush();
        return exit->status;
    }
    const Cli cli = std::get<Cli>(std::move(parsed));
    if (cli.log) {
        // No log is installed yet, so this report is not logged.
        if (const Status opened = log_open(*cli.log); !opened.ok())
            return report_error(cli.json, opened.error());
    }
    return report_error(cli.json, CoreError::internal("not built yet"));
}
