// Writes at a user's path while the target folder is swapped for another user's link to a foreign
// folder and back (renameat2 RENAME_EXCHANGE in a thread, as fast as it can): each writer's checks,
// temporary file and rename stay in the one folder it opened, and that link is never followed, so no
// foreign file changes, none is added, and no temporary file stays behind in either folder. The
// foreign files belong to another user (65534, mode 0600), as in a folder shared with someone else;
// the tests run as root to make them and skip otherwise.
#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kesra/backup.hpp"
#include "kesra/compress_build.hpp"
#include "kesra/compress_inputs.hpp"
#include "kesra/org.hpp"
#include "kesra/settings_export.hpp"
#include "kesra/space_claim.hpp"
#include "support/file_bytes.hpp"
#include "support/ledger_rows.hpp"
#include "support/recording_reporter.hpp"

namespace fs = std::filesystem;
using namespace kesra;

namespace {

constexpr std::uint64_t kMaxSwaps = 5'000'000;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using test::names_in;

bool temporary_name(const std::string& name) {
    return name.starts_with(".tmp") || name.starts_with(".kesrazip-");
}

// What a foreign file is, to tell whether anything touched it.
struct Seen {
    ino_t ino = 0;
    mode_t mode = 0;
    uid_t uid = 0;
    std::string content;
    bool operator==(const Seen&) const = default;
};

Seen seen(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return {};
    return {st.st_ino, st.st_mode, st.st_uid, slurp(p)};
}

// base/out is the folder the writers are given; base/swap is a link to base/foreign. The thread
// exchanges the two names until it is stopped or has made kMaxSwaps swaps.
class FolderSwap {
public:
    explicit FolderSwap(const fs::path& base) : out_(base / "out"), swap_(base / "swap") {}
    ~FolderSwap() { stop(); }

    void start() {
        thread_ = std::thread([this] {
            while (!stopping_.load(std::memory_order_relaxed) && swaps_ < kMaxSwaps) {
                if (::renameat2(AT_FDCWD, out_.c_str(), AT_FDCWD, swap_.c_str(), RENAME_EXCHANGE) == 0)
                    ++swaps_;
            }
        });
    }
    // Stops and leaves base/out a folder again.
    void stop() {
        if (!thread_.joinable())
            return;
        stopping_ = true;
        thread_.join();
        if (fs::is_symlink(out_))
            ::renameat2(AT_FDCWD, out_.c_str(), AT_FDCWD, swap_.c_str(), RENAME_EXCHANGE);
    }
    std::uint64_t swaps() const { return swaps_; }

private:
    fs::path out_;
    fs::path swap_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::uint64_t swaps_ = 0;
};

class SwappedFolderTest : public test::LedgerRowsTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "making another user's files needs root";
        LedgerRowsTest::SetUp();
        if (HasFatalFailure())
            return;
        test::RecordRow row;
        row.label = "tax-2024";
        add(row);
        fs::create_directories(out_);
        fs::create_directories(foreign_);
        fs::create_symlink(foreign_, base_ / "swap");
        ASSERT_EQ(::lchown((base_ / "swap").c_str(), 65534, 65534), 0);
    }

    // Runs `write` for target names 0..count-1 in base/out with `ext` while the folder is swapped,
    // every other name also a foreign file; then checks that nothing foreign changed or came and no
    // temporary file stayed. Returns how many writes succeeded.
    int race(int count, const std::string& ext, const std::function<bool(const fs::path&)>& write) {
        std::map<std::string, Seen> before;
        for (int i = 0; i < count; i += 2) {
            const std::string name = "target-" + std::to_string(i) + ext;
            const fs::path p = foreign_ / name;
            std::ofstream(p, std::ios::binary) << "another user's file " << i;
            EXPECT_EQ(::chown(p.c_str(), 65534, 65534), 0);
            EXPECT_EQ(::chmod(p.c_str(), 0600), 0);
            before[name] = seen(p);
        }
        int written = 0;
        FolderSwap swap(base_);
        swap.start();
        for (int i = 0; i < count; ++i)
            written += write(out_ / ("target-" + std::to_string(i) + ext)) ? 1 : 0;
        swap.stop();
        EXPECT_GT(swap.swaps(), 0u);

        std::set<std::string> foreign_names;
        for (const auto& [name, was] : before) {
            foreign_names.insert(name);
            EXPECT_EQ(seen(foreign_ / name), was) << name;
        }
        EXPECT_EQ(names_in(foreign_), foreign_names);
        for (const std::string& name : names_in(out_))
            EXPECT_FALSE(temporary_name(name)) << name;
        return written;
    }

    fs::path base_ = dir_ / "shared";
    fs::path out_ = base_ / "out";
    fs::path foreign_ = base_ / "foreign";
};

TEST_F(SwappedFolderTest, SettingsExportsReplaceNoForeignFileAndLeaveNoTemporaryFile) {
    const int written = race(60, ".json", [&](const fs::path& target) {
        return settings_export_write(ledger(), target).ok();
    });
    // Where the folder was ours at the opening, the export is there and is the owner's alone.
    for (const std::string& name : names_in(out_)) {
        struct stat st {};
        ASSERT_EQ(::lstat((out_ / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    EXPECT_EQ(static_cast<std::size_t>(written), names_in(out_).size());
    EXPECT_GT(written, 0);
}

// The user's own link in place of a folder is followed as before; another user's is not.
TEST_F(SwappedFolderTest, OnlyTheUsersOwnLinkToAFolderIsFollowed) {
    fs::create_symlink(out_, base_ / "mine");
    ASSERT_TRUE(util::write_file_atomic(base_ / "mine" / "a.json", "{}", util::RenameMode::no_replace).ok());
    EXPECT_EQ(slurp(out_ / "a.json"), "{}");
    auto refused = util::write_file_atomic(base_ / "swap" / "b.json", "{}", util::RenameMode::no_replace);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), ErrorCode::Io);
    EXPECT_NE(refused.error().message().find("a link another user made: " + (base_ / "swap").string()),
              std::string::npos)
        << refused.error().message();
    EXPECT_TRUE(fs::is_empty(foreign_));
}

TEST_F(SwappedFolderTest, OrgExportsLeaveForeignFilesAndNoTemporaryFile) {
    race(60, ".krorg", [&](const fs::path& target) { return org_file_write(target, OrgPolicy{}).ok(); });
}

TEST_F(SwappedFolderTest, SlowBackupExportsLeaveForeignFilesAndNoScratchFolder) {
    // Each export seals with a full-cost key derivation: a few are enough to meet the swaps.
    race(6, ".kesrabackup", [&](const fs::path& target) {
        return backup_export(ledger(), store_, target, SecretString("correct horse battery")).ok();
    });
}

TEST_F(SwappedFolderTest, CompressOutputsLeaveForeignFilesAndNoPartFile) {
    test::TempDir inputs;
    const fs::path file = inputs.write("report.txt", std::string(200000, 'r'));
    const fs::path roots[] = {file};
    auto set = source_walk_inputs(roots);
    ASSERT_TRUE(set.ok()) << set.error().message();
    test::RecordingReporter reporter;
    const CancelFlag cancel{false};
    race(30, ".zip", [&](const fs::path& target) {
        CompressOptions o;
        o.password = GeneratePassword{};
        o.output = OutputExact{target};
        o.level = CompressLevel::fast;
        SpaceClaimScope scope;
        return compress_build_zip(ledger(), o, *set, reporter, cancel).ok();
    });
}

} // namespace
