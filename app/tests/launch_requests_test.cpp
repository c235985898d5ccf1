// Launch requests without windows: the switch grammar, the JSON the page gets, the queue by label
// and the paths of a forwarded start.
#include <gtest/gtest.h>

#include "launch/launch_requests.hpp"

namespace kesra::app {
namespace {

using Args = std::vector<std::string>;

// Each row is a whole command line, with the program name first and the switch second. The rows
// pin these rules: the switch must match exactly, including case; switches that take a folder use
// the next argument as dir; empty path arguments are dropped. A request with no path left, or with
// an empty folder, yields nullopt.
TEST(LaunchRequests, GrammarTurnsArgumentsIntoAtMostOneRequest) {
    struct Case {
        Args args;
        std::optional<LaunchRequest> want;
    };
    using K = LaunchKind;
    // Only the second argument is read as a switch. After it, "--extract" and even "--" are
    // ordinary paths, and a repeated path is kept twice. Two switches share the kind extract_to
    // and differ in flat: --extract-here sets it, --extract-to leaves it false.
    const std::vector<Case> cases{
        {{"kz"}, std::nullopt},
        {{"kz", "--compress"}, std::nullopt},
        {{"kz", "--compress", "", ""}, std::nullopt},
        {{"kz", "--extract-to", "", "a.zip"}, std::nullopt},
        {{"kz", "--extract-to", "out"}, std::nullopt},
        {{"kz", "--extract-to", "out", ""}, std::nullopt},
        {{"kz", "--COMPRESS", "a"}, std::nullopt},
        {{"kz", "--compress=a"}, std::nullopt},
        {{"kz", "a.zip"}, std::nullopt},
        {{"kz", "--help", "a"}, std::nullopt},
        {{"kz", "--compress", "", "f"}, LaunchRequest{.kind = K::compress, .paths = {"f"}}},
        {{"kz", "--compress", "--extract", "f"}, LaunchRequest{.kind = K::compress, .paths = {"--extract", "f"}}},
        {{"kz", "--compress", "--", "f", "f"}, LaunchRequest{.kind = K::compress, .paths = {"--", "f", "f"}}},
        {{"kz", "--extract-here", "d", "a.zip", "b.zip"},
         LaunchRequest{.kind = K::extract_to, .paths = {"a.zip", "b.zip"}, .dir = "d", .flat = true}},
        {{"kz", "--extract-to", "d", "a.zip"},
         LaunchRequest{.kind = K::extract_to, .paths = {"a.zip"}, .dir = "d", .flat = false}},
        {{"kz", "--compress-here", "d", "x"}, LaunchRequest{.kind = K::compress_here, .paths = {"x"}, .dir = "d"}},
        {{"kz", "--compress-each-here", "d", "x"},
         LaunchRequest{.kind = K::compress_each_here, .paths = {"x"}, .dir = "d"}},
        {{"kz", "--identify", "f"}, LaunchRequest{.kind = K::inspect, .paths = {"f"}}},
        {{"kz", "--compress-each", "f"}, LaunchRequest{.kind = K::compress_each, .paths = {"f"}}},
        {{"kz", "--extract", "f"}, LaunchRequest{.kind = K::extract, .paths = {"f"}}},
        {{"kz", "--list", "f"}, LaunchRequest{.kind = K::list, .paths = {"f"}}},
        {{"kz", "--org", "f"}, LaunchRequest{.kind = K::org, .paths = {"f"}}},
        {{"kz", "--pdf-protect", "f"}, LaunchRequest{.kind = K::pdf_protect, .paths = {"f"}}},
        {{"kz", "--pdf-unprotect", "f"}, LaunchRequest{.kind = K::pdf_unprotect, .paths = {"f"}}},
        // Bytes that are not UTF-8 stay as they are.
        {{"kz", "--extract", "caf\xe9.zip"}, LaunchRequest{.kind = K::extract, .paths = {"caf\xe9.zip"}}},
    };
    // Fields a row leaves out keep their defaults and are still compared, so a stray dir or flat
    // fails the row. The arguments are printed because all rows share this one assertion.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_launch_request(c.args), c.want) << testing::PrintToString(c.args);
    }
}

TEST(LaunchRequests, JsonHasTheKindFirstAndTheFieldsInOrder) {
    const std::vector<LaunchRequest> requests{
        {.kind = LaunchKind::extract_to, .paths = {"a \"1\".zip", "caf\xe9.zip"}, .dir = "/d", .flat = true},
        {.kind = LaunchKind::compress_here, .paths = {"x"}, .dir = "/d"},
        {.kind = LaunchKind::inspect, .paths = {"f"}},
        {.kind = LaunchKind::stage, .paths = {}},
    };
    // The text is compared byte for byte, so field order matters. An empty dir is left out, while
    // paths is written even when empty. JSON text has to be UTF-8, so the lone byte e9, which the
    // parser keeps, comes out here as U+FFFD (ef bf bd).
    EXPECT_EQ(launch_requests_text(requests),
              "[{\"kind\":\"extract_to\",\"dir\":\"/d\",\"paths\":[\"a \\\"1\\\".zip\",\"caf\xef\xbf\xbd.zip\"],"
              "\"flat\":true},{\"kind\":\"compress_here\",\"dir\":\"/d\",\"paths\":[\"x\"]},"
              "{\"kind\":\"inspect\",\"paths\":[\"f\"]},{\"kind\":\"stage\",\"paths\":[]}]");
    EXPECT_EQ(launch_requests_text({}), "[]");
}

// Pushes for three labels are interleaved in one shared list, so a take has to pick out its own
// entries without disturbing the others.
TEST(LaunchRequests, EachWindowTakesOnlyItsOwnInPushOrder) {
    AppState state;
    const auto req = [](std::string p) { return LaunchRequest{.kind = LaunchKind::extract, .paths = {std::move(p)}}; };
    launch_queue_push(state, "quick", req("1"));
    launch_queue_push(state, "list", req("2"));
    launch_queue_push(state, "quick", req("3"));
    launch_queue_push(state, "main", req("4"));
    // Taking also removes: "1" and "3" come back in push order, and a second take finds nothing.
    EXPECT_EQ(launch_queue_take(state, "quick"), (std::vector{req("1"), req("3")}));
    EXPECT_TRUE(launch_queue_take(state, "quick").empty());
    EXPECT_EQ(launch_queue_take(state, "main"), (std::vector{req("4")}));
    EXPECT_EQ(launch_queue_take(state, "list"), (std::vector{req("2")}));
    // The entries live in the state itself, so once each label has been taken nothing may remain.
    EXPECT_TRUE(state.launch_requests.empty());
}

TEST(LaunchRequests, AForwardedStartsRelativePathsAreTakenFromItsFolder) {
    const LaunchRequest in{.kind = LaunchKind::extract_to, .paths = {"a.zip", "/abs/b.zip", "../c.zip"}, .dir = "out"};
    const LaunchRequest out = absolute_against(in, "/home/u/dl");
    // Relative paths are joined to the folder, and absolute ones pass unchanged. The ".." is kept,
    // not collapsed.
    EXPECT_EQ(out.paths, (std::vector<std::string>{"/home/u/dl/a.zip", "/abs/b.zip", "/home/u/dl/../c.zip"}));
    EXPECT_EQ(out.dir, "/home/u/dl/out");
    // Without a folder nothing can be made absolute.
    EXPECT_EQ(absolute_against(in, ""), in);
    const LaunchRequest plain{.kind = LaunchKind::compress, .paths = {"f"}};
    // An empty dir means none was given, so it must stay empty and not turn into "/w".
    EXPECT_EQ(absolute_against(plain, "/w").dir, "");
}

} // namespace
} // namespace kesra::app
