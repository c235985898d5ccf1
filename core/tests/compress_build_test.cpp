// The ZIP builder on real trees in temporary folders and a real ledger file through the page codec
// (the secret store is the in-memory fake; no keyring is needed for a ledger key). Archives are
// checked by 7-Zip (`7zz t`, `7zz x` against the input tree) and by our own reader; failures are
// brought about with real damage (a vanished or swapped source, a damaged temporary file, a name
// taken meanwhile, a database trigger that refuses a write) and must leave no ".part" file.
#include "kesra/compress_build.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "kesra/archive_fingerprint.hpp"
#include "kesra/crypto.hpp"
#include "kesra/journal.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/space_claim.hpp"
#include "support/env_guard.hpp"
#include "support/file_bytes.hpp"
#include "support/ledger_rows.hpp"
#include "support/recording_reporter.hpp"
#include "support/shell_command.hpp"
#include "support/temp_dir.hpp"
#include "support/test_seams.hpp"
#include "support/walked_inputs.hpp"

namespace fs = std::filesystem;
using namespace kesra;

namespace {

using test::Row;

using kesra::test::random_bytes;
using kesra::test::slurp;
using kesra::test::spit;

// Wraps the text in single quotes, inside which the shell expands nothing. A single quote in the
// text closes the quoting, adds an escaped quote and opens it again, so it's becomes 'it'\''s'.
std::string shell_quote(std::string_view s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command with no input and no output; its exit status.
int run(const std::string& command) {
    // The redirections are appended to the string, so they bind to its last command; pass a single
    // command. A tool that reads standard input meets end of file instead of waiting. A shell
    // ended by a signal gives -1, which cannot pass for an exit status.
    const int rc = std::system((command + " </dev/null >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Brings its own leading space and joins the quoted password straight to the switch, so callers
// can append the result to a 7-Zip verb. Without a password it adds nothing.
std::string seven_zip_password(const std::optional<std::string>& password) {
    return password ? " -p" + shell_quote(*password) : std::string();
}

// A tree as 7-Zip or the file system holds it: relative path -> content, "<dir>" for folders.
std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // Paths are taken relative to the parent of the root, so keys start with the root's own
        // name, as in "tree/notes.txt". Two trees therefore compare equal only if their top
        // folders have the same name. The root itself gets no entry.
        const std::string rel = fs::relative(e.path(), root.parent_path()).string();
        out[rel] = e.is_directory() ? std::string("<dir>") : slurp(e.path());
    }
    return out;
}

// A small real tree: compressible and random files, a name that is stored at every level, a file
// of several 1 MiB chunks, an empty file, an empty folder and a non-ASCII name.
fs::path make_tree(const fs::path& parent) {
    // The folder's name matters: the "{name}" template turns it into "tree.zip", which several
    // tests expect.
    const fs::path root = parent / "tree";
    std::string text;
    for (int i = 0; i < 4000; ++i)
        text += "line " + std::to_string(i) + " of the quarterly notes\n";
    spit(root / "notes.txt", text);
    spit(root / "photo.JPG", random_bytes(300000, 1));
    spit(root / "sub" / "big.bin", random_bytes(2 * 1048576 + 333, 2));
    spit(root / "sub" / "empty.txt", "");
    spit(root / "sub" / "naïve café.txt", "unicode content");
    fs::create_directories(root / "sub" / "deeper");
    return root;
}

using test::walk;

std::vector<fs::path> part_files(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Temporary archives lie directly in the output folder, so the listing does not
        // descend.
        if (name.rfind(".kesrazip-", 0) == 0 && name.size() > 5 && name.substr(name.size() - 5) == ".part")
            out.push_back(e.path());
    }
    return out;
}

// Adds an output folder, a recording reporter and a cancel flag to the ledger fixture. Tests steer
// a running build through the reporter's hooks, since these are called in the middle of the job,
// and afterwards inspect the ledger, the journals and the output folder.
class CompressBuildTest : public test::LedgerRowsTest {
protected:
    void SetUp() override {
        LedgerRowsTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function only, so without this
        // check the set-up would go on over a half-built fixture.
        if (HasFatalFailure())
            return;
        fs::create_directories(out_);
    }

    // Stamping, verifying and purging keep the defaults of CompressOptions. The tests depend on
    // these: the round trip expects a stamped and verified archive and no digests without setting
    // any of the three.
    CompressOptions options(PasswordChoice password, CompressLevel level = CompressLevel::fast) {
        CompressOptions o;
        o.password = std::move(password);
        o.output = OutputFolder{out_, "{name}"};
        o.level = level;
        o.note = "for the auditors";
        return o;
    }

    // The space claim scope lasts for one build, while the reporter and the cancel flag outlive
    // it. In a test with several builds, recorded phases and a raised flag carry over to the next
    // one.
    Result<BuildOutcome> build(const CompressOptions& o, const InputSource& input) {
        SpaceClaimScope scope;
        return compress_build_zip(*ledger_, o, input, reporter_, cancel_);
    }

    // Holds the ledger's lock for this one query and releases it on return, so that a build can
    // follow.
    std::vector<Row> query(const std::string& sql, int columns, const std::optional<std::string>& param = {}) {
        auto guard = ledger_->lock();
        return test::query_rows(guard.conn(), sql, columns, param);
    }

    // The one record in the ledger; its status.
    std::string only_status() {
        // A wrong number of rows is reported without ending the test, and an empty result gives an
        // empty string, because front() must not be called on it.
        auto rows = query("SELECT status FROM records", 1);
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? std::string() : rows.front().front();
    }

    // Returns the password as an ordinary string, so that a test can compare it and hand it to
    // 7-Zip. A record made without encryption gives an empty string.
    std::string stored_password(const Uuid& id) {
        auto guard = ledger_->lock();
        auto stmt = guard->prepare("SELECT password FROM records WHERE id=?1");
        EXPECT_TRUE(stmt.ok());
        EXPECT_TRUE(stmt->bind_text(1, id.to_string()).ok());
        auto row = stmt->step();
        EXPECT_TRUE(row.ok() && *row);
        return std::string(stmt->column_secret(0).view());
    }

    std::vector<fs::path> journals() {
        auto listed = journal_list(dir_ / "data");
        return listed.ok() ? *listed : std::vector<fs::path>{};
    }

    // May use dir_ here because the base class is constructed first. This sets only the path;
    // SetUp creates the folder.
    fs::path out_ = dir_ / "out";
    test::RecordingReporter reporter_;
    CancelFlag cancel_{false};
};

// ---- Method and time of an entry

TEST(ZipEntryMethod, StoredExtensionsAndLevels) {
    using L = CompressLevel;
    // A stored entry carries no level at all, not level 0, and the comparison covers both fields.
    const EntryMethod stored{zip::method::store, std::nullopt};
    auto deflate = [](int level) { return EntryMethod{zip::method::deflate, level}; };
    // Only the last extension counts, in either letter case: "a.tar.gz" is stored for its gz,
    // while "archive.tar" is deflated. Asking for the store level stores every name, whatever its
    // extension.
    const struct {
        const char* name;
        L level;
        EntryMethod expected;
    } cases[] = {
        {"IMG.JPG", L::fast, stored},
        {"a.tar.gz", L::max, stored},
        {"b.docx", L::normal, stored},
        {"x.7Z", L::fast, stored},
        {"clip.heic", L::max, stored},
        {"notes.txt", L::fast, deflate(1)},
        {"notes.txt", L::normal, deflate(6)},
        {"notes.txt", L::max, deflate(9)},
        {"notes.txt", L::store, stored},
        {"photos/.jpg", L::fast, deflate(1)}, // a hidden file has no extension
        {".zip", L::fast, deflate(1)},
        {"old.d/readme", L::fast, deflate(1)}, // the last "." may lie in a folder part
        {"name.", L::fast, deflate(1)},
        {"README", L::max, deflate(9)},
        {"archive.tar", L::fast, deflate(1)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zip_entry_method(c.name, c.level), c.expected) << c.name << " " << static_cast<int>(c.level);
}

// Sets TZ for one scope and makes the C library read it, then reads the old value back.
class TimeZone {
public:
    // The guard has set TZ by the time the body runs, and tzset then makes the C library take the
    // new value over.
    explicit TimeZone(const char* tz) : env_({{"TZ", std::string(tz)}}) { ::tzset(); }

private:
    // Members are destroyed in reverse order of declaration. Declared after env_, this would run
    // tzset while TZ still held the test's zone, and later tests would go on in that zone.
    struct Reread {
        ~Reread() { ::tzset(); }
    } reread_; // destroyed after env_ has restored TZ
    test::EnvGuard env_;
};

// The result is dereferenced unchecked, so callers must pass a date that the DOS format can hold,
// from 1980 to 2107.
zip::DosDateTime dos(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
    return *zip::dos_from_civil(year, month, day, hour, minute, second);
}

TEST(ZipEntryTime, UsesTheCurrentLocalOffsetAndTheDosRange) {
    const FileTime t{1709647629, 5}; // 2024-03-05 14:07:09 UTC
    const zip::DosDateTime fallback{};
    // The date packs the years since 1980, the month and the day, with five bits for the day:
    // month 1 shifted by five, plus day 1, is 33. The fallback is thus midnight on 1 January 1980,
    // the earliest time the format can express.
    EXPECT_EQ(fallback, (zip::DosDateTime{33, 0}));
    {
        TimeZone tz("UTC0");
        // The format has no room for odd seconds: 9 is stored as 4 and reads back as 8.
        EXPECT_EQ(zip_entry_time(t), dos(2024, 3, 5, 14, 7, 8)); // two-second steps, rounded down
        EXPECT_EQ(zip_entry_time(std::nullopt), fallback);
        // Times outside the range take the fallback instead of wrapping: 1975 lies before the
        // first year that fits and 2110 after the last.
        EXPECT_EQ(zip_entry_time(FileTime{157766400, 0}), fallback);  // 1975
        EXPECT_EQ(zip_entry_time(FileTime{4417977600, 0}), fallback); // 2110
        EXPECT_EQ(zip_entry_time(FileTime{315532800, 0}), dos(1980, 1, 1, 0, 0, 0));
        EXPECT_EQ(zip_entry_time(FileTime{-1, 0}), fallback);
    }
    {
        // POSIX zone strings count hours west of UTC, so "JST-9" lies nine hours east: 20:00 on 5
        // March becomes 05:00 on 6 March.
        TimeZone tz("JST-9");                                                         // the date moves on
        EXPECT_EQ(zip_entry_time(FileTime{1709668800, 0}), dos(2024, 3, 6, 5, 0, 0)); // 20:00 UTC
    }
    {
        // Five hours west and no daylight saving rule, so 14:07 UTC is 09:07 here.
        TimeZone tz("EST5");
        EXPECT_EQ(zip_entry_time(t), dos(2024, 3, 5, 9, 7, 8));
    }
}

TEST(ZipIdStamp, IsThePrefixAndTheLowerCaseId) {
    const Uuid id = *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(zip_id_stamp(id), "KESRA-ID:0f8fad5b-d9cb-469f-a165-70867728950e");
    // Nine characters of prefix and 36 of id. The id was parsed from upper case, so the text comes
    // from the parsed value and not from the input.
    EXPECT_EQ(zip_id_stamp(id).size(), 45u);
}

// ---- Archives at every level and password choice

enum class Choice { generated, manual, none };

struct RoundTrip {
    CompressLevel level;
    Choice choice;
};

class CompressRoundTrip : public CompressBuildTest, public ::testing::WithParamInterface<RoundTrip> {};

// The manual password contains spaces, single quotes, a hash and an exclamation mark, so it also
// tries the quoting on the way to 7-Zip. The generated one is 24 characters long, which the round
// trip checks in the ledger.
PasswordChoice choice_of(Choice c) {
    switch (c) {
    case Choice::generated:
        return GeneratePassword{PasswordOptions{24, true, true}};
    case Choice::manual:
        return ManualPassword{SecretString("Manual pw 'quoted' #12!")};
    case Choice::none:
        break;
    }
    return NoPassword{};
}

TEST_P(CompressRoundTrip, SevenZipAndOurReaderReadBackTheTreeAndTheLedgerHoldsTheRecord) {
    if (!fs::exists("/usr/bin/7zz"))
        GTEST_SKIP() << "7zz (Debian package 7zip) is not installed";
    const auto [level, choice] = GetParam();
    const fs::path root = make_tree(dir_ / "in");
    const InputSet set = walk(root);
    const CompressOptions o = options(choice_of(choice), level);

    auto built = build(o, set);
    ASSERT_TRUE(built.ok()) << built.error().message();
    const CompressReport& r = built->report;
    const bool encrypted = choice != Choice::none;

    // The report.
    EXPECT_EQ(r.output, out_ / "tree.zip");
    // Folders count as entries too, here and in the ledger's entry_count.
    EXPECT_EQ(r.entries, set.entries().size());
    std::uint64_t file_bytes = 0;
    for (const InputEntry& e : set.entries())
        file_bytes += e.size;
    EXPECT_EQ(r.bytes_in, file_bytes);
    EXPECT_EQ(r.bytes_out, fs::file_size(r.output));
    EXPECT_EQ(r.password_generated, choice == Choice::generated);
    EXPECT_EQ(r.encrypted, encrypted);
    EXPECT_TRUE(r.verified);
    // sha256sum prints the digest first and the file name after it; a SHA-256 in hex is 64
    // characters long.
    EXPECT_EQ(r.sha256, test::sh_output("sha256sum " + shell_quote(r.output.string())).substr(0, 64));
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_TRUE(built->digests.empty()); // no purge asked
    struct stat st {};
    ASSERT_EQ(::stat(r.output.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits. Only the owner may read or write
    // the finished archive, also when it is not encrypted.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(part_files(out_).empty());
    EXPECT_TRUE(journals().empty());

    // The ledger: the record, its event and its entries.
    const std::string password = stored_password(r.id);
    EXPECT_EQ(password.empty(), !encrypted);
    if (choice == Choice::manual) {
        EXPECT_EQ(password, "Manual pw 'quoted' #12!");
    }
    if (choice == Choice::generated) {
        EXPECT_EQ(password.size(), 24u);
    }
    const auto fingerprint = archive_fingerprint(r.output);
    ASSERT_TRUE(fingerprint.ok());
    // The origin has just two values here, so an archive without a password is recorded as
    // "manual" too; the encrypted column tells the two apart. The label is the file name of the
    // archive, and source_path is the root that was walked.
    EXPECT_EQ(query("SELECT status, label, source_path, output_path, password_origin, stamped, encrypted, note, "
                    "fingerprint, sha256, verified, zip_size, entry_count, total_uncompressed FROM records WHERE id=?1",
                    14, r.id.to_string()),
              (std::vector<Row>{{"ok", "tree.zip", root.string(), r.output.string(),
                                 choice == Choice::generated ? "generated" : "manual", "1", encrypted ? "1" : "0",
                                 "for the auditors", *fingerprint, r.sha256, "1", std::to_string(r.bytes_out),
                                 std::to_string(r.entries), std::to_string(file_bytes)}}));
    EXPECT_EQ(query("SELECT kind, detail FROM events WHERE record_id=?1", 2, r.id.to_string()),
              (std::vector<Row>{{encrypted ? "compress" : "compress_unencrypted", ""}}));
    // The ledger keeps the walk's order through idx and stores folder names without the trailing
    // slash that the archive gives them.
    std::vector<Row> expected_rows;
    for (std::size_t i = 0; i < set.entries().size(); ++i) {
        const InputEntry& e = set.entries()[i];
        expected_rows.push_back({std::to_string(i), e.name, std::to_string(e.size), e.is_dir ? "1" : "0"});
    }
    EXPECT_EQ(query("SELECT idx, path, size, is_dir FROM record_entries WHERE record_id=?1 ORDER BY idx", 4,
                    r.id.to_string()),
              expected_rows);

    // 7-Zip tests and extracts it; the extracted tree is the input tree byte for byte.
    const std::optional<std::string> pw = encrypted ? std::optional<std::string>(password) : std::nullopt;
    EXPECT_EQ(run("7zz t" + seven_zip_password(pw) + " " + shell_quote(r.output.string())), 0);
    const fs::path extracted = dir_ / "x";
    ASSERT_EQ(run("7zz x -y" + seven_zip_password(pw) + " -o" + shell_quote(extracted.string()) + " " +
                  shell_quote(r.output.string())),
              0);
    EXPECT_EQ(tree_of(extracted / "tree"), tree_of(root));

    // Our reader: names, methods, encryption, modes, made on Unix, the stamp, the content.
    auto reader = zip::Reader::open(r.output);
    ASSERT_TRUE(reader.ok()) << reader.error().message();
    EXPECT_EQ(reader->comment(), zip_id_stamp(r.id));
    const SecretString secret(password);
    ASSERT_EQ(reader->entries().size(), set.entries().size());
    for (std::size_t i = 0; i < set.entries().size(); ++i) {
        const InputEntry& in = set.entries()[i];
        // Walk and archive are compared by position, so this loop also proves that entries are
        // written in the order of the walk.
        const zip::Entry& e = reader->entries()[i];
        // The high byte names the system that made the entry, and 3 stands for Unix. Readers need
        // it to take the upper half of the external attributes as a Unix mode.
        EXPECT_EQ(e.version_made_by >> 8, 3) << e.name;
        if (in.is_dir) {
            EXPECT_EQ(e.name, in.name + "/");
            // A folder has no content to protect, so it stays unencrypted even in an archive with
            // a password.
            EXPECT_EQ(e.encryption, zip::Encryption::none) << e.name;
            // The mode includes the file type: 040000 marks a folder and 0100000, in the check
            // further down, a regular file.
            EXPECT_EQ(e.unix_mode(), 040755u) << e.name;
            continue;
        }
        EXPECT_EQ(e.name, in.name);
        EXPECT_EQ(e.unix_mode(), 0100644u) << e.name;
        EXPECT_EQ(e.method, zip_entry_method(in.name, level).method) << e.name;
        // The flag is set only where the name needs it. In this tree that is the one name with
        // "ï"; plain ASCII names go without.
        EXPECT_EQ(e.utf8_flag(), in.name.find("ï") != std::string::npos) << e.name;
        if (encrypted) {
            EXPECT_EQ(e.encryption, zip::Encryption::winzip_aes) << e.name;
            // In the WinZip AES scheme, strength 3 is a 256-bit key. Version 2 leaves the CRC
            // field at zero, because a checksum of the plain content would tell something about
            // it, and relies on the authentication code.
            EXPECT_EQ(e.aes_strength, 3) << e.name;
            EXPECT_EQ(e.aes_version, 2) << e.name;
        } else {
            EXPECT_EQ(e.encryption, zip::Encryption::none) << e.name;
        }
        EXPECT_EQ(e.modified, zip_entry_time(in.modified)) << e.name;
        auto content = reader->open_entry(i, encrypted ? &secret : nullptr);
        ASSERT_TRUE(content.ok()) << content.error().message();
        std::string got;
        std::vector<std::uint8_t> buf(65536);
        for (;;) {
            auto n = (*content)->read(buf);
            ASSERT_TRUE(n.ok()) << n.error().message();
            // Zero bytes mark the end of the entry. Reading up to that point, and not just to the
            // expected size, also catches an entry that is too long.
            if (*n == 0)
                break;
            got.append(reinterpret_cast<const char*>(buf.data()), *n);
        }
        EXPECT_EQ(got, slurp(root.parent_path() / in.name)) << e.name;
    }
}

// Builds names such as "StoreGenerated" by using the enum values as indexes, so both arrays must
// follow the order of their enums. GoogleTest needs the names to be unique and free of spaces and
// punctuation.
std::string round_trip_name(const ::testing::TestParamInfo<RoundTrip>& p) {
    const char* const levels[] = {"Store", "Fast", "Normal", "Max"};
    const char* const choices[] = {"Generated", "Manual", "None"};
    return std::string(levels[static_cast<int>(p.param.level)]) + choices[static_cast<int>(p.param.choice)];
}

// All twelve pairs of the four levels and three password choices.
INSTANTIATE_TEST_SUITE_P(
    LevelsAndPasswords, CompressRoundTrip,
    ::testing::Values(RoundTrip{CompressLevel::store, Choice::generated},
                      RoundTrip{CompressLevel::store, Choice::manual}, RoundTrip{CompressLevel::store, Choice::none},
                      RoundTrip{CompressLevel::fast, Choice::generated}, RoundTrip{CompressLevel::fast, Choice::manual},
                      RoundTrip{CompressLevel::fast, Choice::none}, RoundTrip{CompressLevel::normal, Choice::generated},
                      RoundTrip{CompressLevel::normal, Choice::manual}, RoundTrip{CompressLevel::normal, Choice::none},
                      RoundTrip{CompressLevel::max, Choice::generated}, RoundTrip{CompressLevel::max, Choice::manual},
                      RoundTrip{CompressLevel::max, Choice::none}),
    round_trip_name);

// ---- The stamp, the place, the report

// The ZIP comment as the end record holds it: the last bytes of the file, after its length field.
std::string comment_bytes(const fs::path& zip_file) {
    const std::string bytes = slurp(zip_file);
    // Takes the last signature in the file, since the same four bytes may turn up earlier in
    // compressed data. The fixed part of the end record is 22 bytes long and must fit before the
    // end of the file.
    const std::size_t eocd = bytes.rfind(std::string("PK\x05\x06", 4));
    if (eocd == std::string::npos || eocd + 22 > bytes.size())
        return "<no end record>";
    // The length is two bytes at offset 20, low byte first. The casts matter where char is signed:
    // a byte of 0x80 or more would otherwise turn negative and spoil the sum.
    const auto length = static_cast<std::size_t>(static_cast<unsigned char>(bytes[eocd + 20]) |
                                                 static_cast<unsigned char>(bytes[eocd + 21]) << 8);
    // The comment has to end exactly where the file ends. With a stamp of 45 characters, the end
    // record starts 67 bytes before the end of the file.
    if (eocd + 22 + length != bytes.size())
        return "<comment length does not reach the end>";
    return bytes.substr(eocd + 22, length);
}

TEST_F(CompressBuildTest, TheStampIsTheWholeCommentAndNoStampLeavesItEmpty) {
    const fs::path file = dir_.write("in/report.txt", "report");
    const InputSet set = walk(file);
    for (const bool stamp : {true, false}) {
        CompressOptions o = options(NoPassword{});
        o.stamp = stamp;
        o.output = OutputExact{out_ / (stamp ? "stamped.zip" : "plain.zip")};
        auto built = build(o, set);
        ASSERT_TRUE(built.ok()) << built.error().message();
        // Without a stamp the comment is empty, but the record still has its id; the ledger says
        // in the stamped column that the archive does not carry it.
        EXPECT_EQ(comment_bytes(built->report.output), stamp ? "KESRA-ID:" + built->report.id.to_string() : "");
        EXPECT_EQ(query("SELECT stamped, label FROM records WHERE id=?1", 2, built->report.id.to_string()),
                  (std::vector<Row>{{stamp ? "1" : "0", stamp ? "stamped.zip" : "plain.zip"}}));
    }
}

TEST_F(CompressBuildTest, ATemplateNumbersPastTakenNamesAndWithoutVerifyTheArchiveIsOnlyHashed) {
    const fs::path file = dir_.write("in/report.txt", std::string(100000, 'r'));
    const InputSet set = walk(file);
    // Takes the name that the template yields first, so the build must move on to "report
    // (2).zip". The content is checked afterwards to show that the other file was not touched.
    spit(out_ / "report.zip", "someone else's");
    CompressOptions o = options(NoPassword{});
    o.verify = false;
    auto built = build(o, set);
    ASSERT_TRUE(built.ok()) << built.error().message();
    EXPECT_EQ(built->report.output, out_ / "report (2).zip");
    EXPECT_EQ(slurp(out_ / "report.zip"), "someone else's");
    EXPECT_FALSE(built->report.verified);
    EXPECT_EQ(built->report.bytes_in, 100000u);
    // With verification off, a hash phase takes the place of the read-back, since the ledger needs
    // the SHA-256 in either case.
    EXPECT_EQ(reporter_.phases, (std::vector<JobPhase>{JobPhase::compress, JobPhase::hash}));
    // One total for each phase: the input size while compressing, then the size of the archive
    // while hashing.
    EXPECT_EQ(reporter_.totals, (std::vector<std::uint64_t>{100000u, built->report.bytes_out}));
    EXPECT_EQ(query("SELECT verified FROM records", 1), (std::vector<Row>{{"0"}}));
}

TEST_F(CompressBuildTest, PurgeFillsTheDigestsOfTheFilesAsReadBack) {
    const fs::path root = make_tree(dir_ / "in");
    const InputSet set = walk(root);
    CompressOptions o = options(GeneratePassword{});
    // Asks for purging, yet the build itself removes nothing. It hands back the digest of each
    // file, and the purge part of the report stays empty.
    o.purge = true;
    auto built = build(o, set);
    ASSERT_TRUE(built.ok()) << built.error().message();
    EXPECT_FALSE(built->report.purge.has_value());
    std::size_t files = 0;
    for (const InputEntry& e : set.entries()) {
        if (e.is_dir)
            continue;
        ++files;
        const std::string content = slurp(root.parent_path() / e.name);
        ASSERT_EQ(built->digests.count(e.name), 1u) << e.name;
        EXPECT_EQ(crypto::hex_lower(built->digests.at(e.name)),
                  crypto::sha256_hex({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}).value());
    }
    // Together with the lookups above, equal counts show that the digests hold no other keys, so
    // folders have none.
    EXPECT_EQ(built->digests.size(), files);
}

// ---- Entries encoded on every core

// Files of many blocks and many files of one block: the archive holds the entries in input order
// with the walk's names, methods and sizes, 7-Zip tests it, and it is byte for byte the same
// every time, whichever worker encoded which block.
TEST_F(CompressBuildTest, TheArchiveIsTheSameWhicheverWorkerEncodedWhat) {
    if (!fs::exists("/usr/bin/7zz"))
        GTEST_SKIP() << "7zz (Debian package 7zip) is not installed";
    const fs::path root = dir_ / "in" / "many";
    std::string text;
    // Grows the text to just over 5 MiB, which is not a multiple of the 524288-byte blocks, so the
    // last block is a short one.
    for (int i = 0; text.size() < 5 * 1048576 + 4321; ++i)
        text += "row " + std::to_string(i * 7919 % 100003) + " of the ledger export\n";
    spit(root / "big.txt", text);
    spit(root / "random.bin", random_bytes(3 * 524288, 8)); // ends on a block boundary
    spit(root / "photo.jpg", random_bytes(700000, 9));      // stored, in blocks
    // Deflated and stored pieces in one entry, across blocks, and sizes at the edges of pieces,
    // of the test for incompressible data and of blocks.
    spit(root / "mixed.dat", random_bytes(200000, 10) + text.substr(0, 900000) + random_bytes(300000, 11));
    for (const std::size_t size : {0ul, 16383ul, 16384ul, 65536ul, 65537ul, 524287ul, 524288ul, 524289ul})
        spit(root / "edges" / ("r" + std::to_string(size) + ".dat"), random_bytes(size, static_cast<unsigned>(size)));
    spit(root / "edges" / "t524289.txt", text.substr(0, 524289));
    // Spreads 150 files over seven folders, with lengths from 0 to 3600 bytes. Every thirteenth
    // file, starting with f0, is empty, so empty entries lie between full ones.
    for (int i = 0; i < 150; ++i)
        spit(root / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i) + ".txt"),
             text.substr(static_cast<std::size_t>(i) * 1000, static_cast<std::size_t>(i % 13) * 300));
    const InputSet set = walk(root);

    std::vector<std::string> archives;
    for (int round = 0; round < 2; ++round) {
        CompressOptions o = options(NoPassword{}, CompressLevel::normal);
        // The stamp holds the record's id, which differs from build to build, and encryption would
        // add a random salt to each file. Both must be off for two archives to come out equal; the
        // output names may differ because they are not part of the content.
        o.stamp = false;
        o.output = OutputExact{out_ / ("round" + std::to_string(round) + ".zip")};
        auto built = build(o, set);
        ASSERT_TRUE(built.ok()) << built.error().message();
        archives.push_back(slurp(built->report.output));
        EXPECT_EQ(run("7zz t " + shell_quote(built->report.output.string())), 0);
    }
    EXPECT_EQ(archives[0], archives[1]);

    auto reader = zip::Reader::open(out_ / "round0.zip");
    ASSERT_TRUE(reader.ok());
    ASSERT_EQ(reader->entries().size(), set.entries().size());
    for (std::size_t i = 0; i < set.entries().size(); ++i) {
        const InputEntry& e = set.entries()[i];
        const zip::Entry& z = reader->entries()[i];
        EXPECT_EQ(z.name, e.is_dir ? e.name + "/" : e.name);
        if (e.is_dir)
            continue;
        EXPECT_EQ(z.uncompressed_size, e.size) << e.name;
        EXPECT_EQ(z.method, zip_entry_method(e.name, CompressLevel::normal).method) << e.name;
    }

    // With a password every entry is AES as well, and 7-Zip extracts the tree as it was.
    CompressOptions o = options(ManualPassword{SecretString("many-pw")}, CompressLevel::normal);
    o.output = OutputExact{out_ / "aes.zip"};
    auto built = build(o, set);
    ASSERT_TRUE(built.ok()) << built.error().message();
    // This password has no character that is special to the shell, so it can stand unquoted.
    ASSERT_EQ(run("7zz x -pmany-pw -o" + shell_quote((dir_ / "x").string()) + " " +
                  shell_quote(built->report.output.string())),
              0);
    EXPECT_EQ(tree_of(dir_ / "x" / "many"), tree_of(root));
    // libarchive's reader agrees, entry by entry.
    fs::create_directories(dir_ / "b");
    ASSERT_EQ(run("bsdtar -x --passphrase many-pw -C " + shell_quote((dir_ / "b").string()) + " -f " +
                  shell_quote(built->report.output.string())),
              0);
    EXPECT_EQ(tree_of(dir_ / "b" / "many"), tree_of(root));
}

// ---- Files that change while they are compressed

TEST_F(CompressBuildTest, AFileThatGrowsOrShrinksKeepsWhatWasReadWithOneWarning) {
    if (!fs::exists("/usr/bin/7zz"))
        GTEST_SKIP() << "7zz (Debian package 7zip) is not installed";
    const fs::path root = dir_ / "in" / "changing";
    spit(root / "grows.bin", random_bytes(3 * 1048576, 3));
    spit(root / "shrinks.txt", std::string(50000, 's'));
    // Small at the walk, so read into a buffer of about that size: one outgrows it, the other
    // outgrows a whole block of content as well.
    spit(root / "small.txt", std::string(5000, 'm'));
    spit(root / "tiny.txt", std::string(100, 't'));
    const InputSet set = walk(root);
    // Appended after the walk and before the build, so the size that the walk noted, 5000, is
    // already out of date when the file is opened.
    std::ofstream(root / "small.txt", std::ios::binary | std::ios::app) << std::string(3000, 'M');
    const std::string tiny_extra = random_bytes(900000, 5);
    std::ofstream(root / "tiny.txt", std::ios::binary | std::ios::app) << tiny_extra;
    const std::string extra = random_bytes(777777, 4);
    // The growing file gets more bytes after its first chunk was read, while it is being copied.
    bool grown = false;
    // Runs inside the build, at a progress report. One recorded phase means that the job is still
    // compressing, and the last current name means that this file is being read. The flag limits
    // the append to one; otherwise each report would make the file longer and the reading might
    // not end.
    reporter_.on_advance = [&] {
        if (!grown && reporter_.phases.size() == 1 && reporter_.currents.back() == "changing/grows.bin") {
            std::ofstream(root / "grows.bin", std::ios::binary | std::ios::app) << extra;
            grown = true;
        }
    };
    // The file is already short when the build opens it, so the end comes after 1234 bytes where
    // the walk had seen 50000.
    fs::resize_file(root / "shrinks.txt", 1234);

    auto built = build(options(ManualPassword{SecretString("grow-pw")}), set);
    ASSERT_TRUE(built.ok()) << built.error().message();
    ASSERT_TRUE(grown);
    // All four files change, so each gives one warning, in the order of the walk. The file that
    // grew in the middle of its copy must not give a second one.
    std::vector<std::string> expected_warnings;
    for (const InputEntry& e : set.entries())
        if (!e.is_dir)
            expected_warnings.push_back("file changed size while being compressed: " + e.name);
    EXPECT_EQ(built->report.warnings, expected_warnings);
    // Counts the bytes that were read, not those the walk promised: 3145728 + 777777 + 1234 + 8000
    // + 100 + 900000 = 4832839.
    EXPECT_EQ(built->report.bytes_in, 3 * 1048576 + extra.size() + 1234 + 8000 + 100 + tiny_extra.size());
    ASSERT_EQ(run("7zz x -y -pgrow-pw -o" + shell_quote((dir_ / "x").string()) + " " +
                  shell_quote(built->report.output.string())),
              0);
    // The extracted files are compared with the disk as it is after the build, so the appended
    // bytes must be in the archive in full.
    EXPECT_EQ(tree_of(dir_ / "x" / "changing"), tree_of(root));
    // The ledger lists the sizes the walk saw.
    EXPECT_EQ(query("SELECT path, size FROM record_entries WHERE is_dir=0 ORDER BY path", 2),
              (std::vector<Row>{{"changing/grows.bin", std::to_string(3 * 1048576)},
                                {"changing/shrinks.txt", "50000"},
                                {"changing/small.txt", "5000"},
                                {"changing/tiny.txt", "100"}}));
}

// ---- Refusals before anything is recorded

TEST_F(CompressBuildTest, RefusedRequestsLeaveTheLedgerAndTheFoldersUntouched) {
    const fs::path file = dir_.write("in/report.txt", "report");
    const InputSet set = walk(file);
    spit(out_ / "taken.zip", "taken");
    struct Case {
        const char* what;
        std::function<void(CompressOptions&)> change;
        ErrorCode code;
        // Left empty where only the error code is checked, as for the bad template and the
        // generated length of 7.
        std::string message;
    };
    const std::vector<Case> cases = {
        {"purge without verify",
         [](CompressOptions& o) {
             o.purge = true;
             o.verify = false;
         },
         ErrorCode::InvalidArgument, "invalid argument: moving the originals to the Trash requires verification"},
        {"exact path exists", [&](CompressOptions& o) { o.output = OutputExact{out_ / "taken.zip"}; },
         ErrorCode::OutputExists, "output already exists: " + (out_ / "taken.zip").string()},
        {"bad template",
         [&](CompressOptions& o) {
             o.output = OutputFolder{out_, "{nope}"};
         },
         ErrorCode::InvalidArgument, ""},
        {"missing folder",
         [&](CompressOptions& o) {
             o.output = OutputFolder{out_ / "missing", "{name}"};
         },
         ErrorCode::InvalidArgument,
         "invalid argument: output directory does not exist: " + (out_ / "missing").string()},
        {"folder is a file", [&](CompressOptions& o) { o.output = OutputExact{out_ / "taken.zip" / "a.zip"}; },
         ErrorCode::InvalidArgument,
         "invalid argument: output directory does not exist: " + (out_ / "taken.zip").string()},
        {"empty manual password", [](CompressOptions& o) { o.password = ManualPassword{SecretString("")}; },
         ErrorCode::InvalidArgument, "invalid argument: manual passwords must be 1-128 printable ASCII characters"},
        {"129-byte manual password",
         [](CompressOptions& o) { o.password = ManualPassword{SecretString(std::string(129, 'p'))}; },
         ErrorCode::InvalidArgument, "invalid argument: manual passwords must be 1-128 printable ASCII characters"},
        {"tab in manual password", [](CompressOptions& o) { o.password = ManualPassword{SecretString("a\tb")}; },
         ErrorCode::InvalidArgument, "invalid argument: manual passwords must be 1-128 printable ASCII characters"},
        {"non-ASCII manual password", [](CompressOptions& o) { o.password = ManualPassword{SecretString("pässword")}; },
         ErrorCode::InvalidArgument, "invalid argument: manual passwords must be 1-128 printable ASCII characters"},
        {"generated length 7",
         [](CompressOptions& o) {
             o.password = GeneratePassword{PasswordOptions{7, false, true}};
         },
         ErrorCode::InvalidArgument, ""},
    };
    for (const Case& c : cases) {
        // Starts from options that would work and changes one thing, so that the refusal can be
        // put down to that change. Each case needs fresh options, or the changes would add up.
        CompressOptions o = options(GeneratePassword{});
        c.change(o);
        auto built = build(o, set);
        ASSERT_FALSE(built.ok()) << c.what;
        EXPECT_EQ(built.error().code(), c.code) << c.what << ": " << built.error().message();
        if (!c.message.empty()) {
            EXPECT_EQ(built.error().message(), c.message) << c.what;
        }
    }
    // Checked once after all cases: a single one that recorded a job or left a file behind would
    // show here.
    EXPECT_TRUE(query("SELECT id FROM records", 1).empty());
    EXPECT_TRUE(query("SELECT id FROM events", 1).empty());
    EXPECT_TRUE(part_files(out_).empty());
    EXPECT_TRUE(journals().empty());
    EXPECT_EQ(slurp(out_ / "taken.zip"), "taken");
}

TEST_F(CompressBuildTest, AManualPasswordOf128PrintableBytesIsAccepted) {
    std::string pw;
    // Runs through the 95 printable ASCII characters, from the space to "~", and begins again at
    // the space for the remaining 33. So the password has the greatest length allowed and contains
    // every character allowed.
    for (int i = 0; i < 128; ++i)
        pw.push_back(static_cast<char>(0x20 + i % 95));
    const InputSet set = walk(dir_.write("in/a.txt", "a"));
    auto built = build(options(ManualPassword{SecretString(pw)}), set);
    ASSERT_TRUE(built.ok()) << built.error().message();
    EXPECT_EQ(stored_password(built->report.id), pw);
    // 7-Zip takes ZIP passwords of at most 99 characters, so our reader checks this one.
    auto reader = zip::Reader::open(built->report.output);
    ASSERT_TRUE(reader.ok());
    const SecretString secret(pw);
    auto content = reader->open_entry(0, &secret);
    ASSERT_TRUE(content.ok()) << content.error().message();
    std::vector<std::uint8_t> buf(16);
    auto n = (*content)->read(buf);
    ASSERT_TRUE(n.ok());
    // The buffer has room for 16 bytes, so the count of 1 shows that nothing follows the single
    // byte of the file.
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(buf[0], 'a');
}

TEST_F(CompressBuildTest, AFailedPendingInsertLeavesNoRecordNoJournalAndNoFile) {
    // Makes SQLite refuse the first row a job writes to the ledger, which stands for a job that
    // could not even be registered.
    exec("CREATE TRIGGER refuse_records BEFORE INSERT ON records BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const InputSet set = walk(dir_.write("in/a.txt", "a"));
    auto built = build(options(GeneratePassword{}), set);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().code(), ErrorCode::Db);
    EXPECT_TRUE(query("SELECT id FROM records", 1).empty());
    EXPECT_TRUE(query("SELECT id FROM events", 1).empty());
    EXPECT_TRUE(journals().empty());
    // Stricter than looking for ".part" files: nothing of any name may be in the folder.
    EXPECT_TRUE(fs::is_empty(out_));
}

// ---- Failures after the record exists: no ".part", a failed record, no journal

struct Failure {
    const char* name;
    // Off only for the case that cancels while hashing, because with verification on, the job
    // reads the archive back and has no separate hash phase to stop in.
    bool verify;
    ErrorCode code;
    // Brings the failure about: called with the fixture after the walk, before the build.
    std::function<void(CompressBuildTest&, const fs::path& root)> arrange;
};

// Opens the protected reporter, cancel flag and output folder to the lambdas in the table below.
// Those receive the base fixture, since Failure is declared before this class, and cast it back.
// The cast holds because the table is used with this fixture alone.
class CompressFailure : public CompressBuildTest, public ::testing::WithParamInterface<Failure> {
public:
    test::RecordingReporter& reporter() { return reporter_; }
    CancelFlag& cancel() { return cancel_; }
    const fs::path& out() const { return out_; }
};

// Flips bits of one byte in the middle of the unfinished archive. The offset of 1 MiB falls into
// the data of "sub/big.bin": everything else in the tree comes to less than half a MiB, while that
// file is random, over 2 MiB long and hardly shrinks.
void damage_part_file(const fs::path& folder) {
    const auto parts = part_files(folder);
    ASSERT_EQ(parts.size(), 1u);
    // Opening for both reading and writing keeps the existing content; writing alone would empty
    // the file.
    std::fstream f(parts.front(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(1048576);
    char c = 0;
    f.get(c);
    // A stream needs a seek between reading and writing, and the read has moved the position on by
    // one byte.
    f.seekp(1048576);
    // XOR with a value other than zero changes the byte whatever it was; writing a fixed value
    // might hit the one already there.
    f.put(static_cast<char>(c ^ 0x5A));
}

const Failure kFailures[] = {
    {"SourceVanished", true, ErrorCode::Io,
     [](CompressBuildTest&, const fs::path& root) { fs::remove(root / "sub" / "big.bin"); }},
    {"SourceBecameAFolder", true, ErrorCode::Io,
     [](CompressBuildTest&, const fs::path& root) {
         // The name still exists, but as a folder, so a check for existence would pass and the
         // failure comes from the attempt to read it as a file.
         fs::remove(root / "notes.txt");
         fs::create_directory(root / "notes.txt");
     }},
    {"CancelWhileCopying", true, ErrorCode::Cancelled,
     [](CompressBuildTest& t, const fs::path&) {
         auto& f = static_cast<CompressFailure&>(t);
         // Raised at the first progress report, with part of the input already copied, so there is
         // a temporary file to remove.
         f.reporter().on_advance = [&f] { f.cancel() = true; };
     }},
    {"CancelWhileVerifying", true, ErrorCode::Cancelled,
     [](CompressBuildTest& t, const fs::path&) {
         auto& f = static_cast<CompressFailure&>(t);
         f.reporter().on_phase = [&f](JobPhase p) {
             if (p == JobPhase::verify)
                 f.cancel() = true;
         };
     }},
    {"CancelWhileHashing", false, ErrorCode::Cancelled,
     [](CompressBuildTest& t, const fs::path&) {
         auto& f = static_cast<CompressFailure&>(t);
         f.reporter().on_phase = [&f](JobPhase p) {
             if (p == JobPhase::hash)
                 f.cancel() = true;
         };
     }},
    {"ArchiveDamagedBeforeReadBack", true, ErrorCode::AuthenticationFailed,
     [](CompressBuildTest& t, const fs::path&) {
         auto& f = static_cast<CompressFailure&>(t);
         // When this phase begins the temporary archive is complete but does not yet have its
         // final name. The damage can therefore be found only by reading it back.
         f.reporter().on_phase = [&f](JobPhase p) {
             if (p == JobPhase::verify)
                 damage_part_file(f.out());
         };
     }},
    // The keystream fails (through the crypto module's test hook; nothing else can fail it) in
    // the entry of several blocks, whose blocks are encrypted by tasks of their own.
    {"KeystreamFailsInALargeEntry", true, ErrorCode::Internal,
     [](CompressBuildTest&, const fs::path&) {
         crypto::test_hook::fail_once(crypto::test_hook::Fault::block_encrypt, 300);
     }},
    {"OutputAppearedMeanwhile", true, ErrorCode::OutputExists,
     [](CompressBuildTest& t, const fs::path&) {
         auto& f = static_cast<CompressFailure&>(t);
         // The name was free when the job began, so the first check has passed. The collision has
         // to be noticed when the finished archive is put in place.
         f.reporter().on_phase = [&f](JobPhase p) {
             if (p == JobPhase::verify)
                 spit(f.out() / "exact.zip", "arrived meanwhile");
         };
     }},
};

TEST_P(CompressFailure, LeavesNoPartFileAFailedRecordAndNoJournal) {
    const Failure& c = GetParam();
    const fs::path root = make_tree(dir_ / "in");
    const InputSet set = walk(root);
    // Has to follow the walk: the failures are about files that differ from what was listed, and a
    // walk after the change would simply list the new state.
    c.arrange(*this, root);
    CompressOptions o = options(ManualPassword{SecretString("failure-pw")});
    o.verify = c.verify;
    o.output = OutputExact{out_ / "exact.zip"};

    auto built = build(o, set);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().code(), c.code) << built.error().message();
    EXPECT_TRUE(part_files(out_).empty());
    // The record is kept as "failed" and not deleted, so the ledger still shows the attempt. Since
    // it is settled, no journal is needed to recover it.
    EXPECT_EQ(only_status(), "failed");
    EXPECT_TRUE(journals().empty());
    if (c.code == ErrorCode::OutputExists) {
        EXPECT_EQ(slurp(out_ / "exact.zip"), "arrived meanwhile"); // never replaced
    } else {
        EXPECT_FALSE(fs::exists(out_ / "exact.zip"));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWayOut, CompressFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Failure>& p) { return std::string(p.param.name); });

// The random source failing at each of its first calls in turn (through the crypto module's test
// hook), the salt of an entry of several blocks among them, whose keys a task of their own makes
// while its blocks are encoded: a job either fails with nothing left behind or, where the failed
// call was one it can do without, makes an archive that 7-Zip tests.
TEST_F(CompressBuildTest, TheRandomSourceFailingAtAnyCallEndsTheJobCleanly) {
    const fs::path root = dir_ / "in" / "one";
    std::string text;
    // Slightly over three blocks of 524288 bytes, so the file is split and its keys are made in a
    // task of their own.
    for (int i = 0; text.size() < 3 * 524288 + 99; ++i)
        text += "entry " + std::to_string(i * 31 % 9973) + " of the yearly ledger\n";
    spit(root / "big.txt", text);
    const InputSet set = walk(root);
    std::size_t failed = 0;
    for (unsigned skip = 0; skip < 8; ++skip) {
        SCOPED_TRACE(skip);
        crypto::test_hook::fail_once(crypto::test_hook::Fault::random, skip);
        CompressOptions o = options(ManualPassword{SecretString("salt-pw")});
        // A separate name for each try, because tries that succeed leave their archive behind and
        // the next one would be refused for a taken name.
        o.output = OutputExact{out_ / ("try" + std::to_string(skip) + ".zip")};
        auto built = build(o, set);
        // A build may make fewer random calls than are skipped, which leaves the fault armed. It
        // would then strike some later use of the random source outside this build.
        crypto::test_hook::disarm(crypto::test_hook::Fault::random);
        EXPECT_TRUE(part_files(out_).empty());
        EXPECT_TRUE(journals().empty());
        // Either outcome is allowed, as which call fails depends on the try. A failure must leave
        // no archive, and a success must leave one that 7-Zip can test with the password.
        if (!built.ok()) {
            ++failed;
            EXPECT_FALSE(fs::exists(out_ / ("try" + std::to_string(skip) + ".zip")));
        } else if (fs::exists("/usr/bin/7zz")) {
            EXPECT_EQ(run("7zz t -psalt-pw " + shell_quote(built->report.output.string())), 0);
        }
    }
    // Keeps the loop from passing with no fault ever taking effect.
    EXPECT_GE(failed, 2u) << "the record id and the salt at least";
}

// ---- Failures of the ledger after the archive exists: the journal stays for recovery

TEST_F(CompressBuildTest, ARecordingFailureKeepsTheArchiveAndTheJournalWithItsPlacingTarget) {
    // Lets the record itself be inserted and refuses its entries, which are written only once the
    // archive has its final name. The job thus fails between the file system and the ledger.
    exec("CREATE TRIGGER refuse_entries BEFORE INSERT ON record_entries BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const fs::path root = make_tree(dir_ / "in");
    const InputSet set = walk(root);
    auto built = build(options(GeneratePassword{}), set);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().code(), ErrorCode::Db);

    const fs::path archive = out_ / "tree.zip";
    ASSERT_TRUE(fs::exists(archive));
    EXPECT_TRUE(part_files(out_).empty());
    // The archive is good but its details are not in the ledger, so the record is neither "ok" nor
    // "failed". The journal kept beside it is what can settle it.
    EXPECT_EQ(only_status(), "pending");
    const auto kept = journals();
    ASSERT_EQ(kept.size(), 1u);
    auto note = journal_read(kept.front());
    ASSERT_TRUE(note.ok()) << note.error().message();
    ASSERT_TRUE(note->record.has_value());
    EXPECT_EQ(note->pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(note->record->id.to_string(), query("SELECT id FROM records", 1).front().front());
    // The placing part holds the target path, the digest, the fingerprint and whether the archive
    // was verified. With these, a file found at the target can be recognised as the one this job
    // made, and the record completed without the inputs.
    ASSERT_TRUE(note->record->placing.has_value());
    EXPECT_EQ(note->record->placing->target, archive);
    EXPECT_EQ(note->record->placing->sha256,
              test::sh_output("sha256sum " + shell_quote(archive.string())).substr(0, 64));
    EXPECT_EQ(note->record->placing->fingerprint, *archive_fingerprint(archive));
    EXPECT_TRUE(note->record->placing->verified);
}

TEST_F(CompressBuildTest, ARecordThatCannotBeMarkedFailedKeepsItsJournal) {
    // Fires only when the status becomes "failed", so the pending record goes in and the trouble
    // starts with the attempt to close it after the cancel.
    exec("CREATE TRIGGER refuse_failed BEFORE UPDATE ON records WHEN NEW.status = 'failed' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const InputSet set = walk(dir_.write("in/a.txt", std::string(2000000, 'a')));
    reporter_.on_advance = [this] { cancel_ = true; };
    auto built = build(options(GeneratePassword{}), set);
    ASSERT_FALSE(built.ok());
    // The caller sees the reason the job stopped, not the ledger's refusal that followed it.
    EXPECT_EQ(built.error().code(), ErrorCode::Cancelled);
    EXPECT_TRUE(fs::is_empty(out_));
    EXPECT_EQ(only_status(), "pending");
    const auto kept = journals();
    ASSERT_EQ(kept.size(), 1u);
    auto note = journal_read(kept.front());
    ASSERT_TRUE(note.ok());
    ASSERT_TRUE(note->record.has_value());
    // The job was cancelled before there was a finished archive to place, so the journal names the
    // record but no target. That distinguishes it from a job interrupted after placing.
    EXPECT_FALSE(note->record->placing.has_value());
}

// ---- ZIP64: a sparse input over 4 GiB (CTest label "slow")

TEST_F(CompressBuildTest, SlowSparseInputOver4GiBGetsZip64SizesAndPassesSevenZip) {
    if (!fs::exists("/usr/bin/7zz"))
        GTEST_SKIP() << "7zz (Debian package 7zip) is not installed";
    const std::uint64_t size = 0x100000000ull + 1048576; // past 0xFFFFFFFF: marked large from the start
    const fs::path big = dir_ / "in" / "disk.img";
    const std::string head = random_bytes(4096, 5);
    const std::string tail = random_bytes(4096, 6);
    spit(big, head);
    // Extends the file without writing the gap, which reads as zeros and takes up hardly any disk
    // space where the file system supports holes.
    fs::resize_file(big, size);
    {
        std::fstream f(big, std::ios::in | std::ios::out | std::ios::binary);
        // Writes the tail so that it ends exactly at the chosen size. The random bytes at both
        // ends show that the data past the 4 GiB mark is really carried along and not only
        // counted.
        f.seekp(static_cast<std::streamoff>(size - tail.size()));
        f.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    }
    const InputSet set = walk(big);
    auto built = build(options(ManualPassword{SecretString("zip64-pw")}, CompressLevel::fast), set);
    ASSERT_TRUE(built.ok()) << built.error().message();
    EXPECT_EQ(built->report.bytes_in, size);

    auto reader = zip::Reader::open(built->report.output);
    ASSERT_TRUE(reader.ok()) << reader.error().message();
    ASSERT_EQ(reader->entries().size(), 1u);
    // A size cut to 32 bits would read 1048576 here, because the file is exactly that much larger
    // than 4 GiB.
    EXPECT_EQ(reader->entries()[0].uncompressed_size, size);
    EXPECT_EQ(reader->entries()[0].encryption, zip::Encryption::winzip_aes);
    EXPECT_EQ(run("7zz t -pzip64-pw " + shell_quote(built->report.output.string())), 0);
    EXPECT_EQ(query("SELECT total_uncompressed FROM records", 1), (std::vector<Row>{{std::to_string(size)}}));
}

} // namespace
