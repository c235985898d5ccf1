// The RAR source end to end through the extract job, over archives the RAR archiver made
// (tests/data/rar) and small ones the tests write for cases none of those shows: trees come back
// byte for byte (plain ones as bsdtar extracts them), encrypted members and headers of RAR 4 and
// RAR 5 decrypt, passwords come from the ledger first, and wrong passwords, split archives,
// damage, limits and links that point nowhere are refused with nothing left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "kesra/archive_detect.hpp"
#include "kesra/archive_fingerprint.hpp"
#include "kesra/extract.hpp"
#include "support/ledger_rows.hpp"
#include "support/rar_builder.hpp"
#include "support/recording_reporter.hpp"
#include "support/shell_command.hpp"
#include "support/zip_fixtures.hpp"

namespace fs = std::filesystem;
using namespace kesra;
using test::Rar4Member;
using test::Rar5Member;
using test::read_tree;
using test::spit;

namespace {

using kesra::test::sh;

// KESRA_TEST_DATA comes from the build as a string literal. The fixtures under it are read in
// place, and damaged variants are made from copies in memory.
const fs::path kData = fs::path(KESRA_TEST_DATA) / "rar";

using Tree = std::map<std::string, std::string>;

// Each file as its size and CRC32, so that a difference shows briefly.
std::map<std::string, std::string> summary(const Tree& tree) {
    std::map<std::string, std::string> out;
    // "<dir>" and "<link>" are the markers a tree holds in place of content, so they pass through
    // as they are; sizing them would make a folder look like a five-byte file.
    for (const auto& [name, content] : tree)
        out[name] = content == "<dir>" || content == "<link>"
                        ? content
                        : std::to_string(content.size()) + " bytes, crc " +
                              std::to_string(
                                  ::crc32_z(0, reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    return out;
}

// The four files of the encrypted fixtures.
Tree abcd() {
    Tree t;
    // Each file's text ends in its own name, so a.txt holds "This is from a.txt" and contents
    // swapped between members would show.
    for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt"})
        t[n] = std::string("This is from ") + n;
    return t;
}

// Extractions go to box_/out, while archives the tests write lie in dir_, outside box_. Whatever
// an extraction leaves, inside out or beside it, can therefore be seen by reading box_ alone.
class RarExtractTest : public test::LedgerRowsTest {
protected:
    void SetUp() override {
        LedgerRowsTest::SetUp();
        fs::create_directories(box_);
    }

    // Without a typed password the option stays unset, which is a different case from an empty
    // one: an encrypted archive then fails with NoPasswordCandidate unless the ledger helps. The
    // format is the caller's word; nothing here detects it.
    Result<ExtractReport> run(const fs::path& archive, std::optional<std::string> typed = std::nullopt,
                              ArchiveFormat format = ArchiveFormat::rar) {
        ExtractOptions o = options(archive);
        if (typed)
            o.password = SecretString(std::string_view(*typed));
        return run_with(std::move(o), format);
    }

    ExtractOptions options(const fs::path& archive) {
        ExtractOptions o;
        o.archive = archive;
        o.dest = box_ / "out";
        return o;
    }

    // Clearing box_ first means out() and box_empty() speak of the latest run alone, so a test has
    // to look at one result before it starts the next run. reporter_ is not reset: an answer set
    // on it holds for the later runs of the same test.
    Result<ExtractReport> run_with(ExtractOptions o, ArchiveFormat format = ArchiveFormat::rar) {
        fs::remove_all(box_);
        fs::create_directories(box_);
        return extract_run(ledger(), std::move(o), format, self_extractor_start, reporter_, cancel_);
    }

    // An archive the test wrote.
    fs::path made(const std::string& bytes, const std::string& name = "made.rar") {
        // A second call with the same name reuses the path, so archives that must exist side by
        // side need names of their own, as in the tables of the password and split tests. Loops
        // that write and run one archive at a time can share the default.
        const fs::path p = dir_ / name;
        spit(p, bytes);
        return p;
    }

    Tree out() { return read_tree(box_ / "out"); }
    // Looks at the whole of box_, not just out, so a staging folder left next to the destination
    // counts as well.
    bool box_empty() { return read_tree(box_).empty(); }

    fs::path box_ = dir_ / "box";
    test::RecordingReporter reporter_;
    CancelFlag cancel_{false};
};

// What bsdtar makes of a plain archive, links left out (we list them and make none).
Tree bsdtar_tree(const fs::path& archive, const fs::path& where) {
    // The folder is reused for one archive after another, and files from the previous one would
    // otherwise appear in the expected tree.
    fs::remove_all(where);
    fs::create_directories(where);
    EXPECT_EQ(sh("bsdtar -xf '" + archive.string() + "' -C '" + where.string() + "'"), 0) << archive;
    std::vector<fs::path> links;
    // The links are gathered first and removed after the walk, because deleting entries from a
    // directory while iterating over it leaves it unspecified what the iterator still visits.
    // is_symlink looks at the link itself, so dangling links are found too.
    for (const auto& e : fs::recursive_directory_iterator(where))
        if (e.is_symlink())
            links.push_back(e.path());
    for (const fs::path& l : links)
        fs::remove(l);
    return read_tree(where);
}

TEST_F(RarExtractTest, PlainArchivesComeBackAsBsdtarExtractsThem) {
    for (const char* name : {"rar.rar", "rar_compress_normal.rar", "rar_unicode.rar", "rar5_stored.rar",
                             "rar5_compressed.rar", "rar5_solid.rar", "rar5_unicode.rar", "rar5_hardlink.rar"}) {
        auto r = run(kData / name);
        ASSERT_TRUE(r.ok()) << name << ": " << r.error().message();
        EXPECT_EQ(summary(out()), summary(bsdtar_tree(kData / name, dir_ / "peer"))) << name;
        EXPECT_FALSE(r->encrypted) << name;
        EXPECT_EQ(r->format, ArchiveFormat::rar);
    }
    // The self-extracting file is run under its own format value, and the report must give that
    // value back instead of plain rar. Its tree is small enough to write out here, so bsdtar is
    // not needed.
    auto sfx = run(kData / "rar5_sfx.exe", std::nullopt, ArchiveFormat::rar_sfx);
    ASSERT_TRUE(sfx.ok()) << sfx.error().message();
    EXPECT_EQ(out(), (Tree{{"test.txt.txt", "123"}}));
    EXPECT_EQ(sfx->format, ArchiveFormat::rar_sfx);
}

// RAR 4's AES-128 and RAR 5's AES-256, members encrypted with headers plain or encrypted, solid
// or not, all with the password "password".
TEST_F(RarExtractTest, EncryptedArchivesOfTheArchiverDecrypt) {
    for (const char* name : {"rar4_encrypted_filenames.rar", "rar5_encrypted_filenames.rar", "rar5_solid_encrypted.rar",
                             "rar5_solid_encrypted_filenames.rar"}) {
        auto r = run(kData / name, "password");
        ASSERT_TRUE(r.ok()) << name << ": " << r.error().message();
        // The four archives hold the same files, so one expected tree serves for both generations
        // of the format.
        EXPECT_EQ(out(), abcd()) << name;
        EXPECT_TRUE(r->encrypted) << name;
        EXPECT_EQ(r->integrity, Integrity::checksum);
    }
}

// Stored members (no fixture encrypts one) of every size around the AES block, RAR 5 with keyed
// and plain checksums, CRC32 and BLAKE2sp, with and without a check value, and RAR 4 with and
// without a salt.
TEST_F(RarExtractTest, StoredEncryptedMembersComeBackByteForByte) {
    const std::string big = test::random_bytes(100000, 7);
    // Lengths 0, 16 and 100000 (6250 blocks of 16) fill whole blocks, while 1, 15 and 17 need
    // padding: 17 bytes are stored as 32 when encrypted, and the 15 extra must not reach the file.
    const std::vector<std::string> contents = {
        "", "x", std::string(15, 'a'), std::string(16, 'b'), std::string(17, 'c'), big};
    std::vector<Rar5Member> five;
    std::vector<Rar4Member> four;
    Tree want;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        five.emplace_back(name, contents[i]);
        // Even positions (0, 15 and 17 bytes) carry BLAKE2sp and odd ones (1, 16 and 100000 bytes)
        // do not, so both kinds sit in one archive and the reader has to choose by member. The RAR
        // 4 salt below alternates the same way.
        five.back().blake2 = i % 2 == 0;
        four.emplace_back(name, contents[i]);
        four.back().salt = i % 2 == 0;
        want[name] = contents[i];
    }
    struct Case {
        const char* what;
        std::string archive;
        std::optional<std::string> password;
    };
    test::Rar5Options keyed{"pw5"};
    test::Rar5Options plain_sums{"pw5"};
    // With both turned off, no check value can confirm the password beforehand; the members'
    // ordinary checksums have to do it.
    plain_sums.keyed = false;
    plain_sums.check = false;
    const Case cases[] = {
        {"rar5 keyed", test::rar5_archive(five, keyed), "pw5"},
        {"rar5 plain checksums, no check value", test::rar5_archive(five, plain_sums), "pw5"},
        {"rar5 not encrypted", test::rar5_archive(five), std::nullopt},
        {"rar4", test::rar4_archive(four, {"pw4"}), "pw4"},
        {"rar4 not encrypted", test::rar4_archive(four), std::nullopt},
    };
    for (const Case& c : cases) {
        auto r = run(made(c.archive), c.password);
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message();
        EXPECT_EQ(out(), want) << c.what;
        // The same contents are run with and without encryption, so the flag must follow the
        // archive and not merely the success of the run.
        EXPECT_EQ(r->encrypted, c.password.has_value()) << c.what;
    }
}

// RAR 5 separates folders with "/" on every system, so its backslashes belong to the name: repaired
// and listed as renamed, never a way up. RAR 4 writes "\" as its separator.
TEST_F(RarExtractTest, BackslashesAreCharactersInRar5AndSeparatorsInRar4) {
    auto five = run(made(test::rar5_archive({{"a\\b.txt", "ab"}, {"..\\..\\EVIL.TXT", "evil"}})));
    ASSERT_TRUE(five.ok()) << five.error().message();
    EXPECT_EQ(out(), (Tree{{".._.._EVIL.TXT", "evil"}, {"a_b.txt", "ab"}}));
    // The report pairs the stored name with the one written. In the second name each of the two
    // backslashes becomes "_", which leaves one harmless file name with dots in it instead of two
    // steps up.
    EXPECT_EQ(five->renamed,
              (std::vector<RenamedEntry>{{"a\\b.txt", "a_b.txt"}, {"..\\..\\EVIL.TXT", ".._.._EVIL.TXT"}}));
    EXPECT_EQ(read_tree(box_).size(), 3u); // out and its two files, nothing beside it

    fs::remove_all(box_);
    auto four = run(made(test::rar4_archive({{"docs\\a.txt", "a"}}), "four.rar"));
    ASSERT_TRUE(four.ok()) << four.error().message();
    // No member names the folder docs: it comes from splitting the name at the backslash. Reading
    // the separator is not a repair, so the renamed list stays empty.
    EXPECT_EQ(out(), (Tree{{"docs", "<dir>"}, {"docs/a.txt", "a"}}));
    EXPECT_TRUE(four->renamed.empty());
}

TEST_F(RarExtractTest, PasswordFailuresLeaveNothingBehind) {
    // Without a check value a wrong password cannot be turned down up front. It shows when the
    // decrypted data fails its checksum, by which time output may already have been staged and has
    // to be cleared.
    test::Rar5Options unchecked{"right"};
    unchecked.check = false;
    const fs::path no_check = made(test::rar5_archive({{"a.txt", "some text"}}, unchecked), "unchecked.rar");
    const fs::path four = made(test::rar4_archive({{"a.txt", "some text"}}, {"right"}), "four.rar");
    struct Case {
        fs::path archive;
        std::optional<std::string> typed;
        ErrorCode want;
    };
    // With nothing typed and no ledger record there is no password to try, which is
    // NoPasswordCandidate. WrongPassword means that at least one was tried and none opened the
    // whole archive.
    const Case cases[] = {
        {kData / "rar5_encrypted_filenames.rar", std::nullopt, ErrorCode::NoPasswordCandidate},
        {kData / "rar5_encrypted_filenames.rar", "wrong", ErrorCode::WrongPassword}, // its check value
        {kData / "rar4_encrypted_filenames.rar", std::nullopt, ErrorCode::NoPasswordCandidate},
        {kData / "rar4_encrypted_filenames.rar", "wrong", ErrorCode::WrongPassword}, // headers fail their CRC
        {kData / "rar_encryption_header.rar", "password", ErrorCode::WrongPassword},
        {kData / "rar4_encrypted.rar", std::nullopt, ErrorCode::NoPasswordCandidate},
        // d.txt has another password: after three members written, the whole attempt fails.
        {kData / "rar4_encrypted.rar", "password", ErrorCode::WrongPassword},
        {kData / "rar5_encrypted.rar", "password", ErrorCode::WrongPassword},
        {no_check, "wrong", ErrorCode::WrongPassword}, // its keyed CRC
        {four, "wrong", ErrorCode::WrongPassword},     // its CRC
    };
    for (const Case& c : cases) {
        auto r = run(c.archive, c.typed);
        ASSERT_FALSE(r.ok()) << c.archive;
        EXPECT_EQ(r.error().code(), c.want) << c.archive << ": " << r.error().message();
        EXPECT_TRUE(box_empty()) << c.archive; // no staging folder, no half-placed file
    }
}

TEST_F(RarExtractTest, TheLedgerSuppliesThePasswordBeforeTheTypedOne) {
    // The header-encrypted fixture hides its file names too, so the fingerprint has to be found
    // without any password.
    const fs::path archive = kData / "rar5_encrypted_filenames.rar";
    const std::string fp = archive_fingerprint(archive).value();
    test::RecordRow wrong;
    wrong.password = "not-this-one";
    // Both records carry this archive's fingerprint, so the fingerprint cannot tell them apart. A
    // record whose password fails must not end the run while another candidate remains.
    wrong.fingerprint = fp;
    wrong.created_at = test::minute_text(2);
    test::RecordRow right;
    right.password = "password";
    right.fingerprint = fp;
    right.created_at = test::minute_text(1);
    add(wrong);
    const Uuid id = add(right);
    // The typed password is wrong on purpose: success can then come from the ledger alone, and
    // record_id must name the record that worked, not the one that merely matched the fingerprint.
    auto r = run(archive, "typed-and-wrong");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->matched, LedgerSource::ledger_by_fingerprint);
    EXPECT_EQ(r->record_id, id);
    EXPECT_EQ(out(), abcd());

    // A plain archive the ledger knows: one attempt, nothing matched.
    test::RecordRow plain;
    // The record matches by fingerprint but holds no password. As the archive needs none, the
    // report must not credit the ledger: it says manual and gives no record id.
    plain.fingerprint = archive_fingerprint(kData / "rar5_stored.rar").value();
    add(plain);
    auto p = run(kData / "rar5_stored.rar");
    ASSERT_TRUE(p.ok()) << p.error().message();
    EXPECT_EQ(p->matched, LedgerSource::manual);
    EXPECT_FALSE(p->record_id.has_value());

    ExtractOptions locked = options(archive);
    // The typed password is the right one, yet the run fails. The gate is decided before any
    // password, so a locked ledger is reported and not silently passed by.
    locked.ledger_gate = LedgerGate::locked;
    locked.password = SecretString(std::string_view("password"));
    auto l = run_with(std::move(locked));
    ASSERT_FALSE(l.ok());
    EXPECT_EQ(l.error().code(), ErrorCode::LedgerLocked);
}

TEST_F(RarExtractTest, SplitArchivesAreRefusedBeforeAnythingIsWritten) {
    test::Rar5Options volume;
    // This marks the archive as a whole as a volume although its one member is complete. The flags
    // on continues and continues4 do the opposite: the archive looks ordinary, but a member's data
    // goes on elsewhere. Either sign alone must be enough for the refusal.
    volume.archive_flags = 0x1;
    Rar5Member continues("big.bin", "first half");
    continues.split_flags = 0x10;
    Rar4Member continues4("big.bin", "first half");
    continues4.extra_flags = 0x02;
    // In the two "continues" archives a.txt is whole and comes first, so a reader that noticed the
    // split on reaching big.bin would already have dealt with a.txt.
    const fs::path cases[] = {
        kData / "rar5_multiarchive.part01.rar",
        kData / "rar5_multiarchive.part02.rar",
        made(test::rar5_archive({{"a.txt", "a"}}, volume), "volume.rar"),
        made(test::rar5_archive({{"a.txt", "a"}, continues}), "continues.rar"),
        made(test::rar4_archive({{"a.txt", "a"}, continues4}), "continues4.rar"),
        made(test::rar4_archive({{"a.txt", "a"}}, test::Rar4Options(std::nullopt, 0x0001)), "volume4.rar"),
    };
    for (const fs::path& archive : cases) {
        // A password is passed for plain and encrypted archives alike; it must not turn the
        // refusal into a password error.
        auto r = run(archive, "password");
        ASSERT_FALSE(r.ok()) << archive;
        EXPECT_EQ(r.error().code(), ErrorCode::UnsupportedArchive) << archive;
        ASSERT_NE(r.error().archive_issue(), nullptr);
        EXPECT_EQ(r.error().archive_issue()->reason, IssueReason::multi_volume);
        EXPECT_EQ(r.error().archive_issue()->message, "this is one part of a split RAR archive (.part1.rar, "
                                                      ".part2.rar…); split archives are not supported");
        EXPECT_TRUE(box_empty()) << archive;
    }
}

// Extra records a member may carry besides its data's own: a file version (type 4) of any
// number, a record of a type no reader knows, a hash of another kind. They describe the member;
// it extracts whole, and so does a member whose only record is its encryption.
TEST_F(RarExtractTest, ExtraRecordsThatDescribeAMemberArePassedOver) {
    const struct {
        const char* what;
        // Each record is its type and its raw body. In {0x7F, 0x81, 0x01} the first byte is the
        // flags and the other two are one number of seven bits per byte, lowest first: 1 + (1 <<
        // 7) = 129, so a version may take more than one byte.
        std::vector<std::pair<std::uint64_t, test::RarBytes>> records;
        std::optional<std::string> password;
    } cases[] = {
        {"file version 7", {{4, {0x00, 0x07}}}, std::nullopt},
        {"file version with unknown flags", {{4, {0x7F, 0x81, 0x01}}}, std::nullopt},
        {"a record of an unknown type", {{0x33, {1, 2, 3, 4, 5}}}, std::nullopt},
        {"a hash of an unknown kind", {{2, {0x05, 9, 9, 9, 9}}}, std::nullopt},
        {"encryption only", {}, std::string("password")},
        {"encryption and a file version", {{4, {0x00, 0x02}}}, std::string("password")},
    };
    for (const auto& c : cases) {
        Rar5Member m("notes.txt", "quarterly notes\n");
        m.records = c.records;
        test::Rar5Options o(c.password);
        // b.txt follows the member under test, so a reader that skipped the wrong number of bytes
        // for a record would lose its place and fail there even if notes.txt came out right. With
        // no password set the archive is written unencrypted.
        auto r = run(made(test::rar5_archive({m, {"b.txt", "b"}}, o)), c.password);
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message();
        EXPECT_EQ(out(), (Tree{{"notes.txt", "quarterly notes\n"}, {"b.txt", "b"}})) << c.what;
        EXPECT_EQ(r->encrypted, c.password.has_value()) << c.what;
    }
}

TEST_F(RarExtractTest, LinksAreListedAndCopiesAreIndependentFiles) {
    auto s = run(kData / "rar5_symlink.rar");
    ASSERT_TRUE(s.ok()) << s.error().message();
    // The lists are compared as vectors, so the order in which links are reported matters too.
    EXPECT_EQ(s->skipped_links, (std::vector<std::string>{"symlink.txt", "dirlink"}));
    EXPECT_EQ(out(), (Tree{{"file.txt", "1234\n"}, {"dir", "<dir>"}}));
    auto four = run(kData / "rar.rar");
    ASSERT_TRUE(four.ok()) << four.error().message();
    EXPECT_EQ(four->skipped_links, std::vector<std::string>{"testlink"});
    // symlink_status does not follow the link. A plain exists() on the path would also say false
    // for a link whose target is missing, and so could hide one that had been made.
    EXPECT_FALSE(fs::exists(fs::symlink_status(box_ / "out" / "testlink")));

    auto hard = run(kData / "rar5_hardlink.rar");
    ASSERT_TRUE(hard.ok()) << hard.error().message();
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat((box_ / "out" / "file.txt").c_str(), &a), 0);
    ASSERT_EQ(::stat((box_ / "out" / "hardlink.txt").c_str(), &b), 0);
    // Different inodes and a link count of 1 show that the archive's hard link became a file of
    // its own: changing one later leaves the other alone.
    EXPECT_NE(a.st_ino, b.st_ino);
    EXPECT_EQ(b.st_nlink, 1u);
    EXPECT_EQ(test::slurp(box_ / "out" / "hardlink.txt"), "1234\n");

    // A file copy of a member renamed for its case takes the renamed file.
    Rar5Member copy("copy.txt");
    // The copy has no data of its own, just the size of its target: "other" is 5 bytes. The 5 in
    // the redirect is something else, RAR 5's kind for a file copy; the 4 used further down is its
    // hard link.
    copy.declared = 5;
    copy.redirect = {5, "README.txt"};
    // README.txt differs from Readme.txt in case alone and so lands as "README (2).txt". Looking
    // up the copy's target by the written name would find nothing, and ignoring case would find
    // "first". Both texts are 5 bytes long, so the content, not the size, has to tell them apart.
    auto c = run(made(test::rar5_archive({{"Readme.txt", "first"}, {"README.txt", "other"}, copy})));
    ASSERT_TRUE(c.ok()) << c.error().message();
    EXPECT_EQ(out(), (Tree{{"Readme.txt", "first"}, {"README (2).txt", "other"}, {"copy.txt", "other"}}));

    // A copy keeps the sink's checks: its declared size must be the target's.
    copy.declared = 4;
    // The member is the one from above with its declared size changed: 4 against the 5 bytes of
    // "other".
    auto longer = run(made(test::rar5_archive({{"README.txt", "other"}, copy})));
    ASSERT_FALSE(longer.ok());
    ASSERT_NE(longer.error().archive_issue(), nullptr);
    EXPECT_EQ(longer.error().archive_issue()->reason, IssueReason::size_mismatch);

    // In turn: a name not in the archive, a file that comes after the link, no name, a path
    // leading out, and a folder. A target has to be a file already met, so later.txt is refused
    // although it exists.
    for (const char* target : {"missing.txt", "later.txt", "", "../outside.txt", "dir"}) {
        Rar5Member link("link.txt");
        // a.txt and later.txt are also 5 bytes long, so a size check cannot be what refuses the
        // link.
        link.declared = 5;
        link.redirect = {4, target};
        auto r = run(
            made(test::rar5_archive({Rar5Member::folder("dir"), {"a.txt", "aaaaa"}, link, {"later.txt", "later"}})));
        ASSERT_FALSE(r.ok()) << target;
        EXPECT_EQ(r.error().code(), ErrorCode::UnsafeArchive) << target;
        ASSERT_NE(r.error().archive_issue(), nullptr);
        EXPECT_EQ(r.error().archive_issue()->reason, IssueReason::link);
        EXPECT_EQ(r.error().archive_issue()->message,
                  "link to a file that is not in the archive: " + std::string(target));
        EXPECT_TRUE(box_empty()) << target;
    }
}

TEST_F(RarExtractTest, DeclaredSizesOffByOneAreRefused) {
    struct Case {
        const char* what;
        std::string archive;
        ErrorCode code;
        IssueReason reason;
        std::string message;
    };
    // The header claims one length and the stored data has another, while the archive is otherwise
    // well formed. With five(10, 9) the header says 10 and 9 bytes follow.
    const auto five = [](std::uint64_t declared, std::size_t actual) {
        Rar5Member m("f.bin", std::string(actual, 'x'));
        m.declared = declared;
        return test::rar5_archive({m});
    };
    const auto four = [](std::uint32_t declared, std::size_t actual) {
        Rar4Member m("f.bin", std::string(actual, 'x'));
        m.declared = declared;
        return test::rar4_archive({m});
    };
    // The two directions are different failures: too little data is damage (truncated), while more
    // than was declared is treated as unsafe, since limits worked out from declared sizes would no
    // longer hold. RAR 4 and RAR 5 must agree down to the message.
    const Case cases[] = {
        {"rar5 +1", five(10, 9), ErrorCode::CorruptArchive, IssueReason::truncated,
         "entry shorter than declared (9 of 10 bytes): f.bin"},
        {"rar5 -1", five(9, 10), ErrorCode::UnsafeArchive, IssueReason::size_mismatch,
         "entry larger than declared: f.bin"},
        {"rar4 +1", four(10, 9), ErrorCode::CorruptArchive, IssueReason::truncated,
         "entry shorter than declared (9 of 10 bytes): f.bin"},
        {"rar4 -1", four(9, 10), ErrorCode::UnsafeArchive, IssueReason::size_mismatch,
         "entry larger than declared: f.bin"},
    };
    for (const Case& c : cases) {
        auto r = run(made(c.archive));
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().code(), c.code) << c.what;
        ASSERT_NE(r.error().archive_issue(), nullptr) << c.what;
        EXPECT_EQ(r.error().archive_issue()->reason, c.reason) << c.what;
        EXPECT_EQ(r.error().archive_issue()->message, c.message) << c.what;
        EXPECT_TRUE(box_empty()) << c.what;
    }
}

// Damaged headers and data, cut-off archives and stray bytes: CORRUPT_ARCHIVE (damaged), nothing
// left behind. libarchive checks no checksum of stored members: the source does.
TEST_F(RarExtractTest, DamagedArchivesAreRefused) {
    const std::string five = test::slurp(kData / "rar5_compressed.rar");
    const std::string four = test::slurp(kData / "rar_compress_normal.rar");
    const std::string stored5 = test::slurp(kData / "rar5_stored.rar");
    const std::string stored4 = test::slurp(kData / "rar.rar");
    // Takes its string by value, so the fixture stays intact for the next case. The position must
    // lie inside it, so the cases that use find rely on that text being in the stored fixture. One
    // bit changes: the "h" of "hello lib" becomes "H".
    const auto flip = [](std::string s, std::size_t at) {
        s[at] = static_cast<char>(s[at] ^ 0x20);
        return s;
    };
    struct Case {
        std::string archive;
        const char* message;
    };
    // The literals with a length hold zero bytes, at which a plain conversion to string would
    // stop. They are bare signatures of 7 and 8 bytes followed by filler, so the first has a
    // header size of zero and the second names format version 2, which is reported as unsupported
    // and not as damage.
    const Case cases[] = {
        {flip(five, 30), "the archive is damaged: RAR header checksum mismatch"},
        {flip(four, 25), "the archive is damaged: RAR header checksum mismatch"},
        {flip(stored5, stored5.find("hello lib")), "the archive is damaged: checksum mismatch in helloworld.txt"},
        {flip(stored4, stored4.find("test text")), "the archive is damaged: checksum mismatch in test.txt"},
        {flip(five, five.size() - 40), "the archive is damaged: Checksum error: CRC32"}, // libarchive's
        {five.substr(0, five.size() - 30), "the archive is damaged: RAR data runs past the end of the archive"},
        {four.substr(0, 40), "the archive is damaged: archive is truncated"},
        {five.substr(0, 8) + std::string(64, '\x7F'), "the archive is damaged: archive is truncated"},
        {std::string("Rar!\x1A\x07\x00", 7) + std::string(20, '\0'),
         "the archive is damaged: RAR header size too small"},
        {std::string("Rar!\x1A\x07\x02\x00", 8) + std::string(20, '\0'),
         "unsupported archive: unsupported RAR feature: archive format version 2"},
        {"not a rar archive at all", "the archive is damaged: not a RAR archive"},
    };
    for (const Case& c : cases) {
        auto r = run(made(c.archive));
        ASSERT_FALSE(r.ok()) << c.message;
        // The whole message is compared, so it also fixes which check speaks first and, for stored
        // members, which file is named.
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_TRUE(box_empty()) << c.message;
    }
    // With the password confirmed by its check value, damage in encrypted data stays damage.
    std::string encrypted = test::rar5_archive({{"a.txt", std::string(40, 'a')}}, test::Rar5Options("pw"));
    // The 40 bytes of text take 48 when encrypted, and the flipped bit lies among them, as the
    // message naming a.txt shows. Without a confirmed password the same mismatch would read as
    // WrongPassword, as in the test of password failures.
    encrypted = flip(encrypted, encrypted.size() - 30);
    auto confirmed = run(made(encrypted), "pw");
    ASSERT_FALSE(confirmed.ok());
    EXPECT_EQ(confirmed.error().message(), "the archive is damaged: checksum mismatch in a.txt");
    EXPECT_TRUE(box_empty());

    // Here a folder's entry carries data, which no folder may have.
    auto dir_with_data = run(kData / "rar5_dirdata.rar");
    ASSERT_FALSE(dir_with_data.ok());
    EXPECT_EQ(dir_with_data.error().code(), ErrorCode::CorruptArchive);
}

TEST_F(RarExtractTest, LimitsAndUnsupportedFeaturesHoldBeforeAnythingIsWritten) {
    std::vector<Rar5Member> many;
    // Six members of 4 bytes make 24 bytes in all. That is one entry above the limit of 5 and 4
    // bytes above the 20-byte limit used later.
    for (int i = 0; i < 6; ++i)
        many.emplace_back("f" + std::to_string(i), "data");
    ExtractOptions o = options(made(test::rar5_archive(many)));
    o.max_entries = 5;
    auto r = run_with(std::move(o));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::TooManyEntries);
    // Going over the entry limit is a question, not an outright refusal: it is put once, with the
    // count found, and without a yes the run ends in TooManyEntries.
    EXPECT_EQ(reporter_.confirms, (std::vector<std::pair<std::uint64_t, bool>>{{6, true}}));
    EXPECT_TRUE(box_empty());

    // From here on the reporter agrees. The same archive under the same limit now extracts whole,
    // so the answer alone makes the difference.
    reporter_.confirm_answer = true;
    ExtractOptions yes = options(made(test::rar5_archive(many)));
    yes.max_entries = 5;
    auto confirmed = run_with(std::move(yes));
    ASSERT_TRUE(confirmed.ok()) << confirmed.error().message();
    EXPECT_EQ(out().size(), 6u);

    ExtractOptions small = options(made(test::rar5_archive(many)));
    // The reporter would still say yes, but the byte limit is refused all the same.
    small.max_bytes = 20;
    auto limited = run_with(std::move(small));
    ASSERT_FALSE(limited.ok());
    ASSERT_NE(limited.error().archive_issue(), nullptr);
    EXPECT_EQ(limited.error().archive_issue()->reason, IssueReason::size_limit);
    EXPECT_EQ(limited.error().archive_issue()->message, "archive expands to 24 bytes, above the 20-byte limit");
    EXPECT_TRUE(box_empty());

    Rar5Member huge("huge.bin", "not really compressed");
    // The size doubles with each step from 128 KiB: 128 KiB << 15 is 4 GiB. The data is never
    // valid compressed input, so the refusal has to come from the header, before a decoder sets
    // aside memory or reads anything.
    huge.dictionary_log = 15; // 4 GiB
    auto memory = run(made(test::rar5_archive({huge})));
    ASSERT_FALSE(memory.ok());
    ASSERT_NE(memory.error().archive_issue(), nullptr);
    EXPECT_EQ(memory.error().archive_issue()->reason, IssueReason::memory);
    // rfind from position 0 is a test for the beginning of the message; the amounts after it are
    // left open.
    EXPECT_EQ(memory.error().archive_issue()->message.rfind("RAR archive asks for too much memory: ", 0), 0u);
    EXPECT_TRUE(box_empty());

    // libarchive 3.6 cannot decode RAR 4 solid archives.
    auto solid = run(kData / "rar4_solid_encrypted.rar", "password");
    ASSERT_FALSE(solid.ok());
    EXPECT_EQ(solid.error().code(), ErrorCode::UnsupportedArchive);
    ASSERT_NE(solid.error().archive_issue(), nullptr);
    EXPECT_EQ(solid.error().archive_issue()->reason, IssueReason::feature);
    EXPECT_EQ(solid.error().archive_issue()->message, "unsupported RAR feature: solid RAR 4 archives");
    EXPECT_TRUE(box_empty());
}

TEST_F(RarExtractTest, NamesAreMadeSafeAndMacFilesSkipped) {
    ExtractOptions o = options(made(
        test::rar5_archive({{"__MACOSX/._a", "mac"}, {"docs/._b", "mac"}, {"docs/b", "b"}, {"a<b.txt", "angle"}})));
    o.skip_mac_files = true;
    o.tidy_names = true;
    auto r = run_with(std::move(o));
    ASSERT_TRUE(r.ok()) << r.error().message();
    // The two skipped are __MACOSX/._a and docs/._b. Because nothing else lies in __MACOSX, that
    // folder must not appear either, while docs stays for the sake of docs/b.
    EXPECT_EQ(r->skipped_mac, 2u);
    EXPECT_EQ(out(), (Tree{{"docs", "<dir>"}, {"docs/b", "b"}, {"a_b.txt", "angle"}}));

    // With a real "/" the ".." is a step up, so the whole archive is refused. The RAR 5 name with
    // backslashes in the earlier test is merely renamed.
    auto escape = run(made(test::rar5_archive({{"../evil.txt", "x"}})));
    ASSERT_FALSE(escape.ok());
    EXPECT_EQ(escape.error().code(), ErrorCode::UnsafeArchive);
    // From box_/out the name leads to box_/evil.txt, which box_empty covers; dir_ is the level
    // above that and has to be looked at separately.
    EXPECT_FALSE(fs::exists(dir_ / "evil.txt"));
    EXPECT_TRUE(box_empty());
}

} // namespace
