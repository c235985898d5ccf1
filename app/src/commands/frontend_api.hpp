// The front end's command API as TypeScript, written from the command table: every command's name
// and the types of its arguments (a nullable field is an optional key), and the same fields as a
// table at run time for the fake shell's checks. The build writes it to
// app/frontend/src/api/commands.gen.ts, with the answers and events of wire_types.hpp.
#pragma once

#include <string>

#include "commands/door.hpp"

namespace kesra::app {

// The TypeScript type of one field's value.
std::string frontend_type(const Field& field);

// The answers' and events' types, the file's last part.
std::string wire_api_text();

// The whole file.
std::string frontend_api_text();

} // namespace kesra::app
