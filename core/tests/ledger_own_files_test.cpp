/*
 * Checks which targets are refused because they are the program's own files in its data folder.
 * The fixture fills such a folder with files of the protected names, beside a second folder for
 * links and unrelated files. A target can be recognised by its name inside the data folder, even
 * before the file exists, or by the identity of the file it leads to, whatever the path says. The
 * tests take the name rule alone first, then paths through links, then open descriptors.
 */
#include "kesra/ledger_own_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kesra/ledger.hpp"
#include "kesra/secret_store.hpp"
#include "kesra/settings.hpp"
#include "support/temp_dir.hpp"

using namespace kesra;
namespace fs = std::filesystem;

namespace {

class OwnFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The files only hold their own names as text, as no real ledger is needed.
        // kesra.db-journal is left out on purpose: later cases need a protected name without a
        // file.
        for (const char* name : {"kesra.db", "kesra.db-wal", "kesra.db-shm", "settings.json", "settings.lock",
                                 "ledger.lock", "ledger.made", "kesra.key", "kesra.key.ledger-lock-v1"})
            tmp_.write(data_ / name, name);
        fs::create_directories(elsewhere_);
    }

    // Returns either "allowed" or the error text, so a single comparison covers both the decision
    // and the wording.
    std::string refusal(const fs::path& target) const {
        const Status st = OwnFiles::of(data_).check(target);
        if (st.ok())
            return "allowed";
        EXPECT_EQ(st.error().code(), ErrorCode::InvalidArgument);
        return *st.error().text();
    }
    // The message repeats the target as the caller gave it. For a link it names the link, not the
    // file behind it.
    std::string refused_text(const fs::path& target) const {
        return target.string() + " is one of Kesra-ZIP's own files in its data folder " + data_.string() +
               "; choose another place";
    }

    test::TempDir tmp_;
    fs::path data_ = tmp_ / "data";
    fs::path elsewhere_ = tmp_ / "elsewhere";
};

TEST_F(OwnFilesTest, TheNamesAreThoseTheOtherModulesKeepTheirFilesUnder) {
    for (std::string_view name : {kLedgerDbName, kLedgerLockName, kLedgerMadeName, kPortableKeyFile,
                                  std::string_view(kSettingsFileName), std::string_view(kSettingsLockName)})
        EXPECT_TRUE(own_file_name(name)) << name;
    // The database's companions match by exact suffix, so kesra.db-walx is not one of them. For
    // the key, a dot and an entry name may follow, which leaves kesra.keys out.
    for (std::string_view name : {"kesra.db-wal", "kesra.db-shm", "kesra.db-journal", "kesra.key.ledger-lock-v1"})
        EXPECT_TRUE(own_file_name(name)) << name;
    for (std::string_view name :
         {"kesra.db.gz", "kesra.dbx", "kesra.db-walx", "kesra.keys", "settings.json.bad-1", "queue.json", "", "kesra"})
        EXPECT_FALSE(own_file_name(name)) << name;
}

// Every way of reaching one of the files, and nothing beside them.
TEST_F(OwnFilesTest, RefusesTheOwnFilesByNameAndByIdentityThroughLinks) {
    fs::create_directory_symlink(data_, tmp_ / "data-link");
    fs::create_symlink(data_ / "kesra.db", elsewhere_ / "ledger-link.db");
    // A hard link has no target to resolve: only the file's identity, shared by both names, gives
    // it away.
    fs::create_hard_link(data_ / "settings.json", elsewhere_ / "settings-copy.json");
    struct Case {
        const char* what;
        fs::path target;
        bool refused;
    };
    const Case cases[] = {
        {"the ledger", data_ / "kesra.db", true},
        {"its write-ahead log", data_ / "kesra.db-wal", true},
        {"a journal that does not exist yet", data_ / "kesra.db-journal", true},
        {"the settings", data_ / "settings.json", true},
        {"the lock file", data_ / "ledger.lock", true},
        {"the mark file", data_ / "ledger.made", true},
        {"the portable key", data_ / "kesra.key", true},
        {"a portable key entry", data_ / "kesra.key.ledger-lock-v1", true},
        {"through a linked folder", tmp_ / "data-link" / "kesra.db", true},
        {"through a dotted path", data_ / "." / "settings.json", true},
        {"a link elsewhere to the ledger", elsewhere_ / "ledger-link.db", true},
        {"a second name of the settings", elsewhere_ / "settings-copy.json", true},
        {"another file in the data folder", data_ / "notes.txt", false},
        {"the same name in another folder", elsewhere_ / "kesra.db", false},
        {"a folder that does not exist", tmp_ / "none" / "kesra.db", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal(c.target), c.refused ? refused_text(c.target) : "allowed");
    }
}

TEST_F(OwnFilesTest, AnOpenFileAndANameInAnOpenFolderAreCheckedAlike) {
    const OwnFiles own = OwnFiles::of(data_);
    const int ledger = ::open((data_ / "kesra.db").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(ledger, 0);
    // Opened under a name that says nothing: the file itself is what counts.
    EXPECT_FALSE(own.check_open(ledger, elsewhere_ / "x.log").ok());
    ::close(ledger);
    const fs::path other = tmp_.write(elsewhere_ / "x.log", "");
    const int fd = ::open(other.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_TRUE(own.check_open(fd, other).ok());
    ::close(fd);

    const int dir = ::open(data_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // No journal exists, so there is no identity to compare; the open folder and the name have to
    // be enough.
    EXPECT_FALSE(own.check_at(dir, "kesra.db-journal", data_ / "kesra.db-journal").ok());
    EXPECT_TRUE(own.check_at(dir, "archive.zip", data_ / "archive.zip").ok());
    ::close(dir);

    // No data folder: nothing to protect.
    EXPECT_TRUE(OwnFiles::of(tmp_ / "missing").check(data_ / "kesra.db").ok());
}

} // namespace
