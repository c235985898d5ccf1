#include "kesra/compress_inputs.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kesra/i18n.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

using namespace kesra;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

Result<InputSet> walk(std::initializer_list<fs::path> inputs) {
    const std::vector<fs::path> v(inputs);
    return source_walk_inputs(v);
}

std::vector<std::string> names(const InputSet& set) {
    std::vector<std::string> out;
    for (const auto& e : set.entries())
        out.push_back(e.is_dir ? e.name + "/" : e.name);
    return out;
}

std::string read_all(const InputSet& set, const InputEntry& e) {
    auto r = set.open_entry(e);
    EXPECT_TRUE(r.ok());
    if (!r.ok())
        return {};
    std::string out;
    std::uint8_t buf[7];
    for (;;) {
        auto n = r->read(buf);
        EXPECT_TRUE(n.ok());
        if (!n.ok() || *n == 0)
            return out;
        out.append(reinterpret_cast<const char*>(buf), *n);
    }
}

std::string error_message(const Result<InputSet>& r) {
    return r.ok() ? std::string("(no error)") : r.error().message();
}

} // namespace

TEST(SourceWalk, FolderComesFirstThenItsContentsDepthFirstInListingOrder) {
    test::TempDir tmp;
    const auto docs = tmp / "Docs";
    tmp.write("Docs/a.txt", "hello");
    fs::create_directories(docs / "empty");
    tmp.write("Docs/sub/deep/x.bin", std::string(3000, 'x'));
    tmp.write("Docs/sub/y.txt", "y");
    tmp.write("Docs/z.txt", "");

    // libstdc++'s iterator lists each folder in readdir order, depth first, folder before contents.
    std::vector<std::string> expected{"Docs/"};
    for (const auto& it : fs::recursive_directory_iterator(docs)) {
        const std::string rel = "Docs/" + fs::relative(it.path(), docs).string();
        expected.push_back(it.is_directory() ? rel + "/" : rel);
    }

    auto set = walk({docs});
    ASSERT_TRUE(set.ok()) << error_message(set);
    EXPECT_EQ(names(*set), expected);
    EXPECT_THAT(set->warnings(), IsEmpty());

    ASSERT_EQ(set->sources().size(), set->entries().size());
    for (std::size_t i = 0; i < set->entries().size(); ++i) {
        const InputEntry& e = set->entries()[i];
        EXPECT_EQ(e.source_index, i);
        const fs::path src = set->sources().path(i);
        EXPECT_EQ(std::string_view(set->sources().c_str(i)), set->sources()[i]);
        EXPECT_EQ(src, i == 0 ? docs : docs / fs::path(e.name.substr(5))) << e.name;
        struct stat st {};
        ASSERT_EQ(::lstat(src.c_str(), &st), 0);
        EXPECT_EQ(e.is_dir, S_ISDIR(st.st_mode));
        EXPECT_EQ(e.size, e.is_dir ? 0u : static_cast<std::uint64_t>(st.st_size));
        ASSERT_TRUE(e.modified.has_value());
        EXPECT_EQ(*e.modified, (FileTime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)}));
    }
}

TEST(SourceWalk, DeepTreesNeedNoOpenFolderPerLevel) {
    test::TempDir tmp;
    fs::path deep = tmp / "t";
    std::string expected_last = "t";
    for (int i = 0; i < 200; ++i) {
        deep /= "d";
        expected_last += "/d";
    }
    fs::create_directories(deep);
    tmp.write(fs::relative(deep / "leaf.txt", tmp.path()), "leaf");

    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    auto set = walk({tmp / "t"});
    ::setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_TRUE(set.ok()) << error_message(set);
    ASSERT_EQ(set->entries().size(), 202u);
    EXPECT_EQ(set->entries()[200].name, expected_last);
    EXPECT_EQ(set->entries()[201].name, expected_last + "/leaf.txt");
}

TEST(SourceWalk, FileInputGivesOneEntryAndInputsKeepTheirOrder) {
    test::TempDir tmp;
    const auto file = tmp.write("in/report.pdf", "%PDF-1.7 body");
    tmp.write("other/b.txt", "b");

    auto set = walk({file, tmp / "other"});
    ASSERT_TRUE(set.ok()) << error_message(set);
    EXPECT_THAT(names(*set), ElementsAre("report.pdf", "other/", "other/b.txt"));
    EXPECT_EQ(set->entries()[0].size, 13u);
    EXPECT_EQ(read_all(*set, set->entries()[0]), "%PDF-1.7 body");
    EXPECT_EQ(read_all(*set, set->entries()[2]), "b");

    const auto paths = set->paths();
    ASSERT_TRUE(paths.has_value());
    EXPECT_THAT(paths->roots, ElementsAre(file, tmp / "other"));
    std::vector<fs::path> sources;
    for (std::size_t i = 0; i < paths->sources.size(); ++i)
        sources.push_back(paths->sources.path(i));
    EXPECT_THAT(sources, ElementsAre(file, tmp / "other", tmp / "other/b.txt"));
}

TEST(SourceWalk, InputNamesAreTheLastPlainComponent) {
    test::TempDir tmp;
    tmp.write("Photos/p.jpg", "p");
    // A trailing slash or "." names the same folder, as a shell completion gives it.
    for (const std::string_view suffix : {"", "/", "/.", "//"}) {
        auto set = walk({fs::path((tmp / "Photos").string() + std::string(suffix))});
        ASSERT_TRUE(set.ok()) << suffix << ": " << error_message(set);
        EXPECT_THAT(names(*set), ElementsAre("Photos/", "Photos/p.jpg")) << suffix;
    }
    for (const fs::path& bad : {fs::path("."), fs::path(".."), fs::path("/"), tmp / "Photos/.."}) {
        auto set = walk({bad});
        ASSERT_FALSE(set.ok()) << bad;
        EXPECT_EQ(set.error().code(), ErrorCode::InvalidArgument);
        EXPECT_EQ(*set.error().text(), "unsupported input name: " + bad.string());
    }
}

TEST(SourceWalk, NamesAreStoredComposedAndKeepJapanese) {
    test::TempDir tmp;
    // "か" + combining voiced mark, "e" + combining acute: both as a Mac or a user might write them.
    const std::string ga_nfd = "\xE3\x81\x8B\xE3\x82\x99";
    const std::string e_nfd = "e\xCC\x81";
    tmp.write("書類/" + ga_nfd + ".txt", "ga");
    tmp.write("書類/caf" + e_nfd + "/メモ.txt", "memo");

    auto set = walk({tmp / "書類"});
    ASSERT_TRUE(set.ok()) << error_message(set);
    auto got = names(*set);
    std::sort(got.begin() + 1, got.end());
    EXPECT_THAT(got, ElementsAre("書類/", "書類/café/", "書類/café/メモ.txt", "書類/が.txt"));
    // The source keeps the bytes on disk, so the file can still be opened.
    for (const auto& e : set->entries())
        if (e.name == "書類/が.txt") {
            EXPECT_EQ(set->sources().path(e.source_index), tmp / ("書類/" + ga_nfd + ".txt"));
            EXPECT_EQ(read_all(*set, e), "ga");
        }
}

TEST(SourceWalk, NamesThatDifferOnlyInCaseOrNormalizationCollide) {
    struct Case {
        const char* what;
        std::string first; // created as a file unless it ends in "/"
        std::string second;
        std::string reported;
    };
    const Case cases[] = {
        {"ASCII case", "x/Notes.txt", "y/notes.txt", "notes.txt"},
        {"folder and file", "x/Data/", "y/data", "data"},
        {"decomposed and composed", "x/caf\xC3\xA9.txt", "y/cafe\xCC\x81.txt", "caf\xC3\xA9.txt"},
        {"non-ASCII case", "x/\xC3\x84rger.txt", "y/\xC3\xA4rger.txt", "\xC3\xA4rger.txt"},
        {"full-width case", "x/\xEF\xBC\xA1.txt", "y/\xEF\xBD\x81.txt", "\xEF\xBD\x81.txt"},
    };
    for (const Case& c : cases) {
        test::TempDir tmp;
        for (const std::string& rel : {c.first, c.second}) {
            if (rel.back() == '/')
                fs::create_directories(tmp / rel);
            else
                tmp.write(rel, "x");
        }
        const auto strip = [](std::string s) { return s.back() == '/' ? s.substr(0, s.size() - 1) : s; };
        auto set = walk({tmp / strip(c.first), tmp / strip(c.second)});
        ASSERT_FALSE(set.ok()) << c.what;
        EXPECT_EQ(set.error().code(), ErrorCode::InvalidArgument) << c.what;
        EXPECT_EQ(*set.error().text(), "two inputs map to the same archive name: " + c.reported) << c.what;
    }

    // Inside one folder the same rule holds; names that merely look alike do not collide.
    test::TempDir tmp;
    tmp.write("d/A.txt", "1");
    tmp.write("d/a.txt", "2");
    auto set = walk({tmp / "d"});
    ASSERT_FALSE(set.ok());
    EXPECT_THAT(*set.error().text(), ::testing::StartsWith("two inputs map to the same archive name: d/"));

    test::TempDir ok_tmp;
    ok_tmp.write("d/strasse.txt", "1");
    ok_tmp.write("d/stra\xC3\x9F"
                 "e.txt",
                 "2");
    EXPECT_TRUE(walk({ok_tmp / "d"}).ok());
}

TEST(SourceWalk, LinksInsideFoldersAreSkippedWithAWarning) {
    test::TempDir tmp;
    const auto d = tmp / "d";
    tmp.write("d/real.txt", "r");
    tmp.write("outside/secret.txt", "s");
    fs::create_symlink(d / "real.txt", d / "file-link");
    fs::create_directory_symlink(tmp / "outside", d / "dir-link");
    fs::create_symlink(tmp / "missing", d / "dangling");

    auto set = walk({d});
    ASSERT_TRUE(set.ok()) << error_message(set);
    EXPECT_THAT(names(*set), ElementsAre("d/", "d/real.txt"));
    std::vector<std::string> warnings(set->warnings().begin(), set->warnings().end());
    std::sort(warnings.begin(), warnings.end());
    EXPECT_THAT(warnings, ElementsAre("skipped symbolic link or junction: " + (d / "dangling").string(),
                                      "skipped symbolic link or junction: " + (d / "dir-link").string(),
                                      "skipped symbolic link or junction: " + (d / "file-link").string()));

    // Given as an input, a link is refused.
    for (const char* link : {"file-link", "dir-link", "dangling"}) {
        auto r = walk({d / link});
        ASSERT_FALSE(r.ok()) << link;
        EXPECT_EQ(r.error().code(), ErrorCode::InvalidArgument);
        EXPECT_EQ(*r.error().text(), "input is a symbolic link or junction: " + (d / link).string());
    }
}

TEST(SourceWalk, SpecialFilesAreSkippedWithAWarning) {
    test::TempDir tmp;
    tmp.write("d/a.txt", "a");
    ASSERT_EQ(::mkfifo((tmp / "d/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((tmp / "top-pipe").c_str(), 0600), 0);

    auto set = walk({tmp / "d", tmp / "top-pipe"});
    ASSERT_TRUE(set.ok()) << error_message(set);
    EXPECT_THAT(names(*set), ElementsAre("d/", "d/a.txt"));
    EXPECT_THAT(set->warnings(), ElementsAre("skipped special file: " + (tmp / "d/pipe").string(),
                                             "skipped special file: " + (tmp / "top-pipe").string()));
}

// Inputs that are only special files leave nothing to archive: the walk fails naming them rather
// than hand on an empty set for an empty archive.
TEST(SourceWalk, OnlySpecialFilesGiveNothingToCompress) {
    test::TempDir tmp;
    ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
    tmp.write("d/a.txt", "a");
    for (const std::vector<fs::path>& inputs :
         std::vector<std::vector<fs::path>>{{tmp / "pipe"}, {"/dev/null"}, {tmp / "pipe", "/dev/null"}}) {
        auto set = source_walk_inputs(inputs);
        ASSERT_FALSE(set.ok());
        EXPECT_EQ(set.error().code(), ErrorCode::InvalidArgument);
        std::string named;
        for (const fs::path& p : inputs)
            named += (named.empty() ? "" : "; ") + p.string();
        EXPECT_EQ(*set.error().text(), "nothing to compress, every input was skipped: " + named);
    }
    // One input that is archived is enough; an empty folder is one.
    fs::create_directories(tmp / "empty");
    for (const fs::path& kept : {tmp / "d", tmp / "empty"}) {
        auto set = walk({tmp / "pipe", kept});
        ASSERT_TRUE(set.ok()) << error_message(set);
        EXPECT_THAT(set->warnings(), ElementsAre("skipped special file: " + (tmp / "pipe").string()));
    }
}

// A NUL cuts a path short for the system: "d\0/x" would open d, list d/x/a.txt as d's own, then
// open d again below it, without end. Refused before anything is read.
TEST(SourceWalk, ANameWithANulIsRefused) {
    test::TempDir tmp;
    tmp.write("d/a.txt", "a");
    for (const std::string& tail : {std::string("\0/x", 3), std::string("\0", 1), std::string("/a.txt\0.pdf", 11)}) {
        const fs::path bad((tmp / "d").string() + tail);
        auto set = walk({bad});
        ASSERT_FALSE(set.ok());
        EXPECT_EQ(set.error().code(), ErrorCode::InvalidArgument);
        EXPECT_TRUE(set.error().text()->starts_with("unsupported input name: ")) << *set.error().text();
    }
}

// A folder mounted below itself (a bind mount) is one folder twice on the walk's path: refused
// rather than walked without end. Needs a mount namespace of its own, in a child process.
TEST(SourceWalk, AFolderInsideItselfIsRefused) {
    test::TempDir tmp;
    tmp.write("top/a.txt", "a");
    fs::create_directories(tmp / "top/again");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int flags = ::geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
        if (::unshare(flags) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount((tmp / "top").c_str(), (tmp / "top/again").c_str(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(77);
        auto set = walk({tmp / "top"});
        const bool refused = !set.ok() && set.error().code() == ErrorCode::InvalidArgument &&
                             *set.error().text() == "a folder lies inside itself: " + (tmp / "top/again").string();
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mount namespace may be made here (unshare and bind mounts are refused)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SourceWalk, BadInputsFailTheWholeWalk) {
    test::TempDir tmp;
    tmp.write("d/ok.txt", "x");

    auto none = source_walk_inputs({});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "invalid argument: no input given");

    auto missing = walk({tmp / "d", tmp / "nope"});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), ErrorCode::InputNotFound);
    EXPECT_EQ(*missing.error().path(), tmp / "nope");

    // Names that are not UTF-8: the input itself, and a file inside a folder.
    const std::string bad = "bad\xFF";
    tmp.write(bad, "x");
    auto bad_input = walk({tmp / bad});
    ASSERT_FALSE(bad_input.ok());
    EXPECT_EQ(*bad_input.error().text(),
              "unsupported input name: " + tmp.path().string() + "/bad\xEF\xBF\xBD");

    tmp.write("d/sub/" + bad, "x");
    auto bad_inside = walk({tmp / "d"});
    ASSERT_FALSE(bad_inside.ok());
    EXPECT_EQ(*bad_inside.error().text(),
              "unsupported file name: " + tmp.path().string() + "/d/sub/bad\xEF\xBF\xBD");
}

TEST(SourceWalk, UnreadableFolderFailsAndUnreadableFileFailsOnOpen) {
    test::TempDir tmp;
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    tmp.write("d/a.txt", "a");
    tmp.write("d/locked/inner.txt", "i");
    tmp.write("f/closed.txt", "c");
    fs::permissions(tmp / "d/locked", fs::perms::none);
    fs::permissions(tmp / "f/closed.txt", fs::perms::none);

    const auto folder = test::run_unprivileged([&] {
        auto r = walk({tmp / "d"});
        if (r.ok())
            return 0;
        const IoError* cause = r.error().cause();
        return r.error().code() == ErrorCode::Io && cause && cause->kind == IoError::Kind::PermissionDenied &&
                       r.error().message().find("d/locked") != std::string::npos
                   ? 1
                   : 2;
    });
    const auto file = test::run_unprivileged([&] {
        auto r = walk({tmp / "f"});
        if (!r.ok() || r->entries().size() != 2)
            return 2;
        auto reader = r->open_entry(r->entries()[1]);
        return reader.ok() ? 0 : (reader.error().code() == ErrorCode::Io ? 1 : 3);
    });
    fs::permissions(tmp / "d/locked", fs::perms::owner_all);
    if (!folder || !file)
        GTEST_SKIP() << "cannot drop root to user 65534, so nothing is unreadable here";
    EXPECT_EQ(*folder, 1) << "0: walk succeeded, 2: wrong error";
    EXPECT_EQ(*file, 1) << "0: open succeeded, 2: walk failed, 3: wrong error";
}

TEST(InputSource, DescribeLabelAndParentNameComeFromTheRoots) {
    test::TempDir tmp;
    const auto a = tmp.write("home/a/report.final.pdf", "x");
    const auto b = tmp.write("home/b.txt", "x");
    // A folder name that is not UTF-8 may hold an input; only its display form is changed.
    const auto c = tmp.write("odd\xFE/c.txt", "x");

    auto set = walk({a, b, c});
    ASSERT_TRUE(set.ok()) << error_message(set);
    EXPECT_EQ(set->describe(),
              a.string() + "; " + b.string() + "; " + tmp.path().string() + "/odd\xEF\xBF\xBD/c.txt");
    EXPECT_EQ(set->parent_name(), "a");
    EXPECT_EQ(set->label(Language::En), "report.final and 2 more");
    EXPECT_EQ(set->label(Language::Ja), "report.finalほか2件");
}

TEST(InputNaming, MultiLabel) {
    test::TempDir tmp;
    fs::create_directories(tmp / "Photos.2024");
    struct Case {
        std::vector<fs::path> roots;
        Language lang;
        std::string label;
    };
    const Case cases[] = {
        {{tmp / "Photos.2024"}, Language::En, "Photos.2024"}, // a folder keeps its dots
        {{"/tmp/report.final.pdf", "/x", "/y"}, Language::En, "report.final and 2 more"},
        {{"/tmp/report.final.pdf", "/x", "/y"}, Language::Ja, "report.finalほか2件"},
        {{"archive.tar.gz", "b", "c"}, Language::En, "archive.tar and 2 more"},
        {{".bashrc"}, Language::En, ".bashrc"},
        {{"notes"}, Language::En, "notes"},
        {{"/"}, Language::En, "archive"},
        {{".."}, Language::En, "archive"},
        {{}, Language::En, "archive"},
        {{"/", "b"}, Language::Ja, "archiveほか1件"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(naming_multi_label(c.roots, c.lang), c.label)
            << (c.roots.empty() ? "" : c.roots[0].string());
}

TEST(InputNaming, ParentName) {
    struct Case {
        std::vector<fs::path> roots;
        std::string parent;
    };
    const Case cases[] = {
        {{"/home/a/Photos", "/z/q"}, "a"},
        {{"/home/a/Photos/"}, "a"},
        {{"/x"}, ""},
        {{"file.txt"}, ""},
        {{"../file.txt"}, ""},
        {{"/"}, ""},
        {{}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(input_parent_name(c.roots), c.parent) << (c.roots.empty() ? "" : c.roots[0].string());
}
