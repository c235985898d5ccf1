// The product's links and the guides' application pages: the host rule over a link table the test
// gives, the commands with the table of this build (no links), the guide catalogue's urls opened
// through the real opener (recording, fetching nothing), and HideSupportLinks from a real policy.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/links.hpp"
#include "kesra/guide_catalogue.hpp"
#include "support/command_rig.hpp"
#include "support/policy_namespace.hpp"
#include "support/recording_opener.hpp"

namespace kesra::app {
namespace {

using nlohmann::json;
using test::CommandRig;

constexpr SupportLinkTable kGoodLinks{{
    {"https://kesra.example/", "kesra.example"},
    {"https://x.example/kesra", "x.example"},
    {"https://www.note.example/kesra?ref=app", "note.example"},
    {"https://reddit.example#top", "reddit.example"},
    {"https://instagram.example", "instagram.example"},
}};

// The first application page the catalogue names.
std::string first_guide_url() {
    // Walks the catalogue in its own order and passes over an application whose url is absent as
    // well as one whose url is empty.
    for (const GuideRow& row : guide_rows()) {
        for (const App& app : row.guide->windows) {
            if (app.url && !app.url->empty())
                return std::string(*app.url);
        }
    }
    // An empty text means that the catalogue names no page, so a caller can tell it from a url.
    return {};
}

TEST(SupportLinks, TheHostRuleDecidesWhichLinkIsOffered) {
    struct Case {
        const char* url;
        const char* host;
        bool offered;
    };
    const std::vector<Case> cases = {
        {"https://kesra.example/", "kesra.example", true},
        {"https://kesra.example", "kesra.example", true},
        {"https://www.kesra.example/about", "kesra.example", true},
        {"https://kesra.example?x=1", "kesra.example", true},
        {"https://kesra.example:8443/", "kesra.example", false},
        {"https://user@kesra.example/", "kesra.example", false},
        {"https://kesra.example@evil.example/", "kesra.example", false},
        {"https://evil.example/kesra.example", "kesra.example", false},
        {"https://kesra.example.evil.example/", "kesra.example", false},
        {"https://wwwkesra.example/", "kesra.example", false},
        {"https://www.www.kesra.example/", "kesra.example", false},
        {"https://KESRA.example/", "kesra.example", false},
        {"http://kesra.example/", "kesra.example", false},
        {"https:///path", "kesra.example", false},
        {"", "kesra.example", false},
        {"https://kesra.example/", "", false},
    };
    for (const auto& c : cases) {
        // A new table for each case, with the site's slot alone filled, so no link of an earlier
        // case can answer.
        SupportLinkTable table{};
        table[0] = {c.url, c.host};
        const auto url = support_link_url(SupportLinkKind::site, false, table);
        EXPECT_EQ(url.has_value(), c.offered) << c.url << " for " << c.host;
        // A failed EXPECT does not stop the test, so the url is read only when there is one. It
        // must come back unchanged.
        if (url) {
            EXPECT_EQ(*url, c.url);
        }
        // Hiding wins over the host rule, also for the cases that are offered otherwise.
        EXPECT_FALSE(support_link_url(SupportLinkKind::site, true, table)) << "hidden: " << c.url;
    }
    // The table has no entry for this kind, so it gets no link even when nothing is hidden.
    EXPECT_FALSE(support_link_url(SupportLinkKind::support, false, kGoodLinks));
}

// The answer lists note, x, instagram, reddit although the table holds x, note, reddit, instagram.
// The whole text is compared, so the order counts.
TEST(SupportLinks, TheStatusListsTheSocialKindsInThePagesOrder) {
    EXPECT_EQ(support_links_status_text(false, kGoodLinks),
              R"({"site":true,"social":["note","x","instagram","reddit"],"support":false})");
    EXPECT_EQ(support_links_status_text(true, kGoodLinks), R"({"site":false,"social":[],"support":false})");
    // Breaks two links in two ways: the site's host no longer fits its url, and x names a port,
    // refused although 443 is the default for https. The other three stay listed, so one bad entry
    // does not take the rest with it.
    SupportLinkTable some = kGoodLinks;
    some[0].host = "other.example";
    some[1].url = "https://x.example:443/";
    EXPECT_EQ(support_links_status_text(false, some), R"({"site":false,"social":["note","instagram","reddit"],"support":false})");
}

class SupportLinksCommands : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running against a rig that did not start.
    void SetUp() override { ASSERT_EQ(rig.error(), ""); }
    test::RecordingOpener opener; // before the rig, so that GIO reads its folders
    CommandRig rig;
};

TEST_F(SupportLinksCommands, ThisBuildOffersNoProductLinks) {
    EXPECT_EQ(rig.call("support_links_status").text, R"({"site":false,"social":[],"support":false})");
    for (const char* kind : {"site", "x", "note", "reddit", "instagram", "support"})
        EXPECT_EQ(rig.call("support_link_open", {{"kind", kind}}).text, R"({"code":"INTERNAL","message":"no such link"})");
    // An object with the kind as its key and null as its value is read as that kind, so it gets
    // "no such link" and not the argument error.
    EXPECT_EQ(rig.call("support_link_open", {{"kind", {{"support", nullptr}}}}).text,
              R"({"code":"INTERNAL","message":"no such link"})");
    // Wrong case, an unknown name, an object whose value is not null, and a number all fail while
    // the arguments are read. That answer is a plain JSON string, without a code.
    for (const json& kind : {json("Site"), json("blog"), json{{"site", 1}}, json(3)}) {
        const auto reply = rig.call("support_link_open", {{"kind", kind}});
        EXPECT_TRUE(reply.text.starts_with("\"invalid args `kind` for command `support_link_open`: expected one of "))
            << reply.text;
    }
    EXPECT_TRUE(opener.opened_now().empty());
}

TEST_F(SupportLinksCommands, OnlyAGuidesOwnUrlOpensExactlyAsWritten) {
    const std::string url = first_guide_url();
    ASSERT_FALSE(url.empty()) << "the catalogue names application pages";
    const std::string not_guide = R"({"code":"INVALID_ARGUMENT","message":"invalid argument: not a guide link"})";
    // One slash more is enough for a refusal: the url must equal a catalogue entry as a whole.
    EXPECT_EQ(rig.call("open_guide_link", {{"url", url + "/"}}).text, not_guide);
    EXPECT_EQ(rig.call("open_guide_link", {{"url", ""}}).text, not_guide);
    EXPECT_EQ(rig.call("open_guide_link", {{"url", "https://evil.example/"}}).text, not_guide);
    // "null" is the answer of a command that succeeds without a value. The opener's program writes
    // its file on its own time, so the check below waits for the line.
    EXPECT_EQ(rig.call("open_guide_link", {{"url", url}}).text, "null");
    // The refused ones never reached the opener: the one it got is the guide's.
    EXPECT_EQ(opener.opened(1), std::vector<std::string>{url});
    EXPECT_TRUE(rig.call("open_guide_link", {{"url", 3}}).text.starts_with("\"invalid args `url`"));
}

TEST(SupportLinksPolicy, HiddenLinksAreRefusedEvenForAGuidesUrl) {
    test::RecordingOpener opener;
    test::policy_namespace::in_policy_namespace([&](CommandRig& rig, test::policy_namespace::Findings& f) {
        // The policy changes twice under one running rig, so the commands must go by the policy in
        // force at the time of the call.
        test::policy_namespace::set_policy(R"({"HideSupportLinks": true})");
        f.eq("status", rig.call("support_links_status").text, R"({"site":false,"social":[],"support":false})");
        f.eq("a guide's url", rig.call("open_guide_link", {{"url", first_guide_url()}}).text,
             R"({"code":"POLICY_DENIED","message":"HideSupportLinks"})");
        // "x" is no guide link, yet the answer names the policy: the policy is checked before the
        // url.
        f.eq("any text", rig.call("open_guide_link", {{"url", "x"}}).text,
             R"({"code":"POLICY_DENIED","message":"HideSupportLinks"})");
        // A product link is answered as if it did not exist, just as without a policy.
        f.eq("a product link", rig.call("support_link_open", {{"kind", "site"}}).text,
             R"({"code":"INTERNAL","message":"no such link"})");
        // A string is not the boolean the policy takes, so it counts as not set and the guide's
        // url opens.
        test::policy_namespace::set_policy(R"({"HideSupportLinks": "yes"})");
        f.eq("an unusable value hides nothing", rig.call("open_guide_link", {{"url", first_guide_url()}}).text, "null");
        // The list holds all that was opened so far, so an opening during the denied calls would
        // show here as a second entry.
        f.eq("only that one opened", json(opener.opened(1)).dump(), json({first_guide_url()}).dump());
    });
}

} // namespace
} // namespace kesra::app
