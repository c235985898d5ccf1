/*
 * Checks that fresh ids are distinct, carry the version 4 marks and survive a trip through text,
 * and that parsing accepts upper case but refuses malformed text.
 */
#include "kesra/uuid.hpp"

#include <gtest/gtest.h>

using kesra::Uuid;

TEST(Uuid, NewIdsAreVersion4AndRoundTrip) {
    auto a = Uuid::new_v4();
    auto b = Uuid::new_v4();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(*a, *b);
    const std::string text = a->to_string();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    // The variant bits are binary 10, so this digit runs from 8 to b.
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
    EXPECT_EQ(Uuid::parse(text), *a);
}

TEST(Uuid, ParseTable) {
    EXPECT_EQ(Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E")->to_string(),
              "0f8fad5b-d9cb-469f-a165-70867728950e");
    // Empty, without hyphens, one digit short, a non-hex digit, a wrong separator.
    for (const char* bad : {"", "0f8fad5bd9cb469fa16570867728950e", "0f8fad5b-d9cb-469f-a165-70867728950",
                            "0f8fad5b-d9cb-469f-a165-70867728950g", "0f8fad5b-d9cb+469f-a165-70867728950e"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
}
