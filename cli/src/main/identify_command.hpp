// The identify command: what each named file is, judged from its content, with its guide and
// warnings, as one JSON summary or a block of text per file. It needs no data directory, settings
// or ledger, opens nothing in an application and runs nothing.
#pragma once

#include <cstdint>
#include <string>

#include "kesra/i18n.hpp"
#include "kesra/identification.hpp"
#include "kesra/result.hpp"
#include "main/cli_args.hpp"
#include "output/result_output.hpp"

namespace kesra::cli {

// The human block of one identified file in the language given, its lines joined by line ends (no
// final one).
std::string identify_text(const std::string& path, const Identification& ident, Language lang);

// The handler. Its value is the exit status once everything is printed and logged: 0 when every
// path was identified, 3 when some failed, else the status of the first failure's code.
Result<std::uint8_t> identify_command(const OutputFlags& flags, const IdentifyArgs& args);

} // namespace kesra::cli
