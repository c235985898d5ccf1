// The extraction plan: which of the request's values win over the extraction settings, where the
// result goes for the window's kind of request (the settings' folder as a fallback) and for the
// command line's (never a folder from the settings), and that the plan holds no password.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kesra/operation_plans.hpp"

namespace kesra {
namespace {

namespace fs = std::filesystem;

// Each value the second test's request sets differs from the one here (rename_old against
// overwrite, true against false, never against always), so a setting that leaked through would
// fail that test.
Settings folder_settings() {
    Settings s;
    s.extract.destination = ExtractDestination::folder;
    s.extract.folder = fs::path("/settings/out");
    s.extract.on_conflict = OnConflict::rename_old;
    s.extract.overwrite_only_newer = true;
    s.extract.overwrite_confirm = true;
    s.extract.smart_single = true;
    s.extract.remember = RememberMode::never;
    s.extract.names.skip_mac_files = true;
    s.extract.names.tidy = true;
    return s;
}

TEST(ExtractPlan, TheSettingsFillWhatTheRequestLeavesUnset) {
    const auto plan = extract_plan(folder_settings(), ExtractAsk{.archive = "/in/photos.zip"});
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    const ExtractOptions& o = plan->options;
    EXPECT_EQ(o.archive, fs::path("/in/photos.zip"));
    // The settings' folder is the parent: the archive's name without its extension is added, so
    // /settings/out and photos.zip give /settings/out/photos, while plan->folder below keeps the
    // bare parent.
    EXPECT_EQ(o.dest, fs::path("/settings/out/photos"));
    EXPECT_FALSE(o.flat);
    EXPECT_EQ(plan->folder, fs::path("/settings/out"));
    EXPECT_TRUE(plan->opens_when_done);
    EXPECT_EQ(o.on_conflict, ConflictRule::rename_old);
    EXPECT_TRUE(o.overwrite_only_newer);
    EXPECT_TRUE(o.overwrite_confirm);
    EXPECT_TRUE(o.smart_single);
    EXPECT_TRUE(o.skip_mac_files);
    EXPECT_TRUE(o.tidy_names);
    EXPECT_EQ(o.save_password, PasswordSaveMode::never);
    // Neither limit is taken from the settings: with no request they come from the constants.
    EXPECT_EQ(o.max_ratio, kDefaultMaxRatio);
    EXPECT_EQ(o.max_entries, kDefaultMaxEntries);
    EXPECT_EQ(o.ledger_gate, LedgerGate::open);
    EXPECT_FALSE(o.password.has_value());
    EXPECT_FALSE(o.saved_search.has_value());
}

TEST(ExtractPlan, TheRequestWinsAndTheCommandLineTakesNoFolderFromTheSettings) {
    // The switches are given as false, not left unset, against settings that are all true. A plan
    // that tested a switch's value instead of its presence would take false for "not asked" and
    // fall back to the setting.
    const ExtractAsk ask{.archive = "/in/photos.zip",
                         .dest = fs::path("Out/"),
                         .settings_folder = false,
                         .on_conflict = OnConflict::overwrite,
                         .overwrite_only_newer = false,
                         .overwrite_confirm = false,
                         .smart_single = false,
                         .skip_mac_files = false,
                         .save_password = PasswordSaveMode::always,
                         .max_ratio = 7};
    const auto plan = extract_plan(folder_settings(), ask);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    const ExtractOptions& o = plan->options;
    EXPECT_EQ(o.dest, fs::path("Out")) << "a trailing separator names the same folder";
    // The settings still name /settings/out, but with settings_folder false the plan reports no
    // folder and asks for nothing to be opened.
    EXPECT_EQ(plan->folder, std::nullopt);
    EXPECT_FALSE(plan->opens_when_done);
    EXPECT_EQ(o.on_conflict, ConflictRule::overwrite);
    EXPECT_FALSE(o.overwrite_only_newer);
    EXPECT_FALSE(o.overwrite_confirm);
    EXPECT_FALSE(o.smart_single);
    EXPECT_FALSE(o.skip_mac_files);
    EXPECT_TRUE(o.tidy_names) << "no request turns the tidy names off";
    EXPECT_EQ(o.save_password, PasswordSaveMode::always);
    EXPECT_EQ(o.max_ratio, 7u);

    // Without --output the result lands beside the archive, whatever the settings' folder.
    const auto beside = extract_plan(folder_settings(), ExtractAsk{.archive = "/in/a.zip", .settings_folder = false});
    ASSERT_TRUE(beside.ok());
    // The plan does not work out the path beside the archive itself; it leaves dest empty, and
    // that stands for the default place.
    EXPECT_EQ(beside->options.dest, std::nullopt);
}

TEST(ExtractPlan, AFlatExtractionGoesStraightIntoTheFolderAskedAndNeedsOne) {
    // The folder comes in through dest_dir, not dest. Being flat, the plan adds no folder named
    // after the archive: /d/ becomes /d, not /d/a.
    const auto flat =
        extract_plan(Settings{}, ExtractAsk{.archive = "/in/a.zip", .dest_dir = fs::path("/d/"), .flat = true});
    ASSERT_TRUE(flat.ok());
    EXPECT_EQ(flat->options.dest, fs::path("/d"));
    EXPECT_TRUE(flat->options.flat);
    EXPECT_FALSE(flat->opens_when_done);
    // dest_dir is set here but holds an empty path. That counts as no folder at all and is
    // refused, as a flat extraction has no fallback place to use.
    const auto none =
        extract_plan(Settings{}, ExtractAsk{.archive = "/in/a.zip", .dest_dir = fs::path(), .flat = true});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "invalid argument: no destination folder given");
}

} // namespace
} // namespace kesra
