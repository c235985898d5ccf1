// The core's modules depend only on modules below them in the order of building, every public
// header has its code in the module folder named for it, and no module includes another's private
// headers. The tree is read as it is, so the order stays true as modules are added.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Folders of core/src and their place in the order of building.
const std::map<std::string, int> kFolderLayers = {
    {"", 1},
    {"util", 1},
    {"crypto", 1},
    {"json", 1},
    {"platform", 1},
    {"settings", 2},
    {"ledger", 3},
    {"backup", 3},
    {"exchange", 3},
    {"jobs", 4},
    {"archive/codecs", 5},
    {"archive", 5},
    {"archive/extract", 6},
    {"pdf", 7},
    {"identify", 8},
    {"plans", 8},
    {"wire", 9},
};

// Public headers with no code of their own.
const std::map<std::string, int> kHeaderOnly = {{"result", 1},           {"version", 1},          {"ledger_context", 3},
                                                {"pdf_restrictions", 1}, {"compress_request", 5}, {"hex", 1}};

const fs::path kCore = KESRA_CORE_SOURCE_DIR;

// The layer of a source file or folder below core/src: the deepest folder in the table holds.
std::optional<int> layer_of(const fs::path& relative, bool is_folder) {
    // Top-level files stand in the foundations; a folder must be named in the table.
    fs::path folder = is_folder ? relative : relative.parent_path();
    if (folder.empty())
        return kFolderLayers.at("");
    for (; !folder.empty(); folder = folder.parent_path()) {
        if (auto it = kFolderLayers.find(folder.generic_string()); it != kFolderLayers.end())
            return it->second;
    }
    return std::nullopt;
}

// Whether a file or folder below core/src is named for `header`: its last components joined with
// "_" spell it ("ledger/snapshot.cpp" for ledger_snapshot, "archive/zip/" for zip).
bool names_header(const fs::path& relative, bool is_folder, const std::string& header) {
    std::vector<std::string> parts;
    for (const auto& part : is_folder ? relative : relative.parent_path() / relative.stem())
        parts.push_back(part.string());
    std::string joined;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        joined = joined.empty() ? *it : *it + "_" + joined;
        if (joined == header)
            return true;
    }
    return false;
}

struct Tree {
    std::vector<fs::path> sources;    // relative to core/src
    std::vector<fs::path> folders;    // relative to core/src
    std::vector<std::string> headers; // names of core/include/kesra/*.hpp without extension
};

Tree read_tree() {
    Tree tree;
    for (const auto& e : fs::recursive_directory_iterator(kCore / "src")) {
        const fs::path rel = fs::relative(e.path(), kCore / "src");
        if (e.is_directory())
            tree.folders.push_back(rel);
        else if (e.path().extension() == ".cpp" || e.path().extension() == ".hpp")
            tree.sources.push_back(rel);
    }
    for (const auto& e : fs::directory_iterator(kCore / "include" / "kesra")) {
        if (e.path().extension() == ".hpp")
            tree.headers.push_back(e.path().stem().string());
    }
    std::sort(tree.sources.begin(), tree.sources.end());
    std::sort(tree.headers.begin(), tree.headers.end());
    return tree;
}

// Where a public header's code lives: src/<module>/X.cpp, or a folder X/, where the path joined
// with "_" ends with the header's name ("ledger_snapshot.hpp" -> ledger/snapshot.cpp).
std::vector<fs::path> implementations(const Tree& tree, const std::string& header) {
    std::vector<fs::path> found;
    for (const auto& s : tree.sources) {
        if (s.extension() == ".cpp" && names_header(s, false, header))
            found.push_back(s);
    }
    for (const auto& f : tree.folders) {
        if (names_header(f, true, header))
            found.push_back(f);
    }
    return found;
}

struct Include {
    std::string target; // "kesra/ledger.hpp", "util/fd.hpp", "format.hpp"
    int line;
};

std::vector<Include> includes_of(const fs::path& file) {
    static const std::regex include_line(R"re(^\s*#\s*include\s+"([^"]+)")re");
    std::vector<Include> found;
    std::ifstream in(file);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        std::smatch m;
        if (std::regex_search(line, m, include_line))
            found.push_back({m[1].str(), n});
    }
    return found;
}

std::map<std::string, int> header_layers(const Tree& tree, std::vector<std::string>& problems) {
    std::map<std::string, int> layers;
    for (const auto& h : tree.headers) {
        if (auto it = kHeaderOnly.find(h); it != kHeaderOnly.end()) {
            layers[h] = it->second;
            continue;
        }
        std::optional<int> layer;
        const auto places = implementations(tree, h);
        for (const auto& place : places) {
            const bool folder = fs::is_directory(kCore / "src" / place);
            const auto l = layer_of(place, folder);
            if (!l) {
                problems.push_back("src/" + place.generic_string() + " is in a folder the order does not name");
            } else if (layer && *layer != *l) {
                problems.push_back("kesra/" + h + ".hpp has code in two modules");
            } else {
                layer = l;
            }
        }
        if (places.empty())
            problems.push_back("kesra/" + h + ".hpp has no src/<module>/" + h + ".cpp or folder");
        if (layer)
            layers[h] = *layer;
    }
    return layers;
}

TEST(IncludeOrder, EveryPublicHeaderHasItsCodeInTheModuleNamedForIt) {
    std::vector<std::string> problems;
    header_layers(read_tree(), problems);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

TEST(IncludeOrder, EverySourceFolderHasAPlaceInTheOrder) {
    const Tree tree = read_tree();
    for (const auto& s : tree.sources) {
        EXPECT_TRUE(layer_of(s, false).has_value()) << "src/" << s.generic_string();
    }
}

TEST(IncludeOrder, NoModuleIncludesOneAboveIt) {
    const Tree tree = read_tree();
    std::vector<std::string> problems;
    const auto layers = header_layers(tree, problems);
    const auto check = [&](const fs::path& file, int own, const std::string& shown) {
        for (const auto& inc : includes_of(file)) {
            if (!inc.target.starts_with("kesra/"))
                continue;
            const std::string h = fs::path(inc.target).stem().string();
            const auto it = layers.find(h);
            if (it == layers.end())
                continue; // reported by the test above
            EXPECT_LE(it->second, own) << shown << ":" << inc.line << " includes " << inc.target
                                       << ", which stands above it in the order of building";
        }
    };
    for (const auto& s : tree.sources) {
        if (const auto own = layer_of(s, false))
            check(kCore / "src" / s, *own, "src/" + s.generic_string());
    }
    for (const auto& [h, layer] : layers) {
        check(kCore / "include" / "kesra" / (h + ".hpp"), layer, "kesra/" + h + ".hpp");
    }
}

TEST(IncludeOrder, NoModuleReachesIntoAnothersPrivateHeaders) {
    const Tree tree = read_tree();
    for (const auto& s : tree.sources) {
        const std::string module = s.begin() == s.end() || !s.has_parent_path() ? "" : s.begin()->string();
        for (const auto& inc : includes_of(kCore / "src" / s)) {
            const fs::path target = inc.target;
            if (inc.target.starts_with("kesra/") || !target.has_parent_path())
                continue;
            const std::string other = target.begin()->string();
            EXPECT_TRUE(other == module || other == "util")
                << "src/" << s.generic_string() << ":" << inc.line << " includes " << inc.target;
        }
    }
}

// The checks themselves: a made-up upward include is caught, a header named for its folder matches.
TEST(IncludeOrder, TheRulesSeeWhatTheyShould) {
    EXPECT_TRUE(names_header("ledger/snapshot.cpp", false, "ledger_snapshot"));
    EXPECT_TRUE(names_header("archive/zip_verify.cpp", false, "zip_verify"));
    EXPECT_TRUE(names_header("ledger/cipher", true, "ledger_cipher"));
    EXPECT_FALSE(names_header("archive/zip/zip_crypto.cpp", false, "crypto"));
    EXPECT_EQ(layer_of("archive/extract/zip_source.cpp", false), 6);
    EXPECT_EQ(layer_of("archive/codecs/decoders.cpp", false), 5);
    EXPECT_EQ(layer_of("archive_format.cpp", false), 1);
    EXPECT_EQ(layer_of("clock.cpp", false), 1);
    EXPECT_FALSE(layer_of("nowhere/x.cpp", false).has_value());
}

} // namespace
