#include "kesra/markup.hpp"

#include <gtest/gtest.h>

using namespace kesra;

namespace {

TEST(Markup, EscapesTheFiveSpecialCharactersAndTheApostropheOnlyWhenAsked) {
    const std::string_view text = "a&b<c>d\"e'f";
    EXPECT_EQ(markup_escape(text, Apostrophe::escaped), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
    EXPECT_EQ(markup_escape(text, Apostrophe::kept), "a&amp;b&lt;c&gt;d&quot;e'f");
}

TEST(Markup, LeavesEveryOtherByteAsItIs) {
    // An entity already in the text is escaped again: the text is never read as markup.
    EXPECT_EQ(markup_escape("caf\xc3\xa9\n\t&amp;\x01", Apostrophe::kept), "caf\xc3\xa9\n\t&amp;amp;\x01");
    EXPECT_EQ(markup_escape("", Apostrophe::escaped), "");
}

} // namespace
