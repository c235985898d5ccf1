/*
 * Works out the paths that a run making one ZIP per item covers, and readies an entry name for a
 * listing. One folder given alone stands for its contents, read by name, rid of temporaries and
 * sorted. Other inputs are kept as given, minus repeats found by a normalized key. Both ways end
 * at the same count limit.
 */
#include "kesra/compress_items.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unordered_set>

#include <fmt/format.h>

#include "kesra/entry_names.hpp"
#include "kesra/utf8.hpp"
#include "util/unicode.hpp"

namespace kesra {
namespace {

constexpr std::size_t kMaxItems = 1000;
constexpr std::string_view kTempPrefix = ".kesrazip-";

// stat follows links, so a link to a folder counts as a folder. A path that cannot be read gives
// false, and collect_each_items then keeps it as an item instead of failing.
bool is_folder(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry names of a folder, without "." and "..". Entries the listing cannot read end it.
Result<std::vector<std::string>> list_names(const std::filesystem::path& folder) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return CoreError::io_errno(errno);
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    return names;
}

bool is_own_temporary(std::string_view name) {
    return utf8_lossy(name).compare(0, kTempPrefix.size(), kTempPrefix) == 0;
}

// Paths are the same item when their components are: repeated and trailing separators do not
// count, and "." counts only at the start.
std::string same_item_key(const std::filesystem::path& p) {
    // "./a//b/" gives "./a/b" but "a/b" gives "a/b", so these two stay separate items. ".." is
    // kept as a part and links are not resolved.
    const std::string& s = p.native();
    std::string key;
    std::size_t i = 0;
    if (!s.empty() && s[0] == '/') {
        key = "/";
    } else if (s == "." || s.starts_with("./")) {
        key = ".";
        i = 1;
    }
    while (i < s.size()) {
        const std::size_t end = std::min(s.find('/', i), s.size());
        const std::string_view part(s.data() + i, end - i);
        if (!part.empty() && part != ".") {
            if (!key.empty() && key.back() != '/')
                key += '/';
            key.append(part);
        }
        i = end + 1;
    }
    return key;
}

Status check_count(std::size_t count) {
    if (count > kMaxItems)
        return CoreError::invalid_argument(
            fmt::format("{} items: one ZIP each is limited to {} at a time", count, kMaxItems));
    return ok_status();
}

// A name that ICU cannot normalize is shown as it is.
std::string nfc(std::string_view text) { return util::unicode_nfc(text).value_or(std::string(text)); }

} // namespace

Result<std::vector<std::filesystem::path>> collect_each_items(std::span<const std::filesystem::path> inputs) {
    if (inputs.empty())
        return CoreError::invalid_argument("no input given");

    std::vector<std::filesystem::path> items;
    if (inputs.size() == 1 && is_folder(inputs[0])) {
        const std::filesystem::path& folder = inputs[0];
        KESRA_TRY_ASSIGN(names, list_names(folder));
        std::erase_if(names, is_own_temporary);
        // readdir promises no order; sorting by bytes makes the result repeatable, with "B" before
        // "a".
        std::sort(names.begin(), names.end());
        for (const std::string& name : names)
            items.push_back(folder / name);
        // A folder that holds nothing but temporaries ends here too.
        if (items.empty())
            return CoreError::invalid_argument("the folder is empty: " + utf8_lossy(folder.native()));
    } else {
        std::unordered_set<std::string> seen;
        // Of several spellings of one path the first is kept, in its place and as it was written.
        for (const std::filesystem::path& p : inputs)
            if (seen.insert(same_item_key(p)).second)
                items.push_back(p);
    }
    // Counted after repeats and temporaries are gone: 1000 items pass, 1001 are refused.
    KESRA_TRY(check_count(items.size()));
    return items;
}

// "a/b//" becomes "a/b", and "/" becomes empty. Escaping comes last, so it works on the repaired
// and normalized text.
std::string listing_entry_name(std::string_view name) {
    while (!name.empty() && name.back() == '/')
        name.remove_suffix(1);
    return names_display_escape(nfc(utf8_lossy(name)));
}

} // namespace kesra
