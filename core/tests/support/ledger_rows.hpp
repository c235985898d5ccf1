// A real ledger in a temporary folder and rows put straight into its records table with plain SQL,
// so that lookups and queries can be tested on any row, also rows the writing code never makes;
// and rows read back with plain SQL, so that tests of the writing code can see what it stored.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kesra/ledger.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/uuid.hpp"
#include "support/memory_secret_store.hpp"
#include "support/temp_dir.hpp"

namespace kesra::test {

// A stored time `minutes` after 2024-01-01T00:00; later minutes give later texts.
inline std::string minute_text(int minutes) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "2024-01-%02dT%02d:%02d:00.000000Z", 1 + minutes / 1440, (minutes / 60) % 24,
                  minutes % 60);
    return buf;
}

// A fresh record id; a failure fails the test and gives the nil id.
inline Uuid fresh_id() {
    auto id = Uuid::new_v4();
    EXPECT_TRUE(id.ok());
    return id.ok() ? *id : Uuid{};
}

// A pending record named `label` with a fresh id, written to /home/u/<label>.zip.
inline PendingRecord pending_named(const std::string& label) {
    PendingRecord r;
    r.id = fresh_id();
    r.label = label;
    r.output_path = "/home/u/" + label + ".zip";
    return r;
}

struct RecordRow {
    std::string id = Uuid::new_v4().value().to_string();
    std::string status = "ok";
    std::string label = "archive";
    std::string source_path = "/in/archive";
    std::string output_path = "/out/archive.zip";
    std::string password = "pw";
    std::string note;
    std::string created_at = minute_text(0);
    std::optional<std::string> last_used_at;
    std::int64_t use_count = 0;
    std::optional<std::string> fingerprint;
    std::optional<std::string> sha256;
    std::optional<std::int64_t> zip_size;
    std::optional<std::int64_t> entry_count;
    bool verified = true;
    bool encrypted = true;
    std::optional<std::string> purged_at;
    std::string kind = "created";
    std::string format = "zip";
    std::optional<std::string> owner_password;
    std::int64_t pdf_restrictions = 0;
    std::optional<std::string> recovered_at;
};

// The statement stays prepared on the connection: compiling it with the records triggers costs more
// than running it, and a benchmark fills a hundred thousand rows through here.
inline Status insert_row(SqlConnection& conn, const RecordRow& r) {
    KESRA_TRY_ASSIGN(stmt,
                     conn.prepare_kept("INSERT INTO records(id, status, label, source_path, output_path, password, "
                                  "password_origin, stamped, note, created_at, updated_at, last_used_at, use_count, "
                                  "fingerprint, sha256, zip_size, entry_count, verified, encrypted, purged_at, kind, "
                                  "format, owner_password, pdf_restrictions, recovered_at) VALUES(?1, ?2, ?3, ?4, ?5, "
                                  "?6, 'generated', 1, ?7, ?8, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
                                  "?19, ?20, ?21, ?22)"));
    const auto text = [&](int i, const std::optional<std::string>& v) {
        return v ? stmt.bind_text(i, *v) : stmt.bind_null(i);
    };
    const auto integer = [&](int i, const std::optional<std::int64_t>& v) {
        return v ? stmt.bind_int64(i, *v) : stmt.bind_null(i);
    };
    KESRA_TRY(stmt.bind_text(1, r.id));
    KESRA_TRY(stmt.bind_text(2, r.status));
    KESRA_TRY(stmt.bind_text(3, r.label));
    KESRA_TRY(stmt.bind_text(4, r.source_path));
    KESRA_TRY(stmt.bind_text(5, r.output_path));
    KESRA_TRY(stmt.bind_text(6, r.password));
    KESRA_TRY(stmt.bind_text(7, r.note));
    KESRA_TRY(stmt.bind_text(8, r.created_at));
    KESRA_TRY(text(9, r.last_used_at));
    KESRA_TRY(stmt.bind_int64(10, r.use_count));
    KESRA_TRY(text(11, r.fingerprint));
    KESRA_TRY(text(12, r.sha256));
    KESRA_TRY(integer(13, r.zip_size));
    KESRA_TRY(integer(14, r.entry_count));
    KESRA_TRY(stmt.bind_int64(15, r.verified ? 1 : 0));
    KESRA_TRY(stmt.bind_int64(16, r.encrypted ? 1 : 0));
    KESRA_TRY(text(17, r.purged_at));
    KESRA_TRY(stmt.bind_text(18, r.kind));
    KESRA_TRY(stmt.bind_text(19, r.format));
    KESRA_TRY(text(20, r.owner_password));
    KESRA_TRY(stmt.bind_int64(21, r.pdf_restrictions));
    KESRA_TRY(text(22, r.recovered_at));
    KESRA_TRY(stmt.step());
    return ok_status();
}

// One row of a query, every column as text ("NULL" for SQL NULL).
using Row = std::vector<std::string>;

// Every row of `sql`, its first `columns` columns, with `param` bound to ?1 when given.
inline std::vector<Row> query_rows(SqlConnection& conn, const std::string& sql, int columns,
                                   const std::optional<std::string>& param = {}) {
    std::vector<Row> out;
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql << ": " << stmt.error().message();
    if (!stmt.ok())
        return out;
    if (param) {
        EXPECT_TRUE(stmt->bind_text(1, *param).ok());
    }
    for (;;) {
        auto more = stmt->step();
        EXPECT_TRUE(more.ok()) << sql;
        if (!more.ok() || !*more)
            break;
        Row row;
        for (int c = 0; c < columns; ++c)
            row.push_back(stmt->column_is_null(c) ? "NULL" : stmt->column_text(c));
        out.push_back(std::move(row));
    }
    return out;
}

// A fresh ledger in data_ opened through the page codec, with helpers to fill and inspect it.
class LedgerRowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = ledger_open(data_, store_);
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        ledger_.emplace(std::move(opened).value());
    }

    Ledger& ledger() { return *ledger_; }

    // Inserts the row and returns its id.
    Uuid add(const RecordRow& row) {
        LedgerGuard guard = ledger_->lock();
        Status st = insert_row(guard.conn(), row);
        EXPECT_TRUE(st.ok()) << st.error().message();
        return Uuid::parse(row.id).value_or(Uuid{}); // a nil id for rows with a broken one
    }

    void exec(const std::string& sql) {
        LedgerGuard guard = ledger_->lock();
        Status st = guard->exec(sql);
        ASSERT_TRUE(st.ok()) << sql << ": " << st.error().message();
    }

    std::int64_t count(const std::string& sql) {
        LedgerGuard guard = ledger_->lock();
        auto stmt = guard->prepare(sql);
        EXPECT_TRUE(stmt.ok()) << sql;
        if (!stmt.ok())
            return -1;
        auto row = stmt->step();
        return row.ok() && *row ? stmt->column_int64(0) : -1;
    }

    TempDir dir_;
    std::filesystem::path data_ = dir_ / "data";
    MemorySecretStore store_;
    std::optional<Ledger> ledger_;
};

} // namespace kesra::test
