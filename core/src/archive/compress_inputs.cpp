#include "kesra/compress_inputs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "kesra/i18n.hpp"
#include "kesra/utf8.hpp"
#include "util/fd.hpp"
#include "util/unicode.hpp"

namespace fs = std::filesystem;

namespace kesra {
namespace {

std::string display(const fs::path& p) {
    return utf8_lossy(p.native());
}

// An I/O error that names the path it happened on.
CoreError io_error_at(const fs::path& p, int err) {
    IoError e = IoError::from_errno(err);
    e.detail = display(p) + ": " + e.text();
    e.os_error = 0;
    return CoreError::io(std::move(e));
}

// The path's components with empty and "." parts dropped, as "a/./b/" reads "a", "b".
std::vector<std::string_view> components(std::string_view p) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i <= p.size()) {
        const std::size_t slash = std::min(p.find('/', i), p.size());
        const std::string_view part = p.substr(i, slash - i);
        if (!part.empty() && part != ".")
            out.push_back(part);
        i = slash + 1;
    }
    return out;
}

// The last component when it is a plain name; none for "", "/", "." or a path ending in "..".
std::optional<std::string_view> final_name(std::string_view p) {
    const auto parts = components(p);
    if (parts.empty() || parts.back() == "..")
        return std::nullopt;
    return parts.back();
}

// The name without its last extension; ".bashrc" and names without "." stay whole.
std::string_view name_stem(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return name;
    return name.substr(0, dot);
}

} // namespace

namespace detail {

// One run of source_walk_inputs; the key set lives only as long as the walk.
class InputWalk {
public:
    Result<InputSet> run(std::span<const fs::path> inputs);

private:
    Status add_input(const fs::path& input);
    Status walk_folder(const fs::path& input, const std::string& name, const struct stat& st);
    Status add_entry(std::string_view name, bool is_dir, const struct stat& st, std::string_view source);

    InputSet set_;
    std::unordered_set<std::string> keys_;
};

namespace {

// One name of a folder's listing with its status (not following links), read through the open
// folder rather than by its whole path again; `error` is the errno of a status that failed.
struct Child {
    std::string name;
    int error = 0;
    struct stat st {};
};

// The names in a folder, in the order the file system lists them, without "." and "..". The
// folder opened must be the one whose status `st` the walk read: anything else (a folder swapped
// in since) would list names that are not below the path.
Result<std::vector<Child>> list_folder(const fs::path& dir, const struct stat& st) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return io_error_at(dir, errno);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        ::close(fd);
        return CoreError::io(
            IoError::other(IoError::Kind::Other, display(dir) + ": the folder changed while it was walked"));
    }
    const util::UniqueFd folder(fd);
    std::vector<std::string> names;
    if (const int err = util::folder_names(fd, names); err != 0)
        return io_error_at(dir, err);
    std::vector<Child> children(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        Child& c = children[i];
        c.name = std::move(names[i]);
        if (::fstatat(fd, c.name.c_str(), &c.st, AT_SYMLINK_NOFOLLOW) != 0)
            c.error = errno;
    }
    return children;
}

} // namespace

Result<InputSet> InputWalk::run(std::span<const fs::path> inputs) {
    if (inputs.empty())
        return CoreError::invalid_argument("no input given");
    set_.roots_.assign(inputs.begin(), inputs.end());
    for (const fs::path& input : inputs)
        KESRA_TRY(add_input(input));
    // Only special files were given (a FIFO, /dev/null): an empty archive would be recorded as if
    // it held them.
    if (set_.entries_.empty())
        return CoreError::invalid_argument("nothing to compress, every input was skipped: " + set_.describe());
    return std::move(set_);
}

Status InputWalk::add_input(const fs::path& input) {
    // The system reads a path only up to a NUL: the walk would list another folder than the one
    // its names say, again below itself, without end.
    if (input.native().find('\0') != std::string::npos)
        return CoreError::invalid_argument("unsupported input name: " + display(input));
    struct stat st {};
    if (::lstat(input.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return CoreError::input_not_found(input);
        return io_error_at(input, errno);
    }
    if (S_ISLNK(st.st_mode))
        return CoreError::invalid_argument("input is a symbolic link or junction: " + display(input));
    const auto name = final_name(input.native());
    if (!name || !utf8_valid(*name))
        return CoreError::invalid_argument("unsupported input name: " + display(input));
    if (S_ISREG(st.st_mode))
        return add_entry(*name, false, st, input.native());
    return walk_folder(input, std::string(*name), st);
}

// Depth first without following links, each folder before its contents. Every folder on the
// current path keeps its listing, never more than the entries the walk produces anyway.
Status InputWalk::walk_folder(const fs::path& input, const std::string& name, const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) {
        set_.warnings_.push_back("skipped special file: " + display(input));
        return ok_status();
    }
    struct Frame {
        fs::path dir;
        std::string name;
        std::vector<Child> children;
        dev_t dev = 0;
        ino_t ino = 0;
        std::size_t next = 0;
    };
    KESRA_TRY(add_entry(name, true, st, input.native()));
    KESRA_TRY_ASSIGN(top_children, list_folder(input, st));
    std::vector<Frame> stack;
    stack.push_back({input, name, std::move(top_children), st.st_dev, st.st_ino});

    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.children.size()) {
            stack.pop_back();
            continue;
        }
        Child listed = std::move(top.children[top.next++]);
        const std::string& child = listed.name;
        fs::path path = top.dir / child;
        if (!utf8_valid(child))
            return CoreError::invalid_argument("unsupported file name: " + display(path));
        std::string child_name = top.name + "/" + child;

        if (listed.error != 0)
            return io_error_at(path, listed.error);
        const struct stat& cst = listed.st;
        if (S_ISLNK(cst.st_mode)) {
            set_.warnings_.push_back("skipped symbolic link or junction: " + display(path));
        } else if (S_ISDIR(cst.st_mode)) {
            // A folder mounted below itself would be walked without end.
            const bool on_path = std::any_of(stack.begin(), stack.end(), [&cst](const Frame& f) {
                return f.dev == cst.st_dev && f.ino == cst.st_ino;
            });
            if (on_path)
                return CoreError::invalid_argument("a folder lies inside itself: " + display(path));
            KESRA_TRY(add_entry(child_name, true, cst, path.native()));
            KESRA_TRY_ASSIGN(children, list_folder(path, cst));
            stack.push_back({std::move(path), std::move(child_name), std::move(children), cst.st_dev, cst.st_ino});
        } else if (S_ISREG(cst.st_mode)) {
            KESRA_TRY(add_entry(child_name, false, cst, path.native()));
        } else {
            set_.warnings_.push_back("skipped special file: " + display(path));
        }
    }
    return ok_status();
}

Status InputWalk::add_entry(std::string_view name, bool is_dir, const struct stat& st,
                            std::string_view source) {
    // Plain ASCII is in NFC already and its lower case is ASCII's, with no trip through UTF-16.
    const bool ascii =
        std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string normalized;
    std::string key;
    if (ascii) {
        normalized = name;
        key = normalized;
        for (char& c : key)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
    } else {
        KESRA_TRY_ASSIGN(composed, util::unicode_nfc(name));
        KESRA_TRY_ASSIGN(lower, util::unicode_lower(composed));
        normalized = std::move(composed);
        key = std::move(lower);
    }
    if (!keys_.insert(std::move(key)).second)
        return CoreError::invalid_argument("two inputs map to the same archive name: " + normalized);
    InputEntry e;
    e.name = std::move(normalized);
    e.modified = FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                          static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    e.size = is_dir ? 0 : static_cast<std::uint64_t>(st.st_size);
    e.source_index = set_.sources_.size();
    e.is_dir = is_dir;
    set_.entries_.push_back(std::move(e));
    set_.sources_.push_back(source);
    return ok_status();
}

} // namespace detail

Result<InputSet> source_walk_inputs(std::span<const fs::path> inputs) {
    return detail::InputWalk{}.run(inputs);
}

std::string_view SourcePaths::operator[](std::size_t i) const {
    const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] - 1 : bytes_.size() - 1;
    return std::string_view(bytes_).substr(starts_[i], end - starts_[i]);
}

void SourcePaths::push_back(std::string_view path) {
    starts_.push_back(bytes_.size());
    bytes_.append(path);
    bytes_.push_back('\0');
}

void SourcePaths::shrink_to_fit() {
    bytes_.shrink_to_fit();
    starts_.shrink_to_fit();
}

SourceReader::~SourceReader() {
    if (fd_ >= 0)
        ::close(fd_);
}

SourceReader::SourceReader(SourceReader&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

SourceReader& SourceReader::operator=(SourceReader&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

Result<std::size_t> SourceReader::read(std::span<std::uint8_t> out) {
    const ssize_t n = ::read(fd_, out.data(), out.size());
    if (n < 0)
        return CoreError::io_errno(errno);
    return static_cast<std::size_t>(n);
}

Result<SourceReader> InputSet::open_entry(const InputEntry& entry) const {
    if (entry.source_index >= sources_.size())
        return CoreError::internal("entry is not part of this input set");
    const char* path = sources_.c_str(entry.source_index);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        return io_error_at(path, err);
    }
    return SourceReader(fd);
}

std::string InputSet::describe() const {
    std::string out;
    for (const fs::path& root : roots_) {
        if (!out.empty())
            out += "; ";
        out += display(root);
    }
    return out;
}

std::string InputSet::label(Language lang) const {
    return naming_multi_label(roots_, lang);
}

std::string InputSet::parent_name() const {
    return input_parent_name(roots_);
}

std::string naming_multi_label(std::span<const fs::path> roots, Language lang) {
    std::string first;
    if (!roots.empty()) {
        const std::string& root = roots.front().native();
        struct stat st {};
        const bool is_dir = ::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (const auto name = final_name(root))
            first = utf8_lossy(is_dir ? *name : name_stem(*name));
    }
    if (first.empty())
        first = "archive";
    if (roots.size() < 2)
        return first;
    const std::string count = std::to_string(roots.size() - 1);
    constexpr Bilingual kMore{.en = "{first} and {count} more", .ja = "{first}ほか{count}件"};
    return i18n_fill(kMore.in(lang), {{"first", first}, {"count", count}});
}

std::string input_parent_name(std::span<const fs::path> roots) {
    if (roots.empty())
        return {};
    const auto parts = components(roots.front().native());
    if (parts.size() < 2 || parts[parts.size() - 2] == "..")
        return {};
    return utf8_lossy(parts[parts.size() - 2]);
}

} // namespace kesra
