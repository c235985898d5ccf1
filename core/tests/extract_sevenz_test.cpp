// The 7z source end to end through the extract job, over archives 7-Zip writes: the tree comes
// back byte for byte, passwords come from the ledger by fingerprint before the typed one, wrong
// passwords and damage leave nothing behind, and links are listed, never made.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kesra/archive_detect.hpp"
#include "kesra/archive_fingerprint.hpp"
#include "kesra/extract.hpp"
#include "support/ident_fixtures.hpp"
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

    Result<ExtractReport> run(const fs::path& archive, std::optional<std::string> typed = std::nullopt,
                              ArchiveFormat format = ArchiveFormat::seven_zip) {
        ExtractOptions o;
        o.archive = archive;
        o.dest = box_ / "out";
        o.ledger_gate = LedgerGate::open;
        if (typed) o.password = SecretString(std::string_view(*typed));
        return extract_run(ledger(), std::move(o), format, executable_overlay_start, reporter_, cancel_);
    }

    // What `7zz x` makes of the archive, as a tree.
    std::map<std::string, std::string> seven_zip_tree(const fs::path& archive, const std::string& password = "") {
        const fs::path out = dir_ / "7zz-out";
        fs::remove_all(out);
        EXPECT_EQ(sh("7zz x -p'" + password + "' -o'" + out.string() + "' '" + archive.string() + "'"), 0);
        return read_tree(out);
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
    auto limited =
        extract_run(ledger(), std::move(o), ArchiveFormat::seven_zip, executable_overlay_start, reporter_, cancel_);
    ASSERT_FALSE(limited.ok());
    ASSERT_NE(limited.error().archive_issue(), nullptr);
    EXPECT_EQ(limited.error().archive_issue()->reason, IssueReason::size_limit);
    EXPECT_TRUE(read_tree(box_).empty());
}

TEST_F(SevenZipExtractTest, PpmdArchivesComeOutAs7zzExtractsThem) {
    std::string words;
    for (int i = 0; words.size() < 300000; ++i) words += "line " + std::to_string(i * 7919 % 1000) + " of the notes\n";
    spit(src_ / "sub" / "words.txt", words);
    for (const char* switches : {"-m0=PPMd:o=4:mem=64k", "-m0=PPMd:o=16:mem=1m -ms=off", "-m0=PPMd -pppmd -mhe=on"}) {
        fs::remove_all(box_ / "out");
        const bool encrypted = std::string_view(switches).find("-p") != std::string_view::npos;
        const fs::path archive = make(switches);
        auto r = run(archive, encrypted ? std::optional<std::string>("ppmd") : std::nullopt);
        ASSERT_TRUE(r.ok()) << switches << ": " << r.error().message();
        EXPECT_EQ(read_tree(box_ / "out"), seven_zip_tree(archive, "ppmd")) << switches;
        EXPECT_EQ(r->entries, 7u) << switches; // five files and two folders
    }
}

// An update archive marks what was deleted since its base with anti-items: they carry no data,
// and extracting one writes nothing and counts nothing.
TEST_F(SevenZipExtractTest, AntiItemsLeaveNoTrace) {
    const fs::path base = dir_ / "base.7z";
    const fs::path diff = dir_ / "diff.7z";
    ASSERT_EQ(sh("cd '" + src_.string() + "' && 7zz a -t7z '" + base.string() + "' ."), 0);
    fs::remove(src_ / "notes.txt");
    fs::remove_all(src_ / "sub");
    spit(src_ / "added.txt", "new since the base\n");
    ASSERT_EQ(sh("cd '" + src_.string() + "' && 7zz u '" + base.string() + "' -u- '-up0q3r2x2y2z0w2!" +
                 diff.string() + "' ."),
              0);
    auto r = run(diff);
    ASSERT_TRUE(r.ok()) << r.error().message();
    const auto got = read_tree(box_ / "out");
    const std::map<std::string, std::string> want = {{"added.txt", "new since the base\n"}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(got, seven_zip_tree(diff));
    EXPECT_EQ(r->entries, 1u);
    EXPECT_TRUE(r->renamed.empty());
    EXPECT_TRUE(r->skipped_links.empty());
    EXPECT_EQ(r->skipped_mac, 0u);
}

// 7zz here has no self-extractor module, so the executable is a small PE image of our own with the
// archive appended, as a self-extractor carries it.
TEST_F(SevenZipExtractTest, ASelfExtractorIsReadFromTheEndOfItsExecutable) {
    const std::string archive = test::slurp(make("-psfx -mhe=on"));
    const fs::path sfx = dir_ / "setup.exe";
    spit(sfx, test::standard_pe(archive));
    ASSERT_EQ(detect_archive_file(sfx).value(), ArchiveFormat::seven_zip_sfx);
    auto r = run(sfx, "sfx", ArchiveFormat::seven_zip_sfx);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->format, ArchiveFormat::seven_zip_sfx);
    EXPECT_EQ(read_tree(box_ / "out"), read_tree(src_));

    // An executable without appended data, or with something else appended, is no 7z.
    for (const std::string& image : {test::standard_pe(), test::standard_pe("not a 7z archive at all")}) {
        fs::remove_all(box_ / "out");
        spit(sfx, image);
        auto refused = run(sfx, std::nullopt, ArchiveFormat::seven_zip_sfx);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().code(), ErrorCode::UnsupportedFormat);
        EXPECT_TRUE(read_tree(box_).empty());
    }
}

} // namespace
