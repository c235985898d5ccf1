/*
 * Moves a finished temporary archive to its final name and checks the outcome, for names built
 * from a template in a folder and for exact paths. Tests through compress_free_output_name also
 * pass a journal, which must be begun first because the placing is read back from it afterwards.
 * Tests of a race call archive::place_archive directly, since it takes a callback that sees each
 * target just before the move. Afterwards they look at the result, at the temporary file, which
 * must be gone whether the move worked or failed, and at whatever held the name.
 */
#include "kesra/compress_output_name.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "archive/place_archive.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace kesra;

namespace {

// 64 hex digits, of which a {hash} token uses the first eight: 3fa9c1d2.
const std::string kSha = "3fa9c1d2e4b5a6978877665544332211ffeeddccbbaa99887766554433221100";

using kesra::test::slurp;

// Of these values just the name shows up in the expected paths, because the templates used here
// contain no tokens but {name} and {hash}.
NameContext photos() {
    NameContext ctx;
    ctx.when = {1730332800, 9 * 3600};
    ctx.name = "photos";
    ctx.parent = "Pictures";
    ctx.count = 3;
    return ctx;
}

// A finished temporary archive as the builder leaves it: 0600 in the destination folder.
fs::path temp_archive(const test::TempDir& dir, std::string_view content = "archive bytes") {
    // The file name is fixed, so a second call in the same directory writes the same path. Tests
    // make that call after the previous archive has been moved or removed.
    const fs::path p = dir.write(".kesrazip-Xa9b2Q.part", content);
    // Set explicitly so that the permission check after the move does not depend on the umask.
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
    return p;
}

// A begun journal whose data folder lies inside the test's directory, so the TempDir must be
// declared before it and outlive it.
struct Journal {
    explicit Journal(const test::TempDir& dir) : data(dir / "data") {
        Note n = Note::for_this_process();
        // placing() looks inside the record, so the note needs one from the start.
        n.record = RecordNote{*Uuid::new_v4(), RecordFormat::zip, std::nullopt};
        guard = journal_begin(data, n);
    }
    // Reads the note back from the journal file, so it proves what was written and not what the
    // guard holds in memory. A failed read and a note without a record both give nullopt.
    std::optional<Placing> placing() const {
        auto n = journal_read(*guard.file());
        return n.ok() && n->record ? n->record->placing : std::nullopt;
    }
    fs::path data;
    // Starts with no journal file; the constructor body replaces it once data, declared before it,
    // has its value.
    JournalGuard guard{std::nullopt, Note{}};
};

// What takes a name: a file, a folder, or a link that points nowhere.
enum class Taker { file, folder, dangling_link };

void take(const fs::path& p, Taker t) {
    switch (t) {
    case Taker::file:
        std::ofstream(p) << "theirs";
        break;
    case Taker::folder:
        fs::create_directory(p);
        break;
    case Taker::dangling_link:
        // Nothing creates "nowhere", so fs::exists answers false for this link although the name
        // is taken. Code that checks names with fs::exists alone would miss it.
        fs::create_symlink(p.parent_path() / "nowhere", p);
        break;
    }
}

void expect_untouched(const fs::path& p, Taker t) {
    // lstat looks at the name itself; stat would follow the dangling link and fail.
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    switch (t) {
    case Taker::file:
        EXPECT_EQ(slurp(p), "theirs");
        break;
    case Taker::folder:
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_TRUE(fs::is_empty(p));
        break;
    case Taker::dangling_link:
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        // Had the archive been written through the link, "nowhere" would now exist.
        EXPECT_FALSE(fs::exists(p.parent_path() / "nowhere"));
        break;
    }
}

constexpr Taker kTakers[] = {Taker::file, Taker::folder, Taker::dangling_link};
const char* taker_name(Taker t) {
    return t == Taker::file ? "file" : t == Taker::folder ? "folder" : "dangling link";
}

TEST(CompressFreeOutputName, TemplateNameInTheFolderWithTheJournalNamingTheTarget) {
    test::TempDir dir;
    Journal journal(dir);
    const fs::path temp = temp_archive(dir);
    auto r = compress_free_output_name(temp, OutputFolder{dir.path(), "{name}_{hash}"}, photos(), kSha, "fp-text", true,
                                       journal.guard);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, dir / "photos_3fa9c1d2.zip"); // the hash token comes from the archive's SHA-256
    EXPECT_EQ(slurp(*r), "archive bytes");
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(fs::status(*r).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The fingerprint text and the flag given to the call must come back unchanged, next to the
    // final path and the hash.
    EXPECT_EQ(journal.placing(), (Placing{*r, kSha, "fp-text", true}));

    // A blank template is "{name}".
    const fs::path temp2 = temp_archive(dir, "second");
    r = compress_free_output_name(temp2, OutputFolder{dir.path(), " "}, photos(), kSha, "fp", false, journal.guard);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, dir / "photos.zip");
}

TEST(CompressFreeOutputName, ExactPathIsUsedAsGivenOrRefused) {
    test::TempDir dir;
    Journal journal(dir);
    const fs::path temp = temp_archive(dir);
    auto r =
        compress_free_output_name(temp, OutputExact{dir / "Chosen Name"}, photos(), kSha, "fp", true, journal.guard);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, dir / "Chosen Name"); // no extension added
    EXPECT_EQ(journal.placing()->target, dir / "Chosen Name");

    for (const Taker t : kTakers) {
        SCOPED_TRACE(taker_name(t));
        // The taker's name keeps the three targets apart, so all of them fit in one directory and
        // share one journal.
        const fs::path target = dir / (std::string("taken-") + taker_name(t) + ".zip");
        take(target, t);
        const fs::path temp2 = temp_archive(dir, "mine");
        r = compress_free_output_name(temp2, OutputExact{target}, photos(), kSha, "fp", true, journal.guard);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), ErrorCode::OutputExists);
        EXPECT_EQ(r.error().message(), "output already exists: " + target.string());
        // A refusal removes the temporary archive as well, so the caller has nothing left to retry
        // with.
        EXPECT_FALSE(fs::exists(temp2));
        expect_untouched(target, t);
        EXPECT_EQ(journal.placing()->target, target); // the journal named it before the attempt
    }
}

// A name taken by anything - a dangling link included - is skipped, and what holds it is left alone.
TEST(CompressFreeOutputName, TakenNamesAreSkipped) {
    for (const Taker t : kTakers) {
        SCOPED_TRACE(taker_name(t));
        test::TempDir dir;
        Journal journal(dir);
        take(dir / "photos.zip", t);
        const fs::path temp = temp_archive(dir);
        auto r = compress_free_output_name(temp, OutputFolder{dir.path(), "{name}"}, photos(), kSha, "fp", true,
                                           journal.guard);
        ASSERT_TRUE(r.ok()) << r.error().message();
        // Numbering starts at 2 and goes before the extension: photos.zip, then photos (2).zip.
        EXPECT_EQ(*r, dir / "photos (2).zip");
        EXPECT_EQ(slurp(*r), "archive bytes");
        expect_untouched(dir / "photos.zip", t);
    }
}

// Someone else creates the chosen name after it was chosen, just before the move.
TEST(CompressFreeOutputName, NameThatAppearsJustBeforeTheMove) {
    for (const Taker t : kTakers) {
        SCOPED_TRACE(taker_name(t));
        test::TempDir dir;
        std::vector<fs::path> targets;
        // Records each target and takes the first one only, so a second attempt finds its name
        // free.
        const auto racer = [&](const fs::path& target) {
            targets.push_back(target);
            if (targets.size() == 1)
                take(target, t);
        };

        // With a template the next number is taken.
        const fs::path temp = temp_archive(dir);
        auto r = archive::place_archive(temp, OutputFolder{dir.path(), "{name}"}, photos(), racer);
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(*r, dir / "photos (2).zip");
        // The first attempt aims at photos.zip, which the racer takes; the callback then runs
        // again for photos (2).zip, and that move succeeds.
        EXPECT_EQ(targets, (std::vector<fs::path>{dir / "photos.zip", dir / "photos (2).zip"}));
        expect_untouched(dir / "photos.zip", t);

        // An exact path fails.
        targets.clear();
        const fs::path temp2 = temp_archive(dir, "mine");
        r = archive::place_archive(temp2, OutputExact{dir / "exact.zip"}, photos(), racer);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), ErrorCode::OutputExists);
        expect_untouched(dir / "exact.zip", t);
        EXPECT_FALSE(fs::exists(temp2));
    }
}

TEST(CompressFreeOutputName, GivesUpAfterEightNamesTakenBeforeTheMove) {
    test::TempDir dir;
    int attempts = 0;
    const fs::path temp = temp_archive(dir);
    // Taking the name on each attempt means no move can succeed, so just the limit on attempts
    // ends the loop.
    auto r = archive::place_archive(temp, OutputFolder{dir.path(), "{name}"}, photos(), [&](const fs::path& target) {
        ++attempts;
        take(target, Taker::file);
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::Internal);
    EXPECT_EQ(r.error().message(), "internal error: could not find a free output file name");
    EXPECT_EQ(attempts, 8);
    EXPECT_FALSE(fs::exists(temp));
}

TEST(CompressFreeOutputName, OtherFailuresAreIoAndRemoveTheTemporaryFile) {
    test::TempDir dir;
    Journal journal(dir);
    const fs::path temp = temp_archive(dir);
    // The folder "gone" is never created, so the move fails for a reason other than a taken name
    // and must not be reported as OutputExists. The temporary file lies in the existing parent,
    // where it can still be removed.
    auto r = compress_free_output_name(temp, OutputFolder{dir / "gone", "{name}"}, photos(), kSha, "fp", true,
                                       journal.guard);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::Io);
    EXPECT_FALSE(fs::exists(temp));
}

} // namespace
