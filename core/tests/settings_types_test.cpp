/*
 * Checks how the password-mode and output-location settings turn into their wire strings and back.
 * Names are matched exactly, and a failed lookup comes back as an error result whose text quotes
 * the input and lists the accepted names in order, so adding or reordering a variant changes the
 * expected strings here.
 */
#include "kesra/settings_types.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kesra;

TEST(SettingsTypes, PasswordModeWireNames) {
    const std::pair<PasswordMode, const char*> names[] = {
        {PasswordMode::random, "random"},
        {PasswordMode::manual, "manual"},
        {PasswordMode::fixed, "fixed"},
        {PasswordMode::none, "none"},
    };
    for (const auto& [mode, name] : names) {
        EXPECT_EQ(password_mode_name(mode), name);
        EXPECT_EQ(password_mode_to_json(mode), nlohmann::json(name));
        EXPECT_EQ(*password_mode_variant(name), mode);
        EXPECT_EQ(*password_mode_from_json_value(json::Value::make_string(name)), mode);
    }
}

TEST(SettingsTypes, EnumerationsAreReadExactly) {
    auto wrong_case = password_mode_variant("Random");
    ASSERT_FALSE(wrong_case.ok());
    EXPECT_EQ(*wrong_case.error().text(),
              R"(unknown variant "Random", expected one of random, manual, fixed, none)");

    // Each document is valid JSON, so the parse succeeds and the refusal must come from the mode
    // reader; even an array holding a valid name is refused.
    for (const char* doc : {"0", "{}", "null", R"(["random"])"})
        EXPECT_FALSE(password_mode_from_json_value(*json::parse(doc)).ok()) << doc;

    EXPECT_EQ(*output_location_variant("beside_input"), OutputLocation::beside_input);
    EXPECT_EQ(*output_location_from_json_value(*json::parse(R"("ask")")), OutputLocation::ask);
    auto bad = output_location_variant("Folder");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(*bad.error().text(), R"(unknown variant "Folder", expected one of beside_input, folder, ask)");
}
