/*
 * Checks the generated table against the front end's folder on disk, with openssl as the second
 * opinion on script hashes, then checks lookup and page hashes on small tables built by hand.
 * dist_files supplies the expected keys and paths for the first group. Those tests hold only while
 * KESRA_FRONTEND_DIST has the same content the table was generated from.
 */
#include "config/embedded_assets.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace kesra::config {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty.
std::vector<std::uint8_t> read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The digest as the openssl command line prints it, as an independent check of ours.
std::string openssl_hash(const fs::path& path) {
    // The path stands between single quotes, so it must not contain one; -w0 stops base64 from
    // breaking or ending the line.
    const std::string cmd = "openssl dgst -sha256 -binary '" + path.string() + "' | base64 -w0";
    std::FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr)
        return {};
    std::string out;
    std::array<char, 256> buf{};
    while (std::fgets(buf.data(), buf.size(), pipe) != nullptr)
        out += buf.data();
    pclose(pipe);
    return "'sha256-" + out + "'";
}

// Builds keys the way the table spells them: the path relative to the folder, with forward slashes
// and a leading one, so assets/a.js becomes "/assets/a.js". Folders themselves are skipped.
std::map<std::string, fs::path> dist_files() {
    std::map<std::string, fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(KESRA_FRONTEND_DIST)) {
        if (e.is_regular_file())
            files["/" + fs::relative(e.path(), KESRA_FRONTEND_DIST).generic_string()] = e.path();
    }
    return files;
}

TEST(EmbeddedAssets, EveryFileReadsBackAsItsBytes) {
    const auto files = dist_files();
    ASSERT_GE(files.size(), 4u);
    const auto& assets = frontend_assets();
    for (const auto& [key, path] : files) {
        const auto bytes = assets.get(key);
        ASSERT_TRUE(bytes.has_value()) << key;
        EXPECT_EQ(*bytes, read(path)) << key;
        // Data that does not compress may grow a little as Brotli; up to 15 bytes more than the
        // original is accepted.
        EXPECT_LT(assets.find(key)->brotli.size(), bytes->size() + 16) << key;
    }
    std::set<std::string> seen;
    assets.for_each([&](std::string_view key, std::span<const std::uint8_t> bytes) {
        seen.emplace(key);
        // files.at throws for a key that is not in the folder. Together with the equal counts
        // below, this proves that both sides hold the same keys.
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), read(files.at(std::string(key))));
    });
    EXPECT_EQ(seen.size(), files.size());
}

TEST(EmbeddedAssets, ThePageIsOneScriptOneSheetAndTheIcon) {
    std::set<std::string> names;
    for (const auto& [key, path] : dist_files()) {
        if (key == "/index.html") {
            names.insert(key);
            continue;
        }
        // "/assets/[name]-[8-character tag].ext"; the tag may hold '-' itself.
        const fs::path p(key);
        const auto stem = p.stem().string();
        // A dash and eight tag characters make nine, so a longer stem leaves at least one
        // character for the name.
        ASSERT_GT(stem.size(), 9u) << key;
        // Counts from the end instead of searching for a dash: "index-AbC12-x9" has 14 characters,
        // so the separator is at 5 and the name is "index".
        EXPECT_EQ(stem[stem.size() - 9], '-') << key;
        names.insert(p.parent_path().string() + "/" + stem.substr(0, stem.size() - 9) + p.extension().string());
    }
    EXPECT_EQ(names,
              (std::set<std::string>{"/index.html", "/assets/index.js", "/assets/index.css", "/assets/app-icon.png"}));
}

TEST(EmbeddedAssets, ScriptHashesMatchOpenssl) {
    std::vector<std::string> expected;
    for (const auto& [key, path] : dist_files()) {
        if (key.ends_with(".js"))
            expected.push_back(openssl_hash(path));
    }
    // With a single script, the order in which the folder is walked cannot affect the comparison.
    ASSERT_EQ(expected.size(), 1u);
    // The page has no inline script, so its hashes are the global ones.
    EXPECT_EQ(frontend_assets().csp_hashes("/index.html"), expected);
    // A page the table does not know still gets the global hashes.
    EXPECT_EQ(frontend_assets().csp_hashes("/nowhere.html"), expected);
}

// Keys are not normalised: a missing or doubled slash, other case, a folder, a wrong tag and the
// empty key all miss.
TEST(EmbeddedAssets, KeysMatchExactly) {
    const auto& assets = frontend_assets();
    for (std::string_view key :
         {"index.html", "/INDEX.HTML", "/index.html/", "//index.html", "/assets/", "/assets/index-00000000.js", ""}) {
        EXPECT_FALSE(assets.get(key).has_value()) << key;
    }
}

TEST(EmbeddedAssets, LookupProbesPastCollisionsAndStopsAtAnEmptySlot) {
    // Three keys in four slots, all placed from slot 0 on: the lookup must walk the chain.
    static constexpr std::array<std::uint8_t, 1> kEmpty{0x06}; // an empty Brotli stream
    static constexpr std::array<EmbeddedAsset, 3> kAssets{{{"/a", kEmpty, 0}, {"/b", kEmpty, 0}, {"/c", kEmpty, 0}}};
    std::array<std::int32_t, 4> slots{-1, -1, -1, -1};
    for (std::int32_t i = 0; i < 3; ++i) {
        // Four is a power of two, so & 3 is the remainder by 4. The search for a free slot ends
        // because three keys cannot fill four slots.
        std::size_t at = asset_key_hash(kAssets[static_cast<std::size_t>(i)].key) & 3;
        while (slots[at] >= 0)
            at = (at + 1) & 3;
        slots[at] = i;
    }
    // The table holds only spans, so slots and the constant arrays must outlive it.
    const EmbeddedAssets table(EmbeddedTable{kAssets, slots, {}, {}});
    for (const auto& a : kAssets) {
        const auto bytes = table.get(a.key);
        ASSERT_TRUE(bytes.has_value()) << a.key;
        EXPECT_TRUE(bytes->empty());
    }
    // "/d" hashes to slot 2, the one still at -1, since "/a", "/b" and "/c" take 1, 0 and 3.
    EXPECT_FALSE(table.get("/d").has_value());
    EXPECT_TRUE(table.csp_hashes("/index.html").empty());

    // A page's own hashes follow the global ones, and only for that page.
    static constexpr std::array<std::string_view, 1> kGlobal{"'sha256-g'"};
    static constexpr std::array<std::string_view, 2> kInline{"'sha256-p1'", "'sha256-p2'"};
    static constexpr std::array<EmbeddedPage, 1> kPages{{{"/a", kInline}}};
    const EmbeddedAssets with_pages(EmbeddedTable{kAssets, slots, kGlobal, kPages});
    EXPECT_EQ(with_pages.csp_hashes("/a"), (std::vector<std::string>{"'sha256-g'", "'sha256-p1'", "'sha256-p2'"}));
    EXPECT_EQ(with_pages.csp_hashes("/b"), (std::vector<std::string>{"'sha256-g'"}));
    // A default table has no slots at all, so the lookup has to miss without reading one.
    const EmbeddedAssets none(EmbeddedTable{});
    EXPECT_FALSE(none.get("/a").has_value());
}

} // namespace
} // namespace kesra::config
