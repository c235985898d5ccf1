// The ledger's page codec: a SQLite VFS ("kesra-cipher") that keeps a database, its WAL and its
// rollback journal in the SQLCipher 4 format (default settings, raw or passphrase keys given by
// PRAGMA key), failing closed without the right key. It is not the ledger: it opens and encrypts
// connections; the ledger's schema, records and key storage live elsewhere.
#pragma once

#include <string>

#include "kesra/result.hpp"

struct sqlite3;

namespace kesra::ledger {

inline constexpr char kCipherVfsName[] = "kesra-cipher";

// Registers the VFS with SQLite (once per process; later calls return the first outcome). It is
// never the default VFS.
Status cipher_vfs_register();

// Opens `path` through the codec with sqlite3_open_v2 `flags`. The caller then runs
// PRAGMA cipher_log_level and PRAGMA key before any other statement, and closes the handle with
// sqlite3_close. The connection's authorizer is the codec's: it lets ATTACH and VACUUM INTO
// targets take the connection's key; a caller that replaces it loses that (such targets then
// fail closed). Errors: DB_ERROR with SQLite's text.
Result<sqlite3*> cipher_open_connection(const std::string& path, int flags);

} // namespace kesra::ledger
