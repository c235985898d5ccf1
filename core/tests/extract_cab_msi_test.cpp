// The CAB and MSI source end to end through the extract job: cabinets from libgcab (stored and
// MSZIP) and from our own writer (LZX, Quantum, damaged tables) come back byte for byte or fail
// with the reader's message and nothing left behind; installer packages from msibuild are
// written under the install paths of their tables, from embedded and external cabinets.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "archive/extract/sink.hpp"
#include "kesra/archive_detect.hpp"
#include "kesra/extract.hpp"
#include "support/cab_fixtures.hpp"
#include "support/ledger_rows.hpp"
#include "support/recording_reporter.hpp"
#include "support/zip_fixtures.hpp"

namespace fs = std::filesystem;
using namespace kesra;
using test::read_tree;
using test::spit;

namespace {

using Tree = std::map<std::string, std::string>;

// Fixture for both kinds of source. A test writes an archive into work_, hands it to run(), and
// then compares the tree under box_/out or checks that box_ is empty. Archives are kept out of
// box_ so that whatever is found there was put there by the extract job.
class CabMsiExtractTest : public test::LedgerRowsTest {
protected:
    // box_ is made but box_/out is not. read_tree lists folders too, as "<dir>", so an existing
    // out folder would make the emptiness checks after a refused run fail.
    void SetUp() override {
        LedgerRowsTest::SetUp();
        fs::create_directories(box_);
        fs::create_directories(work_);
    }

    // Passes the format in rather than detecting it, so that bytes which no longer look like a
    // cabinet or package still reach the reader under test. adjust runs last and can therefore
    // override the archive and destination as well as set limits.
    Result<ExtractReport> run(const fs::path& archive, ArchiveFormat format,
                              const std::function<void(ExtractOptions&)>& adjust = {}) {
        ExtractOptions o;
        o.archive = archive;
        o.dest = box_ / "out";
        if (adjust)
            adjust(o);
        return extract_run(ledger(), std::move(o), format, self_extractor_start, reporter_, cancel_);
    }

    fs::path write(const std::string& name, const std::string& bytes) {
        spit(work_ / name, bytes);
        return work_ / name;
    }

    // Lets a test read the reason and message without first checking that an issue exists: a
    // successful result, or an error without an issue, yields the value-initialised one, and the
    // message comparison then fails instead of the test crashing. Pass a named result, since the
    // returned reference may point into it.
    static const ArchiveIssue& issue(const Result<ExtractReport>& r) {
        static const ArchiveIssue none{};
        return r.ok() || !r.error().archive_issue() ? none : *r.error().archive_issue();
    }

    fs::path box_ = dir_ / "box";   // holds the destination and nothing else
    fs::path work_ = dir_ / "work"; // archives and cabinets
    // One reporter and one cancel flag serve every run() of a test. A flag once set stays set for
    // later runs, and an exact comparison of what was recorded also speaks for the runs before it.
    test::RecordingReporter reporter_;
    CancelFlag cancel_{false};
};

// A failed stat is reported as a test failure with the path, and the zeroed struct then makes the
// result 0.
std::int64_t mtime_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mtim.tv_sec;
}

// ---- cabinets ----

TEST_F(CabMsiExtractTest, StoredAndMszipCabinetsFromLibgcabComeBackByteForByte) {
    // Larger than the 32768 bytes a cabinet data block can hold, so this member spans several
    // blocks: 200000 / 32768 is a little over 6.
    const std::string big = test::random_bytes(200000, 7);
    std::string text;
    // Makes 208890 bytes: 20000 lines of 6 fixed characters each, plus 88890 digits. This
    // compressible member also crosses data blocks.
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i) + "\n";
    // The names use the backslash of cabinets, and the two docs members are kept apart by another
    // folder's member, so docs must be usable again after bin has been written.
    const std::vector<test::CabItem> items = {{"notes.txt", "quarterly notes\n"},
                                              {"docs\\readme.txt", text},
                                              {"empty.txt", ""},
                                              {"bin\\data.bin", big},
                                              {"docs\\more.txt", "more\n"}};
    // docs and bin are not members of the cabinet; the extract job has to create them as parents
    // of the files below them.
    const Tree want = {{"notes.txt", "quarterly notes\n"},
                       {"docs", "<dir>"},
                       {"docs/readme.txt", text},
                       {"docs/more.txt", "more\n"},
                       {"empty.txt", ""},
                       {"bin", "<dir>"},
                       {"bin/data.bin", big}};
    for (const bool mszip : {false, true}) {
        // Without this the MSZIP pass would meet the files of the stored pass, and the tree
        // comparison could pass on old output.
        fs::remove_all(box_ / "out");
        const fs::path cab = work_ / "a.cab";
        test::gcab_write(cab, items, mszip);
        auto r = run(cab, ArchiveFormat::cab);
        ASSERT_TRUE(r.ok()) << (mszip ? "MSZIP: " : "stored: ") << r.error().message();
        EXPECT_EQ(read_tree(box_ / "out"), want) << mszip;
        EXPECT_EQ(r->format, ArchiveFormat::cab);
        // Cabinets report no integrity, although a data block whose stored checksum does not match
        // still fails the run, as the damaged cabinets below show.
        EXPECT_EQ(r->integrity, Integrity::none);
        EXPECT_FALSE(r->encrypted);
        // With no password involved the source is reported as manual, and no ledger record is
        // attached.
        EXPECT_EQ(r->matched, LedgerSource::manual);
        EXPECT_FALSE(r->record_id.has_value());
        // Counts the five members of the cabinet; the two folders created for them are not
        // included.
        EXPECT_EQ(r->entries, 5u);
        // 16 is the length of "quarterly notes\n" and 5 that of "more\n"; the empty file adds
        // nothing. The sum is 16 + 208890 + 200000 + 5 = 408911.
        EXPECT_EQ(r->bytes, 16 + text.size() + big.size() + 5);
        // Cabinet times carry no time zone, so the expected value is worked out as local time on
        // the machine running the test. They are stored in steps of two seconds, so an odd
        // test::kCabSecond could not come back exactly.
        EXPECT_EQ(mtime_of(box_ / "out" / "bin" / "data.bin"),
                  extract::local_datetime_to_unix(test::kCabYear, test::kCabMonth, test::kCabDay, test::kCabHour,
                                                  test::kCabMinute, test::kCabSecond));
        // The backslash is a separator, not a repaired character.
        EXPECT_TRUE(r->renamed.empty());
    }
}

// An LZX folder after a stored one, its members read across LZX frames and data blocks: one
// of Huffman-coded literals and one of stored LZX blocks, with three window sizes.
TEST_F(CabMsiExtractTest, LzxFoldersComeBackAcrossFrames) {
    // The sizes put the member borders inside an LZX frame of 32768 bytes. a ends at 100000, which
    // is 1696 bytes into the fourth frame; b fills the next 3 bytes and c starts at 100003 in that
    // same frame. A reader must therefore carry decoded bytes over from one member to the next.
    const std::string a = test::random_bytes(100000, 1), b = "odd", c = test::random_bytes(70001, 2);
    const auto size = [](const std::string& s) { return static_cast<std::uint32_t>(s.size()); };
    for (const bool verbatim : {true, false}) {
        // The window is given as a power of two: 15 is 32 KB and 21 is 2 MB, the smallest and
        // largest that cabinets allow. The folder's 170004 bytes overrun the first two windows and
        // fit inside the last.
        for (const unsigned window : {15u, 16u, 21u}) {
            fs::remove_all(box_ / "out");
            const test::RawFolder lzx =
                verbatim ? test::lzx_verbatim_folder(a + b + c, window) : test::lzx_folder(a + b + c, window);
            // Each file row gives name, size, offset in the unpacked folder and folder index. The
            // offsets run on within folder 1: a at 0, b at 100000, c at 100003. plain.txt in
            // folder 0 makes the reader switch from stored to LZX data in one run.
            const fs::path cab = write("lzx.cab", test::raw_cab({test::stored_folder("plain"), lzx},
                                                                {{"plain.txt", 5, 0, 0},
                                                                 {"a.bin", size(a), 0, 1},
                                                                 {"b.txt", size(b), size(a), 1},
                                                                 {"c.bin", size(c), size(a) + size(b), 1}}));
            auto r = run(cab, ArchiveFormat::cab);
            ASSERT_TRUE(r.ok()) << verbatim << " " << window << ": " << r.error().message();
            EXPECT_EQ(read_tree(box_ / "out"), (Tree{{"plain.txt", "plain"}, {"a.bin", a}, {"b.txt", b}, {"c.bin", c}}))
                << verbatim << " " << window;
        }
    }
}

TEST_F(CabMsiExtractTest, QuantumIsRefusedAtItsFirstMemberWithNothingLeftBehind) {
    // The bytes themselves do not matter, since the folder is refused for its compression type.
    test::RawFolder quantum = test::stored_folder("xxxxxxxx");
    // The low four bits select the method, 2 being Quantum; the level sits in bits 4 to 7 and the
    // memory size from bit 8 up. The value is 2 + 64 + 3840 = 3906.
    quantum.comp_type = 2 | (4 << 4) | (15 << 8);
    // first.txt lies in a stored folder that can be read, ahead of the Quantum one. The check that
    // box_ is empty thus also covers a member that could have been extracted before the refusal.
    const fs::path cab = write("q.cab", test::raw_cab({test::stored_folder("first"), quantum},
                                                      {{"first.txt", 5, 0, 0}, {"second.txt", 8, 0, 1}}));
    auto r = run(cab, ArchiveFormat::cab);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::CorruptArchive);
    EXPECT_EQ(issue(r).reason, IssueReason::damaged);
    EXPECT_EQ(issue(r).message, "Quantum decompression is not yet supported.");
    EXPECT_TRUE(read_tree(box_).empty()); // no staging folder, no half-placed file
}

// One cabinet of a set split across files: a member whose data lies partly in another cabinet
// (or in a folder that a previous cabinet began) is refused by name, before anything is placed; a
// cabinet of a set whose members all lie whole in it extracts as any other.
TEST_F(CabMsiExtractTest, ACabinetOfASetIsReadOnlyWhereItsMembersLieWhole) {
    // Starts with a space because each case puts its member name in front, as in "to-next.bin lies
    // partly in another cabinet...".
    const std::string msg = " lies partly in another cabinet of a set; cabinets split across files are not supported";
    // A cabinet belongs to a set when its header names a previous or next one. The last case below
    // shows that this alone is no ground for refusal.
    test::RawCabOptions first, middle, last;
    first.next = "set2.cab";
    middle.prev = "set1.cab";
    middle.next = "set3.cab";
    last.prev = "set2.cab";
    // Folder index 0xFFFE marks a member that continues into the next cabinet, and 0xFFFD one
    // continued from the previous. In the first case to-next.bin claims 100 bytes from offset 5 of
    // a 9-byte folder, so only 4 are here. In the third, next.txt lies whole at offset 4, yet the
    // cabinet is refused because spans.bin does not. In the last, 5 + 4 bytes fill the folder
    // exactly.
    const struct {
        const char* what;
        std::string bytes;
        const char* refused; // the member named in the refusal; none when the cabinet extracts
    } cases[] = {
        {"first cabinet, its last member goes on in the next",
         test::raw_cab({test::stored_folder("wholepart")}, {{"whole.txt", 5, 0, 0}, {"to-next.bin", 100, 5, 0xFFFE}},
                       first),
         "to-next.bin"},
        {"middle cabinet, a member from the one before",
         test::raw_cab({test::stored_folder("tail"), test::stored_folder("own")},
                       {{"from-prev.bin", 4, 0, 0xFFFD}, {"own.txt", 3, 0, 1}}, middle),
         "from-prev.bin"},
        {"last cabinet, a member of the folder the one before began",
         test::raw_cab({test::stored_folder("tailnext")}, {{"spans.bin", 4, 0, 0xFFFD}, {"next.txt", 4, 4, 0}}, last),
         "spans.bin"},
        {"first cabinet whose members all lie whole in it",
         test::raw_cab({test::stored_folder("wholepart")}, {{"whole.txt", 5, 0, 0}, {"part.txt", 4, 5, 0}}, first),
         nullptr},
    };
    for (const auto& c : cases) {
        // Removes what an extracted case wrote, so that cases can be added in any order without
        // upsetting the emptiness check of a refused one.
        fs::remove_all(box_ / "out");
        auto r = run(write("set.cab", c.bytes), ArchiveFormat::cab);
        if (!c.refused) {
            ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message();
            EXPECT_EQ(read_tree(box_ / "out"),
                      (std::map<std::string, std::string>{{"whole.txt", "whole"}, {"part.txt", "part"}}))
                << c.what;
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().code(), ErrorCode::CorruptArchive) << c.what;
        EXPECT_EQ(issue(r).reason, IssueReason::damaged) << c.what;
        // The full text is compared so that the member at fault is named, not merely some member
        // of the cabinet.
        EXPECT_EQ(issue(r).message, c.refused + msg) << c.what;
        EXPECT_TRUE(read_tree(box_).empty()) << c.what;
    }
}

// Two members of one name are each written with their own data: the sink numbers the second
// when the name was repaired, and refuses it as a duplicate when it was not.
TEST_F(CabMsiExtractTest, MembersWithTheSameNameEachKeepTheirOwnData) {
    // Eleven bytes in one folder: the first member takes bytes 0 to 4 and the second bytes 5 to
    // 10. Different contents and lengths show up any mix-up between members that share a name.
    const std::string data = "first"
                             "second";
    // The question mark is what gets repaired, to an underscore. Both members then want
    // dup/x_.txt, and the second becomes "x_ (2).txt", with the number ahead of the extension.
    const fs::path repaired = write(
        "r.cab", test::raw_cab({test::stored_folder(data)}, {{"dup\\x?.txt", 5, 0, 0}, {"dup\\x?.txt", 6, 5, 0}}));
    auto r = run(repaired, ArchiveFormat::cab);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(read_tree(box_ / "out"), (Tree{{"dup", "<dir>"}, {"dup/x_.txt", "first"}, {"dup/x_ (2).txt", "second"}}));

    // The first half left files in box_, and the check at the end needs it empty before the second
    // run.
    fs::remove_all(box_);
    fs::create_directories(box_);
    const fs::path plain =
        write("p.cab", test::raw_cab({test::stored_folder(data)}, {{"x.txt", 5, 0, 0}, {"x.txt", 6, 5, 0}}));
    auto dup = run(plain, ArchiveFormat::cab);
    ASSERT_FALSE(dup.ok());
    // These names needed no repair, so the clash is in the cabinet itself and the whole run is
    // refused, including the first x.txt.
    EXPECT_EQ(issue(dup).reason, IssueReason::duplicate);
    EXPECT_TRUE(read_tree(box_).empty());
}

TEST_F(CabMsiExtractTest, DamagedCabinetsFailWithTheReadersMessageAndLeaveNothing) {
    // At 50000 bytes the data needs more than one data block, so cutting off its end still leaves
    // a whole block in front.
    const std::string data = test::random_bytes(50000, 5);
    const std::vector<test::RawFile> files = {{"a.bin", 50000, 0, 0}};
    const std::string good = test::raw_cab({test::stored_folder(data)}, files);
    std::string checksum = good; // a stored checksum that does not match the first block
    // Byte 66 is the first of the data block's checksum field: 36 bytes of header, 8 of folder
    // entry, 16 of fixed file entry and 6 for the name, whose closing NUL sizeof counts. This
    // holds only for one folder, one file and no optional header fields.
    checksum[36 + 8 + 16 + sizeof "a.bin"] = 1;
    std::string flipped_mszip;
    {
        // An MSZIP block whose "CK" signature is gone.
        test::gcab_write(work_ / "m.cab", {{"a.bin", std::string(100000, 'z') + data}}, true);
        flipped_mszip = test::slurp(work_ / "m.cab");
        // Each MSZIP block starts with "CK". The search begins at byte 60, past the header and the
        // fixed parts of the folder and file entries, so that a chance match there is not taken
        // for the signature.
        const std::size_t ck = flipped_mszip.find("CK", 36 + 8 + 16);
        ASSERT_NE(ck, std::string::npos);
        flipped_mszip[ck] = 'X';
    }
    struct Case {
        const char* what;
        std::string bytes;
        const char* message; // nullptr: the reader's own text, any
    };
    // Each case departs from a sound cabinet in one respect. The size limit 2147450880 is 65535
    // blocks of 32768 bytes, and 0x80000000 is one block more. A cut at 20 ends inside the 36-byte
    // header; a cut at 50 leaves 6 bytes of the first file entry, which starts at 44. Folder index
    // 3 is out of bounds because there is only folder 0.
    const Case cases[] = {
        {"empty file", "", "Not a cabinet file (invalid file signature)"},
        {"no signature", "MSCX" + good.substr(4), "Not a cabinet file (invalid file signature)"},
        {"version 1.4", test::raw_cab({test::stored_folder(data)}, files, {1, 4, std::nullopt}),
         "Version 1.4 cabinet files are not supported"},
        {"version 2.0", test::raw_cab({test::stored_folder(data)}, files, {2, 0, std::nullopt}),
         "Version 2.0 cabinet files are not supported"},
        {"total size", test::raw_cab({test::stored_folder(data)}, files, {1, 3, 0x80000000u}),
         "Cabinet total size field is too large (2147483648 bytes; max is 2147450880 bytes)"},
        {"folder index", test::raw_cab({test::stored_folder(data)}, {{"a.bin", 50000, 0, 0}, {"b", 1, 0, 3}}),
         "File entry folder index out of bounds"},
        {"truncated header", good.substr(0, 20), nullptr},
        {"truncated file table", good.substr(0, 50), nullptr},
        {"truncated data", good.substr(0, good.size() - 100), nullptr},
        {"member beyond its folder", test::raw_cab({test::stored_folder(data)}, {{"a.bin", 80000, 0, 0}}), nullptr},
        {"checksum", checksum, nullptr},
        {"damaged MSZIP data", flipped_mszip, nullptr},
    };
    for (const Case& c : cases) {
        const fs::path cab = write("bad.cab", c.bytes);
        auto r = run(cab, ArchiveFormat::cab);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().code(), ErrorCode::CorruptArchive) << c.what << ": " << r.error().message();
        EXPECT_EQ(issue(r).reason, IssueReason::damaged) << c.what;
        // An exact message is compared where the case gives one. Otherwise it is enough that some
        // text is there, so that a failure never reaches the user without an explanation.
        if (c.message)
            EXPECT_EQ(issue(r).message, c.message) << c.what;
        else
            EXPECT_FALSE(issue(r).message.empty()) << c.what;
        EXPECT_TRUE(read_tree(box_).empty()) << c.what;
    }
}

TEST_F(CabMsiExtractTest, EveryTruncationOfAnMszipCabinetFailsCleanly) {
    // The run of one letter packs into very little, so b.bin takes up most of the cabinet. Many of
    // the cuts below therefore come after a.txt could be read whole, and a.txt must still not be
    // left behind.
    test::gcab_write(work_ / "t.cab", {{"a.txt", std::string(70000, 'a')}, {"b.bin", test::random_bytes(9000, 4)}},
                     true);
    const std::string whole = test::slurp(work_ / "t.cab");
    // Samples lengths from 0, the empty file, in steps of 97 to keep the number of runs down. The
    // odd step moves the cuts across field and block borders instead of always hitting the same
    // alignment. The full length is left out, as it would extract.
    for (std::size_t len = 0; len < whole.size(); len += 97) {
        const fs::path cab = write("cut.cab", whole.substr(0, len));
        auto r = run(cab, ArchiveFormat::cab);
        ASSERT_FALSE(r.ok()) << len;
        EXPECT_EQ(r.error().code(), ErrorCode::CorruptArchive) << len << ": " << r.error().message();
        EXPECT_TRUE(read_tree(box_).empty()) << len;
    }
}

TEST_F(CabMsiExtractTest, NamesAndLimitsAreCheckedBeforeAnythingLeavesTheDestination) {
    const std::string data = "abcdef";
    // Three ways out of the destination: a parent step written with a backslash, an absolute path,
    // and a path that enters a folder first and then climbs one level more than it went down.
    for (const char* name : {"..\\evil.txt", "/etc/evil.txt", "a/../../evil.txt"}) {
        const fs::path cab = write("n.cab", test::raw_cab({test::stored_folder(data)}, {{name, 6, 0, 0}}));
        auto r = run(cab, ArchiveFormat::cab);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error().code(), ErrorCode::UnsafeArchive) << name;
        EXPECT_EQ(issue(r).reason, IssueReason::path_traversal) << name;
        EXPECT_TRUE(read_tree(box_).empty()) << name;
        // The line above already covers a file one level above out, inside box_. This one looks a
        // level higher, next to box_.
        EXPECT_FALSE(fs::exists(dir_ / "evil.txt"));
    }

    // Three members of one byte each, so that a limit of 2 is passed by exactly one, whether bytes
    // or entries are counted.
    const fs::path three =
        write("3.cab", test::raw_cab({test::stored_folder("abc")}, {{"a", 1, 0, 0}, {"b", 1, 1, 0}, {"c", 1, 2, 0}}));
    auto limited = run(three, ArchiveFormat::cab, [](ExtractOptions& o) { o.max_bytes = 2; });
    ASSERT_FALSE(limited.ok());
    EXPECT_EQ(issue(limited).reason, IssueReason::size_limit);
    EXPECT_EQ(issue(limited).message, "archive expands to 3 bytes, above the 2-byte limit");
    EXPECT_TRUE(read_tree(box_).empty());

    auto many = run(three, ArchiveFormat::cab, [](ExtractOptions& o) { o.max_entries = 2; });
    ASSERT_FALSE(many.ok());
    EXPECT_EQ(many.error().code(), ErrorCode::TooManyEntries);
    // Going over the entry limit is put to the reporter before the run ends. The single recorded
    // pair also shows that the refused names and the byte limit above asked nothing.
    EXPECT_EQ(reporter_.confirms, (std::vector<std::pair<std::uint64_t, bool>>{{2, false}}));
    EXPECT_TRUE(read_tree(box_).empty());

    // Set before the run starts, and left to the end of the test because any later run with this
    // fixture would be cancelled too.
    cancel_.store(true);
    auto cancelled = run(three, ArchiveFormat::cab);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().code(), ErrorCode::Cancelled);
    EXPECT_TRUE(read_tree(box_).empty());
}

// ---- installer packages ----

class MsiExtractTest : public CabMsiExtractTest {
protected:
    // Program/app.exe and Program/Lib/lib.dll, with the members named by File keys.
    test::MsiTables tables() const {
        // A file's path is found through its component and the chain of directories. f2 belongs to
        // C2 in Lib, whose parent is Prog, giving Program/Lib/lib.dll. In "PROG|Program" and
        // "APP~1.EXE|app.exe" the long name after the bar is used, and TARGETDIR adds no folder of
        // its own. Cabinets and streams are left to each test.
        test::MsiTables t;
        t.directories = {{"TARGETDIR", "", "SourceDir"}, {"Prog", "TARGETDIR", "PROG|Program"}, {"Lib", "Prog", "Lib"}};
        t.components = {{"C1", "Prog"}, {"C2", "Lib"}};
        t.files = {{"f1", "C1", "APP~1.EXE|app.exe", 4}, {"f2", "C2", "lib.dll", 7}};
        return t;
    }
    fs::path cabinet(const std::string& name) {
        // Writes into work_, which is also where the packages are built, so a cabinet made under a
        // name from the Media table lies beside the package. f3 has no File row and must not
        // appear in the output, which is why installed_ does not list it.
        const fs::path cab = work_ / name;
        test::gcab_write(cab, {{"f1", "exe\n"}, {"f2", "library"}, {"f3", "not in the File table"}}, true);
        return cab;
    }
    const Tree installed_ = {{"Program", "<dir>"},
                             {"Program/app.exe", "exe\n"},
                             {"Program/Lib", "<dir>"},
                             {"Program/Lib/lib.dll", "library"}};
};

TEST_F(MsiExtractTest, AnEmbeddedCabinetIsWrittenUnderTheInstallPaths) {
    test::MsiTables t = tables();
    // The leading # says that the cabinet is a stream inside the package; the stream itself is
    // stored without it. The source file is called embedded.cab, so no Data1.cab lies beside the
    // package that could be read instead.
    t.cabinets = {"#Data1.cab"};
    t.streams = {{"Data1.cab", cabinet("embedded.cab")}};
    const fs::path msi = work_ / "setup.msi";
    test::msi_build(msi, t);
    auto r = run(msi, ArchiveFormat::msi);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(read_tree(box_ / "out"), installed_);
    EXPECT_EQ(r->format, ArchiveFormat::msi);
    EXPECT_EQ(r->integrity, Integrity::none);
    EXPECT_FALSE(r->encrypted);
    // Of the three cabinet members only the two with a File row count. The announced total agrees:
    // 4 + 7 = 11 bytes, without the 21 bytes of f3.
    EXPECT_EQ(r->entries, 2u);
    EXPECT_EQ(reporter_.totals, std::vector<std::uint64_t>{11});
}

TEST_F(MsiExtractTest, AnExternalCabinetIsReadFromBesideThePackage) {
    test::MsiTables t = tables();
    // Only the last value is a plain file name. The other two contain a path and are skipped, so a
    // package cannot direct the reader outside its own folder.
    t.cabinets = {"..\\other.cab", "sub/x.cab", "Data1.cab"};
    const fs::path msi = work_ / "setup.msi";
    test::msi_build(msi, t);
    // Cabinets the skipped values would name, were they opened.
    cabinet("other.cab");
    fs::create_directories(work_ / "sub");
    fs::copy_file(work_ / "other.cab", work_ / "sub" / "x.cab");
    // Seen from work_, "..\other.cab" is this file. The copies hold f1 and f2, so opening either
    // of them would make the next run succeed instead of reporting missing content.
    fs::copy_file(work_ / "other.cab", dir_ / "other.cab");

    auto missing = run(msi, ArchiveFormat::msi);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), ErrorCode::UnsupportedArchive);
    EXPECT_EQ(issue(missing).reason, IssueReason::no_content);
    EXPECT_EQ(issue(missing).message, "the files of this installer are not inside the .msi (external cabinets are "
                                      "missing, or it is an administrative image)");
    EXPECT_TRUE(read_tree(box_).empty());

    // The package is unchanged between the two runs; placing the cabinet beside it is what makes
    // the difference.
    cabinet("Data1.cab");
    auto r = run(msi, ArchiveFormat::msi);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(read_tree(box_ / "out"), installed_);
}

TEST_F(MsiExtractTest, PackagesWithoutContentOrWithBrokenStreamsLeaveNothing) {
    struct Case {
        const char* what;
        std::function<void(test::MsiTables&)> adjust;
        ErrorCode code;
        std::string message;
    };
    // Empty and absent File tables give the same answer. A package with files but no way to their
    // data is unsupported, while one that names a stream it lacks, or whose stream is not a
    // cabinet, is corrupt. The stream messages show the name without its #.
    const Case cases[] = {
        {"merge module", [](test::MsiTables& t) { t.files.clear(); }, ErrorCode::UnsupportedArchive,
         "this package installs no files of its own (a patch, transform or merge module)"},
        {"no File table", [](test::MsiTables& t) { t.file_table = false; }, ErrorCode::UnsupportedArchive,
         "this package installs no files of its own (a patch, transform or merge module)"},
        {"missing stream", [](test::MsiTables& t) { t.cabinets = {"#Data9.cab"}; }, ErrorCode::CorruptArchive,
         "Stream Data9.cab does not exist"},
        {"invalid stream name", [](test::MsiTables& t) { t.cabinets = {"#" + std::string(40, '-')}; },
         ErrorCode::CorruptArchive, std::string(40, '-') + " is not a valid stream name"},
        {"not a cabinet",
         [this](test::MsiTables& t) {
             t.cabinets = {"#Data1.cab"};
             spit(work_ / "junk", "this is no cabinet");
             t.streams = {{"Data1.cab", work_ / "junk"}};
         },
         ErrorCode::CorruptArchive, "Not a cabinet file (invalid file signature)"},
        {"no Media rows", [](test::MsiTables& t) { t.media_table = false; }, ErrorCode::UnsupportedArchive,
         "the files of this installer are not inside the .msi (external cabinets are missing, or it is an "
         "administrative image)"},
    };
    // Every case starts from a package that would extract. adjust then changes it before it is
    // built, so the failure comes from that change alone.
    for (const Case& c : cases) {
        test::MsiTables t = tables();
        t.cabinets = {"#Data1.cab"};
        t.streams = {{"Data1.cab", cabinet("embedded.cab")}};
        c.adjust(t);
        const fs::path msi = work_ / "p.msi";
        test::msi_build(msi, t);
        auto r = run(msi, ArchiveFormat::msi);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().code(), c.code) << c.what << ": " << r.error().message();
        EXPECT_EQ(issue(r).message, c.message) << c.what;
        EXPECT_TRUE(read_tree(box_).empty()) << c.what;
    }
}

TEST_F(MsiExtractTest, DamagedAndTruncatedPackagesFailCleanly) {
    test::MsiTables t = tables();
    t.cabinets = {"#Data1.cab"};
    t.streams = {{"Data1.cab", cabinet("embedded.cab")}};
    test::msi_build(work_ / "good.msi", t);
    const std::string whole = test::slurp(work_ / "good.msi");
    // The last one made libmsi itself crash: its reader runs in a child process of its own.
    std::vector<std::string> inputs = {"", "not a package at all", test::random_bytes(4096, 9),
                                       test::slurp(fs::path(KESRA_TEST_DATA) / "msi" / "reader-crash.msi")};
    // Cuts fall at 512, 2048, 3584 and so on, each a multiple of 512 bytes, the size of the header
    // of the compound file that holds a package.
    for (std::size_t len = 512; len < whole.size(); len += 1536)
        inputs.push_back(whole.substr(0, len));
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const fs::path msi = write("bad.msi", inputs[i]);
        auto r = run(msi, ArchiveFormat::msi);
        if (r.ok()) { // a cut that kept every table and the cabinet reads as the whole package
            EXPECT_EQ(read_tree(box_ / "out"), installed_) << i;
            // The next damaged input expects an empty box_, so the output of a cut that still
            // extracted has to go.
            fs::remove_all(box_ / "out");
            continue;
        }
        // Which of the two codes comes back depends on what the cut removed, so both are accepted
        // here.
        EXPECT_TRUE(r.error().code() == ErrorCode::CorruptArchive || r.error().code() == ErrorCode::UnsupportedArchive)
            << i << ": " << r.error().message();
        EXPECT_TRUE(read_tree(box_).empty()) << i;
    }
    // The loop above only asks for one of two codes. This run pins the message given when the
    // child process dies, which must come back as an ordinary error and not take the test down.
    auto crashed = run(fs::path(KESRA_TEST_DATA) / "msi" / "reader-crash.msi", ArchiveFormat::msi);
    ASSERT_FALSE(crashed.ok());
    EXPECT_EQ(issue(crashed).message, "the package is damaged: its reader stopped");

    // A path that does not exist is an input error, kept apart from a damaged package.
    auto gone = run(work_ / "nothing.msi", ArchiveFormat::msi);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().code(), ErrorCode::Io);
}

} // namespace
