/*
 * Checks which data folder is picked from four environment variables and a "portable.ini" marker,
 * and whether the result is portable. The table test rebuilds the marker folders and the
 * environment for each case, then resolves the path for a program that does not exist on disk. An
 * override comes first, then a marker, then XDG_DATA_HOME, then HOME. Two further tests cover an
 * empty HOME and an unknown program.
 */
#include "kesra/data_dir.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

using namespace kesra;
using kesra::test::EnvGuard;
using kesra::test::TempDir;
namespace fs = std::filesystem;

namespace {

// What sits at "portable.ini": a regular file or a link to one counts as a marker, a folder of
// that name does not.
enum class Marker { none, file, folder, link_to_file };

// Creates the folder even for none, so that case tests a missing marker and not a missing folder.
// It expects no earlier "portable.ini": create_directory and create_symlink do not replace an
// existing file.
void make_marker(const fs::path& dir, Marker m) {
    fs::create_directories(dir);
    switch (m) {
    case Marker::none:
        break;
    case Marker::file:
        std::ofstream(dir / "portable.ini") << "";
        break;
    case Marker::folder:
        fs::create_directory(dir / "portable.ini");
        break;
    case Marker::link_to_file:
        // The target is written first so that the link does not dangle.
        std::ofstream(dir / "real.ini") << "";
        fs::create_symlink(dir / "real.ini", dir / "portable.ini");
        break;
    }
}

} // namespace

TEST(DataDir, ResolutionTable) {
    TempDir tmp;
    const fs::path prog_dir = tmp / "opt" / "kesra";
    const fs::path app_dir = tmp / "apps";
    const fs::path program = prog_dir / "kesra-zip-cli";
    const std::string home = (tmp / "home").string();

    struct Case {
        const char* what;
        std::optional<std::string> data_dir, appimage, xdg, home_var;
        Marker beside_program, beside_appimage;
        fs::path want;
        bool portable;
    };
    // With APPIMAGE set, its folder replaces the program's in the marker search: markers in both
    // give app_dir / "KesraZipData", and a marker beside the program alone gives the folder under
    // HOME.
    const Case cases[] = {
        {"override wins over the marker", "/srv/kz", std::nullopt, std::nullopt, home, Marker::file, Marker::none,
         "/srv/kz", false},
        {"relative override stays relative", "rel/dir", std::nullopt, std::nullopt, home, Marker::none, Marker::none,
         "rel/dir", false},
        {"empty override is ignored", "", std::nullopt, std::nullopt, home, Marker::file, Marker::none,
         prog_dir / "KesraZipData", true},
        {"marker beside the program", std::nullopt, std::nullopt, std::nullopt, home, Marker::file, Marker::none,
         prog_dir / "KesraZipData", true},
        {"linked marker counts", std::nullopt, std::nullopt, std::nullopt, home, Marker::link_to_file, Marker::none,
         prog_dir / "KesraZipData", true},
        {"folder marker does not count", std::nullopt, std::nullopt, std::nullopt, home, Marker::folder, Marker::none,
         fs::path(home) / ".local/share/KesraZip", false},
        {"appimage folder, not the executable's", std::nullopt, (app_dir / "Kesra.AppImage").string(), std::nullopt,
         home, Marker::file, Marker::file, app_dir / "KesraZipData", true},
        {"appimage without marker ignores the executable's", std::nullopt, (app_dir / "Kesra.AppImage").string(),
         std::nullopt, home, Marker::file, Marker::none, fs::path(home) / ".local/share/KesraZip", false},
        {"appimage that is a root", std::nullopt, "/", std::nullopt, home, Marker::file, Marker::none,
         fs::path(home) / ".local/share/KesraZip", false},
        {"absolute XDG_DATA_HOME", std::nullopt, std::nullopt, "/xdg/data", home, Marker::none, Marker::none,
         "/xdg/data/KesraZip", false},
        {"relative XDG_DATA_HOME is ignored", std::nullopt, std::nullopt, "xdg/data", home, Marker::none,
         Marker::none, fs::path(home) / ".local/share/KesraZip", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both trees go before each case, or a marker from the previous row would decide this one.
        fs::remove_all(tmp.path() / "opt");
        fs::remove_all(app_dir);
        make_marker(prog_dir, c.beside_program);
        make_marker(app_dir, c.beside_appimage);
        EnvGuard env{{"KESRAZIP_DATA_DIR", c.data_dir}, {"APPIMAGE", c.appimage}, {"XDG_DATA_HOME", c.xdg},
                     {"HOME", c.home_var}};
        auto got = data_dir_resolve_for(program);
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(got->path, c.want);
        EXPECT_EQ(got->portable, c.portable);
    }
}

TEST(DataDir, EmptyHomeFallsBackToTheUserDatabase) {
    EnvGuard env{{"KESRAZIP_DATA_DIR", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", ""}};
    auto got = data_dir();
    ASSERT_TRUE(got.ok());
    // The home folder depends on the machine's user database, so only the fixed tail
    // share/KesraZip is compared.
    EXPECT_TRUE(got->is_absolute());
    EXPECT_EQ(got->filename(), "KesraZip");
    EXPECT_EQ(got->parent_path().filename(), "share");
}

TEST(DataDir, UnknownProgramIsNotPortable) {
    EnvGuard env{{"KESRAZIP_DATA_DIR", std::nullopt}, {"APPIMAGE", std::nullopt}, {"XDG_DATA_HOME", "/d"}};
    // Without a program path there is no folder to search for a marker, which leaves XDG_DATA_HOME
    // to decide.
    auto got = data_dir_resolve_for(std::nullopt);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->path, "/d/KesraZip");
    EXPECT_FALSE(got->portable);
}
