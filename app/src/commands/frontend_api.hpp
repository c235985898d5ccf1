// The front end's command API as TypeScript, written from the command table: every command's name
// and the types of its arguments (a nullable field is an optional key), and the same fields as a
// table at run time for the fake shell's checks. The build writes it to
// app/frontend/src/api/commands.gen.ts; results are typed by hand in the front end.
#pragma once

#include <string>

#include "commands/door.hpp"

namespace kesra::app {

// The TypeScript type of one field's value.
std::string frontend_type(const Field& field);

// The whole file.
std::string frontend_api_text();

} // namespace kesra::app
