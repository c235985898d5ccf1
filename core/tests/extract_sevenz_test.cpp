// The 7z source end to end through the extract job, over archives 7-Zip writes: the tree comes
// back byte for byte, passwords come from the ledger by fingerprint before the typed one, wrong
// passwords and damage leave nothing behind, and links are listed, never made.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kesra/archive_fingerprint.hpp"
#include "kesra/extract.hpp"
#include "support/ledger_rows.hpp"
#include "support/recording_reporter.hpp"
#include "support/zip_fixtures.hpp"

namespace fs = std::filesystem;
using namespace kesra;
using test::read_tree;
using test::spit;

namespace {

int sh(const std::string& cmd) { return std::system((cmd + " </dev/null >/dev/null 2>&1").c_str()); }

class SevenZipExtractTest : public test::LedgerRowsTest {
protected:
    void SetUp() override {
        LedgerRowsTest::SetUp();
        spit(src_ / "notes.txt", "quarterly notes\n");
        spit(src_ / "sub" / "data.bin", test::random_bytes(200000, 3));
        spit(src_ / "sub" / "empty.txt", "");
        spit(src_ / "ls", test::slurp("/bin/ls"));
        fs::create_directories(src_ / "emptydir");
        fs::create_directories(box_);
    }

    fs::path make(const std::string& switches) {
        const fs::path out = dir_ / "a.7z";
        fs::remove(out);
        EXPECT_EQ(sh("cd '" + src_.string() + "' && 7zz a -t7z " + switches + " '" + out.string() + "' ."), 0);
        return out;
    }

    Result<ExtractReport> run(const fs::path& archive, std::optional<std::string> typed = std::nullopt) {
        ExtractOptions o;
        o.archive = archive;
        o.dest = box_ / "out";
        o.ledger_gate = LedgerGate::open;
        if (typed) o.password = SecretString(std::string_view(*typed));
        return extract_run(ledger(), std::move(o), ArchiveFormat::seven_zip, reporter_, cancel_);
    }

    fs::path src_ = dir_ / "src";
    fs::path box_ = dir_ / "box";
    test::RecordingReporter reporter_;
    CancelFlag cancel_{false};
};

TEST_F(SevenZipExtractTest, PlainAndEncryptedArchivesComeBackByteForByte) {
    const auto want = read_tree(src_);
    for (const char* switches : {"-mf=BCJ2", "-ms=off -m0=Deflate", "'-ppw 7z' -mhe=on"}) {
        fs::remove_all(box_ / "out");
        const bool encrypted = std::string_view(switches).find("-p") != std::string_view::npos;
        auto r = run(make(switches), encrypted ? std::optional<std::string>("pw 7z") : std::nullopt);
        ASSERT_TRUE(r.ok()) << switches << ": " << r.error().message();
        EXPECT_EQ(read_tree(box_ / "out"), want) << switches;
        EXPECT_EQ(r->encrypted, encrypted);
        EXPECT_EQ(r->matched, LedgerSource::manual);
    }
}

TEST_F(SevenZipExtractTest, TheLedgerSuppliesThePasswordBeforeTheTypedOne) {
    const fs::path archive = make("-pfrom-ledger");
    const std::string fp = archive_fingerprint(archive).value();
    test::RecordRow wrong;
    wrong.password = "not-this-one";
    wrong.fingerprint = fp;
    wrong.created_at = test::minute_text(2);
    test::RecordRow right;
    right.password = "from-ledger";
    right.fingerprint = fp;
    right.created_at = test::minute_text(1);
    add(wrong);
    const Uuid id = add(right);
    auto r = run(archive, "typed-and-wrong");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->matched, LedgerSource::ledger_by_fingerprint);
    EXPECT_EQ(r->record_id, id);
    EXPECT_EQ(read_tree(box_ / "out"), read_tree(src_));
}

TEST_F(SevenZipExtractTest, PasswordFailuresLeaveNothingBehind) {
    struct Case {
        const char* switches;
        std::optional<std::string> typed;
        ErrorCode want;
    };
    const Case cases[] = {
        {"-psecret", std::nullopt, ErrorCode::NoPasswordCandidate},
        {"-psecret", "wrong", ErrorCode::WrongPassword},
        {"-psecret -mhe=on", std::nullopt, ErrorCode::NoPasswordCandidate},
        {"-psecret -mhe=on", "wrong", ErrorCode::WrongPassword},
    };
    for (const Case& c : cases) {
        auto r = run(make(c.switches), c.typed);
        ASSERT_FALSE(r.ok()) << c.switches;
        EXPECT_EQ(r.error().code(), c.want) << c.switches;
        EXPECT_TRUE(read_tree(box_).empty()) << c.switches; // no staging folder, no half-placed file
    }
}

TEST_F(SevenZipExtractTest, LinksAreListedAndTheSizeLimitHoldsBeforeAnythingIsWritten) {
    fs::create_symlink("notes.txt", src_ / "link.txt");
    auto r = run(make("-snl"));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->skipped_links, std::vector<std::string>{"link.txt"});
    EXPECT_FALSE(fs::exists(box_ / "out" / "link.txt"));

    fs::remove_all(box_ / "out");
    ExtractOptions o;
    o.archive = make("");
    o.dest = box_ / "out";
    o.max_bytes = 1000;
    auto limited = extract_run(ledger(), std::move(o), ArchiveFormat::seven_zip, reporter_, cancel_);
    ASSERT_FALSE(limited.ok());
    ASSERT_NE(limited.error().archive_issue(), nullptr);
    EXPECT_EQ(limited.error().archive_issue()->reason, IssueReason::size_limit);
    EXPECT_TRUE(read_tree(box_).empty());
}

} // namespace
