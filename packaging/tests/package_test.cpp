// The Debian package as a user gets it. DebianPackage.Build makes it with CPack from this build
// tree; each test here takes it apart with dpkg-deb into a scratch root of its own, runs its
// programs from there (the libraries are the system's: no LD_LIBRARY_PATH), puts its entries and
// metadata to the validators and lintian, reads its window's class under Xvfb, and removes it again.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "commands/files.hpp"
#include "shell/desktop_services.hpp"
#include "support/desktop_session.hpp"
#include "support/file_bytes.hpp"
#include "support/menu_home.hpp"

namespace {

namespace fs = std::filesystem;
using kesra::test::DesktopApp;
using kesra::test::DesktopSession;
using kesra::test::file_mode;
using kesra::test::read_text;
using kesra::test::run_program;
using kesra::test::RunOutput;
using kesra::test::TempDir;

const fs::path kPackage = KESRA_TEST_PACKAGE;

// One entry of the package's data archive.
struct Listed {
    std::string mode;  // "drwxr-xr-x", "-rw-r--r--"
    std::string owner; // "root/root"
    fs::path path;     // relative: "usr/bin/Kesra-ZIP"
};

std::vector<Listed> listing() {
    const auto r = run_program({"dpkg-deb", "--contents", kPackage.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Listed> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        Listed e;
        std::string size, date, time, name;
        fields >> e.mode >> e.owner >> size >> date >> time >> name;
        if (name.starts_with("./"))
            name.erase(0, 2);
        while (name.ends_with('/'))
            name.pop_back();
        if (!name.empty()) {
            e.path = name;
            out.push_back(e);
        }
    }
    return out;
}

// The package installed into a fresh root as dpkg lays out its files.
class Unpacked {
public:
    Unpacked() {
        const auto r = run_program({"dpkg-deb", "--extract", kPackage.string(), root().string()});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    fs::path root() const { return dir_ / "root"; }
    fs::path usr() const { return root() / "usr"; }
    fs::path operator/(const fs::path& rel) const { return root() / rel; }

private:
    TempDir dir_;
};

std::string field(const std::string& name) {
    const auto r = run_program({"dpkg-deb", "--field", kPackage.string(), name});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The keys of a desktop entry's first group, as written ("Name[ja]" is a key of its own).
std::map<std::string, std::string> entry_keys(const fs::path& file) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(read_text(file));
    int groups = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with('['))
            ++groups;
        else if (groups == 1 && line.find('=') != std::string::npos)
            keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    return keys;
}

// What the machine's own desktop-file-validate says of an entry as the package installs it; empty
// when it accepts it. The entries name a Version the validators of the systems the package is made
// for know, so nothing is rewritten first.
std::string validator_says(const fs::path& entry) {
    const auto r = run_program({"desktop-file-validate", entry.string()});
    return r.status == 0 && r.out.empty() && r.err.empty() ? "" : r.out + r.err + " (status " + std::to_string(r.status) + ")";
}

// Every regular file below a folder, relative to it.
std::set<std::string> files_below(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file())
            out.insert(it->path().lexically_relative(folder).string());
    return out;
}

std::vector<std::string> bare_env(const fs::path& home) {
    return {"PATH=/usr/bin:/bin", "HOME=" + home.string(), "LANG=C.UTF-8"};
}

const std::vector<std::string> kMenuIds = {"compress", "compress-each", "extract", "identify",
                                           "list", "pdf-protect", "pdf-unprotect"};
const std::vector<int> kIconSizes = {16, 32, 48, 64, 128, 256, 512};
constexpr const char* kLauncher = "usr/share/applications/com.kesrazip.app.desktop";
constexpr const char* kOpenEntry = "usr/share/applications/kesra-zip-open.desktop";
constexpr const char* kMetainfo = "usr/share/metainfo/com.kesrazip.app.metainfo.xml";

TEST(DebianPackage, ControlNamesVersionDependenciesAndMaintainer) {
    EXPECT_EQ(field("Package"), "kesra-zip\n");
    EXPECT_EQ(field("Version"), std::string(KESRA_DEB_VERSION) + "\n");
    EXPECT_EQ(field("Section"), "utils\n");
    EXPECT_TRUE(std::regex_match(field("Maintainer"), std::regex(R"([^<>\n]+ <[^<>@\s]+@[^<>@\s]+>\n)")))
        << field("Maintainer");
    // The dependencies come from the binaries: the libraries they load, each with its version.
    const std::string depends = field("Depends");
    for (const char* lib : {"libc6 (>=", "libgtk-3-0 (>=", "libwebkit2gtk-4.1-0 (>=", "libsecret-1-0 (>=",
                            "libqpdf29", "libsqlite3-0 (>=", "libssl3 (>=", "libarchive13 (>=",
                            "libisal2 (>="})
        EXPECT_NE(depends.find(lib), std::string::npos) << lib << " in " << depends;
    // A synopsis line, then a described body.
    const std::string description = field("Description");
    EXPECT_LT(description.find('\n'), 80u);
    EXPECT_NE(description.find("\n Kesra-ZIP makes AES-256"), std::string::npos) << description;
}

TEST(DebianPackage, NoScriptsSoRemovingItIsItsFileList) {
    TempDir control;
    const auto r = run_program({"dpkg-deb", "--control", kPackage.string(), control.path().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // No maintainer scripts, triggers or conffiles: dpkg removes the listed files and nothing else
    // happens. The icon cache, the desktop database and the AppStream cache follow through the
    // triggers of hicolor-icon-theme, desktop-file-utils and appstream.
    EXPECT_EQ(kesra::test::folder_names_if_any(control.path()), (std::vector<std::string>{"control", "md5sums"}));

    // Every file is root's and sums are kept for each.
    const std::string sums = read_text(control / "md5sums");
    for (const auto& e : listing()) {
        EXPECT_EQ(e.owner, "root/root") << e.path;
        EXPECT_TRUE(e.path == "usr" || e.path.string().starts_with("usr/")) << e.path;
        if (e.mode.starts_with('-')) {
            EXPECT_NE(sums.find("  " + e.path.string() + "\n"), std::string::npos) << e.path;
        }
    }
}

TEST(DebianPackage, FilesAreWhereADesktopLooksForThem) {
    std::set<std::string> expected = {"usr/bin/Kesra-ZIP",
                                      "usr/bin/kesra-zip-cli",
                                      "usr/share/man/man1/Kesra-ZIP.1.gz",
                                      "usr/share/man/man1/kesra-zip-cli.1.gz",
                                      "usr/share/doc/kesra-zip/copyright",
                                      "usr/share/doc/kesra-zip/changelog.Debian.gz",
                                      "usr/share/doc/kesra-zip/cli.md",
                                      "usr/share/kesra-zip/policies/KesraZip.admx",
                                      "usr/share/kesra-zip/licenses/EULA.txt",
                                      "usr/share/kesra-zip/licenses/THIRD-PARTY-NOTICES.html",
                                      kLauncher,
                                      kOpenEntry,
                                      kMetainfo};
    for (const auto& id : kMenuIds) {
        expected.insert("usr/share/nemo/actions/kesra-zip-" + id + ".nemo_action");
        expected.insert("usr/share/kio/servicemenus/kesra-zip-" + id + ".desktop");
    }
    for (int size : kIconSizes)
        expected.insert("usr/share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                        "/apps/Kesra-ZIP.png");
    Unpacked pkg;
    EXPECT_EQ(files_below(pkg.root()), expected);

    for (const auto& file : files_below(pkg.root())) {
        // Programs are executable, everything else is a plain file: also the KDE service menus,
        // which need the executable bit only in a user's own folder.
        const unsigned want = file.starts_with("usr/bin/") ? 0755u : 0644u;
        EXPECT_EQ(file_mode(pkg / file), want) << file;
    }
    // Stripped: no debug information, and with it none of the build's paths.
    for (const char* program : {"usr/bin/Kesra-ZIP", "usr/bin/kesra-zip-cli"}) {
        const auto r = run_program({"file", "--brief", (pkg / program).string()});
        EXPECT_NE(r.out.find("ELF 64-bit"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(", stripped"), std::string::npos) << program << ": " << r.out;
    }
}

TEST(DebianPackage, NoFileNamesTheBuildTree) {
    Unpacked pkg;
    const std::string source = KESRA_SOURCE_ROOT;
    const std::string build = KESRA_BUILD_ROOT;
    for (const auto& file : files_below(pkg.root())) {
        const std::string bytes = read_text(pkg / file);
        EXPECT_EQ(bytes.find(source), std::string::npos) << file << " holds " << source;
        EXPECT_EQ(bytes.find(build), std::string::npos) << file << " holds " << build;
    }
}

TEST(DebianPackage, ManPagesChangelogAndCopyright) {
    Unpacked pkg;
    const fs::path docs = KESRA_DOCS_DIR;
    for (const char* page : {"Kesra-ZIP.1", "kesra-zip-cli.1"}) {
        const fs::path gz = pkg / "usr/share/man/man1" / (std::string(page) + ".gz");
        const auto r = run_program({"gzip", "--decompress", "--stdout", gz.string()});
        ASSERT_EQ(r.status, 0) << page << r.err;
        EXPECT_EQ(r.out, read_text(docs / page)) << page;
        // No file name or time in the gzip header: the same page always packs to the same bytes.
        const std::string header = read_text(gz).substr(0, 10);
        EXPECT_EQ(header.substr(4, 4), std::string(4, '\0')) << page;
        EXPECT_EQ(header[3] & 0x08, 0) << page;
    }
    const auto log = run_program(
        {"gzip", "--decompress", "--stdout", (pkg / "usr/share/doc/kesra-zip/changelog.Debian.gz").string()});
    ASSERT_EQ(log.status, 0) << log.err;
    EXPECT_TRUE(log.out.starts_with("kesra-zip (" + std::string(KESRA_DEB_VERSION) + ") ")) << log.out;
    EXPECT_TRUE(std::regex_search(log.out, std::regex(R"(\n -- [^<\n]+ <[^>\n]+>  \w{3}, \d\d \w{3} \d{4} )"))) << log.out;
    // Every release the kept changelog records, below this one's entry.
    EXPECT_TRUE(log.out.ends_with(read_text(fs::path(KESRA_SOURCE_ROOT) / "packaging/changelog"))) << log.out;
    EXPECT_NE(read_text(pkg / "usr/share/doc/kesra-zip/copyright").find("Copyright"), std::string::npos);
}

// The build number is a setting of the build (-DKESRA_BUILD_NUMBER=N); the package of a later build
// carries an entry of its own above every release the kept changelog records, and an older one is
// refused.
TEST(DebianPackage, LaterBuildNumberKeepsEveryReleaseInTheChangelog) {
    const std::string cache = read_text(fs::path(KESRA_BUILD_ROOT) / "CMakeCache.txt");
    EXPECT_NE(cache.find("\nKESRA_BUILD_NUMBER:STRING=" + std::string(KESRA_BUILD) + "\n"), std::string::npos);

    TempDir dir;
    const fs::path kept = fs::path(KESRA_SOURCE_ROOT) / "packaging/changelog";
    const auto write = [&](const fs::path& changelog, const std::string& version) {
        const fs::path out = dir / "changelog.Debian";
        fs::remove(out);
        const auto r = run_program({KESRA_CMAKE, "-DCHANGELOG=" + changelog.string(), "-DVERSION=" + version,
                                    "-DMAINTAINER=A Packager <packager@example.invalid>", "-DOUT=" + out.string(), "-P",
                                    (fs::path(KESRA_SOURCE_ROOT) / "packaging/changelog.cmake").string()});
        return std::pair{r, fs::exists(out) ? read_text(out) : std::string("<none>")};
    };
    const std::string later = std::string(KESRA_VERSION) + "-" + std::to_string(std::atoi(KESRA_BUILD) + 1);
    auto [r, text] = write(kept, later);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(text.starts_with("kesra-zip (" + later + ") unstable; urgency=medium\n\n  * ")) << text;
    EXPECT_NE(text.find("\n -- A Packager <packager@example.invalid>  "), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\n\n" + read_text(kept))) << text;
    // The release that has its entry is the kept changelog as it stands, with all that came before.
    const fs::path two = dir.write("two", "kesra-zip (" + later + ") unstable; urgency=medium\n\n  * Mended.\n\n"
                                          " -- A Packager <packager@example.invalid>  Mon, 28 Dec 2026 00:00:00 +0000\n\n" +
                                              read_text(kept));
    std::tie(r, text) = write(two, later);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(text, read_text(two));
    // A package older than the latest release would downgrade it.
    std::tie(r, text) = write(two, KESRA_DEB_VERSION);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("older than " + later), std::string::npos) << r.err;
    EXPECT_EQ(text, "<none>");
}

// The npm packages the front end's lock file ships at run time (build tools are marked dev there
// and are not embedded), less those the bundle holds no code of: the Svelte compiler's own parts, a
// peer that nothing imports, and what the bundle's tree shaking leaves out entirely.
std::set<std::string> frontend_runtime_packages(const std::set<std::string>& also_not_bundled = {}) {
    const auto lock = nlohmann::json::parse(read_text(KESRA_FRONTEND_LOCK));
    std::set<std::string> not_bundled = {"@jridgewell/gen-mapping", "@jridgewell/remapping",
                                         "@jridgewell/resolve-uri", "@jridgewell/sourcemap-codec",
                                         "@jridgewell/trace-mapping", "@sveltejs/acorn-typescript",
                                         "@types/estree", "acorn", "aria-query", "axobject-query",
                                         "dequal", "devalue", "esrap", "is-reference",
                                         "locate-character", "lz-string", "magic-string",
                                         "zimmerframe", "@swc/helpers"};
    not_bundled.insert(also_not_bundled.begin(), also_not_bundled.end());
    std::set<std::string> out;
    for (const auto& [key, info] : lock["packages"].items()) {
        if (key.empty() || info.value("dev", false) || info.value("devOptional", false))
            continue;
        const std::string name = key.substr(key.rfind("node_modules/") + 13);
        if (!not_bundled.contains(name))
            out.insert(name);
    }
    return out;
}

// The front end's libraries are built into the program: the copyright file names every package
// its lock file ships at run time.
TEST(DebianPackage, CopyrightNamesTheFrontEndsLibraries) {
    Unpacked pkg;
    const std::string copyright = read_text(pkg / "usr/share/doc/kesra-zip/copyright");
    for (const auto& name : frontend_runtime_packages())
        EXPECT_NE(copyright.find(name), std::string::npos) << name << " is not in the copyright file";
}

// Both licence buttons find their document where the installed program looks first, and the
// copyright file names both.
TEST(DebianPackage, LicenceDocumentsAreWhereTheButtonsLook) {
    Unpacked pkg;
    const fs::path program = pkg / "usr/bin/Kesra-ZIP";
    const auto folders = kesra::app::license_doc_folders(kesra::shell::resource_folder_for(program), program);
    ASSERT_FALSE(folders.empty());
    EXPECT_EQ(folders.front(), pkg / "usr/share/kesra-zip/licenses");
    const std::string copyright = read_text(pkg / "usr/share/doc/kesra-zip/copyright");
    for (const auto doc : {kesra::app::LicenseDoc::eula, kesra::app::LicenseDoc::notices}) {
        const auto found = kesra::app::license_doc_find(doc, folders);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->parent_path(), folders.front());
        EXPECT_GT(fs::file_size(*found), 1000u) << *found;
        const std::string installed = "/" + found->lexically_relative(pkg.root()).string();
        EXPECT_NE(copyright.find(installed), std::string::npos) << installed << " is not named in the copyright file";
    }
    EXPECT_NE(read_text(folders.front() / "EULA.txt").find("Kesra-ZIP end-user licence agreement"), std::string::npos);
}

// The Debian package that holds a file the loader found, as dpkg recorded its path (with or without
// the /usr a merged /usr adds).
std::string debian_owner(const fs::path& file) {
    for (const auto& name : {file.string(), file.string().starts_with("/usr/") ? file.string().substr(4)
                                                                               : "/usr" + file.string()}) {
        const auto r = run_program({"dpkg-query", "--search", name});
        if (r.status == 0 && r.out.find(": ") != std::string::npos)
            return r.out.substr(0, std::min(r.out.find(':'), r.out.find(',')));
    }
    return {};
}

// The notices name every library the packaged programs load, with its package's copyright file,
// and every npm package of the front end's bundle with its licence: a new dependency cannot go
// without its notice.
TEST(DebianPackage, NoticesNameEveryLibraryTheProgramsLoadOrCarry) {
    Unpacked pkg;
    const std::string notices = read_text(pkg / "usr/share/kesra-zip/licenses/THIRD-PARTY-NOTICES.html");
    const auto html = [](std::string text) {
        std::string out;
        for (const char c : text)
            out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : std::string(1, c);
        return out;
    };
    std::set<std::string> packages = {"nlohmann-json3-dev", "libcli11-dev"}; // header-only, compiled in
    for (const char* program : {"usr/bin/Kesra-ZIP", "usr/bin/kesra-zip-cli"}) {
        const auto needed = run_program({"readelf", "--dynamic", "--wide", (pkg / program).string()});
        ASSERT_EQ(needed.status, 0) << needed.err;
        const auto ldd = run_program({"ldd", (pkg / program).string()});
        ASSERT_EQ(ldd.status, 0) << ldd.err;
        const std::string loader = "\n" + ldd.out;
        const std::regex needed_re(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
        std::size_t count = 0;
        for (auto it = std::sregex_iterator(needed.out.begin(), needed.out.end(), needed_re); it != std::sregex_iterator();
             ++it, ++count) {
            const std::string lib = (*it)[1];
            std::smatch m;
            const std::regex where("\n\\s*" + std::regex_replace(lib, std::regex(R"([.+])"), R"(\$&)") + R"( => (/\S+))");
            ASSERT_TRUE(std::regex_search(loader, m, where)) << lib << " in " << ldd.out;
            const std::string owner = debian_owner(fs::path(m[1].str()));
            ASSERT_FALSE(owner.empty()) << m[1];
            packages.insert(owner);
        }
        EXPECT_GT(count, 10u) << program;
    }
    EXPECT_TRUE(packages.contains("libwebkit2gtk-4.1-0"));
    for (const auto& p : packages) {
        SCOPED_TRACE(p);
        EXPECT_NE(notices.find("<h3>" + p + "</h3>\n<p>Debian package " + p + " "), std::string::npos);
        const std::string copyright = read_text("/usr/share/doc/" + p + "/copyright");
        ASSERT_FALSE(copyright.empty());
        EXPECT_NE(notices.find("<pre>" + html(copyright) + "</pre>"), std::string::npos);
    }
    // The front end: what the lock file ships at run time (tree shaking leaves two of them out of
    // the bundle), and the Svelte runtime and Tailwind's style sheet, both built in from tools the
    // lock file marks as dev.
    auto frontend = frontend_runtime_packages({"@internationalized/date", "esm-env"});
    frontend.insert({"svelte", "tailwindcss"});
    for (const auto& name : frontend) {
        SCOPED_TRACE(name);
        const auto at = notices.find("<h3>" + name + "</h3>\n<p>npm package " + name + " ");
        ASSERT_NE(at, std::string::npos);
        EXPECT_NE(notices.find("<pre>", at), std::string::npos);
    }
    EXPECT_NE(notices.find("<h3>PRONOM container signatures</h3>"), std::string::npos);
}

TEST(DebianPackage, ProgramsRunFromTheUnpackedPackage) {
    Unpacked pkg;
    TempDir home;
    const auto version = run_program({(pkg / "usr/bin/kesra-zip-cli").string(), "--version"}, bare_env(home.path()));
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, std::string("kesra-zip-cli ") + KESRA_VERSION + " (build " + KESRA_BUILD + ")\n");
    EXPECT_EQ(version.err, "");

    // The desktop program has no --version: any other first argument is a normal start. Its
    // package switch shows it runs, and that the package's menus are the ones it writes.
    TempDir share;
    const auto wrote = run_program({(pkg / "usr/bin/Kesra-ZIP").string(), "--write-linux-menu", share.path().string()},
                                   bare_env(home.path()));
    ASSERT_EQ(wrote.status, 0) << wrote.err;
    EXPECT_EQ(wrote.out + wrote.err, "");
    const auto written = files_below(share.path());
    EXPECT_EQ(written.size(), 15u);
    for (const auto& file : written)
        EXPECT_EQ(read_text(share / file), read_text(pkg / "usr/share" / file)) << file;
    // Neither wrote anything of the user's.
    EXPECT_EQ(kesra::test::folder_names_if_any(home.path()), std::vector<std::string>{});
}

TEST(DebianPackage, LauncherEntryIsShownAndValid) {
    Unpacked pkg;
    const fs::path launcher = pkg / kLauncher;
    EXPECT_EQ(validator_says(launcher), "");
    EXPECT_EQ(validator_says(pkg / kOpenEntry), "");
    auto keys = entry_keys(launcher);
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], "Kesra-ZIP");
    EXPECT_EQ(keys["Name[ja]"], "Kesra-ZIP");
    EXPECT_FALSE(keys["Comment"].empty());
    EXPECT_FALSE(keys["Comment[ja]"].empty());
    EXPECT_NE(keys["Comment[ja]"], keys["Comment"]);
    EXPECT_EQ(keys["Exec"], "Kesra-ZIP %F");
    EXPECT_EQ(keys["Icon"], "Kesra-ZIP");
    EXPECT_EQ(keys["Categories"], "Utility;Archiving;Compression;");
    EXPECT_NE(keys["Keywords"].find("zip;"), std::string::npos);
    EXPECT_NE(keys["Keywords[ja]"].find("圧縮;"), std::string::npos);
    EXPECT_EQ(keys["StartupWMClass"], "Kesra-ZIP");
    // Shown in menus; the archive types stay with the open-with entry, which starts the
    // extraction: a first argument that is a file name starts nothing in the program.
    EXPECT_EQ(keys.count("NoDisplay"), 0u);
    EXPECT_EQ(keys.count("Hidden"), 0u);
    EXPECT_EQ(keys.count("MimeType"), 0u);
    EXPECT_EQ(entry_keys(pkg / kOpenEntry)["NoDisplay"], "true");

    // The desktop database of the package's applications folder: the four archive types open with
    // the open-with entry and with nothing else of ours.
    const fs::path apps = launcher.parent_path();
    const auto db = run_program({"update-desktop-database", apps.string()});
    ASSERT_EQ(db.status, 0) << db.err;
    const std::string cache = read_text(apps / "mimeinfo.cache");
    for (const char* type : {"application/zip", "application/x-7z-compressed", "application/vnd.rar",
                             "application/x-rar"})
        EXPECT_NE(cache.find(std::string(type) + "=kesra-zip-open.desktop;\n"), std::string::npos) << type << cache;
    EXPECT_EQ(cache.find("com.kesrazip.app.desktop"), std::string::npos) << cache;
}

TEST(DebianPackage, AppStreamMetadataIsValidAndNamesTheLauncher) {
    Unpacked pkg;
    const fs::path metainfo = pkg / kMetainfo;
    const auto one = run_program({"appstreamcli", "validate", "--no-net", "--pedantic", metainfo.string()});
    EXPECT_EQ(one.status, 0) << one.out << one.err;
    // The whole tree: the metadata, the entry its launchable names and the icon.
    const auto tree = run_program({"appstreamcli", "validate-tree", "--no-net", "--pedantic", pkg.root().string()});
    EXPECT_EQ(tree.status, 0) << tree.out << tree.err;

    const auto xpath = [&](const std::string& expr) {
        const auto r = run_program({"xmllint", "--xpath", expr, metainfo.string()});
        EXPECT_EQ(r.status, 0) << expr << r.err;
        return r.out.ends_with('\n') ? r.out.substr(0, r.out.size() - 1) : r.out;
    };
    // The id is the launcher's name without ".desktop", and the launchable names that entry.
    EXPECT_EQ(xpath("string(/component/id)"), "com.kesrazip.app");
    EXPECT_EQ(xpath("string(/component/launchable[@type='desktop-id'])"), "com.kesrazip.app.desktop");
    EXPECT_EQ(xpath("string(/component/name)"), "Kesra-ZIP");
    for (const char* part : {"summary", "description/p"}) {
        EXPECT_NE(xpath("string(/component/" + std::string(part) + "[not(@xml:lang)])"), "") << part;
        EXPECT_NE(xpath("string(/component/" + std::string(part) + "[@xml:lang='ja'])"), "") << part;
    }
    EXPECT_EQ(xpath("string(/component/releases/release[1]/@version)"), KESRA_VERSION);
    EXPECT_EQ(xpath("string(/component/releases/release[1]/@date)"), KESRA_RELEASE_DATE);
    EXPECT_EQ(xpath("string(/component/content_rating/@type)"), "oars-1.1");
    EXPECT_NE(xpath("string(/component/project_license)"), "");
    EXPECT_NE(xpath("string(/component/metadata_license)"), "");
    // No public address holds a screenshot, and AppStream takes screenshots only by address.
    EXPECT_EQ(xpath("count(/component/screenshots)"), "0");
}

TEST(DebianPackage, IconInEverySizeDrawnLikeTheProgramsOwn) {
    Unpacked pkg;
    const auto load = [](const fs::path& file) {
        GError* error = nullptr;
        GdkPixbuf* image = gdk_pixbuf_new_from_file(file.c_str(), &error);
        EXPECT_NE(image, nullptr) << file << ": " << (error != nullptr ? error->message : "");
        g_clear_error(&error);
        return image;
    };
    const auto pixels = [](GdkPixbuf* image) {
        std::string out;
        const int stride = gdk_pixbuf_get_rowstride(image);
        const int row = gdk_pixbuf_get_width(image) * gdk_pixbuf_get_n_channels(image);
        const auto* data = reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(image));
        for (int y = 0; y < gdk_pixbuf_get_height(image); ++y)
            out.append(data + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(row));
        return out;
    };
    for (int size : kIconSizes) {
        const std::string dir = std::to_string(size) + "x" + std::to_string(size);
        GdkPixbuf* image = load(pkg / "usr/share/icons/hicolor" / dir / "apps/Kesra-ZIP.png");
        if (image == nullptr)
            continue;
        EXPECT_EQ(gdk_pixbuf_get_width(image), size);
        EXPECT_EQ(gdk_pixbuf_get_height(image), size);
        EXPECT_TRUE(gdk_pixbuf_get_has_alpha(image)) << size;
        if (size == 256) {
            // The same drawing as the icon the program shows in its windows and pages.
            GdkPixbuf* own = load(KESRA_APP_ICON);
            if (own != nullptr) {
                EXPECT_TRUE(pixels(image) == pixels(own)) << "the 256 px icon differs from the program's";
                g_object_unref(own);
            }
        }
        g_object_unref(image);
    }
}

TEST(DebianPackage, LintianFindsNoError) {
    const auto r = run_program({"lintian", "--fail-on", "error", "--no-tag-display-limit", kPackage.string()});
    // Its warnings and notes stay in the log for whoever reads it.
    std::cout << r.out;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("\nE: "), std::string::npos) << r.out;
    EXPECT_FALSE(r.out.starts_with("E: ")) << r.out;
}

// The window manager and the dock match an X11 window to its launcher by its WM_CLASS. (On Wayland
// the app id is the entry's own name, which tools/wayland-rig.sh checks.)
TEST(DebianPackage, WindowClassIsTheLaunchersStartupWMClass) {
    auto& session = DesktopSession::shared();
    ASSERT_TRUE(session.ready()) << session.error();
    Unpacked pkg;
    const std::string wanted = entry_keys(pkg / kLauncher)["StartupWMClass"];
    DesktopApp app({.program = pkg / "usr/bin/Kesra-ZIP"});
    std::string window;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (window.empty() && std::chrono::steady_clock::now() < end) {
        const auto r = run_program({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(app.pid())},
                                   session.env());
        std::istringstream(r.out) >> window;
        if (window.empty()) {
            ASSERT_FALSE(app.wait_exit(std::chrono::seconds(0))) << "the program ended:\n" << app.output();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ASSERT_FALSE(window.empty()) << "no window within 60 s:\n" << app.output();
    const auto prop = run_program({"xprop", "-id", window, "WM_CLASS"}, session.env());
    ASSERT_EQ(prop.status, 0) << prop.err;
    EXPECT_EQ(prop.out, "WM_CLASS(STRING) = \"" + wanted + "\", \"" + wanted + "\"\n");
}

TEST(DebianPackage, RemovingItLeavesNothingOfOurs) {
    Unpacked pkg;
    TempDir home;
    TempDir share;
    // Used first, as a user would: they write only into the user's folders, never their own.
    EXPECT_EQ(run_program({(pkg / "usr/bin/kesra-zip-cli").string(), "--version"}, bare_env(home.path())).status, 0);
    EXPECT_EQ(run_program({(pkg / "usr/bin/Kesra-ZIP").string(), "--write-linux-menu", share.path().string()},
                          bare_env(home.path()))
                  .status,
              0);
    auto entries = listing();
    // Deepest first, as dpkg removes them; a folder goes once it is empty.
    std::sort(entries.begin(), entries.end(),
              [](const Listed& a, const Listed& b) { return a.path.string() > b.path.string(); });
    for (const auto& e : entries) {
        std::error_code ec;
        fs::remove(pkg / e.path, ec);
        EXPECT_FALSE(ec) << e.path << ": " << ec.message();
    }
    std::vector<std::string> left;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(pkg.root(), ec); it != fs::recursive_directory_iterator(); ++it)
        left.push_back(it->path().lexically_relative(pkg.root()).string());
    EXPECT_EQ(left, std::vector<std::string>{});
}

} // namespace
