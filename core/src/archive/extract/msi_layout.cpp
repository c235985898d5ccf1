/*
 * Joins the tables of an installer package into one map from File key to the path below the
 * installation root. `msi_read_layout` opens the package and hands it to `msi_layout_of`, which
 * reads the tables in turn. A File row names a component, the component names a directory, and the
 * directory's path comes from following its parents up to a root. The package is moved into the
 * result at the very end, because the cabinet list is still read from it before that.
 */
#include "archive/extract/msi_layout.hpp"

#include <optional>
#include <string_view>
#include <variant>

#include "kesra/entry_names.hpp"

namespace kesra::extract {
namespace {

// Ends the walk when parents form a loop, such as A under B and B under A; the names met so far
// then make up the path.
constexpr int kMaxDirectoryVisits = 64;

struct MsiDirectory {
    // Unset for a root, whose own name is left out of the paths.
    std::optional<std::string> parent;
    std::string default_dir;
};

struct MsiFileRow {
    std::string file, component, file_name;
    std::int32_t file_size = 0;
};

// The target name of a DefaultDir or FileName: before the first ":", the long name after the
// last "|".
std::string_view long_name(std::string_view value, bool target_part) {
    // "APP~1|App:SRC~1|Source" gives "App". The cut at ":" has to come first, or the last "|"
    // would be the one in the source part.
    if (target_part)
        value = value.substr(0, value.find(':'));
    if (const auto bar = value.rfind('|'); bar != std::string_view::npos)
        value.remove_prefix(bar + 1);
    return value;
}

using Directories = std::unordered_map<std::string, MsiDirectory>;

// The rows are the layout's own: their texts are moved out, not copied.
std::string* text_of(msi::Cell& cell) {
    return std::get_if<std::string>(&cell);
}

Result<Directories> read_directories(msi::TableSource& pkg) {
    static constexpr std::string_view kColumns[] = {"Directory", "Directory_Parent", "DefaultDir"};
    KESRA_TRY_ASSIGN(rows, pkg.rows("Directory", kColumns));
    Directories dirs;
    dirs.reserve(rows.size());
    for (msi::Row& row : rows) {
        std::string* key = text_of(row[0]);
        if (!key)
            continue;
        MsiDirectory d;
        // A directory that is its own parent is a root, just like one with no parent.
        if (std::string* parent = text_of(row[1]); parent && *parent != *key)
            d.parent = std::move(*parent);
        std::string* dd = text_of(row[2]);
        // Without a text in DefaultDir the name is ".", which adds no level to the path.
        d.default_dir = dd ? std::move(*dd) : std::string(".");
        dirs.insert_or_assign(std::move(*key), std::move(d));
    }
    return dirs;
}

// The folder names from the outermost down to `key` itself.
std::string directory_path(const Directories& dirs, const std::string& key) {
    std::vector<std::string_view> names;
    const std::string* current = &key;
    for (int visit = 0; visit < kMaxDirectoryVisits; ++visit) {
        const auto it = dirs.find(*current);
        // A root ends the walk before its name is taken, and so does a parent that has no row.
        // With "bin" below "App" below a root the result is "App/bin".
        if (it == dirs.end() || !it->second.parent)
            break;
        const std::string_view name = long_name(it->second.default_dir, true);
        if (name != ".")
            names.push_back(name);
        current = &*it->second.parent;
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (it->empty())
            continue;
        // An absolute name discards what was built so far: "App", "/opt", "bin" gives "/opt/bin".
        if (it->front() == '/')
            path.assign(*it);
        else if (path.empty())
            path.assign(*it);
        else
            path.append("/").append(*it);
    }
    return path;
}

Result<std::unordered_map<std::string, std::string>> read_components(msi::TableSource& pkg) {
    static constexpr std::string_view kColumns[] = {"Component", "Directory_"};
    KESRA_TRY_ASSIGN(rows, pkg.rows("Component", kColumns));
    std::unordered_map<std::string, std::string> components;
    components.reserve(rows.size());
    for (msi::Row& row : rows) {
        std::string* key = text_of(row[0]);
        std::string* dir = text_of(row[1]);
        if (key && dir)
            components.insert_or_assign(std::move(*key), std::move(*dir));
    }
    return components;
}

Result<std::vector<MsiFileRow>> read_files(msi::TableSource& pkg) {
    static constexpr std::string_view kColumns[] = {"File", "Component_", "FileName", "FileSize"};
    KESRA_TRY_ASSIGN(rows, pkg.rows("File", kColumns));
    std::vector<MsiFileRow> files;
    files.reserve(rows.size());
    for (msi::Row& row : rows) {
        std::string* file = text_of(row[0]);
        std::string* component = text_of(row[1]);
        std::string* name = text_of(row[2]);
        if (!file || !component || !name)
            continue;
        const std::int32_t* size = msi::cell_integer(row[3]);
        files.push_back(MsiFileRow{std::move(*file), std::move(*component), std::move(*name), size ? *size : 0});
    }
    return files;
}

Result<std::vector<std::string>> read_cabinets(msi::TableSource& pkg) {
    static constexpr std::string_view kColumns[] = {"Cabinet"};
    KESRA_TRY_ASSIGN(rows, pkg.rows("Media", kColumns));
    std::vector<std::string> cabinets;
    for (msi::Row& row : rows)
        if (std::string* cab = text_of(row[0]); cab && !cab->empty())
            cabinets.push_back(std::move(*cab));
    return cabinets;
}

} // namespace

Result<MsiLayout> msi_read_layout(const std::filesystem::path& path, std::uint64_t max_entries, bool tidy,
                                  JobReporter& reporter) {
    KESRA_TRY_ASSIGN(pkg, msi::Package::open(path));
    return msi_layout_of(std::move(pkg), path.parent_path(), max_entries, tidy, reporter);
}

Result<MsiLayout> msi_layout_of(std::unique_ptr<msi::TableSource> pkg, std::filesystem::path cabinet_folder,
                                std::uint64_t max_entries, bool tidy, JobReporter& reporter) {
    MsiLayout layout;
    KESRA_TRY_ASSIGN(dirs, read_directories(*pkg));
    std::unordered_map<std::string, std::string> dir_paths;
    dir_paths.reserve(dirs.size());
    for (const auto& entry : dirs)
        dir_paths.emplace(entry.first, directory_path(dirs, entry.first));
    KESRA_TRY_ASSIGN(components, read_components(*pkg));
    KESRA_TRY_ASSIGN(rows, read_files(*pkg));

    // Checked before any file path is built. A count equal to the limit passes without a question.
    const std::uint64_t count = rows.size();
    if (count > max_entries && !reporter.confirm_many(count, true))
        return CoreError::too_many_entries(count, true);

    layout.files.reserve(rows.size());
    std::string joined;
    for (MsiFileRow& row : rows) {
        std::string_view folder;
        // A component or directory that is not found leaves `folder` empty, and the file lands at
        // the root.
        if (const auto c = components.find(row.component); c != components.end())
            if (const auto d = dir_paths.find(c->second); d != dir_paths.end())
                folder = d->second;
        const std::string_view name = long_name(row.file_name, false);
        joined.clear();
        if (!folder.empty() && !name.starts_with('/'))
            joined.append(folder).append("/");
        joined.append(name);
        // Backslashes are turned before `safe_entry_path` is called, so that it sees every
        // separator as "/".
        for (char& ch : joined)
            if (ch == '\\')
                ch = '/';
        KESRA_TRY_ASSIGN(safe, safe_entry_path(joined, std::nullopt, tidy));
        // A repeated File key keeps the path of its last row.
        layout.files.insert_or_assign(std::move(row.file), std::move(safe.path));
        // A negative size cast to an unsigned 64-bit value would add a huge number to the total.
        if (row.file_size > 0)
            layout.total_size += static_cast<std::uint64_t>(row.file_size);
    }
    KESRA_TRY_ASSIGN(cabinets, read_cabinets(*pkg));
    layout.cabinets = std::move(cabinets);
    layout.folder = std::move(cabinet_folder);
    layout.package = std::move(pkg);
    return layout;
}

} // namespace kesra::extract
