// The rig of the PDF job tests: a real ledger opened the way the programs open it (the secret store
// is the in-memory fake: no keyring is needed for a ledger key), an input and an output folder,
// a recording reporter and a cancel flag, and the looks into the ledger and the folders that the
// tests make.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kesra/file_hash.hpp"
#include "kesra/journal.hpp"
#include "kesra/ledger_context.hpp"
#include "kesra/ledger_recovery.hpp"
#include "kesra/pdf_protect.hpp"
#include "support/file_bytes.hpp"
#include "support/ledger_rows.hpp"
#include "support/memory_secret_store.hpp"
#include "support/pdf_samples.hpp"
#include "support/recording_reporter.hpp"
#include "support/temp_dir.hpp"

namespace kesra::test {

using Row = std::vector<std::string>;

// The file's SHA-256 in hex; empty when it cannot be read.
inline std::string sha256_of(const std::filesystem::path& p) {
    NullJobReporter quiet;
    const CancelFlag never{false};
    auto sha = file_sha256(p, quiet, never);
    return sha.ok() ? *sha : std::string();
}

class PdfJobRig : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(in_);
        std::filesystem::create_directories(out_);
        open();
    }

    // Opens the ledger with start-up recovery, as a program starts.
    void open() {
        ctx_.reset();
        auto opened = ledger_recover_interrupted(data_, store_);
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        ctx_.emplace(std::move(opened).value());
    }

    Ledger& ledger() { return ctx_->ledger; }

    std::vector<Row> query(const std::string& sql, int columns) {
        LedgerGuard guard = ctx_->ledger.lock();
        return test::query_rows(*guard, sql, columns);
    }

    // The single value of a query of one row and one column; "none" without a row.
    std::string value(const std::string& sql) {
        const auto rows = query(sql, 1);
        return rows.empty() ? std::string("none") : rows.front().front();
    }

    std::vector<Row> events() {
        return query("SELECT kind, detail, COALESCE(record_id, 'NULL') FROM events ORDER BY id", 3);
    }

    static std::vector<std::string> names_in(const std::filesystem::path& folder) {
        return folder_names_if_any(folder);
    }

    // Temporary files a job left in a folder.
    static std::vector<std::string> leftovers(const std::filesystem::path& folder) {
        std::vector<std::string> out;
        for (const auto& name : names_in(folder))
            if (name.starts_with(".kesrazip-"))
                out.push_back(name);
        return out;
    }

    std::vector<std::string> journals() const {
        auto listed = journal_list(data_);
        std::vector<std::string> out;
        if (listed.ok())
            for (const auto& p : *listed)
                out.push_back(p.filename().string());
        return out;
    }

    std::filesystem::path sample(const std::string& name, const std::string& catalog_extra = "",
                                 std::vector<PdfObject> more = {}, const std::string& trailer_extra = "") {
        return tmp_.write(std::filesystem::path("in") / name,
                          sample_pdf(catalog_extra, std::move(more), trailer_extra));
    }

    static PdfProtectOptions options(const std::filesystem::path& input, PasswordChoice password) {
        PdfProtectOptions o;
        o.password = std::move(password);
        o.input = input;
        o.stamp = true;
        o.verify = true;
        return o;
    }
    static PasswordChoice manual(std::string_view pw) { return ManualPassword{SecretString(pw)}; }
    static PasswordChoice random(std::uint64_t length = 20) { return GeneratePassword{{length, false, true}}; }

    // Protects `input` into the output folder with a manual password; the report or a failed test.
    PdfReport protect_into_out(const std::filesystem::path& input, std::string_view password,
                               PdfRestrictions restrictions = {}) {
        PdfProtectOptions o = options(input, manual(password));
        o.output = PdfOutputFolder{out_, ""};
        o.restrictions = restrictions;
        auto report = pdf_protect_job(*ctx_, std::move(o), reporter_, cancel_, MachinePolicy{});
        EXPECT_TRUE(report.ok()) << report.error().message();
        return report.ok() ? std::move(report).value() : PdfReport{};
    }

    TempDir tmp_;
    std::filesystem::path data_ = tmp_ / "data";
    std::filesystem::path in_ = tmp_ / "in";
    std::filesystem::path out_ = tmp_ / "out";
    std::shared_ptr<MemorySecretStore> store_ = std::make_shared<MemorySecretStore>();
    std::optional<LedgerContext> ctx_;
    RecordingReporter reporter_;
    CancelFlag cancel_{false};
};

} // namespace kesra::test
