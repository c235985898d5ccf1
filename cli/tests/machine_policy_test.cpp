// org import --machine writing this computer's /etc/kesra-zip/policy.json for real, run as the
// program inside a private user and mount namespace (unshare -rm). There an overlay over /etc sends
// every write into a temporary folder of the test; the real /etc is never written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "kesra/crypto.hpp"
#include "output_capture.hpp"
#include "run_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kesra::test;

constexpr const char* kUnshare = "/usr/bin/unshare";

std::string org_text(std::string_view policy) {
    return R"({"format": "kesra-zip-org", "version": 1, "policy": {)" + std::string(policy) + "}}";
}

struct stat stat_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        ADD_FAILURE() << "cannot stat " << p;
    return st;
}

// /etc inside the namespace is an overlay whose upper layer is `upper`: /etc/kesra-zip is
// upper/kesra-zip, kept from one run to the next.
class MachinePolicyNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(upper());
        fs::create_directories(tmp_ / "work");
        const auto plain = run_process(kUnshare, {"-rm", "true"});
        if (plain.exit_status != 0)
            GTEST_SKIP() << "this machine refuses unprivileged user and mount namespaces (unshare -rm true: "
                         << plain.err << ")";
        const auto overlay = run(true_program(), {});
        if (overlay.exit_status != 0)
            GTEST_SKIP() << "this kernel refuses an overlay over /etc inside a user namespace: " << overlay.err;
    }

    static std::string true_program() { return fs::exists("/usr/bin/true") ? "/usr/bin/true" : "/bin/true"; }

    fs::path upper() const { return tmp_ / "upper"; }
    fs::path folder() const { return upper() / "kesra-zip"; }
    fs::path policy_file() const { return folder() / "policy.json"; }

    // Runs the program inside the namespace with the file-creation mask 077.
    ProcessResult run(const std::string& program, const std::vector<std::string>& args) const {
        const std::string script = "mount -t overlay kesra-etc -o lowerdir=/etc,upperdir=" + upper().string() +
                                   ",workdir=" + (tmp_ / "work").string() + " /etc && umask 077 && exec \"$0\" \"$@\"";
        std::vector<std::string> all = {"-rm", "sh", "-c", script, program};
        all.insert(all.end(), args.begin(), args.end());
        return run_process(kUnshare, all, {}, {"KESRAZIP_DATA_DIR=" + (tmp_ / "data").string(), "LANG=C"});
    }

    ProcessResult cli(const std::vector<std::string>& args) const { return run(KESRA_CLI_PATH, args); }

    TempDir tmp_;
};

TEST_F(MachinePolicyNamespace, AMatchingDigestWrites0644AndAChangedFileLeavesThePolicyAsItWas) {
    const bool real_folder_existed = fs::exists("/etc/kesra-zip");
    const std::string shown = org_text(R"("always_verify": true, "min_password_length": 12)");
    const auto file = tmp_.write("team.krorg", shown);
    std::string digest = kesra::crypto::sha256_hex(kesra::crypto::as_bytes(shown)).value();
    std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return std::toupper(c); });

    auto r = cli({"org", "import", "--file", file.string(), "--machine", "--expect-sha256", " " + digest + " "});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string written = "{\n  \"AlwaysVerify\": 1,\n  \"MinPasswordLength\": 12\n}\n";
    EXPECT_EQ(read_file(policy_file()), written);
    EXPECT_EQ(stat_of(policy_file()).st_mode & 07777, 0644u) << "whatever the umask";
    EXPECT_EQ(stat_of(folder()).st_mode & 07777, 0755u);
    EXPECT_EQ(stat_of(policy_file()).st_uid, ::geteuid());

    // Both programs' policy reader takes the written file as this computer's policy.
    r = cli({"policy"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("generated passwords: at least 12 characters\n"), std::string::npos) << r.out;

    // The file changes after its digest was taken: nothing is applied.
    tmp_.write("team.krorg", org_text(R"("always_verify": true, "min_password_length": 8)"));
    r = cli({"org", "import", "--file", file.string(), "--machine", "--expect-sha256", digest});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err,
              "error: invalid argument: the organisation file changed after it was checked; nothing was applied\n");
    EXPECT_EQ(read_file(policy_file()), written);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"policy.json"});

    EXPECT_EQ(fs::exists("/etc/kesra-zip"), real_folder_existed) << "the real /etc was written";
}

} // namespace
