// The ledger's schema: the SQL of the eight migrations that build it and the runner that brings a
// keyed connection from its stored version up to the current one. Internal to the ledger module.
#pragma once

#include <string_view>

#include "kesra/ledger.hpp"

namespace kesra::ledger {

// The text of migration 1 to 7 as its batch runs it; empty for any other number.
std::string_view migration_sql(int number);

// Runs migrations from `stored` + 1 up to 8 in order (all eight for a version of 0 or less); the
// first failure ends the run with its DB_ERROR and leaves the failing migration unapplied.
Status migrate(SqlConnection& conn, int stored);

// Widens the records status constraint by 'interrupted' and adds recovered_at.
Status ledger_migrate_v8(SqlConnection& conn);

} // namespace kesra::ledger
