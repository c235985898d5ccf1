// The tests' side of the core's test seams: their definitions here take the place of the program's,
// which do nothing (crypto/fault.hpp, ledger/install_steps.hpp).
#pragma once

#include <string_view>

#include "crypto/fault.hpp"

namespace kesra {

namespace crypto::test_hook {

using crypto::Fault;

// The call after `skip` successful calls of that primitive fails, once.
void fail_once(Fault f, unsigned skip = 0);
// No call of that primitive fails any more.
void disarm(Fault f);

} // namespace crypto::test_hook

// Called between the install's steps with the step's name; null calls nothing.
extern void (*import_install_test_hook)(std::string_view step);

} // namespace kesra
