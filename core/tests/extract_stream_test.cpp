// The tar and compressed-stream source end to end through the extract job, over archives that
// GNU tar, git archive and the gzip, bzip2, xz and zstd programs write, and over tar headers
// written here where no tool makes the entry (device files, odd type flags, hostile names).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "archive/extract/stream_source.hpp"
#include "kesra/archive_detect.hpp"
#include "kesra/extract.hpp"
#include "support/ledger_rows.hpp"
#include "support/recording_reporter.hpp"
#include "support/shell_command.hpp"
#include "support/zip_fixtures.hpp"

namespace fs = std::filesystem;
using namespace kesra;
using test::read_tree;
using test::slurp;
using test::spit;

namespace {

using kesra::test::sh;
using kesra::test::q;

// Any text as one single-quoted shell word.
std::string q_shell(const std::string& s) {
    std::string out = "'";
    for (const char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// One tar member as a ustar header block with its data and padding.
struct TarMember {
    TarMember(std::string n, char t = '0', std::string d = {}, std::string l = {})
        : name(std::move(n)), type(t), data(std::move(d)), link(std::move(l)) {}
    std::string name;
    char type = '0';
    std::string data;
    std::string link;
    std::string magic = std::string("ustar\0"
                                    "00",
                                    8);
    std::uint64_t mtime = 1700000000;
    std::optional<std::uint64_t> size; // the header's size field, when it is not the data's
};

std::string tar_block(const TarMember& m) {
    std::string h(512, '\0');
    auto put = [&](std::size_t at, std::string_view s) { h.replace(at, s.size(), s); };
    auto octal = [&](std::size_t at, std::size_t len, std::uint64_t v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(len - 1), static_cast<unsigned long long>(v));
        put(at, std::string_view(buf, len - 1));
    };
    put(0, m.name.substr(0, 100));
    octal(100, 8, 0644);
    octal(108, 8, 1000);
    octal(116, 8, 1000);
    octal(124, 12, m.size.value_or(m.data.size()));
    octal(136, 12, m.mtime);
    h[156] = m.type;
    put(157, m.link.substr(0, 100));
    put(257, m.magic);
    put(148, "        ");
    unsigned sum = 0;
    for (const char c : h)
        sum += static_cast<unsigned char>(c);
    char cs[8];
    std::snprintf(cs, sizeof cs, "%06o", sum);
    put(148, std::string_view(cs, 7));
    std::string out = h + m.data;
    out.append((512 - m.data.size() % 512) % 512, '\0');
    return out;
}

std::string tar_of(const std::vector<TarMember>& members, std::size_t zero_blocks = 2) {
    std::string out;
    for (const TarMember& m : members)
        out += tar_block(m);
    return out + std::string(512 * zero_blocks, '\0');
}

// A pax 'x' member holding the given records.
TarMember pax(const std::vector<std::pair<std::string, std::string>>& records) {
    std::string data;
    for (const auto& [k, v] : records) {
        const std::string body = " " + k + "=" + v + "\n";
        std::size_t len = body.size() + 1;
        while (std::to_string(len).size() + body.size() != len)
            ++len;
        data += std::to_string(len) + body;
    }
    return TarMember{"PaxHeaders/x", 'x', data};
}

class StreamExtractTest : public test::LedgerRowsTest {
protected:
    void SetUp() override {
        LedgerRowsTest::SetUp();
        fs::create_directories(box_);
        spit(src_ / "notes.txt", "quarterly notes\n");
        spit(src_ / "sub" / "data.bin", test::random_bytes(300000, 5));
        spit(src_ / "sub" / "empty.txt", "");
        fs::create_directories(src_ / "emptydir");
    }

    Result<ExtractReport> run(const fs::path& archive, ArchiveFormat kind,
                              const std::function<void(ExtractOptions&)>& adjust = {}) {
        ExtractOptions o;
        o.archive = archive;
        o.dest = box_ / "out";
        if (adjust)
            adjust(o);
        return extract_run(ledger(), std::move(o), kind, self_extractor_start, reporter_, cancel_);
    }

    fs::path write(const std::string& name, std::string_view bytes) {
        const fs::path p = dir_ / name;
        spit(p, bytes);
        return p;
    }

    static const ArchiveIssue& issue(const CoreError& e) {
        static const ArchiveIssue none{};
        return e.archive_issue() ? *e.archive_issue() : none;
    }

    fs::path src_ = dir_ / "src";
    fs::path box_ = dir_ / "box";
    test::RecordingReporter reporter_;
    CancelFlag cancel_{false};
};

TEST_F(StreamExtractTest, OutputNamesOfSingleStreams) {
    const std::pair<const char*, const char*> cases[] = {
        {"backup.tar.gz", "backup.tar"},
        {"photos.tgz", "photos.tar"},
        {"Photos.TGZ", "Photos.tar"},
        {"a.tbz2", "a.tar"},
        {"a.tbz", "a.tar"},
        {"a.txz", "a.tar"},
        {"a.tzst", "a.tar"},
        {"log.zst", "log"},
        {"data.json.zst", "data.json"},
        {"notes.TXT.Gz", "notes.TXT"},
        {"x.bz2", "x"},
        {"y.xz", "y"},
        {"archive.tar", "archive"},
        {"notes.txt", "notes"},
        {"README", "extracted"},
        {".gz", "extracted"},
        {".hidden.gz", ".hidden"},
        {".tgz", "extracted"},
    };
    for (const auto& [name, want] : cases)
        EXPECT_EQ(extract::stream_output_name(fs::path("/some/dir") / name), want) << name;
    EXPECT_EQ(extract::stream_base_name("backup.tar"), "backup");
    EXPECT_EQ(extract::stream_base_name("B.TAR"), "B");
    EXPECT_EQ(extract::stream_base_name(".tar"), ".tar");
    EXPECT_EQ(extract::stream_base_name("report.pdf"), "report.pdf");
}

// Every codec decodes every member, stream or frame of a file in turn.
TEST_F(StreamExtractTest, ConcatenatedStreamsMakeOneFile) {
    const std::pair<const char*, ArchiveFormat> codecs[] = {{"gzip", ArchiveFormat::gzip},
                                                            {"bzip2", ArchiveFormat::bzip2},
                                                            {"xz", ArchiveFormat::xz},
                                                            {"zstd -q", ArchiveFormat::zstd}};
    for (const auto& [tool, kind] : codecs) {
        const fs::path a = dir_ / "two.txt.z";
        ASSERT_EQ(sh("(printf ab | " + std::string(tool) + " -c; printf cd | " + tool + " -c) > " + q(a)), 0);
        auto r = run(a, kind, [](ExtractOptions& o) { o.dest.reset(); });
        ASSERT_TRUE(r.ok()) << tool << ": " << r.error().message();
        EXPECT_EQ(r->dest, dir_ / "two.txt");
        EXPECT_EQ(slurp(dir_ / "two.txt"), "abcd") << tool;
        EXPECT_EQ(r->format, kind);
        EXPECT_EQ(r->integrity, Integrity::checksum);
        fs::remove(dir_ / "two.txt");
    }
}

TEST_F(StreamExtractTest, SingleStreamsAreNamedAndTimedFromTheFile) {
    // Without a dest, the file lands beside the archive under its output name.
    const fs::path pdf = write("report.pdf", "%PDF-1.7 not really");
    ::utimensat(AT_FDCWD, pdf.c_str(), std::array<timespec, 2>{{{1600000000, 0}, {1600000000, 0}}}.data(), 0);
    ASSERT_EQ(sh("gzip " + q(pdf)), 0); // keeps the file's time in MTIME
    auto r = run(dir_ / "report.pdf.gz", ArchiveFormat::gzip, [](ExtractOptions& o) { o.dest.reset(); });
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->dest, dir_ / "report.pdf");
    EXPECT_EQ(slurp(dir_ / "report.pdf"), "%PDF-1.7 not really");
    EXPECT_EQ(fs::last_write_time(dir_ / "report.pdf").time_since_epoch(),
              (fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1600000000}}))
                  .time_since_epoch());

    // A .tgz holding no tar is one file named <stem>.tar; with a dest it goes into that folder.
    const fs::path x = dir_ / "x.tgz";
    ASSERT_EQ(sh("printf 'plain text, no tar' | gzip -n > " + q(x)), 0);
    r = run(x, ArchiveFormat::gzip);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(read_tree(box_ / "out"), (std::map<std::string, std::string>{{"x.tar", "plain text, no tar"}}));

    // A name that is only the suffix gives "extracted".
    ASSERT_EQ(sh("printf 'data' | gzip -n > " + q(dir_ / ".gz")), 0);
    r = run(dir_ / ".gz", ArchiveFormat::gzip, [](ExtractOptions& o) { o.dest.reset(); });
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(slurp(dir_ / "extracted"), "data");
}

TEST_F(StreamExtractTest, TheFirstBlockDecidesBetweenTarAndOneFile) {
    ASSERT_EQ(sh("cd " + q(src_) + " && tar -cf " + q(dir_ / "t.tar") + " notes.txt"), 0);
    const std::string tar = slurp(dir_ / "t.tar");
    // Less than one block that begins like a tar header is still one file.
    write("short", tar.substr(0, 511));
    ASSERT_EQ(sh("gzip -n -c " + q(dir_ / "short") + " > " + q(dir_ / "short.gz")), 0);
    auto r = run(dir_ / "short.gz", ArchiveFormat::gzip);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(read_tree(box_ / "out"), (std::map<std::string, std::string>{{"short", tar.substr(0, 511)}}));

    // A header without the ustar magic counts by its checksum alone.
    fs::remove_all(box_ / "out");
    TarMember v7{"old.txt", '0', "from an old tar"};
    v7.magic.clear();
    write("v7.tar", tar_of({v7}));
    ASSERT_EQ(sh("gzip -n -k " + q(dir_ / "v7.tar")), 0);
    r = run(dir_ / "v7.tar.gz", ArchiveFormat::gzip);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(read_tree(box_ / "out"), (std::map<std::string, std::string>{{"old.txt", "from an old tar"}}));

    // The same block with a broken checksum is data.
    fs::remove_all(box_ / "out");
    std::string broken = tar_of({v7});
    broken[148] = '7';
    write("broken", broken);
    ASSERT_EQ(sh("gzip -n -c " + q(dir_ / "broken") + " > " + q(dir_ / "broken.gz")), 0);
    r = run(dir_ / "broken.gz", ArchiveFormat::gzip);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(read_tree(box_ / "out"), (std::map<std::string, std::string>{{"broken", broken}}));
}

// GNU tar and git archive, in each compression, give back the tree byte for byte.
TEST_F(StreamExtractTest, TarsOfGnuTarAndGitArchiveComeBackWhole) {
    const auto want = read_tree(src_);
    const std::pair<const char*, ArchiveFormat> kinds[] = {{"", ArchiveFormat::tar},
                                                           {"--gzip", ArchiveFormat::gzip},
                                                           {"--bzip2", ArchiveFormat::bzip2},
                                                           {"--xz", ArchiveFormat::xz},
                                                           {"--zstd", ArchiveFormat::zstd}};
    for (const char* format : {"gnu", "pax", "ustar", "v7"}) {
        for (const auto& [flag, kind] : kinds) {
            fs::remove_all(box_ / "out");
            const fs::path a = dir_ / "a.tar.any";
            ASSERT_EQ(sh("cd " + q(src_) + " && tar --format=" + format + " " + flag + " -cf " + q(a) + " ."), 0);
            auto r = run(a, kind);
            ASSERT_TRUE(r.ok()) << format << " " << flag << ": " << r.error().message();
            EXPECT_EQ(read_tree(box_ / "out"), want) << format << " " << flag;
            EXPECT_EQ(r->integrity, kind == ArchiveFormat::tar ? Integrity::none : Integrity::checksum);
            EXPECT_EQ(reporter_.totals.back(), fs::file_size(a));
        }
    }

    // git archive starts with a pax global header holding the commit id.
    const fs::path repo = dir_ / "repo";
    fs::copy(src_, repo, fs::copy_options::recursive);
    fs::remove(repo / "emptydir"); // git keeps no empty folders
    ASSERT_EQ(sh("cd " + q(repo) + " && git init -q && git add . && git -c user.name=t -c user.email=t@t commit -qm x"),
              0);
    ASSERT_EQ(sh("cd " + q(repo) + " && git archive --prefix=p/ -o " + q(dir_ / "g.tar") + " HEAD"), 0);
    ASSERT_EQ(slurp(dir_ / "g.tar")[156], 'g');
    ASSERT_EQ(sh("cd " + q(repo) + " && git archive --format=tar.gz -o " + q(dir_ / "g.tgz") + " HEAD"), 0);
    for (const auto& [file, kind] : {std::pair{"g.tar", ArchiveFormat::tar}, std::pair{"g.tgz", ArchiveFormat::gzip}}) {
        fs::remove_all(box_ / "out");
        auto r = run(dir_ / file, kind);
        ASSERT_TRUE(r.ok()) << file << ": " << r.error().message();
        auto got = read_tree(box_ / "out");
        auto want_git = want;
        want_git.erase("emptydir");
        if (kind == ArchiveFormat::tar) {
            std::map<std::string, std::string> inner;
            for (const auto& [k, v] : got)
                if (k != "p")
                    inner[k.substr(2)] = v;
            got = inner;
        }
        EXPECT_EQ(got, want_git) << file;
    }
}

// Long names each way GNU tar writes them, and sparse files in every GNU sparse format.
TEST_F(StreamExtractTest, LongNamesAndSparseFilesOfEveryFormat) {
    const std::string deep = std::string(60, 'd') + "/" + std::string(60, 'e') + "/" + std::string(90, 'f') + ".txt";
    spit(src_ / deep, "deep file");
    const std::string longest = std::string(180, 'n') + ".txt"; // too long for ustar's name and prefix
    {
        std::ofstream f(src_ / "sparse.img", std::ios::binary);
        f.seekp(1 << 20);
        f << test::random_bytes(5000, 9);
        f.seekp(5 << 20);
        f << "the middle";
    }
    fs::resize_file(src_ / "sparse.img", 9 << 20);
    struct Case {
        const char* switches;
        char first_type; // the type flag that shows the format was really used
    };
    const Case cases[] = {
        {"--format=gnu -S", 'L'},
        {"--format=pax -S --sparse-version=0.0", 'x'},
        {"--format=pax -S --sparse-version=0.1", 'x'},
        {"--format=pax -S --sparse-version=1.0", 'x'},
        {"--format=ustar", '0'},
    };
    for (const Case& c : cases) {
        fs::remove_all(box_ / "out");
        const bool ustar = std::string_view(c.switches) == "--format=ustar";
        spit(src_ / longest, "longest");
        if (ustar)
            fs::remove(src_ / longest);
        const fs::path a = dir_ / "long.tar";
        ASSERT_EQ(sh("cd " + q(src_) + " && tar " + c.switches + " -cf " + q(a) + " " + (ustar ? "" : q(longest)) +
                     " " + q(deep) + " sparse.img"),
                  0)
            << c.switches;
        EXPECT_EQ(slurp(a)[156], c.first_type) << c.switches;
        if (std::string_view(c.switches).find("-S") != std::string_view::npos) {
            EXPECT_LT(fs::file_size(a), 1u << 20) << c.switches << ": the sparse file was stored whole";
        }
        auto r = run(a, ArchiveFormat::tar);
        ASSERT_TRUE(r.ok()) << c.switches << ": " << r.error().message();
        auto got = read_tree(box_ / "out");
        EXPECT_EQ(got["sparse.img"].size(), 9u << 20) << c.switches;
        EXPECT_TRUE(got["sparse.img"] == slurp(src_ / "sparse.img")) << c.switches;
        EXPECT_EQ(got[deep], "deep file") << c.switches;
        if (!ustar) {
            EXPECT_EQ(got[longest], "longest") << c.switches;
        }
    }
}

// Folders far deeper than the sink keeps open, in the order tar lists them and out of it.
TEST_F(StreamExtractTest, DeepAndRevisitedFolders) {
    std::string deep;
    for (int i = 0; i < 70; ++i)
        deep += "d" + std::to_string(i) + "/";
    const std::vector<TarMember> members = {
        pax({{"path", deep + "one.txt"}}),
        {"x", '0', "one"},
        pax({{"path", deep + "d70/two.txt"}}),
        {"x", '0', "two"},
        {"top/a/b.txt", '0', "three"},
        pax({{"path", deep + "three.txt"}}),
        {"x", '0', "four"},
        {"d0/d1/side.txt", '0', "five"},
        {"top/a/c.txt", '0', "six"},
    };
    auto r = run(write("deep.tar", tar_of(members)), ArchiveFormat::tar);
    ASSERT_TRUE(r.ok()) << r.error().message();
    auto got = read_tree(box_ / "out");
    EXPECT_EQ(got[deep + "one.txt"], "one");
    EXPECT_EQ(got[deep + "d70/two.txt"], "two");
    EXPECT_EQ(got[deep + "three.txt"], "four");
    EXPECT_EQ(got["top/a/b.txt"], "three");
    EXPECT_EQ(got["d0/d1/side.txt"], "five");
    EXPECT_EQ(got["top/a/c.txt"], "six");
    EXPECT_EQ(r->entries, 6u);
}

// The type table: files, folders, links listed and never made, everything else refused.
TEST_F(StreamExtractTest, EveryTarTypeFlag) {
    struct Case {
        char type;
        std::string want; // "file", "dir", "link", "label", or the kind in the refusal's message
    };
    const Case cases[] = {
        {'0', "file"},   {'\0', "file"},  {'7', "file"},         {'5', "dir"},   {'1', "link"}, {'2', "link"},
        {'3', "Char"},   {'4', "Block"},  {'6', "Fifo"},         {'V', "label"}, // a GNU volume label is metadata
        {'D', "dir"}, // a GNU incremental folder; its data, the listing, is passed over
        {'X', "type X"}, {'M', "type M"}, {'\x1b', "type 0x1B"},
    };
    for (const Case& c : cases) {
        fs::remove_all(box_ / "out");
        const std::string data = c.want == "file" ? "payload"
                                 : c.type == 'D'  ? std::string("Yfirst.txt\0Nold\0\0", 19)
                                                  : "";
        const fs::path a = write(
            "types.tar",
            tar_of({{"first.txt", '0', "first"}, {"dev/item", c.type, data, "target"}, {"last.txt", '0', "last"}}));
        reporter_ = {};
        auto r = run(a, ArchiveFormat::tar);
        const std::string label = std::string("type ") + std::to_string(static_cast<int>(c.type));
        if (c.want == "file" || c.want == "dir" || c.want == "link" || c.want == "label") {
            ASSERT_TRUE(r.ok()) << label << ": " << r.error().message();
            auto got = read_tree(box_ / "out");
            EXPECT_EQ(got["first.txt"], "first") << label;
            EXPECT_EQ(got["last.txt"], "last") << label;
            if (c.want == "file") {
                EXPECT_EQ(got["dev/item"], "payload") << label;
            }
            if (c.want == "dir") {
                EXPECT_EQ(got["dev/item"], "<dir>") << label;
            }
            if (c.want == "link") {
                EXPECT_EQ(got.count("dev/item"), 0u) << label;
                EXPECT_EQ(r->skipped_links, std::vector<std::string>{"dev/item"}) << label;
            }
            if (c.want == "label") {
                EXPECT_EQ(got.count("dev/item"), 0u) << label;
                EXPECT_TRUE(r->skipped_links.empty()) << label;
                EXPECT_EQ(r->entries, 2u) << label;
            }
            continue;
        }
        ASSERT_FALSE(r.ok()) << label;
        EXPECT_EQ(r.error().code(), ErrorCode::UnsafeArchive) << label;
        EXPECT_EQ(issue(r.error()).reason, IssueReason::special_file) << label;
        EXPECT_EQ(issue(r.error()).message, "special file entry (" + c.want + "): dev/item") << label;
        EXPECT_EQ(issue(r.error()).entry, "dev/item") << label;
        EXPECT_TRUE(read_tree(box_).empty()) << label;
    }

    // GNU long names and long link targets come as records of their own before their entry.
    fs::remove_all(box_ / "out");
    const std::string long_name = std::string(150, 'n') + ".txt";
    auto r = run(write("gnu-long.tar", tar_of({{"././@LongLink", 'L', long_name + '\0'},
                                               {"short", '0', "named long"},
                                               {"././@LongLink", 'K', std::string(300, 't') + '\0'},
                                               {"lnk", '2', "", "cut"}})),
                 ArchiveFormat::tar);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(read_tree(box_ / "out"), (std::map<std::string, std::string>{{long_name, "named long"}}));
    EXPECT_EQ(r->skipped_links, std::vector<std::string>{"lnk"});
}

// Names that leave the destination are refused; links are never made, so nothing written
// through one lands outside.
TEST_F(StreamExtractTest, MembersCannotEscapeTheDestination) {
    const fs::path outside = dir_ / "outside";
    fs::create_directories(outside);
    struct Case {
        const char* label;
        std::vector<TarMember> members;
        std::optional<IssueReason> refused;
    };
    const Case cases[] = {
        {"dot-dot", {{"a/../../evil.txt", '0', "x"}}, IssueReason::path_traversal},
        {"absolute", {{"/etc/evil.txt", '0', "x"}}, IssueReason::path_traversal},
        {"pax path", {pax({{"path", "../evil.txt"}}), {"harmless.txt", '0', "x"}}, IssueReason::path_traversal},
        {"link then file through it",
         {{"lnk", '2', "", outside.string()}, {"lnk/evil.txt", '0', "inside"}},
         std::nullopt},
        {"hard link out", {{"hl", '1', "", "../../etc/passwd"}, {"ok.txt", '0', "ok"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        fs::remove_all(box_ / "out");
        auto r = run(write("escape.tar", tar_of(c.members)), ArchiveFormat::tar);
        EXPECT_TRUE(fs::is_empty(outside)) << c.label;
        if (c.refused) {
            ASSERT_FALSE(r.ok()) << c.label;
            EXPECT_EQ(issue(r.error()).reason, *c.refused) << c.label;
            EXPECT_TRUE(read_tree(box_).empty()) << c.label;
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.label << ": " << r.error().message();
        for (const auto& [path, content] : read_tree(box_ / "out"))
            EXPECT_NE(content, "<link>") << c.label << ": " << path;
        EXPECT_EQ(r->skipped_links.size(), 1u) << c.label;
    }
    // The folder entry "./" of `tar -C dir .` names the destination itself.
    fs::remove_all(box_ / "out");
    ASSERT_EQ(sh("tar -C " + q(src_) + " -cf " + q(dir_ / "dot.tar") + " ."), 0);
    auto r = run(dir_ / "dot.tar", ArchiveFormat::tar);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(read_tree(box_ / "out"), read_tree(src_));
}

// Tar names are Unix names: a backslash is a character, repaired and listed as renamed, and never a
// way out of the destination.
TEST_F(StreamExtractTest, BackslashesInNamesAreCharacters) {
    const fs::path bs = dir_ / "bs";
    spit(bs / "a\\b.txt", "ab");
    spit(bs / "..\\..\\EVIL.TXT", "evil");
    ASSERT_EQ(
        sh("cd " + q(bs) + " && tar --no-unquote -cf " + q(dir_ / "bs.tar") + " -- 'a\\b.txt' '..\\..\\EVIL.TXT'"), 0);
    auto r = run(dir_ / "bs.tar", ArchiveFormat::tar);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(read_tree(box_ / "out"),
              (std::map<std::string, std::string>{{".._.._EVIL.TXT", "evil"}, {"a_b.txt", "ab"}}));
    auto renamed = r->renamed;
    std::sort(renamed.begin(), renamed.end(), [](const auto& x, const auto& y) { return x.from < y.from; });
    EXPECT_EQ(renamed, (std::vector<RenamedEntry>{{"..\\..\\EVIL.TXT", ".._.._EVIL.TXT"}, {"a\\b.txt", "a_b.txt"}}));
    EXPECT_EQ(read_tree(box_).size(), 3u); // out and its two files, nothing beside it
}

TEST_F(StreamExtractTest, TrailingDataEmptyAndShortArchives) {
    ASSERT_EQ(sh("cd " + q(src_) + " && tar -cf " + q(dir_ / "t.tar") + " notes.txt"), 0);
    const std::string tar = slurp(dir_ / "t.tar");
    // One zero block, then 10 KiB of padding: fine.
    const std::string one_block = tar_of({{"notes.txt", '0', "quarterly notes\n"}}, 1) + std::string(10240, '\0');
    auto r = run(write("padded.tar", one_block), ArchiveFormat::tar);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(read_tree(box_ / "out"), (std::map<std::string, std::string>{{"notes.txt", "quarterly notes\n"}}));

    // More than 64 MiB after the end, plain and compressed.
    const std::string big(65u << 20, 'z');
    for (const bool gz : {false, true}) {
        fs::remove_all(box_ / "out");
        fs::path a = write("trailing.tar", tar + big);
        if (gz) {
            ASSERT_EQ(sh("gzip -f -n " + q(a)), 0);
            a += ".gz";
        }
        r = run(a, gz ? ArchiveFormat::gzip : ArchiveFormat::tar);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), ErrorCode::UnsafeArchive);
        EXPECT_EQ(issue(r.error()).reason, IssueReason::trailing_data);
        EXPECT_EQ(issue(r.error()).message, "unexpected data after the end of the tar archive");
        EXPECT_FALSE(issue(r.error()).entry);
        EXPECT_TRUE(read_tree(box_).empty());
    }

    // An empty tar gives an empty folder; 100 bytes are damage.
    fs::remove_all(box_ / "out");
    r = run(write("empty.tar", ""), ArchiveFormat::tar);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->entries, 0u);
    r = run(write("short.tar", tar.substr(0, 100)), ArchiveFormat::tar);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::CorruptArchive);
    EXPECT_EQ(issue(r.error()).reason, IssueReason::damaged);
}

TEST_F(StreamExtractTest, DamageLeavesNothingBehind) {
    ASSERT_EQ(sh("cd " + q(src_) + " && tar -czf " + q(dir_ / "a.tgz") + " . && tar -cJf " + q(dir_ / "a.txz") +
                 " . && tar -cf " + q(dir_ / "a.tar") + " ."),
              0);
    std::string gz = slurp(dir_ / "a.tgz");
    gz[gz.size() - 6] ^= 0x55; // the CRC
    const std::string xz = slurp(dir_ / "a.txz");
    std::string tar = slurp(dir_ / "a.tar");
    tar[0] ^= 0x20; // the first header's checksum no longer holds
    const std::string whole_tar = slurp(dir_ / "a.tar");
    struct Case {
        const char* name;
        std::string bytes;
        ArchiveFormat kind;
        ErrorCode code;
        IssueReason reason;
    };
    const Case cases[] = {
        {"crc.tgz", gz, ArchiveFormat::gzip, ErrorCode::CorruptArchive, IssueReason::damaged},
        {"cut.txz", xz.substr(0, xz.size() / 2), ArchiveFormat::xz, ErrorCode::CorruptArchive, IssueReason::damaged},
        {"broken-second-member.tgz", slurp(dir_ / "a.tgz") + "\x1F\x8Bnot gzip", ArchiveFormat::gzip,
         ErrorCode::CorruptArchive, IssueReason::damaged},
        {"sum.tar", tar, ArchiveFormat::tar, ErrorCode::CorruptArchive, IssueReason::damaged},
        // Cut inside the random file: the sink sees it end before its size.
        {"cut.tar", whole_tar.substr(0, 200000), ArchiveFormat::tar, ErrorCode::CorruptArchive, IssueReason::truncated},
        // A zstd frame asking for a 2 GiB window.
        {"window.zst", std::string("\x28\xB5\x2F\xFD\x00\xA8\x00\x00\x00", 9), ArchiveFormat::zstd,
         ErrorCode::UnsupportedArchive, IssueReason::memory},
        {"ext-at-end.tar", tar_of({pax({{"path", "x"}})}), ArchiveFormat::tar, ErrorCode::CorruptArchive,
         IssueReason::damaged},
    };
    for (const Case& c : cases) {
        auto r = run(write(c.name, c.bytes), c.kind);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().code(), c.code) << c.name << ": " << r.error().message();
        EXPECT_EQ(issue(r.error()).reason, c.reason) << c.name << ": " << r.error().message();
        EXPECT_TRUE(read_tree(box_).empty()) << c.name;
    }
}

// What bsdtar makes of an archive, as a tree.
std::map<std::string, std::string> bsdtar_tree(const fs::path& archive, const fs::path& out) {
    fs::remove_all(out);
    fs::create_directories(out);
    EXPECT_EQ(sh("bsdtar -x -f " + q(archive) + " -C " + q(out)), 0) << archive;
    return read_tree(out);
}

std::int64_t mtime_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mtim.tv_sec;
}

// Python's tarfile writes the odd fields: GNU base-256 numbers and pax times with a fraction or a
// minus sign. `code` builds the members of the tarfile opened as t, with add(name, data, **fields).
std::string tarfile_script(const fs::path& out, const std::string& format, const std::string& code) {
    return "python3 -c " + q_shell("import io, tarfile\n"
                                   "t = tarfile.open('" +
                                   out.string() + "', 'w', format=tarfile." + format +
                                   ")\n"
                                   "def add(name, data, **fields):\n"
                                   "    i = tarfile.TarInfo(name)\n"
                                   "    i.size = len(data)\n"
                                   "    for k, v in fields.items(): setattr(i, k, v)\n"
                                   "    t.addfile(i, io.BytesIO(data))\n" +
                                   code + "\nt.close()\n");
}

// Tars of old and unusual writers are told by their headers and come out as bsdtar extracts them,
// times included where they are after 1970.
TEST_F(StreamExtractTest, TarsOfOldWritersAndOddFieldsComeOutAsBsdtarExtractsThem) {
    const fs::path a = dir_ / "a.archive";
    struct Case {
        const char* name;
        std::string make; // writes a from the files in src_
        ArchiveFormat detected;
        bool times_kept;
    };
    const std::string in_src = "cd " + q(src_) + " && ";
    const Case cases[] = {
        {"v7", in_src + "tar --format=v7 -cf " + q(a) + " .", ArchiveFormat::tar, true},
        {"v7 in gzip", in_src + "tar --format=v7 -czf " + q(a) + " .", ArchiveFormat::gzip, true},
        {"old GNU", in_src + "tar --format=oldgnu -cf " + q(a) + " .", ArchiveFormat::tar, true},
        {"volume label", in_src + "tar --format=gnu -V 'backup 2026' -cf " + q(a) + " .", ArchiveFormat::tar, true},
        {"volume label, old GNU", in_src + "tar --format=oldgnu -V 'backup 2026' -cf " + q(a) + " .",
         ArchiveFormat::tar, true},
        // Its folders are type D entries that carry a listing of their contents.
        {"GNU incremental",
         "rm -f " + q(dir_ / "snar") + " && " + in_src + "tar --listed-incremental=" + q(dir_ / "snar") + " -cf " +
             q(a) + " .",
         ArchiveFormat::tar, true},
        {"base-256 mtime by GNU tar",
         in_src + "touch -d @17179869184 notes.txt && tar --format=gnu -cf " + q(a) + " notes.txt", ArchiveFormat::tar,
         true},
        {"base-256 mtime and size",
         tarfile_script(a, "GNU_FORMAT",
                        "add('far.txt', b'far future\\n', mtime=2**40)\n"
                        "add('before.txt', b'before 1970\\n', mtime=-86400)"),
         ArchiveFormat::tar, false},
        {"pax time with a fraction",
         tarfile_script(a, "PAX_FORMAT",
                        "add('frac.txt', b'fraction\\n', "
                        "pax_headers={'mtime': '1234567890.123456789'})"),
         ArchiveFormat::tar, true},
        {"pax time before 1970",
         tarfile_script(a, "PAX_FORMAT", "add('neg.txt', b'negative\\n', pax_headers={'mtime': '-1.5'})"),
         ArchiveFormat::tar, false},
        {"pax time as a whole number",
         tarfile_script(a, "PAX_FORMAT", "add('whole.txt', b'whole\\n', pax_headers={'mtime': '1700000000'})"),
         ArchiveFormat::tar, true},
    };
    for (const Case& c : cases) {
        fs::remove(a);
        fs::remove_all(box_ / "out");
        ASSERT_EQ(sh(c.make), 0) << c.name;
        ASSERT_EQ(detect_archive_file(a).value(), c.detected) << c.name;
        auto r = run(a, c.detected);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
        const fs::path peer = dir_ / "bsdtar-out";
        const auto want = bsdtar_tree(a, peer);
        EXPECT_EQ(read_tree(box_ / "out"), want) << c.name;
        if (!c.times_kept)
            continue;
        for (const auto& [name, content] : want) {
            if (content != "<dir>") {
                EXPECT_EQ(mtime_of(box_ / "out" / name), mtime_of(peer / name)) << c.name << ": " << name;
            }
        }
    }
}

// Records that describe a file without being one (ACLs, extended attributes, Apple metadata) are
// passed over, and times no file system holds are clamped, not refused: the files around them come
// out whole and the name stays the one the header gives.
TEST_F(StreamExtractTest, MetadataRecordsAndOddTimesArePassedOver) {
    struct Case {
        const char* name;
        std::vector<TarMember> members;
        std::int64_t mtime; // of meta.txt; 0 when no time is set
    };
    auto member = [](TarMember m, std::uint64_t mtime) {
        m.mtime = mtime;
        return m;
    };
    const TarMember meta{"meta.txt", '0', "described"};
    // "8 atime=": an empty value that the record's length ends, with no newline.
    TarMember bare{"PaxHeaders/meta.txt", 'x', "8 atime=" + pax({{"comment", "after the bare record"}}).data};
    const Case cases[] = {
        {"POSIX.1e ACL",
         {pax({{"SCHILY.acl.access", "user::rw-,user:1000:r--,group::r--,mask::r--,other::r--"},
               {"SCHILY.acl.default", "user::rwx,group::r-x,other::r-x"}}),
          meta},
         1700000000},
        {"NFSv4 ACL", {pax({{"SCHILY.acl.ace", "owner@:rw-p--aARWcCos:-------:allow:1000"}}), meta}, 1700000000},
        {"extended attributes",
         {pax({{"LIBARCHIVE.xattr.com.apple.quarantine", "MDA4MTs1ZjAwMDAwMDtTYWZhcmk7"},
               {"SCHILY.xattr.user.comment", std::string(70000, 'x')}}),
          meta},
         1700000000},
        {"Solaris ACL entry", {{"meta.txt", 'A', std::string("user::rw-,group::r--,other::r--\0", 33)}, meta},
         1700000000},
        {"empty value without its newline", {bare, meta}, 1700000000},
        {"time with a fraction", {pax({{"mtime", "1234567890.987654321"}}), meta}, 1234567890},
        {"time beyond 64 bits", {pax({{"mtime", "999999999999999999999999"}}), meta}, -1},
        {"negative time beyond 64 bits", {pax({{"mtime", "-999999999999999999999999.5"}}), meta}, 0},
        {"time that is no number", {pax({{"mtime", "yesterday"}}), member(meta, 1600000000)}, 1600000000},
    };
    for (const Case& c : cases) {
        fs::remove_all(box_ / "out");
        std::vector<TarMember> members = c.members;
        members.push_back({"after.txt", '0', "after"});
        auto r = run(write("meta.tar", tar_of(members)), ArchiveFormat::tar);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
        EXPECT_EQ(read_tree(box_ / "out"),
                  (std::map<std::string, std::string>{{"meta.txt", "described"}, {"after.txt", "after"}}))
            << c.name;
        EXPECT_EQ(r->entries, 2u) << c.name;
        const std::int64_t got = mtime_of(box_ / "out" / "meta.txt");
        if (c.mtime > 0) {
            EXPECT_EQ(got, c.mtime) << c.name;
        } else if (c.mtime < 0) {
            EXPECT_GT(got, 1700000000) << c.name << ": the far future, as far as the file system goes";
        }
    }

    // macOS companions of a file are written as files of their own unless they are to be left out.
    const fs::path apple = write("apple.tar", tar_of({{"._photo.jpg", '0', "AppleDouble"}, {"photo.jpg", '0', "jpeg"}}));
    for (const bool skip : {false, true}) {
        fs::remove_all(box_ / "out");
        auto r = run(apple, ArchiveFormat::tar, [&](ExtractOptions& o) { o.skip_mac_files = skip; });
        ASSERT_TRUE(r.ok()) << r.error().message();
        auto want = std::map<std::string, std::string>{{"photo.jpg", "jpeg"}};
        if (!skip)
            want["._photo.jpg"] = "AppleDouble";
        EXPECT_EQ(read_tree(box_ / "out"), want) << skip;
        EXPECT_EQ(r->skipped_mac, skip ? 1u : 0u);
    }
}

// What GNU tar writes with a volume label and nothing else, and hard links in the old v7 form (no
// magic, the link target in the header): no entries, and a link skipped as every link is.
TEST_F(StreamExtractTest, LabelOnlyArchivesAndOldStyleHardLinks) {
    const fs::path label = dir_ / "label.tar";
    ASSERT_EQ(sh("cd " + q(src_) + " && tar --format=gnu -V 'Empty volume' -cf " + q(label) + " --files-from /dev/null"),
              0);
    ASSERT_EQ(slurp(label)[156], 'V');
    auto r = run(label, ArchiveFormat::tar);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->entries, 0u);
    EXPECT_TRUE(read_tree(box_ / "out").empty());

    fs::remove_all(box_ / "out");
    const fs::path v7 = dir_ / "v7.tar";
    ASSERT_EQ(sh("cd " + q(src_) + " && ln notes.txt again.txt && tar --format=v7 -cf " + q(v7) +
                 " notes.txt again.txt && rm again.txt"),
              0);
    const std::string bytes = slurp(v7);
    ASSERT_EQ(bytes[512 + 512 + 156], '1');
    ASSERT_NE(bytes.substr(512 + 512 + 257, 5), "ustar");
    r = run(v7, ArchiveFormat::tar);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(read_tree(box_ / "out"), (std::map<std::string, std::string>{{"notes.txt", "quarterly notes\n"}}));
    EXPECT_EQ(r->skipped_links, std::vector<std::string>{"again.txt"});
}

class StreamSourceTest : public StreamExtractTest {
protected:
    // What `7zz x` puts out for a compressed file: its decoded bytes.
    std::string seven_zip_output(const fs::path& archive) {
        // 7zz decodes padded files whole but calls the padding an error, so its status is not asked.
        return decoded_by("7zz x -so", archive);
    }

    std::string decoded_by(const std::string& tool, const fs::path& archive) {
        const fs::path out = dir_ / "peer.out";
        sh(tool + " " + q(archive) + " > " + q(out));
        return slurp(out);
    }
};

// Zero padding after the last gzip member or bzip2 stream, as tape and disk blocks leave it, is the
// end of the file; anything else after the padding stays damage. Skippable zstd frames are passed over, and
// the first real frame tells the integrity.
TEST_F(StreamSourceTest, PaddedStreamsAndSkippableFramesComeOutAs7zzExtractsThem) {
    const fs::path plain = write("text.txt", "stream data\n" + test::random_bytes(5000, 4));
    ASSERT_EQ(sh("gzip -n -c " + q(plain) + " > " + q(dir_ / "one.gz") + " && bzip2 -c " + q(plain) + " > " +
                 q(dir_ / "one.bz2") + " && zstd -q --check -c " + q(plain) + " > " + q(dir_ / "one.zst") + " && cd " +
                 q(src_) + " && tar -czf " + q(dir_ / "t.tgz") + " ."),
              0);
    const std::string gz = slurp(dir_ / "one.gz"), bz2 = slurp(dir_ / "one.bz2"), zst = slurp(dir_ / "one.zst");
    const auto skippable = [](char low, std::string data) {
        std::string frame = std::string(1, static_cast<char>(0x50 | low)) + "\x2A\x4D\x18";
        for (int i = 0; i < 4; ++i)
            frame += static_cast<char>(data.size() >> (8 * i));
        return frame + data;
    };
    struct Case {
        const char* name;
        std::string bytes;
        ArchiveFormat detected;
        const char* peer = nullptr; // 7zz, unless it decodes the row otherwise than the codec's own tool
    };
    const Case good[] = {
        {"text.txt.gz", gz + std::string(1024, '\0'), ArchiveFormat::gzip},
        {"text.txt.gz", gz + gz + std::string(3, '\0'), ArchiveFormat::gzip},
        {"text.txt.bz2", bz2 + std::string(10240, '\0'), ArchiveFormat::bzip2},
        // 7zz stops after the first of two such streams when a zero follows them; bzip2 decodes both.
        {"text.txt.bz2", bz2 + bz2 + std::string(1, '\0'), ArchiveFormat::bzip2, "bzip2 -dc"},
        {"text.txt.zst", skippable(0, "metadata") + zst, ArchiveFormat::zstd},
        {"text.txt.zst", skippable(0xF, "") + skippable(7, std::string(70000, 'm')) + zst, ArchiveFormat::zstd},
        {"text.txt.zst", zst + skippable(3, "between") + zst, ArchiveFormat::zstd},
        // What follows the last member or stream without beginning another is passed over, as the
        // codecs' own tools do (with a warning).
        {"text.txt.gz", gz + "JUNK after the member", ArchiveFormat::gzip, "gzip -dc"},
        {"text.txt.bz2", bz2 + "JUNK after the stream", ArchiveFormat::bzip2, "bzip2 -dc"},
    };
    for (const Case& c : good) {
        fs::remove_all(box_ / "out");
        const fs::path a = write(c.name, c.bytes);
        ASSERT_EQ(detect_archive_file(a).value(), c.detected) << c.name;
        auto r = run(a, c.detected);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
        const std::string want = c.peer ? decoded_by(c.peer, a) : seven_zip_output(a);
        EXPECT_TRUE(read_tree(box_ / "out") == (std::map<std::string, std::string>{{"text.txt", want}})) << c.name;
        EXPECT_EQ(r->integrity, Integrity::checksum) << c.name;
    }

    // A padded tar.gz is the tar inside it, and so is one that something else follows.
    fs::remove_all(box_ / "out");
    const std::string tgz_bytes = slurp(dir_ / "t.tgz");
    const fs::path tgz = write("padded.tgz", tgz_bytes + std::string(20 * 512, '\0'));
    auto r = run(tgz, ArchiveFormat::gzip);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(read_tree(box_ / "out"), bsdtar_tree(tgz, dir_ / "bsdtar-out"));
    fs::remove_all(box_ / "out");
    r = run(write("signed.tgz", tgz_bytes + "signature block"), ArchiveFormat::gzip);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(read_tree(box_ / "out"), read_tree(src_));

    const Case bad[] = {
        {"broken-member.gz", gz + "\x1F\x8BJUNK", ArchiveFormat::gzip},
        // The start of a member's magic at the end is a member cut short, as gzip -d says too.
        {"cut-magic.gz", gz + gz + "\x1F", ArchiveFormat::gzip},
        {"zeros-then-junk.gz", gz + std::string(512, '\0') + "x", ArchiveFormat::gzip},
        {"zeros-then-member.gz", gz + std::string(512, '\0') + gz, ArchiveFormat::gzip},
        {"broken-stream.bz2", bz2 + "BZhJUNK", ArchiveFormat::bzip2},
        {"cut-magic.bz2", bz2 + "BZ", ArchiveFormat::bzip2},
        {"zeros-then-junk.bz2", bz2 + std::string(100, '\0') + "BZh9", ArchiveFormat::bzip2},
        {"cut-skippable.zst", skippable(0, "metadata").substr(0, 10) + zst, ArchiveFormat::zstd},
    };
    for (const Case& c : bad) {
        fs::remove_all(box_ / "out");
        auto refused = run(write(c.name, c.bytes), c.detected);
        ASSERT_FALSE(refused.ok()) << c.name;
        EXPECT_EQ(refused.error().code(), ErrorCode::CorruptArchive) << c.name << ": " << refused.error().message();
        EXPECT_TRUE(read_tree(box_).empty()) << c.name;
    }
}

TEST_F(StreamExtractTest, LimitsMacFilesIntegrityAndProgress) {
    // The size limit holds before anything is made, whatever the content.
    ASSERT_EQ(sh("cd " + q(src_) + " && tar -cf " + q(dir_ / "a.tar") + " ."), 0);
    auto r = run(dir_ / "a.tar", ArchiveFormat::tar, [](ExtractOptions& o) { o.max_bytes = 1000; });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(issue(r.error()).reason, IssueReason::size_limit);
    EXPECT_EQ(issue(r.error()).message, "archive expands to " + std::to_string(fs::file_size(dir_ / "a.tar")) +
                                            " bytes, above the 1000-byte limit");
    EXPECT_TRUE(read_tree(box_).empty());

    // Mac companions are counted and skipped.
    const fs::path mac = write(
        "mac.tar", tar_of({{"._photo.jpg", '0', "resource fork"}, {"__MACOSX/", '5'}, {"photo.jpg", '0', "jpeg"}}));
    reporter_ = {};
    r = run(mac, ArchiveFormat::tar, [](ExtractOptions& o) { o.skip_mac_files = true; });
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->skipped_mac, 2u);
    EXPECT_EQ(read_tree(box_ / "out"), (std::map<std::string, std::string>{{"photo.jpg", "jpeg"}}));
    std::uint64_t advanced = 0;
    for (const auto n : reporter_.advances)
        advanced += n;
    EXPECT_EQ(reporter_.totals, std::vector<std::uint64_t>{fs::file_size(mac)});
    EXPECT_EQ(advanced, fs::file_size(mac)); // progress runs over the archive's bytes

    // zstd's checksum flag decides its integrity.
    for (const bool check : {true, false}) {
        fs::remove_all(box_ / "out");
        const fs::path z = dir_ / "n.zst";
        ASSERT_EQ(sh("printf 'x' | zstd -q " + std::string(check ? "--check" : "--no-check") + " > " + q(z)), 0);
        r = run(z, ArchiveFormat::zstd);
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(r->integrity, check ? Integrity::checksum : Integrity::none);
    }

    // The entry limit is asked once, counting folders too.
    fs::remove_all(box_ / "out");
    reporter_ = {};
    r = run(dir_ / "a.tar", ArchiveFormat::tar, [](ExtractOptions& o) { o.max_entries = 2; });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::TooManyEntries);
    EXPECT_EQ(reporter_.confirms, (std::vector<std::pair<std::uint64_t, bool>>{{2, false}}));
    EXPECT_TRUE(read_tree(box_).empty());
}

// A compressed archive large enough to be decoded ahead on a thread of its own comes back whole and
// reports its progress as before: the file's bytes, on the job's thread.
TEST_F(StreamExtractTest, ADecodedAheadArchiveReportsItsBytesOnTheJobsThread) {
    ASSERT_EQ(sh("cd " + q(src_) + " && tar -cJf " + q(dir_ / "a.txz") + " . && tar -czf " + q(dir_ / "a.tgz") +
                 " . && tar -cf - . | zstd -q > " + q(dir_ / "a.tzst")),
              0);
    const std::pair<const char*, ArchiveFormat> archives[] = {
        {"a.txz", ArchiveFormat::xz}, {"a.tgz", ArchiveFormat::gzip}, {"a.tzst", ArchiveFormat::zstd}};
    for (const auto& [name, kind] : archives) {
        const fs::path archive = dir_ / name;
        ASSERT_GE(fs::file_size(archive), 64u << 10) << name; // as large as the decoding ahead asks
        fs::remove_all(box_ / "out");
        reporter_ = {};
        std::vector<std::thread::id> threads;
        reporter_.on_advance = [&] { threads.push_back(std::this_thread::get_id()); };
        auto r = run(archive, kind);
        ASSERT_TRUE(r.ok()) << name << ": " << r.error().message();
        EXPECT_EQ(read_tree(box_ / "out"), read_tree(src_)) << name;
        std::uint64_t advanced = 0;
        for (const auto n : reporter_.advances)
            advanced += n;
        EXPECT_EQ(advanced, fs::file_size(archive)) << name;
        EXPECT_FALSE(threads.empty()) << name;
        for (const auto& id : threads)
            EXPECT_EQ(id, std::this_thread::get_id()) << name;
    }
}

// xz of many blocks with their sizes in the headers, as multi-threaded xz writes it, is decoded
// side by side and comes back as one thread gives it: the tree, and damage in a late block as the
// same damage.
TEST_F(StreamExtractTest, ManyBlockXzComesBackAsFromOneThread) {
    spit(src_ / "more" / "text.txt", std::string(400000, 'k') + "end\n");
    ASSERT_EQ(sh("cd " + q(src_) + " && tar -cf - . | xz -T4 --block-size=65536 > " + q(dir_ / "blocks.txz")), 0);
    const std::string whole = slurp(dir_ / "blocks.txz");
    ASSERT_EQ(sh("xz -lv " + q(dir_ / "blocks.txz") + " | grep -q 'Blocks: *[1-9][0-9]'"), 0); // several
    auto r = run(dir_ / "blocks.txz", ArchiveFormat::xz);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(read_tree(box_ / "out"), read_tree(src_));

    std::string flipped = whole;
    flipped[whole.size() - 200] ^= 0x10; // inside the last block
    const std::pair<const char*, std::string> damaged[] = {{"flipped.txz", flipped},
                                                           {"cut.txz", whole.substr(0, whole.size() - 100)}};
    for (const auto& [name, bytes] : damaged) {
        fs::remove_all(box_ / "out");
        r = run(write(name, bytes), ArchiveFormat::xz);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error().code(), ErrorCode::CorruptArchive) << name << ": " << r.error().message();
        EXPECT_EQ(issue(r.error()).reason, IssueReason::damaged) << name;
        EXPECT_TRUE(read_tree(box_).empty()) << name;
    }
}

} // namespace
