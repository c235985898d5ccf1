// libFuzzer target: the layout walk of an installer package over tables read from arbitrary
// bytes, in process: the text before the first zero byte holds rows, one a line, as tab-separated
// cells whose first names the table (a cell of digits is an integer, an empty one holds nothing);
// the bytes after it are every stream of the package. Then every embedded cabinet the layout names
// is opened and its members read. Any outcome but an error value or the content is a bug; so is a
// file path of the layout that is not a safe relative path.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/cab/reader.hpp"
#include "archive/extract/msi_layout.hpp"
#include "archive/msi/package.hpp"
#include "msi_cabinets.hpp"

namespace {

using namespace kesra;

class MemorySource final : public cab::ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (offset >= bytes_.size())
            return std::size_t{0};
        const std::size_t n = std::min<std::size_t>(out.size(), bytes_.size() - static_cast<std::size_t>(offset));
        std::memcpy(out.data(), bytes_.data() + offset, n);
        return n;
    }
    Result<std::uint64_t> size() override { return std::uint64_t{bytes_.size()}; }

private:
    std::string_view bytes_;
};

msi::Cell cell_of(std::string_view text) {
    if (text.empty())
        return std::monostate{};
    std::int32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error == std::errc() && end == text.data() + text.size())
        return number;
    return std::string(text);
}

// By memchr, which is not instrumented: a loop here would trace a comparison per byte.
std::size_t occurrences(std::string_view text, char c) {
    std::size_t n = 0;
    for (std::string_view rest = text; !rest.empty(); ++n) {
        const auto* hit = static_cast<const char*>(std::memchr(rest.data(), c, rest.size()));
        if (hit == nullptr)
            break;
        rest.remove_prefix(static_cast<std::size_t>(hit - rest.data()) + 1);
    }
    return n;
}

class Tables final : public msi::TableSource {
public:
    // The cells of all lines in one vector, each line a range of it: this target's own table
    // text should cost little beside the walk it feeds.
    explicit Tables(std::string_view bytes) {
        const std::size_t cut = bytes.find('\0');
        std::string_view text = bytes.substr(0, cut);
        streams_ = cut == std::string_view::npos ? std::string_view() : bytes.substr(cut + 1);
        const std::size_t lines = occurrences(text, '\n') + 1;
        lines_.reserve(lines);
        cells_.reserve(lines + occurrences(text, '\t'));
        while (!text.empty()) {
            const std::size_t end = std::min(text.find('\n'), text.size());
            const std::size_t first = cells_.size();
            std::string_view line = text.substr(0, end);
            for (;;) {
                const std::size_t tab = line.find('\t');
                cells_.push_back(line.substr(0, tab));
                if (tab == std::string_view::npos)
                    break;
                line.remove_prefix(tab + 1);
            }
            lines_.emplace_back(first, cells_.size() - first);
            text.remove_prefix(std::min(end + 1, text.size()));
        }
    }

    Result<std::vector<msi::Row>> rows(std::string_view table, std::span<const std::string_view> columns) override {
        std::vector<msi::Row> out;
        out.reserve(static_cast<std::size_t>(std::count_if(
            lines_.begin(), lines_.end(), [&](const auto& line) { return cells_[line.first] == table; })));
        for (const auto& [first, count] : lines_) {
            const std::span<const std::string_view> cells(cells_.data() + first, count);
            if (cells.front() != table)
                continue;
            msi::Row& row = out.emplace_back();
            row.reserve(columns.size());
            for (std::size_t i = 0; i < columns.size(); ++i)
                row.push_back(i + 1 < cells.size() ? cell_of(cells[i + 1]) : msi::Cell{});
        }
        return out;
    }

    Result<std::unique_ptr<cab::ByteSource>> stream(std::string_view name) override {
        if (!msi::valid_stream_name(name))
            return CoreError::invalid_argument("not a valid stream name");
        return std::unique_ptr<cab::ByteSource>(std::make_unique<MemorySource>(streams_));
    }

private:
    std::vector<std::string_view> cells_;
    std::vector<std::pair<std::size_t, std::size_t>> lines_; // first cell and count
    std::string_view streams_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    NullJobReporter reporter;
    auto layout =
        extract::msi_layout_of(std::make_unique<Tables>(std::string_view(reinterpret_cast<const char*>(data), size)),
                               "/tmp", 100000, size % 2 == 0, reporter);
    if (!layout.ok())
        return 0;
    for (const auto& [key, path] : layout->files) {
        if (path.empty() || path.front() == '/')
            std::abort();
        for (std::string_view rest = path; !rest.empty();) {
            const std::string_view part = rest.substr(0, rest.find('/'));
            if (part.empty() || part == "." || part == "..")
                std::abort(); // the entry-name rules let no such path through
            rest.remove_prefix(std::min(part.size() + 1, rest.size()));
        }
    }
    fuzz::read_cabinets(*layout, true, 64u << 20);
    return 0;
}
