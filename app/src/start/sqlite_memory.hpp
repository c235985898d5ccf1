// SQLite's memory in the window's process, where the ledger's decrypted pages and the texts read
// from them (passwords among them) live in SQLite's own blocks.
#pragma once

namespace kesra::app {

// Before any other use of SQLite in the process: every block SQLite frees is wiped first, and its
// pages and small objects come one by one from that allocator (no bulk page cache, no lookaside
// slots, which are reused without going through a free). False when SQLite had started already;
// then it stays as it is.
bool sqlite_memory_wipes();

} // namespace kesra::app
