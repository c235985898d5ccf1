// Printing results: JSON or text, --quiet, the exact texts, and the log line written first.
#include <gtest/gtest.h>

#include "output/json_forms.hpp"
#include "output/result_output.hpp"
#include "output_capture.hpp"
#include "support/temp_dir.hpp"

namespace kesra::cli {
namespace {

using test::CapturedOutput;
using test::LogTarget;
using test::TempDir;

// One fixed id for all records keeps the expected lines predictable. The result of `parse` is
// dereferenced unchecked, so the text has to remain a valid UUID.
const Uuid kId = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");

// Fills just the fields that a search line shows and leaves the others at their defaults.
LedgerRecord record(std::string created_at, std::string label, std::string note) {
    LedgerRecord r;
    r.id = kId;
    r.created_at = std::move(created_at);
    r.label = std::move(label);
    r.note = std::move(note);
    return r;
}

// The smallest result a printer accepts. It has no "ok" member: the printers add that themselves,
// as the expected JSON texts show.
Json command(std::string_view name) {
    return Json{{"command", name}};
}

// In text form an empty result prints nothing at all, not even a line break. In JSON form the
// object is printed with its empty array, with or without quiet.
TEST(ResultOutput, SearchWithoutResults) {
    {
        CapturedOutput c;
        print_search({false, false}, Json{{"command", "search"}, {"results", Json::array()}}, {});
        EXPECT_EQ(c.out(), "");
        EXPECT_EQ(c.err(), "");
    }
    for (const bool quiet : {false, true}) {
        CapturedOutput c;
        print_search({true, quiet}, Json{{"command", "search"}, {"results", Json::array()}}, {});
        EXPECT_EQ(c.out(), "{\"command\":\"search\",\"ok\":true,\"results\":[]}\n");
    }
}

TEST(ResultOutput, SearchLines) {
    // Times are cut after 19 bytes, dropping the fraction and the Z: "2026-01-02T03:04:05.123456Z"
    // becomes "2026-01-02T03:04:05". A shorter text such as "2026" is shown as it is.
    const std::vector<LedgerRecord> records{
        record("2026-01-02T03:04:05.123456Z", "a.zip", "for Ann"),
        record("2026-01-02T03:04:06.000000Z", "b.zip", ""),
        record("2026", "short.zip", "x"),
        // The 20th byte lies inside a two-byte character: the whole text is shown.
        record("2026-01-02T03:04:0\xc3\xa9tail", "odd.zip", "y"),
    };
    const std::string id = kId.to_string();
    // Columns are separated by two spaces, and an empty note leaves those after "b.zip" in place.
    // The text has no final line break; the printer adds it, as the check after this one shows.
    EXPECT_EQ(search_text(records), "2026-01-02T03:04:05  " + id + "  a.zip  for Ann\n" +
                                        "2026-01-02T03:04:06  " + id + "  b.zip  \n" + "2026  " + id +
                                        "  short.zip  x\n" + "2026-01-02T03:04:0\xc3\xa9tail  " + id +
                                        "  odd.zip  y");
    CapturedOutput c;
    print_search({false, false}, command("search"), records);
    EXPECT_EQ(c.out(), search_text(records) + "\n");
}

TEST(ResultOutput, FixedTextsOfThePrinters) {
    using Printer = std::function<void(const OutputFlags&, Json)>;
    // The byte 0xff cannot occur in UTF-8, though a Linux file name may contain it. The printed
    // text has to carry the replacement character instead, bytes ef bf bd.
    const std::filesystem::path p = "/out/caf\xff.kbk";
    // The printers take different extra arguments, so each is wrapped in a lambda with one common
    // signature. This lets the loop put all of them through the same three flag settings.
    const std::vector<std::pair<Printer, std::string>> cases{
        {[&](const OutputFlags& f, Json v) { print_portable_init(f, std::move(v), "/apps/KesraZipData"); },
         "portable kesra created in /apps/KesraZipData"},
        {[](const OutputFlags& f, Json v) { print_backup_restore(f, std::move(v)); }, "ledger restored"},
        {[](const OutputFlags& f, Json v) { print_backup_import(f, std::move(v)); }, "backup imported"},
        {[&](const OutputFlags& f, Json v) { print_backup_export(f, std::move(v), p); },
         "backup written: /out/caf\xef\xbf\xbd.kbk"},
        {[](const OutputFlags& f, Json v) { print_settings_export(f, std::move(v), "/s.json"); },
         "settings written: /s.json"},
        {[](const OutputFlags& f, Json v) { print_settings_import(f, std::move(v), "/s.json"); },
         "settings imported: /s.json"},
        {[](const OutputFlags& f, Json v) { print_recovery_key_export(f, std::move(v), "/r.kesrakey"); },
         "recovery key written: /r.kesrakey"},
    };
    for (const auto& [print, text] : cases) {
        SCOPED_TRACE(text);
        {
            CapturedOutput c;
            print({false, false}, command("x"));
            EXPECT_EQ(c.out(), text + "\n");
        }
        {
            CapturedOutput c;
            print({false, true}, command("x"));
            EXPECT_EQ(c.out(), "");
        }
        {
            CapturedOutput c;
            // All printers get the same JSON here, whatever their own command is. "/b" has to come
            // out unchanged, which shows that the path given for the text does not find its way
            // into the JSON.
            print({true, true}, Json{{"command", "backup_export"}, {"output", "/b"}});
            EXPECT_EQ(c.out(), "{\"command\":\"backup_export\",\"ok\":true,\"output\":\"/b\"}\n");
            EXPECT_EQ(c.err(), "");
        }
    }
}

TEST(ResultOutput, QuietStillWritesTheLogLine) {
    TempDir dir;
    // The log target has to be in place before the printer runs, as the log line is written during
    // that call.
    LogTarget log(dir / "run.log");
    CapturedOutput c;
    print_backup_import({false, true}, command("backup_import"));
    EXPECT_EQ(c.out(), "");
    const Json line = Json::parse(log.text());
    EXPECT_EQ(line["command"], "backup_import");
    EXPECT_EQ(line["ok"], true);
}

// The optional fields stay unset, which the text shows as "NOT CREATED", "off" or "-" and the JSON
// as null.
KesraStatus summary() {
    KesraStatus s;
    s.data_dir = "/data";
    s.records = 12;
    return s;
}

TEST(ResultOutput, StatusTextHasSixLinesAndOneMorePerWarning) {
    EXPECT_EQ(status_text(summary(), false, {}),
              "data: /data\nrecords: 12\nledger lock: off\nrecovery key: NOT CREATED\nauto backup: off\n"
              "last auto backup: -");
    // With each optional field filled and two warnings, the text grows from six lines to eight.
    // The backup error must not turn up among them.
    KesraStatus s = summary();
    s.recovery_key_created_at = "2026-01-02T03:04:05.000000Z";
    s.auto_backup_dir = "/backups";
    s.last_auto_backup_at = "2026-01-03T00:00:00.000000Z";
    s.last_auto_backup_error = "disk full"; // JSON only
    EXPECT_EQ(
        status_text(s, true, {"no recovery key", "backup failed"}),
        "data: /data\nrecords: 12\nledger lock: "
        "on (search, reveal and backups are refused here, and extract tries no saved password)\n"
        "recovery key: 2026-01-02T03:04:05.000000Z\nauto backup: /backups\n"
        "last auto backup: 2026-01-03T00:00:00.000000Z\nwarning: no recovery key\nwarning: backup failed");
}

// `print_status` takes a plain JSON switch instead of the output flags, so there is no way to pass
// quiet to it.
TEST(ResultOutput, StatusPrintsUnderQuietToo) {
    CapturedOutput c;
    print_status(false, command("status"), summary(), false, {});
    EXPECT_EQ(c.out(), status_text(summary(), false, {}) + "\n");
}

TEST(ResultOutput, StatusAsJson) {
    Json v = command("status");
    v["mode"] = json_install_mode(false);
    // The caller assembles the whole JSON value; the printer adds only "ok". Members come out
    // sorted by key, so the order of these assignments does not affect the text below.
    v["status"] = *status_json(summary());
    v["ledger_lock"] = {{"on", false}, {"method", json_lock_method(LockMethod::none)}, {"required", false}};
    v["warnings"] = Json::array();
    CapturedOutput c;
    print_status(true, std::move(v), summary(), false, {});
    EXPECT_EQ(
        c.out(),
        R"({"command":"status","ledger_lock":{"method":"none","on":false,"required":false},"mode":"installed",)"
        R"("ok":true,"status":{"auto_backup_dir":null,"data_dir":"/data","last_auto_backup_at":null,)"
        R"("last_auto_backup_error":null,"records":12,"recovery_key_created_at":null,)"
        R"("unreadable_settings":null},"warnings":[]})"
        "\n");
}

TEST(ResultOutput, RevealPrintsThePasswordButNeverLogsIt) {
    TempDir dir;
    LogTarget log(dir / "run.log");
    CapturedOutput c;
    // There are no flags to pass: the result is printed as JSON in any case. The password has to
    // reach standard output, while the log line keeps the id, so the log still tells which record
    // was revealed.
    print_reveal(Json{{"command", "reveal"}, {"id", kId.to_string()}, {"password", "s3cret-pw"}});
    EXPECT_EQ(c.out(), "{\"command\":\"reveal\",\"id\":\"" + kId.to_string() +
                           "\",\"ok\":true,\"password\":\"s3cret-pw\"}\n");
    EXPECT_EQ(log.text().find("s3cret-pw"), std::string::npos);
    EXPECT_EQ(Json::parse(log.text())["id"], kId.to_string());
}

TEST(ResultOutput, TextIsBuiltOnlyWhenShown) {
    int calls = 0;
    // Counts its own calls. The text contains a password, so it should come into being only when
    // it is going to be printed.
    const TextProducer text = [&] {
        ++calls;
        return SecretString(std::string_view("encrypted a.pdf (3 pages)\npassword: pw"));
    };
    {
        CapturedOutput c;
        // Neither call needs the text: the first prints JSON and the second is quiet. The capture
        // therefore holds a single JSON line, and the counter stays at zero.
        print_pdf_result({true, false}, Json{{"command", "pdf_encrypt"}, {"password", "pw"}}, text);
        print_pdf_result({false, true}, command("pdf_encrypt"), text);
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(c.out(), "{\"command\":\"pdf_encrypt\",\"ok\":true,\"password\":\"pw\"}\n");
    }
    CapturedOutput c;
    print_pdf_result({false, false}, command("pdf_encrypt"), text);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(c.out(), "encrypted a.pdf (3 pages)\npassword: pw\n");
}

// The final line break belongs to a text that exists; an empty one must not leave a blank line.
TEST(ResultOutput, AnEmptyTextPrintsNothing) {
    CapturedOutput c;
    emit_result({false, false}, command("x"), [] { return SecretString(); });
    EXPECT_EQ(c.out(), "");
}

} // namespace
} // namespace kesra::cli
