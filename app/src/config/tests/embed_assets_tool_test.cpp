// The generator run on a small folder of its own: keys, script hashes and inline-script hashes of
// pages, checked against the openssl command line.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Returns what the shell command prints. A pipe that cannot be opened also gives an empty string,
// and the exit status is dropped, so callers notice a failure only by the missing text.
std::string run(const std::string& cmd) {
    std::string out;
    std::FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr)
        return out;
    std::array<char, 256> buf{};
    while (std::fgets(buf.data(), buf.size(), pipe) != nullptr)
        out += buf.data();
    pclose(pipe);
    return out;
}

// The text goes into the shell between single quotes, so it must not contain one. printf '%s' adds
// no newline and -w0 keeps the Base64 on one line; either would spoil the comparison.
std::string openssl_hash_of(const std::string& text) {
    return "'sha256-" + run("printf '%s' '" + text + "' | openssl dgst -sha256 -binary | base64 -w0") + "'";
}

class EmbedAssetsTool : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side apart; remove_all clears what
        // an earlier run with the same id may have left.
        dir_ = fs::temp_directory_path() / ("kesra-embed-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "dist/assets/deep");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before generate() reads it.
    void write(const std::string& rel, const std::string& text) { std::ofstream(dir_ / "dist" / rel) << text; }

    // Returns the raw status of std::system, which callers only compare with 0. The tool's error
    // output is discarded.
    int generate() {
        const std::string cmd = std::string(KESRA_EMBED_ASSETS) + " '" + (dir_ / "dist").string() + "' '" +
                                (dir_ / "out.cpp").string() + "' 2>/dev/null";
        return std::system(cmd.c_str());
    }

    std::string output() {
        std::ifstream in(dir_ / "out.cpp");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir_;
};

TEST_F(EmbedAssetsTool, HashesScriptsAndTheInlineScriptsOfPages) {
    write("index.html", "<html><head><script type=\"module\" src=\"/assets/a.js\"></script>"
                        "<SCRIPT>console.log(1)</SCRIPT></head><body><script>var x=2</script></body></html>");
    write("assets/a.js", "export const a = 1;\n");
    write("assets/b.css", "body{}");
    write("assets/deep/c.bin", "xyz");
    ASSERT_EQ(generate(), 0);
    const std::string cpp = output();
    EXPECT_NE(cpp.find(openssl_hash_of("export const a = 1;\n")), std::string::npos);
    // Searching from this name on makes sure the inline hashes stand in the page part, not among
    // the global script hashes.
    const auto page = cpp.find("kPageHashes");
    ASSERT_NE(page, std::string::npos);
    const auto first = cpp.find(openssl_hash_of("console.log(1)"), page);
    const auto second = cpp.find(openssl_hash_of("var x=2"), page);
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(second, std::string::npos);
    // The hashes keep the order of the scripts in the page, and the upper-case tag counts like the
    // lower-case one.
    EXPECT_LT(first, second);
    for (const char* key : {"\"/index.html\"", "\"/assets/a.js\"", "\"/assets/b.css\"", "\"/assets/deep/c.bin\""}) {
        EXPECT_NE(cpp.find(key), std::string::npos) << key;
    }
    // Style sheets and other files get no hash: one script hash, two inline ones.
    std::size_t hashes = 0;
    for (auto at = cpp.find("'sha256-"); at != std::string::npos; at = cpp.find("'sha256-", at + 1))
        ++hashes;
    EXPECT_EQ(hashes, 3u);
}

// SetUp leaves only empty folders below dist, so the first run finds no file and the second no
// folder. Neither may leave an output file behind.
TEST_F(EmbedAssetsTool, RefusesAnEmptyOrMissingFolder) {
    EXPECT_NE(generate(), 0);
    fs::remove_all(dir_ / "dist");
    EXPECT_NE(generate(), 0);
    EXPECT_FALSE(fs::exists(dir_ / "out.cpp"));
}

} // namespace
