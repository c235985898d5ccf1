/*
 * Pins the JSON of a compress report as exact text, with and without a purge, and checks that
 * options holding a manual password can be moved but not copied. The expected text comes from the
 * shared sample report, so a change to that sample has to be matched here.
 */
#include "kesra/compress_request.hpp"

#include <type_traits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kesra/wire.hpp"
#include "support/report_samples.hpp"

using namespace kesra;

using test::sample_compress_report;

TEST(CompressReport, JsonHasTheFieldsInOrderAndPurgeNullWithoutPurge) {
    EXPECT_EQ(compress_report_to_json(sample_compress_report())->dump(),
              R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","output":"/home/u/Photos.zip",)"
              R"("entries":3,"bytes_in":1200,"bytes_out":900,)"
              R"("password_generated":true,"encrypted":true,"verified":true,)"
              R"("sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
              R"("warnings":["skipped symbolic link or junction: /home/u/Photos/link"],"purge":null})");
}

TEST(CompressReport, JsonCarriesThePurgeObject) {
    CompressReport r = sample_compress_report();
    // An empty list must be written as [], not as null or left out.
    r.warnings.clear();
    PurgeReport purge;
    // Just kept and reason are set; the expected false, empty trashed list and null snapshot come
    // from PurgeReport's defaults.
    purge.kept = {"/home/u/Photos"};
    purge.reason = PurgeReason{kPurgeOtherFilesystem, "/home/u/Photos: not on the same file system as the home Trash"};
    r.purge = purge;

    const auto j = *compress_report_to_json(r);
    EXPECT_EQ(j["warnings"].dump(), "[]");
    EXPECT_EQ(j["purge"].dump(),
              R"({"done":false,"trashed":[],"kept":["/home/u/Photos"],"reason":{"code":"OTHER_FILESYSTEM",)"
              R"("message":"/home/u/Photos: not on the same file system as the home Trash"},"snapshot":null})");
}

TEST(CompressOptions, HoldsAManualPasswordOnlyAsAMoveOnlySecret) {
    // A copy of the request would be a second, separately freed copy of the password.
    static_assert(!std::is_copy_constructible_v<CompressOptions>);
    // Being noexcept lets a std::vector of options move its elements when it grows.
    static_assert(std::is_nothrow_move_constructible_v<CompressOptions>);

    CompressOptions opts;
    opts.password = ManualPassword{SecretString("correct horse")};
    opts.output = OutputFolder{"/home/u", "{name}"};
    opts.purge = true;
    CompressOptions taken = std::move(opts);
    // The move must carry the variant's active alternative along with the secret text.
    ASSERT_TRUE(std::holds_alternative<ManualPassword>(taken.password));
    EXPECT_EQ(std::get<ManualPassword>(taken.password).password.view(), "correct horse");
}
