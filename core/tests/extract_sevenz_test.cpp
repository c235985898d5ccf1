// The 7z source end to end through the extract job, over archives 7-Zip writes: the tree comes
// back byte for byte, passwords come from the ledger by fingerprint before the typed one, wrong
// passwords and damage leave nothing behind, and links are listed, never made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "kesra/archive_detect.hpp"
#include "kesra/archive_fingerprint.hpp"
#include "kesra/extract.hpp"
#include "support/ident_fixtures.hpp"
#include "support/ledger_rows.hpp"
#include "support/recording_reporter.hpp"
#include "support/shell_command.hpp"
#include "support/zip_fixtures.hpp"

namespace fs = std::filesystem;
using namespace kesra;
using test::read_tree;
using test::spit;

namespace {

using kesra::test::sh;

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
        return extract_run(ledger(), std::move(o), format, self_extractor_start, reporter_, cancel_);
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
        extract_run(ledger(), std::move(o), ArchiveFormat::seven_zip, self_extractor_start, reporter_, cancel_);
    ASSERT_FALSE(limited.ok());
    ASSERT_NE(limited.error().archive_issue(), nullptr);
    EXPECT_EQ(limited.error().archive_issue()->reason, IssueReason::size_limit);
    EXPECT_TRUE(read_tree(box_).empty());
}

// 7zz on Linux keeps a backslash in a file's name and stores its Unix mode: the name is repaired and
// listed as renamed, where 7zz itself writes it back as it was.
TEST_F(SevenZipExtractTest, UnixNamesWithBackslashesStayOneFile) {
    fs::remove_all(src_);
    spit(src_ / "a\\b.txt", "ab");
    spit(src_ / "..\\..\\EVIL.TXT", "evil");
    const fs::path archive = make("");
    EXPECT_EQ(seven_zip_tree(archive),
              (std::map<std::string, std::string>{{"..\\..\\EVIL.TXT", "evil"}, {"a\\b.txt", "ab"}}));
    auto r = run(archive);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(read_tree(box_), (std::map<std::string, std::string>{
                                   {"out", "<dir>"}, {"out/.._.._EVIL.TXT", "evil"}, {"out/a_b.txt", "ab"}}));
    auto renamed = r->renamed;
    std::sort(renamed.begin(), renamed.end(), [](const auto& x, const auto& y) { return x.from < y.from; });
    EXPECT_EQ(renamed, (std::vector<RenamedEntry>{{"..\\..\\EVIL.TXT", ".._.._EVIL.TXT"}, {"a\\b.txt", "a_b.txt"}}));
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

// Branch and Delta filters over every coder that is not LZMA run over that coder's output, and an
// LZMA stream with an end marker ends where its size says: each archive comes out as 7zz extracts it.
TEST_F(SevenZipExtractTest, FiltersOverEveryCoderComeOutAs7zzExtractsThem) {
    std::vector<std::string> rows;
    for (const char* coder : {"Copy", "Deflate", "Deflate64", "BZip2", "PPMd"})
        for (const char* filter : {"BCJ", "ARM", "ARM64", "PPC", "SPARC", "IA64", "ARMT", "Delta:4"})
            rows.push_back(std::string("-m0=") + filter + " -m1=" + coder);
    // 7zz puts BCJ before these coders by itself for an executable such as ls.
    for (const char* coder : {"PPMd", "BZip2", "Deflate"})
        rows.push_back(std::string("-m0=") + coder);
    rows.push_back("-m0=BCJ -m1=LZMA:eos");
    rows.push_back("-m0=LZMA:eos");
    rows.push_back("-m0=Delta:2 -m1=BCJ -m2=Deflate");
    rows.push_back("-m0=BCJ -m1=PPMd -psecret -mhe=on");
    const fs::path archive = dir_ / "f.7z";
    for (const std::string& switches : rows) {
        fs::remove(archive);
        fs::remove_all(box_ / "out");
        ASSERT_EQ(
            sh("cd '" + src_.string() + "' && 7zz a -t7z " + switches + " '" + archive.string() + "' ls notes.txt sub"),
            0)
            << switches;
        const bool encrypted = switches.find("-p") != std::string::npos;
        auto r = run(archive, encrypted ? std::optional<std::string>("secret") : std::nullopt);
        ASSERT_TRUE(r.ok()) << switches << ": " << r.error().message();
        EXPECT_EQ(read_tree(box_ / "out"), seven_zip_tree(archive, "secret")) << switches;
    }
}

// 7-Zip 24 and later write a RISC-V branch filter, which liblzma 5.4 lacks; ours decodes it over
// any coder. The code is made of the instructions the filter converts (calls, and AUIPC pairs of
// every register kind), more than one buffer of it, so that pairs straddle the refills.
TEST_F(SevenZipExtractTest, TheRiscVFilterComesOutAs7zzExtractsIt) {
    std::minstd_rand gen_(29);
    auto gen = [&] { return static_cast<std::uint32_t>(gen_()); };
    std::string code;
    auto word = [&](std::uint32_t v) { code.append(reinterpret_cast<const char*>(&v), 4); };
    const std::uint32_t regs[] = {0, 1, 2, 5, 6, 10, 31};
    while (code.size() < 400000) {
        const std::uint32_t kind = gen() % 10, rd = regs[gen() % 7];
        if (kind < 2) {
            word(0xEF | ((gen() % 2 ? 1u : 5u) << 7) | ((gen() & 0xFFFFF) << 12)); // jal ra/t0
        } else if (kind < 5) {
            word(0x17 | (rd << 7) | ((gen() & 0xFFFFF) << 12)); // auipc
            word(0x03 | ((gen() & 0x1F) << 2) | ((gen() & 0xFF) << 7) | (rd << 15) | ((gen() & 0xFFF) << 20));
        } else if (kind < 6) {
            const auto half = static_cast<std::uint16_t>(gen());
            code.append(reinterpret_cast<const char*>(&half), 2);
        } else {
            word(gen());
        }
    }
    spit(src_ / "riscv.bin", code);
    for (const char* switches : {"-m0=RISCV -m1=LZMA2", "-m0=RISCV -m1=Copy", "-m0=RISCV -m1=Deflate",
                                 "-m0=RISCV -m1=PPMd -ms=off", "-mf=RISCV -psecret -mhe=on"}) {
        fs::remove_all(box_ / "out");
        const fs::path archive = make(switches);
        const bool encrypted = std::string_view(switches).find("-p") != std::string_view::npos;
        auto r = run(archive, encrypted ? std::optional<std::string>("secret") : std::nullopt);
        ASSERT_TRUE(r.ok()) << switches << ": " << r.error().message();
        EXPECT_EQ(read_tree(box_ / "out"), seven_zip_tree(archive, "secret")) << switches;
        EXPECT_EQ(test::slurp(box_ / "out" / "riscv.bin"), code) << switches;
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

// A Windows program as a self-extractor's stub is built: a DOS stub, a PE32+ header with its
// optional header, code, read-only data that holds the 7z signature the stub searches for, data and
// resources, each section aligned to 512 bytes. `rsrc_claims` extra bytes are claimed by the last
// section beyond the end of the image, as some linkers round it.
std::string windows_program(std::uint32_t rsrc_claims = 0) {
    std::string s = "MZ";
    s.resize(0x80, '\0');
    test::put_le(s, 0x3C, 0x80, 4);
    s.replace(0x40, 39, "This program cannot be run in DOS mode.");
    s += std::string("PE\0\0", 4);
    std::string coff(20, '\0');
    test::put_le(coff, 0, 0x8664, 2); // x86-64
    test::put_le(coff, 2, 4, 2);      // sections
    test::put_le(coff, 16, 240, 2);   // optional header size
    test::put_le(coff, 18, 0x22, 2);  // executable, large-address aware
    std::string optional(240, '\0');
    test::put_le(optional, 0, 0x20B, 2);
    test::put_le(optional, 16, 0x1000, 4);      // entry point
    test::put_le(optional, 24, 0x140000000, 8); // image base
    test::put_le(optional, 32, 0x1000, 4);
    test::put_le(optional, 36, 0x200, 4);
    test::put_le(optional, 68, 2, 2);   // the Windows GUI subsystem
    test::put_le(optional, 108, 16, 4); // data directories
    s += coff + optional;
    struct Section {
        const char* name;
        std::string data;
    };
    const std::string code = test::hex("48 83 EC 28 E8 10 00 00 00 33 C9 FF 15 00 10 00 00 48 83 C4 28 C3");
    const Section sections[] = {
        {".text", code},
        {".rdata", std::string("7z\xBC\xAF\x27\x1C", 6) + std::string(10, '\0') + ";!@Install@!UTF-8!"},
        {".data", std::string(64, '\x11')},
        {".rsrc", "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"/>"},
    };
    const std::size_t table = s.size();
    s.resize(table + 40 * std::size(sections), '\0');
    std::uint32_t offset = 0x400;
    s.resize(offset, '\0');
    for (std::size_t i = 0; i < std::size(sections); ++i) {
        const std::size_t h = table + 40 * i;
        const bool last = i + 1 == std::size(sections);
        const auto raw = static_cast<std::uint32_t>((sections[i].data.size() + 0x1FF) / 0x200 * 0x200);
        s.replace(h, std::strlen(sections[i].name), sections[i].name);
        test::put_le(s, h + 8, sections[i].data.size(), 4);
        test::put_le(s, h + 12, 0x1000 * (i + 1), 4);
        test::put_le(s, h + 16, raw + (last ? rsrc_claims : 0), 4);
        test::put_le(s, h + 20, offset, 4);
        std::string padded = sections[i].data;
        padded.resize(raw, '\0');
        s += padded;
        offset += raw;
    }
    return s;
}

// A self-extractor whose stub is a whole Windows program: the archive is found behind a settings
// block, or inside what the last section claims, and never at the signature the stub itself holds.
TEST_F(SevenZipExtractTest, ASelfExtractorWithAWindowsProgramAsItsStub) {
    const std::string archive = test::slurp(make("-mf=BCJ"));
    const std::map<std::string, std::string> want = seven_zip_tree(dir_ / "a.7z");
    const std::string config = ";!@Install@!UTF-8!\nTitle=\"Setup\"\nRunProgram=\"setup.exe\"\n;!@InstallEnd@!\n";
    struct Case {
        const char* name;
        std::string image;
    };
    const Case cases[] = {
        {"directly behind the program", windows_program() + archive},
        {"behind a settings block", windows_program() + config + archive},
        {"inside the last section's claim", windows_program(0x400) + archive},
    };
    const fs::path sfx = dir_ / "setup.exe";
    for (const Case& c : cases) {
        fs::remove_all(box_ / "out");
        spit(sfx, c.image);
        ASSERT_EQ(detect_archive_file(sfx).value(), ArchiveFormat::seven_zip_sfx) << c.name;
        auto r = run(sfx, std::nullopt, ArchiveFormat::seven_zip_sfx);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
        EXPECT_EQ(read_tree(box_ / "out"), want) << c.name;
    }

    // The program alone, or followed by its settings, holds no archive.
    for (const std::string& image : {windows_program(), windows_program() + config}) {
        fs::remove_all(box_ / "out");
        spit(sfx, image);
        EXPECT_EQ(detect_archive_file(sfx).value(), ArchiveFormat::executable);
        auto refused = run(sfx, std::nullopt, ArchiveFormat::seven_zip_sfx);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().code(), ErrorCode::UnsupportedFormat);
        EXPECT_TRUE(read_tree(box_).empty());
    }
}

} // namespace
