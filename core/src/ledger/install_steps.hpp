// The steps of installing an imported ledger, told by name as each is passed ("journal",
// "moved_aside", "key_stored", "installed", "journal_removed"): where a test stops or disturbs an
// install. The program's own definition does nothing; the core's tests link one of theirs in its
// place (core/tests/support/test_seams.cpp).
#pragma once

#include <string_view>

namespace kesra {

void import_install_step(std::string_view step);

} // namespace kesra
