// Fills the ledger of the data folder (KESRAZIP_DATA_DIR) with N archive records through the
// statements a compress job uses (pending record with its event, marked ok, its entry list), a
// thousand to a transaction, opened as the CLI opens it (start-up recovery, the OS key store). A
// hundred thousand runs of kesra-zip-cli compress would take hours; this takes seconds.
//   bench_ledger_fill N
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kesra/data_dir.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/ledger_recovery.hpp"
#include "kesra/password.hpp"
#include "kesra/secret_store.hpp"
#include "ledger_words.hpp"

namespace {

using namespace kesra;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_ledger_fill: %s\n", what.c_str());
    std::exit(1);
}

const std::vector<std::string>& kWords = bench::kLedgerWords;
using bench::mix;

// Each value is padded to 16 digits, so the result always has 64, and the buffer holds one more
// for the closing NUL.
std::string hex64(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
    char buf[65];
    std::snprintf(buf, sizeof buf, "%016llx%016llx%016llx%016llx", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b), static_cast<unsigned long long>(c),
                  static_cast<unsigned long long>(d));
    return buf;
}

// Writes one finished record in the order a job would: pending row, event, completion, entries.
// Names, sizes and flags come from i alone and repeat from run to run; the id and the password are
// generated anew.
Status add_record(SqlConnection& conn, int i) {
    const std::uint64_t h = mix(static_cast<std::uint64_t>(i));
    // Different shifts of h pick each word and flag, so one hash supplies them all without the
    // choices moving in step.
    const std::string& a = kWords[h % kWords.size()];
    const std::string& b = kWords[(h >> 8) % kWords.size()];
    KESRA_TRY_ASSIGN(id, Uuid::new_v4());
    PendingRecord pending;
    pending.id = id;
    pending.label = a + "-" + b + "-" + std::to_string(i) + ".zip";
    pending.source_path = "/home/user/" + kWords[(h >> 16) % kWords.size()] + "/" + a + "-" + std::to_string(i);
    pending.output_path = "/home/user/out/" + pending.label;
    pending.note = (h >> 24) % 3 == 0 ? "for " + kWords[(h >> 32) % kWords.size()] : "";
    // The top byte runs from 0 to 255 and 26 of those values divide by 10, so about one record in
    // ten is left unencrypted and gets no password.
    pending.encrypted = (h >> 56) % 10 != 0;
    if (pending.encrypted) {
        KESRA_TRY_ASSIGN(password, password_generate(PasswordOptions{}));
        pending.password = std::move(password);
        pending.password_origin = PasswordOrigin::generated;
    }
    pending.stamped = true;
    KESRA_TRY(ledger_insert_pending_record(conn, pending));
    KESRA_TRY(
        ledger_insert_event(conn, id, pending.encrypted ? EventKind::compress : EventKind::compress_unencrypted, ""));

    RecordCompletion done;
    done.label = pending.label;
    done.output_path = pending.output_path;
    // No archive exists, so this is a made-up digest with only the shape of a real one; the
    // fingerprint is its first 32 digits.
    done.sha256 = hex64(mix(h), mix(h + 1), mix(h + 2), mix(h + 3));
    done.fingerprint = done.sha256.substr(0, 32);
    done.zip_size = h % 50000000;
    // Must match the number of entries added below: the root folder and two files.
    done.entry_count = 3;
    done.total_uncompressed = done.zip_size + 1000;
    done.verified = true;
    KESRA_TRY(ledger_mark_record_ok(conn, id, done));
    KESRA_TRY_ASSIGN(entries, RecordEntryWriter::start(conn, id));
    const std::string root = a + "-" + std::to_string(i);
    KESRA_TRY(entries.add(root, 0, true));
    KESRA_TRY(entries.add(root + "/" + b + ".txt", 1200, false));
    KESRA_TRY(entries.add(root + "/scan.pdf", done.zip_size, false));
    return ok_status();
}

} // namespace

int main(int argc, char** argv) {
    // atoi turns text that is not a number into 0, which the next check rejects along with
    // negative counts.
    const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
    if (records <= 0)
        die("usage: bench_ledger_fill N");
    const auto dir = data_dir_resolve();
    if (!dir.ok())
        die(dir.error().message());
    // The key store is set up first because opening the ledger on the next step is handed that
    // store.
    if (const Status s = os_secret_store_setup(); !s.ok())
        die(s.error().message());
    auto context = ledger_recover_interrupted(dir.value().path, os_secret_store());
    if (!context.ok())
        die(context.error().message());
    // The clock starts after the ledger is open, so recovery and key access are not in the printed
    // time.
    const auto t0 = std::chrono::steady_clock::now();
    constexpr int kBatch = 1000;
    for (int first = 0; first < records; first += kBatch) {
        // Each call writes one batch, and the last may be short: 2,500 records go in as 1,000,
        // 1,000 and 500. The first record that fails ends its batch with an error, and the program
        // stops there.
        const Status s = context.value().ledger.write([&](SqlConnection& conn) -> Status {
            for (int i = first; i < std::min(records, first + kBatch); ++i)
                KESRA_TRY(add_record(conn, i));
            return ok_status();
        });
        if (!s.ok())
            die(s.error().message());
    }
    std::printf("filled %d records in %.1f s\n", records,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    return 0;
}
