// The extract command run as the program in a portable copy whose key is sealed without a
// passphrase: passwords come from the ledger (by the archive's stamp, or by its fingerprint once
// a typed password was recorded), trees come out as 7zz extracts them, and wrong passwords, bombs,
// escaping names and bad arguments end with their exit statuses and leave nothing behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli_sandbox.hpp"
#include "kesra/error.hpp"
#include "kesra/ledger_lock.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/ledger_recovery.hpp"
#include "kesra/tools.hpp"
#include "kesra/zip.hpp"
#include "support/ident_fixtures.hpp"
#include "support/zip_fixtures.hpp"
#include "support/zip_tamper.hpp"

namespace {

namespace fs = std::filesystem;
using kesra::ErrorCode;
using namespace kesra::test;
using nlohmann::json;

int status_of(ErrorCode::Value code) {
    return ErrorCode(code).exit_status();
}

class ExtractCommand : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(copy_.seal_key(""));
        copy_.write("in/notes.txt", "quarterly notes\n");
        copy_.write("in/sub/data.bin", kesra::test::random_bytes(100000, 9));
        copy_.write("in/sub/empty.txt", "");
    }

    fs::path root() const { return copy_.root(); }

    ProcessResult cli(const std::vector<std::string>& args, const std::string& stdin_text = {}) {
        return copy_.run(args, stdin_text);
    }

    // --json run; the object printed.
    json extract(std::vector<std::string> args, const std::string& stdin_text = {}, int want_status = 0) {
        args.insert(args.begin(), {"--json", "extract"});
        auto r = cli(args, stdin_text);
        EXPECT_EQ(r.exit_status, want_status) << r.out << r.err;
        return r.out.empty() ? json() : json::parse(r.out);
    }

    // An archive 7zz makes of what in/ holds, in the sandbox's root.
    fs::path seven_zip(const std::string& name, const std::vector<std::string>& switches,
                       const fs::path& folder = "in") {
        std::vector<std::string> args = {"a"};
        args.insert(args.end(), switches.begin(), switches.end());
        args.push_back((root() / name).string());
        args.push_back(".");
        kesra::test::ProcessOptions options;
        options.cwd = root() / folder;
        EXPECT_EQ(kesra::test::finish_process(kesra::test::start_process("/usr/bin/7zz", args, options)).exit_status,
                  0);
        return root() / name;
    }

    // What `7zz x` makes of the archive.
    std::map<std::string, std::string> seven_tree(const fs::path& archive, const std::string& password) {
        const fs::path out = root() / "7zz-out";
        fs::remove_all(out);
        EXPECT_EQ(kesra::test::seven_extract(archive, password, out), 0);
        return read_tree(out);
    }

    // Automatic backups into a folder of the sandbox.
    fs::path backups_on() {
        const fs::path backups = root() / "backups";
        copy_.write(copy_.data() / "settings.json", json{{"backup", {{"auto_dir", backups.string()}}}}.dump());
        return backups;
    }

    // The names in the sandbox's root, so that a refusal can show it left nothing.
    std::set<std::string> root_names() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(root()))
            names.insert(e.path().filename().string());
        return names;
    }

    PortableCli copy_;
};

TEST_F(ExtractCommand, OurZipOpensWithThePasswordTheLedgerKeepsForItsStamp) {
    auto made = cli({"--json", "compress", "-i", (root() / "in").string(), "--out-dir", root().string()});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    const json created = json::parse(made.out);
    const fs::path archive = created.at("output").get<std::string>();

    const json j = extract({"-i", archive.string(), "-o", (root() / "out").string()});
    EXPECT_EQ(j.at("ok"), true);
    EXPECT_EQ(j.at("command"), "extract");
    EXPECT_EQ(j.at("dest"), (root() / "out").string());
    EXPECT_EQ(j.at("matched"), "ledger_by_stamp");
    EXPECT_EQ(j.at("record_id"), created.at("id"));
    EXPECT_EQ(j.at("format"), "zip");
    EXPECT_EQ(j.at("encrypted"), true);
    EXPECT_EQ(j.at("integrity"), "authenticated");
    EXPECT_TRUE(j.at("tool").is_null());
    EXPECT_EQ(j.at("renamed"), json::array());
    EXPECT_FALSE(j.contains("conflicts") || j.contains("skipped_mac") || j.contains("skipped_links")) << j;
    EXPECT_EQ(read_tree(root() / "out" / "in"), read_tree(root() / "in"));

    // The same run for a person: one line, with the count of what was written.
    auto text = cli({"extract", "-i", archive.string(), "-o", (root() / "again").string()});
    ASSERT_EQ(text.exit_status, 0) << text.err;
    EXPECT_EQ(text.out, "extracted to " + (root() / "again").string() + " (" +
                            std::to_string(j.at("entries").get<int>()) + " entries)\n");
    auto quiet = cli({"-q", "extract", "-i", archive.string(), "-o", (root() / "quiet").string()});
    ASSERT_EQ(quiet.exit_status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    EXPECT_TRUE(fs::exists(root() / "quiet" / "in" / "notes.txt"));
}

// A 7z and a ZIP of 7zz's: the typed password that opens them is recorded, with an automatic
// backup, and from then on the ledger finds it by the archive's fingerprint.
TEST_F(ExtractCommand, ATypedPasswordIsLearnedAndThenComesFromTheLedger) {
    const fs::path backups = backups_on();
    const struct {
        std::string name;
        std::vector<std::string> switches;
        std::string password;
        const char* format;
        const char* integrity;
    } cases[] = {
        {"a.7z", {"-t7z", "-mhe=on"}, "seven secret", "seven_zip", "checksum"},
        {"b.7z", {"-t7z", "-m0=PPMd"}, "ppmd secret", "seven_zip", "checksum"},
        {"c.zip", {"-tzip", "-mem=AES256"}, "zip secret", "zip", "authenticated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto switches = c.switches;
        switches.push_back("-p" + c.password);
        const fs::path archive = seven_zip(c.name, switches);
        const std::string& password = c.password;
        const auto want = seven_tree(archive, password);

        const std::size_t snapshots = snapshot_names(backups).size();
        const json typed = extract({"-i", archive.string(), "--pass-stdin"}, password + "\n");
        EXPECT_EQ(typed.at("matched"), "manual");
        EXPECT_EQ(typed.at("format"), c.format);
        EXPECT_EQ(typed.at("integrity"), c.integrity);
        EXPECT_EQ(typed.at("encrypted"), true);
        ASSERT_TRUE(typed.at("record_id").is_string()) << typed;
        EXPECT_EQ(read_tree(typed.at("dest").get<std::string>()), want);
        EXPECT_EQ(snapshot_names(backups).size(), snapshots + 1);

        const json known = extract({"-i", archive.string(), "-o", (root() / ("known-" + c.name)).string()});
        EXPECT_EQ(known.at("matched"), "ledger_by_fingerprint");
        EXPECT_EQ(known.at("record_id"), typed.at("record_id"));
        EXPECT_EQ(read_tree(root() / ("known-" + c.name)), want);
        EXPECT_EQ(snapshot_names(backups).size(), snapshots + 1) << "nothing new to back up";
    }
}

// With the app lock on, the ledger's passwords are not tried, and the refusal names the lock and
// the ways on; a typed one that works is still recorded and backed up.
TEST_F(ExtractCommand, WithTheAppLockOnOnlyTheTypedPasswordIsTried) {
    const fs::path backups = backups_on();
    const fs::path archive = seven_zip("a.7z", {"-t7z", "-pknown"});
    extract({"-i", archive.string(), "-o", (root() / "first").string(), "--pass-stdin"}, "known\n");
    copy_.turn_app_lock_on();
    const std::size_t snapshots = snapshot_names(backups).size();

    const json none =
        extract({"-i", archive.string(), "-o", (root() / "second").string()}, "", status_of(ErrorCode::LedgerLocked));
    EXPECT_EQ(none.at("code"), ErrorCode(ErrorCode::LedgerLocked).name());
    EXPECT_EQ(none.at("message"), "the app lock is on, so the command line does not use the ledger's passwords: type "
                                  "the password with --pass-stdin, or turn the lock off in the Kesra-ZIP window");
    EXPECT_FALSE(fs::exists(root() / "second"));

    const json typed = extract({"-i", archive.string(), "-o", (root() / "third").string(), "--pass-stdin"}, "known\n");
    EXPECT_EQ(typed.at("matched"), "manual");
    EXPECT_TRUE(typed.at("record_id").is_string()) << typed;
    EXPECT_EQ(snapshot_names(backups).size(), snapshots + 1);
}

TEST_F(ExtractCommand, AWrongTypedPasswordFailsAndLeavesNothing) {
    const fs::path archive = seven_zip("a.7z", {"-t7z", "-pright", "-mhe=on"});
    const fs::path plain_headers = seven_zip("b.7z", {"-t7z", "-pright"});
    const auto before = root_names();
    for (const fs::path& a : {archive, plain_headers}) {
        const json j = extract({"-i", a.string(), "--pass-stdin"}, "wrong\n", status_of(ErrorCode::WrongPassword));
        EXPECT_EQ(j.at("ok"), false);
        EXPECT_EQ(j.at("code"), "WRONG_PASSWORD");
        EXPECT_EQ(j.at("exit_code"), status_of(ErrorCode::WrongPassword));
        // No password at all: the ledger has none for it either.
        const json none = extract({"-i", a.string()}, "", status_of(ErrorCode::NoPasswordCandidate));
        EXPECT_EQ(none.at("code"), ErrorCode(ErrorCode::NoPasswordCandidate).name());
    }
    EXPECT_EQ(root_names(), before);
}

// A decompression bomb is stopped by the ratio limit, a name that climbs out of the destination
// by the name check; neither leaves a file behind, inside the destination or out of it.
TEST_F(ExtractCommand, BombsAndEscapingNamesAreRefused) {
    copy_.write("bomb/zeros.bin", std::string(8u << 20, '\0'));
    seven_zip("bomb.7z", {"-t7z"}, "bomb");
    fs::remove_all(root() / "bomb");
    // A ZIP entry packed into more than 1 MiB that expands beyond the limit: two bits a letter.
    std::minstd_rand gen(5);
    std::string letters(6u << 20, 'a');
    for (char& c : letters)
        c = static_cast<char>('a' + gen() % 4);
    kesra::test::write_zip(root() / "bomb.zip", {{.name = "letters.txt", .content = letters}});
    kesra::test::write_zip(root() / "escape.zip",
                           {{.name = "fine.txt", .content = "fine\n"}, {.name = "../escaped.txt", .content = "out\n"}});
    kesra::test::write_zip(root() / "absolute.zip", {{.name = "/tmp/kesra-absolute.txt", .content = "out\n"}});
    const auto before = root_names();

    const struct {
        std::string archive;
        std::vector<std::string> extra;
        const char* reason;
    } cases[] = {
        {"bomb.7z", {"--max-ratio", "4"}, "ratio"},
        {"bomb.zip", {"--max-ratio", "2"}, "ratio"},
        {"escape.zip", {}, "path_traversal"},
        {"absolute.zip", {}, "path_traversal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        std::vector<std::string> args = {"-i", (root() / c.archive).string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const json j = extract(args, "", status_of(ErrorCode::UnsafeArchive));
        EXPECT_EQ(j.at("code"), "UNSAFE_ARCHIVE");
        EXPECT_EQ(j.at("reason"), c.reason) << j;
        EXPECT_EQ(root_names(), before);
    }
    EXPECT_FALSE(fs::exists(root().parent_path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists("/tmp/kesra-absolute.txt"));
}

TEST_F(ExtractCommand, BadArgumentsEndWithTheirStatusesBeforeAnythingIsRead) {
    const fs::path zip = root() / "a.zip";
    kesra::test::write_zip(zip, {{.name = "a.txt", .content = "a\n"}});
    copy_.write("disc.iso", kesra::test::placed(32'769, "CD001", 34'816));
    copy_.write("letter.pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n");
    const struct {
        std::vector<std::string> args;
        std::string stdin_text;
        ErrorCode::Value code;
        std::string message;
    } cases[] = {
        // The password line is read before the archive is looked at.
        {{"-i", (root() / "missing.zip").string(), "--pass-stdin"},
         "",
         ErrorCode::InvalidArgument,
         "expected a password on stdin"},
        {{"-i", (root() / "missing.zip").string()}, "", ErrorCode::InputNotFound, (root() / "missing.zip").string()},
        {{"-i", (root() / "in").string()},
         "",
         ErrorCode::InvalidArgument,
         "a folder, not an archive file: " + (root() / "in").string()},
        {{"-i", zip.string(), "-o", "/missing/out"},
         "",
         ErrorCode::InvalidArgument,
         "destination folder does not exist: /missing"},
        {{"-i", (root() / "disc.iso").string()}, "", ErrorCode::UnsupportedFormat, ""},
        {{"-i", (root() / "letter.pdf").string()}, "", ErrorCode::UnsupportedArchive, "identified as"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        const json j = extract(c.args, c.stdin_text, status_of(c.code));
        EXPECT_EQ(j.at("code"), ErrorCode(c.code).name());
        EXPECT_NE(j.at("message").get<std::string>().find(c.message), std::string::npos) << j;
    }
    // Without --json the report goes to standard error and nothing to standard output.
    auto r = cli({"extract", "-i", (root() / "missing.zip").string()});
    EXPECT_EQ(r.exit_status, status_of(ErrorCode::InputNotFound));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
}

TEST_F(ExtractCommand, LinksAndMacFilesAreCountedInTheText) {
    fs::create_symlink("notes.txt", root() / "in" / "link.txt");
    copy_.write("in/__MACOSX/._notes.txt", "resource fork");
    const fs::path archive = seven_zip("links.7z", {"-t7z", "-snl"});
    auto r = cli({"extract", "-i", archive.string(), "-o", (root() / "out").string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // The folder __MACOSX and the file in it.
    EXPECT_NE(r.out.find("\n2 macOS extra files (__MACOSX, ._*) left out (--keep-mac-files writes them)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n1 link(s) not created, for safety (everything else was extracted):\n  link.txt\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "out" / "link.txt")));

    const json kept = extract({"-i", archive.string(), "-o", (root() / "kept").string(), "--keep-mac-files"});
    EXPECT_FALSE(kept.contains("skipped_mac")) << kept;
    EXPECT_EQ(kept.at("skipped_links"), json::array({"link.txt"}));
    EXPECT_TRUE(fs::exists(root() / "kept" / "__MACOSX" / "._notes.txt"));
}

// A tar stream and a single compressed file come out through the program, found by their content.
TEST_F(ExtractCommand, TarballsAndCompressedFiles) {
    ASSERT_EQ(std::system(("tar -C '" + (root() / "in").string() + "' -czf '" + (root() / "in.tgz").string() +
                           "' . && printf 'one stream' | zstd -q > '" + (root() / "note.txt.zst").string() + "'")
                              .c_str()),
              0);
    const json tree = extract({"-i", (root() / "in.tgz").string(), "-o", (root() / "out").string()});
    EXPECT_EQ(tree.at("format"), "gzip") << tree;
    EXPECT_EQ(tree.at("integrity"), "checksum");
    EXPECT_EQ(read_tree(root() / "out"), read_tree(root() / "in"));

    const json single = extract({"-i", (root() / "note.txt.zst").string()});
    EXPECT_EQ(single.at("format"), "zstd") << single;
    EXPECT_EQ(single.at("dest"), (root() / "note.txt").string());
    EXPECT_EQ(kesra::test::slurp(root() / "note.txt"), "one stream");
}

// A disc image is extracted by the 7zz that settings.json enables for it, and by nothing else.
TEST_F(ExtractCommand, AnImageGoesThroughTheToolTheSettingsEnable) {
    const fs::path iso = root() / "disc.iso";
    ASSERT_EQ(
        std::system(("genisoimage -quiet -R -o '" + iso.string() + "' '" + (root() / "in").string() + "'").c_str()), 0);
    extract({"-i", iso.string(), "-o", (root() / "none").string()}, "", status_of(ErrorCode::UnsupportedFormat));
    EXPECT_FALSE(fs::exists(root() / "none"));

    const auto pins = kesra::tool_record_build(kesra::tool_info(kesra::ToolId::seven_zip), "/usr/bin/7zz");
    ASSERT_TRUE(pins.ok());
    json pin_list = json::array();
    for (const kesra::PinnedFile& p : *pins)
        pin_list.push_back({{"name", p.name}, {"sha256", p.sha256}});
    copy_.write(copy_.data() / "settings.json",
                json{{"external_tools", json::array({{{"id", "seven_zip"},
                                                      {"path", "/usr/bin/7zz"},
                                                      {"pins", pin_list},
                                                      {"formats", json::array({"iso"})}}})}}
                    .dump());
    const json j = extract({"-i", iso.string(), "-o", (root() / "out").string()});
    EXPECT_EQ(j.at("format"), "iso") << j;
    EXPECT_EQ(j.at("tool"), "seven_zip");
    EXPECT_EQ(j.at("integrity"), "external");
    EXPECT_EQ(read_tree(root() / "out"), read_tree(root() / "in"));
}

// Someone without the password swaps an entry of our archive for one of their own, or adds one,
// keeping the comment with its stamp: the ledger still opens the rest, and everything is written
// as 7zz writes it, but the archive can only be called checksummed, not authenticated.
TEST_F(ExtractCommand, AnEntryOutsideWinZipAesMakesTheArchiveOnlyChecksummed) {
    auto made =
        cli({"--json", "compress", "-i", (root() / "in").string(), "--out-dir", root().string(), "--pass-stdin"},
            "ours alone\n");
    ASSERT_EQ(made.exit_status, 0) << made.err;
    const fs::path archive = json::parse(made.out).at("output").get<std::string>();
    const std::string written = kesra::test::slurp(archive);
    const auto parts = kesra::test::take_apart(written);
    ASSERT_TRUE(parts);
    auto swapped = *parts;
    const auto notes = std::find_if(swapped.entries.begin(), swapped.entries.end(),
                                    [](const auto& e) { return e.name == "in/notes.txt"; });
    ASSERT_NE(notes, swapped.entries.end());
    *notes = kesra::test::plain_entry("in/notes.txt", "forged notes\n");
    auto added = *parts;
    added.entries.push_back(kesra::test::plain_entry("in/added.txt", "added\n"));

    const struct {
        const char* name;
        std::string bytes;
        const char* integrity;
    } cases[] = {
        {"written.zip", written, "authenticated"},
        {"swapped.zip", kesra::test::put_together(swapped), "checksum"},
        {"added.zip", kesra::test::put_together(added), "checksum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path copy = copy_.write(fs::path("tampered") / c.name, c.bytes);
        const fs::path out = root() / "tampered" / (std::string("out-") + c.name);
        const json j = extract({"-i", copy.string(), "-o", out.string()});
        EXPECT_EQ(j.at("integrity"), c.integrity) << j;
        EXPECT_EQ(j.at("matched"), "ledger_by_stamp");
        EXPECT_EQ(j.at("encrypted"), true);
        EXPECT_EQ(read_tree(out), seven_tree(copy, "ours alone"));
    }
}

// An entry without encryption whose data is damaged is a damaged archive, named by the entry,
// not a password that failed; 7zz finds the same damage.
TEST_F(ExtractCommand, DamageInAnEntryWithoutEncryptionIsACorruptArchive) {
    const std::string text = kesra::test::random_bytes(20000, 4);
    kesra::test::write_zip(root() / "stored.zip", {{.name = "a.bin", .content = text, .method = 0}});
    kesra::test::write_zip(root() / "deflated.zip", {{.name = "a.txt", .content = std::string(50000, 'z')}});
    // A bit of the entry's data flipped, `at` bytes into it.
    const auto flipped = [](const fs::path& zip, std::size_t at) {
        auto reader = kesra::zip::Reader::open(zip);
        EXPECT_TRUE(reader.ok());
        auto start = reader->data_start(0);
        EXPECT_TRUE(start.ok());
        std::string z = kesra::test::slurp(zip);
        z[*start + at] = static_cast<char>(z[*start + at] ^ 0x10);
        return z;
    };
    // The uncompressed size one byte larger in both headers.
    const auto larger = [](std::string z) {
        const std::size_t cd = z.rfind(std::string("PK\x01\x02", 4));
        for (const std::size_t at : {std::size_t{22}, cd + 24})
            kesra::test::put_le(z, at, kesra::test::get_le(z, at, 4) + 1, 4);
        return z;
    };
    const struct {
        const char* name;
        std::string bytes;
        const char* entry;
    } cases[] = {
        {"crc.zip", flipped(root() / "stored.zip", 1000), "a.bin"},
        {"deflate.zip", flipped(root() / "deflated.zip", 2), "a.txt"},
        {"size.zip", larger(kesra::test::slurp(root() / "stored.zip")), "a.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path zip = copy_.write(fs::path("damaged") / c.name, c.bytes);
        EXPECT_NE(kesra::test::seven_test(zip, ""), 0);
        const auto before = root_names();
        const json j =
            extract({"-i", zip.string(), "-o", (root() / "out").string()}, "", status_of(ErrorCode::CorruptArchive));
        EXPECT_EQ(j.at("code"), "CORRUPT_ARCHIVE") << j;
        EXPECT_EQ(j.at("entry"), c.entry) << j;
        EXPECT_EQ(root_names(), before);
    }
}

// An archive holding a file of its own name, placed beside itself: whatever the conflict rule,
// the archive stays as it is and the file comes out under a numbered name.
TEST_F(ExtractCommand, TheArchiveBeingExtractedIsNeverReplacedByWhatItHolds) {
    fs::create_directories(root() / "build");
    fs::create_directories(root() / "dist");
    kesra::test::write_zip(root() / "build" / "app.zip", {{.name = "app.bin", .content = "the program\n"}});
    auto made = cli({"compress", "-i", (root() / "build" / "app.zip").string(), "-o",
                     (root() / "dist" / "app.zip").string(), "--pass-stdin"},
                    "dist secret\n");
    ASSERT_EQ(made.exit_status, 0) << made.err;
    const fs::path archive = root() / "dist" / "app.zip";
    const std::string before = kesra::test::slurp(archive);
    const std::string inner = kesra::test::slurp(root() / "build" / "app.zip");
    const std::vector<std::vector<std::string>> rules = {
        {"--on-conflict", "rename-new"},
        {"--on-conflict", "rename-old"},
        {"--on-conflict", "overwrite"},
        {"--on-conflict", "overwrite", "--only-newer"},
    };
    for (const auto& rule : rules) {
        SCOPED_TRACE(rule.back());
        std::vector<std::string> args = {"-i", archive.string(), "--smart"};
        args.insert(args.end(), rule.begin(), rule.end());
        const json j = extract(args);
        EXPECT_EQ(j.at("dest"), (root() / "dist" / "app (2).zip").string()) << j;
        EXPECT_FALSE(j.contains("conflicts")) << j;
        EXPECT_EQ(kesra::test::slurp(archive), before);
        EXPECT_EQ(kesra::test::slurp(root() / "dist" / "app (2).zip"), inner);
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(root() / "dist"))
            names.insert(e.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"app.zip", "app (2).zip"}));
        fs::remove(root() / "dist" / "app (2).zip");
    }
}

// A bomb its central directory already shows is refused from the declared sizes, before anything
// is written: the data of these archives does not even hold what they declare, which the reading
// would have found (CORRUPT_ARCHIVE) after writing what it holds.
TEST_F(ExtractCommand, ABombTheCentralDirectoryDeclaresIsRefusedBeforeAnythingIsWritten) {
    // Two bits a letter packs to about a quarter: over 1 MiB stored.
    std::minstd_rand gen(15);
    std::string letters(6u << 20, 'a');
    for (char& c : letters)
        c = static_cast<char>('a' + gen() % 4);
    kesra::test::write_zip(root() / "one.zip", {{.name = "letters.txt", .content = letters}});
    std::vector<kesra::test::ZipItem> small;
    for (int i = 0; i < 8; ++i)
        small.push_back({.name = "part" + std::to_string(i) + ".txt", .content = std::string(1000, 'x')});
    kesra::test::write_zip(root() / "many.zip", small);
    // Every entry's declared size set to `size`, in its local header and in the central directory.
    const auto declaring = [](std::string z, std::uint64_t size) {
        auto parts = kesra::test::take_apart(z);
        EXPECT_TRUE(parts);
        for (auto& e : parts->entries) {
            kesra::test::put_le(e.local, 22, size, 4);
            kesra::test::put_le(e.central, 24, size, 4);
        }
        return kesra::test::put_together(*parts);
    };
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> extra;
        const char* message;
    } cases[] = {
        {"entry.zip",
         declaring(kesra::test::slurp(root() / "one.zip"), 4000u << 20),
         {},
         "compression ratio above 1000 (possible ZIP bomb): letters.txt"},
        {"archive.zip",
         declaring(kesra::test::slurp(root() / "many.zip"), 200u << 20),
         {"--max-ratio", "500"},
         "expands more than 500 times its size (possible decompression bomb)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path zip = copy_.write(fs::path("bombs") / c.name, c.bytes);
        std::vector<std::string> args = {"-i", zip.string(), "-o", (root() / "out").string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto before = root_names();
        const json j = extract(args, "", status_of(ErrorCode::UnsafeArchive));
        EXPECT_EQ(j.at("reason"), "ratio") << j;
        EXPECT_NE(j.at("message").get<std::string>().find(c.message), std::string::npos) << j;
        EXPECT_EQ(root_names(), before);
    }
}

// A tree deeper than any path the system takes, refused at the entry after it: the staging
// folder goes with everything in it, reached by descriptor.
TEST_F(ExtractCommand, ARefusedDeepTreeLeavesNothingBehind) {
    std::string deep;
    for (int i = 0; i < 2500; ++i)
        deep += "d/";
    const fs::path zip = root() / "deep.zip";
    kesra::test::write_zip(zip, {{.name = deep + "deep.txt", .content = "deep\n"},
                                 {.name = "z.bin", .content = kesra::test::random_bytes(5000, 8), .method = 0}});
    {
        auto reader = kesra::zip::Reader::open(zip);
        ASSERT_TRUE(reader.ok());
        auto start = reader->data_start(1);
        ASSERT_TRUE(start.ok());
        std::string z = kesra::test::slurp(zip);
        z[*start + 100] = static_cast<char>(z[*start + 100] ^ 0x01);
        kesra::test::spit(zip, z);
    }
    const auto before = root_names();
    const json j =
        extract({"-i", zip.string(), "-o", (root() / "out").string()}, "", status_of(ErrorCode::CorruptArchive));
    EXPECT_EQ(j.at("entry"), "z.bin") << j;
    EXPECT_EQ(root_names(), before);
}

} // namespace
