// The ZIP source end to end through the extract job: archives written by 7-Zip with every method
// it writes into a ZIP and by our own writer, hostile names, duplicates, legacy names, limits and
// bombs, passwords and damaged data, with a real ledger. The folders around the destination must
// stay byte for byte as they were whenever an archive is refused.
#include "kesra/archive_detect.hpp"
#include "kesra/extract.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "archive/extract/sink.hpp"
#include "kesra/archive_fingerprint.hpp"
#include "kesra/archive_kind.hpp"
#include "kesra/wire.hpp"
#include "kesra/zip.hpp"
#include "support/ledger_rows.hpp"
#include "support/recording_reporter.hpp"
#include "support/shell_command.hpp"
#include "support/zip_fixtures.hpp"

namespace fs = std::filesystem;
using namespace kesra;
using test::read_tree;
using test::slurp;
using test::spit;
using test::write_zip;
using test::ZipItem;

namespace {

using kesra::test::sh;

// Single quotes keep spaces and backslashes in the path literal for the shell. A path that itself
// holds a single quote would end the quoting early, so the test folders must not contain one.
std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// Lays out two sibling folders under dir_: box_, which holds the destination and a neighbour file
// and is compared before and after a run, and in_, which holds the sources and archives. Archives
// can therefore be written or rewritten after a snapshot of box_ without upsetting the comparison.
class ZipExtractTest : public test::LedgerRowsTest {
protected:
    void SetUp() override {
        LedgerRowsTest::SetUp();
        // Only the parent of dest() is made here; the folder "out" comes into being through an
        // extraction. The job demands that the parent exists, as DestinationMustExist shows.
        fs::create_directories(box_ / "dest");
        fs::create_directories(in_);
        spit(box_ / "neighbour.txt", "keep me");
        // This is the file a climbing name would reach. From box/dest/out the name
        // a/../../../../etc/passwd first cancels "a", then climbs through dest and box to dir_,
        // and so lands on exactly this path.
        spit(dir_ / "etc" / "passwd", "root:x:0:0");
    }

    // No password is set, so tests of encrypted archives add one, and tests of limits lower
    // max_bytes or max_ratio on the returned value before handing it to run.
    ExtractOptions options_for(const fs::path& archive) {
        ExtractOptions o;
        o.archive = archive;
        o.dest = dest();
        o.ledger_gate = LedgerGate::open;
        return o;
    }

    // Takes the options by value so that a password inside them can be moved on to extract_run.
    // The format is stated by the caller. reporter_ is shared by all runs of one test, so what it
    // records adds up unless the test clears it.
    Result<ExtractReport> run(ExtractOptions o, ArchiveFormat format = ArchiveFormat::zip) {
        return extract_run(ledger(), std::move(o), format, self_extractor_start, reporter_, cancel_);
    }
    Result<ExtractReport> run(const fs::path& archive) { return run(options_for(archive)); }

    fs::path dest() const { return box_ / "dest" / "out"; }

    // Nothing in the box changed and no staging folder is left.
    void expect_box_unchanged(const std::map<std::string, std::string>& before) {
        // The snapshot must be taken just before the run, after any earlier output in dest() has
        // been removed or deliberately kept. Comparing the whole map catches added, missing and
        // altered files at once.
        EXPECT_EQ(read_tree(box_), before);
        EXPECT_EQ(read_tree(dir_ / "etc"), (std::map<std::string, std::string>{{"passwd", "root:x:0:0"}}));
    }

    // Builds a tree with the shapes that tend to go wrong: an empty file, an empty folder, nested
    // folders, a non-ASCII name, and one large file of random bytes beside one of a single
    // repeated letter. Returns the path-to-content map that an extraction must reproduce.
    std::map<std::string, std::string> source_tree() {
        const fs::path src = in_ / "src";
        spit(src / "notes.txt", "quarterly notes\n");
        spit(src / "empty.txt", "");
        spit(src / "sub" / "deeper" / "data.bin", test::random_bytes(300000, 7));
        spit(src / "sub" / "text.log", std::string(200000, 'q'));
        spit(src / "\u8CC7\u6599 caf\u00E9.txt", "unicode");
        fs::create_directories(src / "emptydir");
        return read_tree(src);
    }

    // These initialisers run while the object is constructed, before SetUp, so the base class must
    // already have given dir_ its value by then.
    fs::path box_ = dir_ / "box";
    fs::path in_ = dir_ / "in";
    test::RecordingReporter reporter_;
    CancelFlag cancel_{false};
};

// The pointer refers into the error held by r, so it is valid only while r lives. It is null for a
// successful result and may be null for an error that carries no archive detail, which is why
// tests assert the failure before dereferencing it.
const ArchiveIssue* issue(const Result<ExtractReport>& r) {
    return r.ok() ? nullptr : r.error().archive_issue();
}

} // namespace

// The parameter is a piece of a shell command line, not a single switch: it may hold several
// switches and its own quoting.
class SevenZipMethods : public ZipExtractTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SevenZipMethods, ExtractByteIdentical) {
    const auto want = source_tree();
    // The archive lies beside src and not in it, so 7-Zip does not meet its own output while it
    // packs the current folder.
    const fs::path zip = in_ / "7z.zip";
    // GetParam() goes in unquoted so that the shell splits it into switches. The single quotes
    // inside a parameter then keep '-ps3cret pw' together as one argument despite the space in the
    // password.
    ASSERT_EQ(sh("cd " + quoted(in_ / "src") + " && 7zz a -tzip " + GetParam() + " " + quoted(zip) + " ."), 0);
    ExtractOptions o = options_for(zip);
    // The search is case-sensitive, so "-p" matches only the password switch; "-mm=PPMd" holds
    // "=P" and does not count.
    const bool encrypted = std::string_view(GetParam()).find("-p") != std::string_view::npos;
    if (encrypted)
        o.password = SecretString(std::string_view("s3cret pw"));
    auto r = run(std::move(o));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->dest, dest());
    EXPECT_EQ(read_tree(dest()), want);
    EXPECT_EQ(r->encrypted, encrypted);
    // Both AES strengths carry an authentication code over the encrypted data, while ZipCrypto has
    // none and leaves only the CRC. ZipCrypto is therefore expected to report checksum although it
    // is encrypted.
    const bool aes = std::string_view(GetParam()).find("AES") != std::string_view::npos;
    EXPECT_EQ(r->integrity, aes ? Integrity::authenticated : Integrity::checksum);
    // The value is manual even where the archive has no password at all, since no ledger record
    // took part.
    EXPECT_EQ(r->matched, LedgerSource::manual);
    EXPECT_FALSE(fs::exists(box_ / "dest" / ".kesrazip-staging-")); // placed, nothing staged left
    EXPECT_EQ(read_tree(box_ / "dest").count("out"), 1u);
}

// A new encrypted case must use the same password as these, because the test body supplies that
// one text whenever it sees the password switch.
INSTANTIATE_TEST_SUITE_P(Methods, SevenZipMethods,
                         ::testing::Values("-mm=Copy", "-mm=Deflate", "-mm=Deflate64", "-mm=BZip2", "-mm=LZMA",
                                           "-mm=XZ", "-mm=Deflate -mem=AES256 '-ps3cret pw'",
                                           "-mm=Deflate -mem=ZipCrypto '-ps3cret pw'",
                                           "-mm=BZip2 -mem=AES128 '-ps3cret pw'", "-mm=PPMd -mo=8",
                                           "-mm=PPMd -mem=AES256 '-ps3cret pw'"));

// PPMd that freezes its model when full, which 7-Zip never writes, is refused by name and leaves
// nothing behind.
TEST_F(ZipExtractTest, FrozenPpmdIsRefusedByName) {
    source_tree();
    const fs::path zip = in_ / "ppmd.zip";
    ASSERT_EQ(sh("cd " + quoted(in_ / "src") + " && 7zz a -tzip -mm=PPMd " + quoted(zip) + " ."), 0);
    std::string z = slurp(zip);
    {
        // The reader only locates the entries; the edits go into the copy in z. The block closes
        // the reader before the file is written again under the same name.
        auto r = zip::Reader::open(zip);
        ASSERT_TRUE(r.ok());
        for (std::size_t i = 0; i < r->entries().size(); ++i) {
            // Entries with another method have no PPMd parameters at the start of their data, so
            // changing their second byte would merely damage them.
            if (r->entries()[i].method != zip::method::ppmd)
                continue;
            const auto start = static_cast<std::size_t>(*r->data_start(i));
            // PPMd data in a ZIP opens with a two-byte little-endian parameter word whose top four
            // bits choose what happens when the model is full. Those bits are the high half of the
            // second byte: 0x20 sets the choice to 2, freeze, and the mask 0x0F keeps the low
            // half, which belongs to the memory size.
            z[start + 1] = static_cast<char>((z[start + 1] & 0x0F) | 0x20);
        }
    }
    spit(zip, z);
    const auto before = read_tree(box_);
    auto r = run(zip);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::UnsupportedArchive);
    EXPECT_EQ(issue(r)->reason, IssueReason::method);
    EXPECT_NE(issue(r)->message.find("PPMd"), std::string::npos) << issue(r)->message;
    expect_box_unchanged(before);
}

TEST_F(ZipExtractTest, HostileNamesNeverLeaveTheDestination) {
    struct Case {
        std::string name;
        // The full Unix mode with its type bits: 0100644 is a regular file, 0120777 a symbolic
        // link.
        std::uint32_t mode;
        std::optional<IssueReason> refused; // none: extracted inside, repaired
        std::string written;                // the repaired path, when extracted
    };
    // 256 bytes is one more than the 255 that common Unix file systems allow for a single name.
    const std::string long_name(256, 'n');
    // Three outcomes are covered: refusal of the whole archive, extraction under a repaired name,
    // and a skipped link. Repair works character by character at the end of a name, so the three
    // characters ". ." after "trailing" become three underscores, while a device name such as NUL
    // gets an underscore in front.
    const Case cases[] = {
        {"../x", 0100644, IssueReason::path_traversal, ""},
        {"a\\..\\b", 0100644, std::nullopt, "a_.._b"}, // made on Unix: one name, its backslashes repaired
        {"a/../../../../etc/passwd", 0100644, IssueReason::path_traversal, ""},
        {"C:evil", 0100644, IssueReason::reserved_name, ""},
        {"C:\\Windows\\x", 0100644, IssueReason::reserved_name, ""},
        {"/etc/passwd", 0100644, IssueReason::path_traversal, ""},
        {"\\\\srv\\s", 0100644, std::nullopt, "__srv_s"},
        {"con.txt", 0100644, std::nullopt, "_con.txt"},
        {"NUL", 0100644, std::nullopt, "_NUL"},
        {"trailing. .", 0100644, std::nullopt, "trailing___"},
        {"dir /x", 0100644, std::nullopt, "dir_/x"},
        {"etc/passwd", 0120777, std::nullopt, ""}, // a link: skipped, never created
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An accepted case leaves its output behind, so it is cleared before the next snapshot;
        // otherwise the next case would start with an existing destination.
        fs::remove_all(dest());
        const fs::path zip = in_ / "hostile.zip";
        // The harmless first entry shows that a refusal covers the whole archive and not just the
        // bad entry. The second entry's content serves twice: as ordinary file data, or as the
        // link target when the mode says link.
        write_zip(zip, {{"ok.txt", "fine"}, {c.name, "../../etc/passwd", false, c.mode}});
        const auto before = read_tree(box_);
        auto r = run(zip);
        if (c.refused) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().code(), ErrorCode::UnsafeArchive);
            EXPECT_EQ(issue(r)->reason, *c.refused) << issue(r)->message;
            expect_box_unchanged(before);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error().message();
        auto tree = read_tree(dest());
        EXPECT_EQ(tree["ok.txt"], "fine");
        if (c.written.empty()) {
            // The skipped link is reported under its name in the archive. A tree of size 1 means
            // that not even its parent folder "etc" was made inside the destination.
            EXPECT_EQ(r->skipped_links, (std::vector<std::string>{c.name}));
            EXPECT_EQ(tree.size(), 1u);
        } else {
            EXPECT_EQ(tree[c.written], "../../etc/passwd");
        }
        EXPECT_EQ(read_tree(dir_ / "etc"), (std::map<std::string, std::string>{{"passwd", "root:x:0:0"}}));
    }
    // A name longer than a file system allows fails as I/O, leaving nothing behind.
    fs::remove_all(dest());
    write_zip(in_ / "long.zip", {{long_name, "x"}});
    const auto before = read_tree(box_);
    auto r = run(in_ / "long.zip");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::Io);
    expect_box_unchanged(before);
}

// Archives made on MS-DOS (host system 0) separate folders with backslashes: they come out as
// folders, as the peers make them, and a name that climbs out is refused as any other.
TEST_F(ZipExtractTest, MsDosNamesWithBackslashesAreFolders) {
    const fs::path zip = in_ / "dos.zip";
    // Uses Python because create_system = 0 marks an entry as made on MS-DOS. Backslashes pass
    // through three readers: eight in the C++ source are four in the command, the shell's double
    // quotes halve them to two, and the Python literal turns those into one.
    const auto python_zip = [&](const std::string& entries) {
        fs::remove(zip);
        return sh("python3 -c \"import zipfile\nz = zipfile.ZipFile('" + zip.string() +
                  "', 'w')\nfor n, d in " + entries +
                  ":\n    i = zipfile.ZipInfo(n); i.create_system = 0; z.writestr(i, d)\nz.close()\"");
    };
    ASSERT_EQ(python_zip("[('DOCS\\\\\\\\README.TXT', b'readme'), ('DOCS\\\\\\\\SUB\\\\\\\\A.TXT', b'a'), "
                         "('TOP.TXT', b'top')]"),
              0);
    // Confirms that the quoting worked and single backslashes reached the archive; with any other
    // count the checks below would test a different name.
    ASSERT_NE(test::slurp(zip).find("DOCS\\SUB\\A.TXT"), std::string::npos);
    auto r = run(zip);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(read_tree(dest()), (std::map<std::string, std::string>{{"DOCS", "<dir>"},
                                                                      {"DOCS/README.TXT", "readme"},
                                                                      {"DOCS/SUB", "<dir>"},
                                                                      {"DOCS/SUB/A.TXT", "a"},
                                                                      {"TOP.TXT", "top"}}));

    // The output of the first archive must go before the snapshot, so that the refused archive is
    // measured against a box without a destination.
    fs::remove_all(dest());
    ASSERT_EQ(python_zip("[('OK.TXT', b'fine'), ('..\\\\\\\\..\\\\\\\\EVIL.TXT', b'x')]"), 0);
    const auto before = read_tree(box_);
    r = run(zip);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::UnsafeArchive);
    EXPECT_EQ(issue(r)->reason, IssueReason::path_traversal);
    expect_box_unchanged(before);
}

// In a ZIP made on Unix a backslash belongs to the name: it is repaired like the other characters
// Windows cannot hold and listed as renamed, and a name of dots and backslashes stays one file inside.
TEST_F(ZipExtractTest, UnixNamesWithBackslashesStayOneFile) {
    const fs::path src = in_ / "bs";
    spit(src / "a\\b.txt", "ab");
    // On a Unix file system the backslash is an ordinary character, so this creates one file in
    // src with an odd name and climbs nowhere.
    spit(src / "..\\..\\EVIL.TXT", "evil");
    spit(src / "sub" / "c\\d.txt", "cd");
    // In the bsdtar command the names stand unquoted: four backslashes in the source are two for
    // the shell, which passes on one.
    const std::string made_by[] = {
        "7zz a -tzip " + quoted(in_ / "7zz.zip") + " .",
        "bsdtar --format zip -cf " + quoted(in_ / "bsdtar.zip") + " a\\\\b.txt ..\\\\..\\\\EVIL.TXT sub",
    };
    for (const std::string& tool : made_by) {
        ASSERT_EQ(sh("cd " + quoted(src) + " && " + tool + " >/dev/null"), 0) << tool;
    }
    for (const char* name : {"7zz.zip", "bsdtar.zip"}) {
        fs::remove_all(dest());
        auto r = run(in_ / name);
        ASSERT_TRUE(r.ok()) << name << ": " << r.error().message();
        const auto tree = read_tree(dest());
        EXPECT_EQ(tree.at("a_b.txt"), "ab") << name;
        EXPECT_EQ(tree.at(".._.._EVIL.TXT"), "evil") << name;
        EXPECT_EQ(tree.at("sub/c_d.txt"), "cd") << name;
        EXPECT_EQ(tree.size(), 4u) << name; // sub, and the three files
        // Sorted on a copy so that the check does not depend on the order in which a tool packed
        // the files. By byte value '.' comes before 'a' and 'a' before 's', which gives the order
        // expected below.
        auto renamed = r->renamed;
        std::sort(renamed.begin(), renamed.end(), [](const auto& x, const auto& y) { return x.from < y.from; });
        EXPECT_EQ(renamed, (std::vector<RenamedEntry>{{"..\\..\\EVIL.TXT", ".._.._EVIL.TXT"},
                                                      {"a\\b.txt", "a_b.txt"},
                                                      {"sub/c\\d.txt", "sub/c_d.txt"}}))
            << name;
        EXPECT_EQ(read_tree(dir_ / "etc"), (std::map<std::string, std::string>{{"passwd", "root:x:0:0"}}));
        EXPECT_EQ(test::slurp(box_ / "neighbour.txt"), "keep me");
    }
}

// Separates three situations: the same name twice is refused, names that become different through
// repair are accepted, and names differing only in case are both kept, the later one under a new
// name.
TEST_F(ZipExtractTest, DuplicatesAndCaseCollisions) {
    write_zip(in_ / "dup.zip", {{"a.txt", "1"}, {"a.txt", "2"}});
    const auto before = read_tree(box_);
    auto dup = run(in_ / "dup.zip");
    ASSERT_FALSE(dup.ok());
    EXPECT_EQ(issue(dup)->reason, IssueReason::duplicate);
    EXPECT_EQ(issue(dup)->message, "duplicate entry: a.txt");
    expect_box_unchanged(before);

    // The backslash in the second name is repaired to an underscore, giving d_a.txt, which does
    // not collide with a.txt in folder d. The refused archive before it left no destination, so
    // none has to be cleared.
    write_zip(in_ / "dup2.zip", {{"d/a.txt", "1"}, {"d\\a.txt", "2"}});
    EXPECT_TRUE(run(in_ / "dup2.zip").ok()); // the second name was changed, so it is renamed

    // A file system that ignores case could hold only one of these. The first entry keeps its name
    // and the second gets a number before its extension, even when the test runs where both names
    // could coexist.
    write_zip(in_ / "case.zip", {{"A.txt", "upper"}, {"a.txt", "lower"}});
    fs::remove_all(dest());
    auto c = run(in_ / "case.zip");
    ASSERT_TRUE(c.ok()) << c.error().message();
    EXPECT_EQ(read_tree(dest()), (std::map<std::string, std::string>{{"A.txt", "upper"}, {"a (2).txt", "lower"}}));
    EXPECT_EQ(c->renamed, (std::vector<RenamedEntry>{{"a.txt", "a (2).txt"}}));
}

TEST_F(ZipExtractTest, LegacyNamesDecodeAsShiftJisOnlyWhenTidying) {
    // In Shift_JIS 8E 91 is the first character and 97 BF the second. Read as code page 437 the
    // same four bytes are four separate characters, which is the name expected further down when
    // tidying is off.
    const std::string sjis = "\x8E\x91\x97\xBF.txt"; // 資料.txt
    write_zip(in_ / "sjis.zip", {{sjis, "doc"}});
    ExtractOptions o = options_for(in_ / "sjis.zip");
    o.tidy_names = true;
    ASSERT_TRUE(run(std::move(o)).ok());
    EXPECT_EQ(slurp(dest() / "\u8CC7\u6599.txt"), "doc");

    fs::remove_all(dest());
    ASSERT_TRUE(run(in_ / "sjis.zip").ok());
    EXPECT_EQ(slurp(dest() / "\u00C4\u00E6\u00F9\u2510.txt"), "doc"); // the same bytes as code page 437

    // One non-UTF-8 name without kana or kanji turns the decision off for the whole archive.
    fs::remove_all(dest());
    // The bytes 84 40 do form a valid Shift_JIS pair, the Cyrillic capital A, so it is not a
    // decoding failure that decides here but the lack of kana or kanji. The Japanese name then
    // falls back to code page 437 as well, although tidying is on.
    write_zip(in_ / "mixed.zip", {{sjis, "doc"}, {"\x84\x40.txt", "cyrillic"}});
    ExtractOptions m = options_for(in_ / "mixed.zip");
    m.tidy_names = true;
    ASSERT_TRUE(run(std::move(m)).ok());
    EXPECT_TRUE(fs::exists(dest() / "\u00C4\u00E6\u00F9\u2510.txt"));
}

TEST_F(ZipExtractTest, DeclaredTotalAboveTheLimit) {
    // 600 + 401 = 1001 bytes, one more than the first limit of 1000.
    write_zip(in_ / "t.zip", {{"a", std::string(600, 'a')}, {"b", std::string(401, 'b')}});
    ExtractOptions o = options_for(in_ / "t.zip");
    o.max_bytes = 1000;
    auto r = run(std::move(o));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(issue(r)->reason, IssueReason::size_limit);
    EXPECT_EQ(issue(r)->message, "archive expands to 1001 bytes, above the 1000-byte limit");
    ExtractOptions exact = options_for(in_ / "t.zip");
    // The limit is inclusive: a total equal to max_bytes passes. The refused run left no
    // destination, so this one starts afresh.
    exact.max_bytes = 1001;
    EXPECT_TRUE(run(std::move(exact)).ok());
}

TEST_F(ZipExtractTest, ManySmallEntriesMeetTheArchiveWideRatio) {
    // Each entry packs far below 1 MiB, so no entry is measured alone; the archive's size is.
    std::vector<ZipItem> items;
    for (int i = 0; i < 12; ++i)
        items.push_back({"zeros" + std::to_string(i), std::string(1 << 20, '\0')});
    write_zip(in_ / "many.zip", items);
    // Checks the premise of the test: twelve entries of 1 MiB are 12,582,912 bytes, so from an
    // archive below 100,000 bytes they expand more than 125 times, far beyond the limit of 5 set
    // below.
    ASSERT_LT(fs::file_size(in_ / "many.zip"), 100000u);
    ExtractOptions o = options_for(in_ / "many.zip");
    o.max_ratio = 5;
    const auto before = read_tree(box_);
    auto r = run(std::move(o));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(issue(r)->reason, IssueReason::ratio);
    EXPECT_EQ(issue(r)->message, "expands more than 5 times its size (possible decompression bomb)");
    expect_box_unchanged(before);
}

TEST_F(ZipExtractTest, LargeEntryMeetsItsOwnRatio) {
    // Two letters at random: packs to about a sixth, well above 1 MiB stored.
    std::mt19937 gen(3);
    // The generator's fixed seed makes the 16 MiB the same on each run, so the packed size cannot
    // drift across the limit by chance.
    std::string ab(16 << 20, 'a');
    for (char& ch : ab)
        ch = (gen() & 1) ? 'a' : 'b';
    write_zip(in_ / "ab.zip", {{"ab.txt", ab}});
    ExtractOptions o = options_for(in_ / "ab.zip");
    // At about a sixth of its size the entry expands roughly six times, three times the limit. The
    // expected message names the entry, unlike the archive-wide one in
    // ManySmallEntriesMeetTheArchiveWideRatio.
    o.max_ratio = 2;
    auto r = run(std::move(o));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(issue(r)->reason, IssueReason::ratio);
    EXPECT_EQ(issue(r)->message, "compression ratio above 2 (possible ZIP bomb): ab.txt");
}

TEST_F(ZipExtractTest, SlowTwoGibibyteEntryStopsNearItsRatio) {
    const fs::path zip = in_ / "bomb.zip";
    {
        auto w = zip::Writer::create(zip);
        ASSERT_TRUE(w.ok());
        zip::FileOptions fo;
        fo.name = "bomb.bin";
        fo.level = 9;
        ASSERT_TRUE(w->begin_file(fo).ok());
        const std::vector<std::uint8_t> zeros(1 << 24, 0);
        // 128 writes of 16 MiB make 2,147,483,648 bytes in a single entry while only one buffer of
        // zeros is held in memory.
        for (int i = 0; i < 128; ++i)
            ASSERT_TRUE(w->write(zeros).ok());
        ASSERT_TRUE(w->end_file().ok());
        // The archive is complete only after finish, and the enclosing block destroys the writer
        // before the extraction opens the file.
        ASSERT_TRUE(w->finish().ok());
    }
    ExtractOptions o = options_for(zip);
    o.max_ratio = 20;
    auto r = run(std::move(o));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(issue(r)->reason, IssueReason::ratio);
    EXPECT_FALSE(fs::exists(dest()));
}

TEST_F(ZipExtractTest, SlowMoreEntriesThanTheLimitAsksWithTheExactCount) {
    std::vector<ZipItem> items;
    // Empty stored entries keep the archive cheap to build, so that the number of entries alone,
    // and neither size nor ratio, is what stops the run.
    for (int i = 0; i < 100001; ++i)
        items.push_back({std::to_string(i), "", false, 0100644, zip::method::store});
    write_zip(in_ / "many.zip", items);
    auto r = run(in_ / "many.zip");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::TooManyEntries);
    // Exactly one question is recorded and it carries the true count, 100001, not merely the fact
    // that the limit was passed.
    EXPECT_EQ(reporter_.confirms, (std::vector<std::pair<std::uint64_t, bool>>{{100001, true}}));
    EXPECT_FALSE(fs::exists(dest()));
}

TEST_F(ZipExtractTest, DamagedDataFailsAuthenticationOrIsCorruptAndLeavesNoStaging) {
    const SecretString pw(std::string_view("pw"));
    const std::string body = test::random_bytes(50000, 11);
    // The item holds a pointer to pw, so pw must outlive the call that writes the archive.
    write_zip(in_ / "aes.zip", {{"a.bin", body, false, 0100644, zip::method::store, &pw}});
    std::string bytes = slurp(in_ / "aes.zip");
    // Counts the 30-byte fixed local header, the 5-byte name, the 16-byte salt and the 2-byte
    // password check, then 1000 bytes more. An extra field would move the data by a few bytes, and
    // the 1000 leaves room for that. Salt and password check stay intact, so the password is
    // accepted and the authentication code is what fails.
    bytes[30 + 5 + 16 + 2 + 1000] ^= 0x01; // inside the encrypted data
    spit(in_ / "aes.zip", bytes);
    ExtractOptions o = options_for(in_ / "aes.zip");
    o.password = pw.clone();
    const auto before = read_tree(box_);
    auto r = run(std::move(o));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::AuthenticationFailed);
    expect_box_unchanged(before);

    write_zip(in_ / "crc.zip", {{"a.txt", std::string(5000, 'x'), false, 0100644, zip::method::store}});
    std::string plain = slurp(in_ / "crc.zip");
    // Offset 135 lies 100 bytes into the stored text. Without compression there is no decoder to
    // stumble over the change, so only the CRC can reveal it.
    plain[30 + 5 + 100] = 'y';
    spit(in_ / "crc.zip", plain);
    // Without encryption no password is in question: the archive is damaged, at that entry.
    auto crc = run(in_ / "crc.zip");
    ASSERT_FALSE(crc.ok());
    EXPECT_EQ(crc.error().code(), ErrorCode::CorruptArchive);
    ASSERT_NE(issue(crc), nullptr);
    EXPECT_EQ(issue(crc)->entry, "a.txt");
    // The snapshot from the first half still serves, because the first extraction also left the
    // box as it was.
    expect_box_unchanged(before);
}

// Entries are decoded ahead of the one being written, but the sink takes them strictly in the
// archive's order: every file comes out whole, and a damaged entry stops the extraction where a
// reading in order stops, with no entry after it begun.
TEST_F(ZipExtractTest, EntriesDecodedAheadAreWrittenInTheArchivesOrder) {
    const SecretString pw(std::string_view("order-pw"));
    std::vector<ZipItem> items;
    std::vector<std::string> names;
    for (int i = 0; i < 120; ++i) {
        // Entries 3, 20, 37, 54, 71, 88 and 105 get about 2.5 MB, the others at most 11,543 bytes,
        // and entry 0 is empty. Small entries that follow a large one can be decoded long before
        // it is written, which would show up as a wrong order if the sink took them as they became
        // ready.
        const std::size_t size = i % 17 == 3 ? 2500000 + static_cast<std::size_t>(i) : static_cast<std::size_t>(i) * 97;
        const std::string name = "d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".bin";
        items.push_back({name, test::random_bytes(size, static_cast<unsigned>(i)), false, 0100644,
                         i % 2 ? zip::method::deflate : zip::method::store, &pw});
        names.push_back(name);
    }
    write_zip(in_ / "order.zip", items);
    ExtractOptions o = options_for(in_ / "order.zip");
    o.password = pw.clone();
    o.ledger_gate = LedgerGate::off; // the typed password is the only candidate, tried once
    auto r = run(std::move(o));
    ASSERT_TRUE(r.ok()) << r.error().message();
    std::map<std::string, std::string> want;
    for (const ZipItem& it : items)
        want[it.name] = it.content;
    std::map<std::string, std::string> got;
    // read_tree lists folders with the content "<dir>". They are dropped because the archive names
    // only files, and the folders d0 to d4 come into being along the way.
    for (const auto& [path, content] : read_tree(dest()))
        if (content != "<dir>")
            got[path] = content;
    EXPECT_EQ(got, want);
    EXPECT_EQ(reporter_.currents, names);

    // Entry 37 (2.5 MB) damaged in its middle: entries up to it are begun, none after it.
    const auto at = [&] {
        auto reader = zip::Reader::open(in_ / "order.zip");
        // The lambda returns a value, so EXPECT is used here: a failing ASSERT contains a plain
        // return, which compiles only in a function returning void.
        EXPECT_TRUE(reader.ok());
        auto start = reader->data_start(37);
        EXPECT_TRUE(start.ok());
        // Aims at the middle of the packed data, well clear of the salt and password check at its
        // start and the authentication code at its end.
        return *start + reader->entries()[37].compressed_size / 2;
    }();
    std::string bytes = slurp(in_ / "order.zip");
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    spit(in_ / "order.zip", bytes);
    // The reporter still holds the 120 names of the first run, which would otherwise stand in
    // front of those of the second.
    reporter_.currents.clear();
    // The destination of the first run is kept on purpose, so the snapshot includes its files and
    // the check also shows that a failed second extraction does not touch what was already there.
    const auto before = read_tree(box_);
    ExtractOptions again = options_for(in_ / "order.zip");
    again.password = pw.clone();
    again.ledger_gate = LedgerGate::off;
    auto damaged = run(std::move(again));
    ASSERT_FALSE(damaged.ok());
    EXPECT_EQ(damaged.error().code(), ErrorCode::AuthenticationFailed);
    // 38 names are entries 0 to 37: the damaged entry itself is still announced, because its
    // damage shows only once its data is read.
    EXPECT_EQ(reporter_.currents, std::vector<std::string>(names.begin(), names.begin() + 38));
    expect_box_unchanged(before);
}

TEST_F(ZipExtractTest, WrongManualPasswordAndNoCandidate) {
    const SecretString pw(std::string_view("right"));
    write_zip(in_ / "enc.zip", {{"a", "x", false, 0100644, zip::method::deflate, &pw}});
    // With no typed password and nothing in the ledger there is nothing to try, which is a
    // different error from having tried a wrong password.
    auto none = run(in_ / "enc.zip");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().code(), ErrorCode::NoPasswordCandidate);

    // Two wrong ledger candidates by fingerprint, then a wrong typed one.
    const std::string fp = archive_fingerprint(in_ / "enc.zip").value();
    test::RecordRow a, b;
    // Both records carry the fingerprint of this archive, so they are offered as candidates for
    // it.
    a.fingerprint = b.fingerprint = fp;
    a.password = "wrong1";
    b.password = "wrong2";
    add(a);
    add(b);
    ExtractOptions o = options_for(in_ / "enc.zip");
    o.password = SecretString(std::string_view("typo"));
    auto wrong = run(std::move(o));
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().code(), ErrorCode::WrongPassword);
    // The same two wrong ledger candidates without a typed password give NoPasswordCandidate
    // again: WrongPassword is kept for the case where the user supplied one.
    EXPECT_EQ(run(in_ / "enc.zip").error().code(), ErrorCode::NoPasswordCandidate);

    ExtractOptions right = options_for(in_ / "enc.zip");
    right.password = pw.clone();
    // With saving off the report has no record id, although the password was right.
    right.save_password = PasswordSaveMode::never;
    auto ok = run(std::move(right));
    ASSERT_TRUE(ok.ok()) << ok.error().message();
    EXPECT_EQ(ok->matched, LedgerSource::manual);
    EXPECT_EQ(ok->record_id, std::nullopt);
}

TEST_F(ZipExtractTest, SelfExtractingAndUnknownKinds) {
    write_zip(in_ / "plain.zip", {{"inside.txt", "payload"}});
    // The archive is appended unchanged, so the offsets inside it are too small by the 40,002
    // bytes in front. The extraction has to allow for that shift to find the entries.
    spit(in_ / "sfx.exe", std::string("MZ") + test::random_bytes(40000, 5) + slurp(in_ / "plain.zip"));
    auto sfx = run(options_for(in_ / "sfx.exe"), ArchiveFormat::zip_sfx);
    ASSERT_TRUE(sfx.ok()) << sfx.error().message();
    EXPECT_EQ(slurp(dest() / "inside.txt"), "payload");
    EXPECT_EQ(sfx->format, ArchiveFormat::zip_sfx);

    fs::remove_all(dest());
    // The same file without a stated format: the kind must now be found from its content, past the
    // leading "MZ" and random bytes.
    auto unknown = run(options_for(in_ / "sfx.exe"), ArchiveFormat::unknown);
    ASSERT_TRUE(unknown.ok()) << unknown.error().message();

    spit(in_ / "notes.bin", "just text");
    auto not_zip = run(options_for(in_ / "notes.bin"), ArchiveFormat::unknown);
    ASSERT_FALSE(not_zip.ok());
    EXPECT_EQ(not_zip.error().message(), "unsupported archive: no archive structure found");
    // The file is the same text as before; only the stated format differs, and that alone changes
    // the outcome to UnsupportedFormat.
    auto iso = run(options_for(in_ / "notes.bin"), ArchiveFormat::iso);
    ASSERT_FALSE(iso.ok());
    EXPECT_EQ(iso.error().code(), ErrorCode::UnsupportedFormat);
}

TEST_F(ZipExtractTest, EndRecordFoundAtTheEdgeOfItsWindow) {
    // 65,535 bytes is the longest comment the 16-bit length field allows. With the 22-byte end
    // record it puts the signature 65,557 bytes before the end of the file.
    write_zip(in_ / "c.zip", {{"a", "x"}}, std::string(65535, 'c'));
    util::UniqueFd fd(::open((in_ / "c.zip").c_str(), O_RDONLY));
    auto found = zip_tail_has_eocd(fd.get());
    ASSERT_TRUE(found.ok());
    EXPECT_TRUE(*found);
    // The signature 65,559 bytes before the end is outside the window.
    spit(in_ / "far", std::string("PK\x05\x06", 4) + std::string(65555, 'x'));
    util::UniqueFd far(::open((in_ / "far").c_str(), O_RDONLY));
    EXPECT_FALSE(*zip_tail_has_eocd(far.get()));
    // One byte fewer of filler puts the signature 65,558 bytes before the end, just inside the
    // window. What follows it is no real end record, so the function answers for the signature
    // alone and does not check the fields.
    spit(in_ / "near", std::string("PK\x05\x06", 4) + std::string(65554, 'x'));
    util::UniqueFd near(::open((in_ / "near").c_str(), O_RDONLY));
    EXPECT_TRUE(*zip_tail_has_eocd(near.get()));
    // A file shorter than the signature must give a plain "no" and not an error, since
    // dereferencing the result relies on it being a value.
    spit(in_ / "tiny", "abc");
    util::UniqueFd tiny(::open((in_ / "tiny").c_str(), O_RDONLY));
    EXPECT_FALSE(*zip_tail_has_eocd(tiny.get()));
    auto r = run(options_for(in_ / "c.zip"), ArchiveFormat::unknown);
    ASSERT_TRUE(r.ok()) << r.error().message();
}

TEST_F(ZipExtractTest, MacCompanionsAreLeftOutAndCounted) {
    // Both the __MACOSX/ folder entry and the file in it count as companions, which gives
    // skipped_mac 2 and leaves a single entry in the report.
    write_zip(in_ / "mac.zip", {{"photo.jpg", "jpg"}, {"__MACOSX/", "", true}, {"__MACOSX/._photo.jpg", "rsrc"}});
    ExtractOptions o = options_for(in_ / "mac.zip");
    o.skip_mac_files = true;
    auto r = run(std::move(o));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(read_tree(dest()), (std::map<std::string, std::string>{{"photo.jpg", "jpg"}}));
    EXPECT_EQ(r->skipped_mac, 2u);
    EXPECT_EQ(r->entries, 1u);
    auto json = extract_report_to_json(*r);
    ASSERT_TRUE(json.ok());
    // The key closes the object here, while ReportWireForm expects an object that ends after
    // "renamed": the count is written only when something was skipped.
    EXPECT_NE(json_text(*json).find(R"("renamed":[],"skipped_mac":2})"), std::string::npos) << json_text(*json);
}

TEST_F(ZipExtractTest, ReportWireForm) {
    write_zip(in_ / "w.zip", {{"a", "x"}});
    auto r = run(in_ / "w.zip");
    ASSERT_TRUE(r.ok());
    // Compares the whole text, so key order and spacing are part of the contract. The destination
    // is inserted unescaped, which works as long as the test path has no character that JSON must
    // escape.
    EXPECT_EQ(json_text(*extract_report_to_json(*r)),
              R"({"dest":")" + dest().string() +
                  R"(","entries":1,"bytes":1,"matched":"manual","record_id":null,"format":"zip","ledger_source":null,)"
                  R"("encrypted":false,"integrity":"checksum","tool":null,"renamed":[]})");
    // Set by hand, because an extraction into a new folder meets no conflict. The exact text above
    // has no "conflicts" key; it appears once a count is not zero, and then with its zero counts
    // as well.
    r->conflicts.overwritten = 1;
    EXPECT_NE(json_text(*extract_report_to_json(*r)).find(
                  R"("conflicts":{"overwritten":1,"renamed_old":0,"in_use":0,"not_newer":0,"skipped":0})"),
              std::string::npos);
}

TEST_F(ZipExtractTest, TrailingSeparatorNamesTheSameFolder) {
    write_zip(in_ / "w.zip", {{"a", "x"}});
    ExtractOptions o = options_for(in_ / "w.zip");
    // In std::filesystem a path ending in a slash has an empty filename, and its parent_path is
    // "out" itself, which does not exist yet. The report must still give the destination without
    // the slash.
    o.dest = fs::path(dest().string() + "/");
    auto r = run(std::move(o));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->dest, dest());
    EXPECT_EQ(slurp(dest() / "a"), "x");
}

TEST_F(ZipExtractTest, DestinationMustExist) {
    write_zip(in_ / "w.zip", {{"a", "x"}});
    ExtractOptions o = options_for(in_ / "w.zip");
    // Two levels are missing here. The job creates the last one only, so the message names the
    // missing parent and not the requested folder.
    o.dest = dir_ / "nowhere" / "out";
    auto r = run(std::move(o));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "invalid argument: destination folder does not exist: " + (dir_ / "nowhere").string());
}

TEST_F(ZipExtractTest, EntriesSharingOneStreamAreStopped) {
    // One stored-size-small entry, then forty central records that all point at its data.
    write_zip(in_ / "one.zip", {{"a", std::string(1 << 20, '\0')}});
    const std::string z = slurp(in_ / "one.zip");
    // Reads a little-endian 32-bit number. Each byte goes through uint8_t first, because a plain
    // char of 0x80 or more may be negative and would fill the upper bits when widened.
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(z[at])) | std::uint32_t(std::uint8_t(z[at + 1])) << 8 |
               std::uint32_t(std::uint8_t(z[at + 2])) << 16 | std::uint32_t(std::uint8_t(z[at + 3])) << 24;
    };
    // Holds because write_zip was given no comment here: the end record is then exactly the last
    // 22 bytes, and offset 16 in it gives the start of the central directory.
    const std::size_t eocd = z.size() - 22;
    const std::size_t cd = u32(eocd + 16);
    const std::string record = z.substr(cd, eocd - cd);
    // 46 fixed bytes and the one-letter name, with no extra field or comment, so the name is the
    // single byte at index 46.
    ASSERT_EQ(record.size(), 46u + 1u);
    std::string records;
    const int copies = 40;
    for (int i = 0; i < copies; ++i) {
        std::string r = record;
        // Gives each copy its own name, from 'A' up to 'h', so the copies are not refused as
        // duplicates. The offset of the local header is copied unchanged, so all forty lead to the
        // same data, whose local header still says "a".
        r[46] = static_cast<char>('A' + i);
        records += r;
    }
    // The central directory starts where it did before, so its offset in the end record stays
    // right. Only the two entry counts and the directory size, now 40 × 47 = 1,880 bytes, have to
    // be updated.
    std::string out = z.substr(0, cd) + records + z.substr(eocd);
    const std::size_t e = out.size() - 22;
    const auto put16 = [&](std::size_t at, std::uint32_t v) {
        out[at] = static_cast<char>(v & 0xFF);
        out[at + 1] = static_cast<char>(v >> 8);
    };
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        // Low half first, as the little-endian layout requires; each half is below 65,536, so
        // put16 loses nothing.
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    put16(e + 8, copies);
    put16(e + 10, copies);
    put32(e + 12, static_cast<std::uint32_t>(records.size()));
    spit(in_ / "overlap.zip", out);
    ExtractOptions o = options_for(in_ / "overlap.zip");
    // Forty entries of 1 MiB claim 40 MiB from one small packed stream, far above ten times the
    // size of the archive.
    o.max_ratio = 10;
    const auto before = read_tree(box_);
    auto r = run(std::move(o));
    ASSERT_FALSE(r.ok());
    // The reader finds the local name disagreeing; were it not to, the archive-wide ratio would stop it.
    EXPECT_TRUE(r.error().code() == ErrorCode::UnsupportedArchive || r.error().code() == ErrorCode::UnsafeArchive)
        << r.error().message();
    expect_box_unchanged(before);
}
