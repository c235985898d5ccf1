// An installer package opened read-only through libmsi: rows of its tables by column name and
// its streams as cabinet sources. A table the package lacks has no rows; a column a table lacks
// gives empty cells. Faults of the package are CORRUPT_ARCHIVE (damaged) with libmsi's text.
// Not for: working out install paths (the extraction's MSI layout does).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <sys/types.h>

#include "archive/cab/reader.hpp"
#include "kesra/result.hpp"
#include "util/fd.hpp"

namespace kesra::msi {

// A cell holds nothing, a text or an integer.
using Cell = std::variant<std::monostate, std::string, std::int32_t>;
using Row = std::vector<Cell>; // in the order the columns were asked for

const std::string* cell_text(const Cell& cell);
const std::int32_t* cell_integer(const Cell& cell);

// Whether `name` can name a stream of a package: not empty, none of the characters a compound
// file refuses ("/", "\", ":", "!"), and at most 31 UTF-16 units in the package's packed form.
bool valid_stream_name(std::string_view name);

// What is read of a package: rows of its tables and its streams.
class TableSource {
public:
    virtual ~TableSource() = default;
    // The rows of `table` with the cells of `columns`.
    virtual Result<std::vector<Row>> rows(std::string_view table, std::span<const std::string_view> columns) = 0;
    // The stream `name`, seekable: CORRUPT_ARCHIVE "{} is not a valid stream name" or "Stream {}
    // does not exist".
    virtual Result<std::unique_ptr<cab::ByteSource>> stream(std::string_view name) = 0;
};

class Package final : public TableSource {
public:
    // IO_ERROR when the file cannot be opened; CORRUPT_ARCHIVE when it is no readable package.
    static Result<std::unique_ptr<Package>> open(const std::filesystem::path& path);
    // A package read through the reader at the other end of `sock`, which `open` starts in a child
    // process (`child`, ended with the package; -1 for none). Its answers are trusted no more than
    // the package: a reader a damaged package took over may answer anything.
    static Result<std::unique_ptr<Package>> attach(util::UniqueFd sock, pid_t child);
#ifdef KESRA_FUZZ_COSTS
    // Runs `work(context)` and says whether it ran to its end; false when a fault in libmsi cut it
    // short, after which the reader's state is abandoned, never freed.
    using Guard = bool (*)(void (*work)(void*), void* context);
    // The same reader run in this process, asked without a socket, each of its steps under
    // `guard`: no fork per package, and only the shelter `guard` gives from libmsi's faults. Only
    // the fuzz build has it, for its targets.
    static Result<std::unique_ptr<Package>> open_in_process(const std::filesystem::path& path, Guard guard);
#endif
    ~Package() override;
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    Result<std::vector<Row>> rows(std::string_view table, std::span<const std::string_view> columns) override;
    Result<std::unique_ptr<cab::ByteSource>> stream(std::string_view name) override;

    struct Handle;

private:
    Package();
    std::unique_ptr<Handle> handle_;
};

} // namespace kesra::msi
