/*
 * Tests writing, reading and checking of organisation policy files. Most cases put text into a
 * temporary folder, read it with org_file_read() and compare the policy, the ignored names, the
 * SHA-256 or the error text. golden_policy(), kGoldenText and kGoldenSha256 describe one and the
 * same file and have to change together, since both the writer and the reader are held to them.
 * The last test skips the file and hands parsed JSON to org_policy_from_json(), which takes an
 * array as well as an object.
 */
#include "kesra/org.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

using namespace kesra;
using kesra::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The text the writer must produce for golden_policy(), and its SHA-256 as computed by sha256sum.
constexpr std::string_view kGoldenText = R"({
  "format": "kesra-zip-org",
  "policy": {
    "always_verify": true,
    "backup_folder": "/srv/バックアップ/%USERNAME%",
    "disable_external_tools": false,
    "disable_ledger_unlock": false,
    "disable_purge": true,
    "disable_update_check": false,
    "disallow_no_password": false,
    "hide_from_capture": false,
    "hide_support_links": false,
    "ledger_lock_max_grace_secs": 300,
    "min_password_length": null,
    "password_mode": "manual",
    "require_ledger_lock": true
  },
  "version": 1
})";
constexpr std::string_view kGoldenSha256 = "e15a24098efca3d03f19961c0debb3e938e5d93ffda55afced98156c49b4f302";

// Sets a mode, flags, a string and a number, and leaves min_password_length unset so that the
// golden text shows a null next to real values.
OrgPolicy golden_policy() {
    return OrgPolicy{.password_mode = PasswordMode::manual,
                     .always_verify = true,
                     .disable_purge = true,
                     .backup_folder = "/srv/バックアップ/%USERNAME%",
                     .require_ledger_lock = true,
                     .ledger_lock_max_grace_secs = 300};
}

using kesra::test::slurp;

// Wraps the inside of a policy object in a whole file. The version is pasted in as raw JSON text,
// so a caller can also pass null, 1e0 or a quoted string.
std::string org_text(std::string_view policy_members, std::string_view version = "1") {
    return R"({"format": "kesra-zip-org", "version": )" + std::string(version) + R"(, "policy": {)" +
           std::string(policy_members) + "}}";
}

// A file that was read has no error to ask, so it becomes "(read)", and the comparison with the
// expected error fails with a readable text.
std::string error_text(const Result<OrgFile>& r) {
    return r.ok() ? "(read)" : *r.error().text();
}

} // namespace

TEST(OrgFile, WritesTheSortedIndentedFormAndReadsItBack) {
    TempDir tmp;
    const fs::path dest = tmp / "corp.krorg";
    auto sha = org_file_write(dest, golden_policy());
    ASSERT_TRUE(sha.ok()) << sha.error().message();
    EXPECT_EQ(*sha, kGoldenSha256);
    EXPECT_EQ(slurp(dest), kGoldenText);

    // The mask below drops the file type bits and leaves the permissions: read and write for the
    // owner, nothing for group and others.
    struct stat st {};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(test::folder_names(tmp.path()), std::vector<std::string>{"corp.krorg"}) << "no temporary file stays";

    auto back = org_file_read(dest);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(back->policy, golden_policy());
    EXPECT_TRUE(back->ignored.empty());
    EXPECT_EQ(back->sha256, kGoldenSha256);
}

TEST(OrgFile, DefaultPolicyWritesEveryMemberWithNulls) {
    TempDir tmp;
    ASSERT_TRUE(org_file_write(tmp / "d.krorg", OrgPolicy{}).ok());
    const std::string text = slurp(tmp / "d.krorg");
    // Unset optional members are written as null and flags as false, not left out. The fragments
    // carry no comma or indent, so member order does not matter here.
    for (const char* line :
         {"\"backup_folder\": null", "\"ledger_lock_max_grace_secs\": null", "\"min_password_length\": null",
          "\"password_mode\": null", "\"always_verify\": false"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(org_file_read(tmp / "d.krorg")->policy, OrgPolicy{});
}

TEST(OrgFile, NeverReplacesAnExistingFile) {
    TempDir tmp;
    const fs::path dest = tmp.write("corp.krorg", "keep me");
    auto r = org_file_write(dest, golden_policy());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::OutputExists);
    EXPECT_EQ(*r.error().path(), dest);
    EXPECT_EQ(slurp(dest), "keep me");
    EXPECT_EQ(test::folder_names(tmp.path()), std::vector<std::string>{"corp.krorg"});

    // A dangling symbolic link is an existing name too.
    fs::create_symlink(tmp / "nowhere", tmp / "link.krorg");
    EXPECT_EQ(org_file_write(tmp / "link.krorg", golden_policy()).error().code(), ErrorCode::OutputExists);
    // fs::exists() follows links, so this would fail if the writer had created the target through
    // the link.
    EXPECT_FALSE(fs::exists(tmp / "nowhere"));
}

TEST(OrgFile, WriteRefusesAnInvalidPolicyOrAMissingFolder) {
    TempDir tmp;
    auto invalid = org_file_write(tmp / "x.krorg", OrgPolicy{.min_password_length = 7});
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(*invalid.error().text(), "policy: min_password_length must be 8..=64");
    // The byte 0xFF occurs in no UTF-8 text, so this folder name cannot go into a JSON string.
    // Both refusals leave the folder empty.
    auto not_utf8 = org_file_write(tmp / "x.krorg", OrgPolicy{.backup_folder = "/srv/\xFF"});
    EXPECT_EQ(not_utf8.error().code(), ErrorCode::InvalidArgument);
    EXPECT_TRUE(test::folder_names(tmp.path()).empty());

    EXPECT_EQ(org_file_write(tmp / "absent" / "x.krorg", OrgPolicy{}).error().code(), ErrorCode::Io);
}

TEST(OrgFile, WriteWithoutAFolderPartUsesTheCurrentFolder) {
    TempDir tmp;
    const fs::path before = fs::current_path();
    fs::current_path(tmp.path());
    auto r = org_file_write("here.krorg", OrgPolicy{});
    // Goes back before the assertion: ASSERT_TRUE returns from the test on failure, and the
    // process would stay in a folder that belongs to tmp.
    fs::current_path(before);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(test::folder_names(tmp.path()), std::vector<std::string>{"here.krorg"});
}

TEST(OrgFile, RefusesWhatIsNotAnOrganisationFile) {
    TempDir tmp;
    // Being JSON is not enough: the top has to be an object, format has to match exactly, and
    // policy, if present, has to be an object. A null policy does not count as an absent one. All
    // these cases share one message.
    const std::pair<const char*, std::string> cases[] = {
        {"not JSON", "format: kesra-zip-org"},
        {"empty", ""},
        {"array", "[]"},
        {"byte-order mark", "\xEF\xBB\xBF" + org_text("")},
        {"format missing", R"({"version": 1, "policy": {}})"},
        {"format in another case", R"({"format": "Kesra-Zip-Org", "version": 1})"},
        {"format not a string", R"({"format": ["kesra-zip-org"], "version": 1})"},
        {"policy an array", R"({"format": "kesra-zip-org", "version": 1, "policy": []})"},
        {"policy null", R"({"format": "kesra-zip-org", "version": 1, "policy": null})"},
        {"text after the object", org_text("") + " x"},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        auto r = org_file_read(tmp.write("bad.krorg", text));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "invalid argument: not a Kesra-ZIP organisation file (.krorg)");
    }
}

TEST(OrgFile, OnlyVersionOneIsRead) {
    TempDir tmp;
    // 1.0 and 1e0 equal one as numbers but are refused: the version has to be written as the
    // integer 1. Lower values, other types and a missing version get the same text as a higher
    // one.
    for (const char* version : {"2", "0", "1.0", "\"1\"", "-1", "null", "1e0"}) {
        auto r = org_file_read(tmp.write("v.krorg", org_text("", version)));
        EXPECT_EQ(error_text(r), "this .krorg file is from a newer version of Kesra-ZIP") << version;
    }
    auto missing = org_file_read(tmp.write("v.krorg", R"({"format": "kesra-zip-org"})"));
    EXPECT_EQ(error_text(missing), "this .krorg file is from a newer version of Kesra-ZIP");
}

TEST(OrgFile, SizeLimitIs262144Bytes) {
    TempDir tmp;
    std::string text = org_text(R"("always_verify": true)");
    // Position 1 lies just after the opening brace, where JSON allows any amount of white space.
    // The padding is the limit minus the present size, so the file reaches exactly 262144 bytes
    // with its meaning unchanged.
    text.insert(1, kOrgFileMaxBytes - text.size(), ' ');
    ASSERT_EQ(text.size(), 262144u);
    auto exact = org_file_read(tmp.write("big.krorg", text));
    ASSERT_TRUE(exact.ok()) << exact.error().message();
    EXPECT_TRUE(exact->policy.always_verify);

    // One more space gives 262145 bytes: still valid JSON, refused for its size alone.
    text.insert(1, " ");
    EXPECT_EQ(error_text(org_file_read(tmp.write("big.krorg", text))),
              "not a Kesra-ZIP organisation file (.krorg)");
}

TEST(OrgFile, MissingPathsAndFoldersAreNotFound) {
    TempDir tmp;
    // A folder given as the file and a file inside an absent folder count as not found, and the
    // error names the path as it was passed in.
    for (const fs::path& p : {tmp / "absent.krorg", tmp.path(), tmp / "absent" / "x.krorg"}) {
        auto r = org_file_read(p);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), ErrorCode::InputNotFound) << p;
        EXPECT_EQ(*r.error().path(), p);
    }
}

TEST(OrgFile, PolicyMembersDefaultsUnknownNamesAndRepeats) {
    TempDir tmp;
    auto no_policy = org_file_read(tmp.write("a.krorg", R"({"version": 1, "format": "kesra-zip-org"})"));
    ASSERT_TRUE(no_policy.ok()) << no_policy.error().message();
    EXPECT_EQ(no_policy->policy, OrgPolicy{});
    EXPECT_TRUE(no_policy->ignored.empty());

    auto extra = org_file_read(tmp.write(
        "b.krorg",
        org_text(R"("zeta": 1, "disable_purge": true, "alpha": [], "zeta": 2, "Always_Verify": true)")));
    ASSERT_TRUE(extra.ok()) << extra.error().message();
    // Unknown names do not fail the read; they are listed once each in byte order. zeta stands
    // twice in the text but once here, and Always_Verify comes before alpha because capitals sort
    // first. Names are matched with their case, so Always_Verify does not set always_verify.
    EXPECT_EQ(extra->ignored, (std::vector<std::string>{"Always_Verify", "alpha", "zeta"}));
    EXPECT_EQ(extra->policy, OrgPolicy{.disable_purge = true});

    // The last of repeated members counts, in the policy object and at the top.
    auto repeated =
        org_file_read(tmp.write("c.krorg", R"({"format": "x", "format": "kesra-zip-org", "version": 1,
                       "policy": {"always_verify": true, "always_verify": false, "password_mode": "random",
                                  "password_mode": null}})"));
    // format is wrong first and right second, so the file is accepted. always_verify ends as false
    // and password_mode as null, which takes back the earlier random, leaving the default policy.
    ASSERT_TRUE(repeated.ok()) << repeated.error().message();
    EXPECT_EQ(repeated->policy, OrgPolicy{});
}

TEST(OrgFile, CheckValueIsTheSha256OfTheFileBytes) {
    TempDir tmp;
    auto r = org_file_read(tmp.write("g.krorg", kGoldenText));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->sha256, kGoldenSha256);
    EXPECT_EQ(r->policy, golden_policy());
}

TEST(OrgFile, PolicyValuesAreTypedAndValidated) {
    TempDir tmp;
    // A wrong type is reported with the value found: -8 is no non-negative integer. A right type
    // outside its range is reported with the range: -1 fits the signed ledger_lock_max_grace_secs
    // but fails 0..=86400. "none" is a known password_mode that a policy does not allow, while
    // "Random" is not known at all. 9223372036854775808 is 2^63, one more than a signed 64-bit
    // integer holds.
    const std::pair<const char*, const char*> cases[] = {
        {R"("min_password_length": 7)", "policy: min_password_length must be 8..=64"},
        {R"("min_password_length": 65)", "policy: min_password_length must be 8..=64"},
        {R"("ledger_lock_max_grace_secs": -1)", "policy: ledger_lock_max_grace_secs must be 0..=86400"},
        {R"("ledger_lock_max_grace_secs": 86401)", "policy: ledger_lock_max_grace_secs must be 0..=86400"},
        {R"("password_mode": "none")", "policy: password_mode must be random or manual"},
        {R"("password_mode": "fixed", "min_password_length": 5)",
         "policy: password_mode must be random or manual"},
        {R"("backup_folder": "   ")", "policy: backup_folder is empty"},
        {R"("always_verify": "yes")",
         R"(policy: always_verify: invalid type: string "yes", expected a boolean)"},
        {R"("always_verify": 1)", "policy: always_verify: invalid type: integer 1, expected a boolean"},
        {R"("require_ledger_lock": null)",
         "policy: require_ledger_lock: invalid type: null, expected a boolean"},
        {R"("min_password_length": 20.0)",
         "policy: min_password_length: invalid type: number 20.0, expected a non-negative integer"},
        {R"("min_password_length": -8)",
         "policy: min_password_length: invalid type: integer -8, expected a non-negative integer"},
        {R"("ledger_lock_max_grace_secs": 9223372036854775808)",
         "policy: ledger_lock_max_grace_secs: invalid type: integer 9223372036854775808, expected a signed "
         "64-bit "
         "integer"},
        {R"("password_mode": "Random")",
         R"(policy: password_mode: unknown variant "Random", expected one of random, manual, fixed, none)"},
        {R"("password_mode": 0)",
         "policy: password_mode: invalid type: integer 0, expected one of random, manual, "
         "fixed, none"},
        {R"("backup_folder": 5)", "policy: backup_folder: invalid type: integer 5, expected a string"},
    };
    for (const auto& [members, want] : cases) {
        auto r = org_file_read(tmp.write("p.krorg", org_text(members)));
        EXPECT_EQ(error_text(r), want) << members;
        if (!r.ok()) {
            EXPECT_EQ(r.error().code(), ErrorCode::InvalidArgument);
        }
    }

    // Both ends of a range belong to it: 64 is the highest length and 0 the lowest grace time. " b
    // " keeps its spaces, although a folder of nothing but spaces is refused.
    auto edges = org_file_read(tmp.write(
        "e.krorg",
        org_text(R"("min_password_length": 64, "ledger_lock_max_grace_secs": 0, "backup_folder": " b ",
                               "password_mode": "random", "disallow_no_password": true)")));
    ASSERT_TRUE(edges.ok()) << edges.error().message();
    EXPECT_EQ(edges->policy, (OrgPolicy{.disallow_no_password = true,
                                        .password_mode = PasswordMode::random,
                                        .min_password_length = 64,
                                        .backup_folder = " b ",
                                        .ledger_lock_max_grace_secs = 0}));
}

namespace {

// Checks a policy without the file around it, so neither format nor version is needed. A parse
// error is passed on.
Result<OrgPolicy> policy_of(std::string_view text) {
    auto value = json::parse(text);
    if (!value.ok())
        return std::move(value).error();
    return org_policy_from_json(*value);
}

} // namespace

// The window sends a policy as an object or as an array by position in member order.
TEST(OrgPolicyFromJson, AnArrayGivesTheMembersByPosition) {
    auto short_form = policy_of(R"([true, "manual", 12])");
    ASSERT_TRUE(short_form.ok()) << short_form.error().message();
    EXPECT_EQ(*short_form, (OrgPolicy{.disallow_no_password = true,
                                      .password_mode = PasswordMode::manual,
                                      .min_password_length = 12}));

    // All thirteen positions are filled. Counted from 0, always_verify is 3, backup_folder 10,
    // require_ledger_lock 11 and ledger_lock_max_grace_secs 12. This is not the sorted order of
    // the file, and moving a member would change what an array means.
    auto whole = policy_of(R"([false, null, null, true, false, false, false, false, false, false, "/b", true, 300])");
    ASSERT_TRUE(whole.ok()) << whole.error().message();
    EXPECT_EQ(*whole, (OrgPolicy{.always_verify = true,
                                 .backup_folder = "/b",
                                 .require_ledger_lock = true,
                                 .ledger_lock_max_grace_secs = 300}));
    EXPECT_EQ(*policy_of("[]"), OrgPolicy{});

    // The first array has a valid value at each of the thirteen positions and fails for the extra
    // one. In the second the error names the member, not its index, and a quoted number is not
    // converted.
    const std::pair<const char*, const char*> refused[] = {
        {R"([false, null, null, false, false, false, false, false, false, false, null, false, null, true])",
         "policy: expected at most 13 values, got 14"},
        {R"([false, "manual", "12"])",
         R"(policy: min_password_length: invalid type: string "12", expected a non-negative integer)"},
        {R"("random")", R"(policy: invalid type: string "random", expected an object or an array)"},
    };
    for (const auto& [text, want] : refused) {
        auto r = policy_of(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(*r.error().text(), want) << text;
    }
}
