#include "archive/msi/package.hpp"

#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <libmsi.h>

#include "kesra/utf8.hpp"

namespace kesra::msi {
namespace {

constexpr std::size_t kMaxStreamNameUnits = 31;

CoreError damaged(std::string message) {
    return CoreError::corrupt_archive(ArchiveIssue{IssueReason::damaged, std::nullopt, std::move(message), nullptr});
}

// Owns one GObject reference.
template <class T> struct Ref {
    T* p = nullptr;
    Ref() = default;
    explicit Ref(T* raw) : p(raw) {}
    Ref(Ref&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept {
        std::swap(p, o.p);
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p)
            g_object_unref(p);
    }
    T* get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Takes a GError and its text, or `fallback` without one.
std::string take_error(GError*& err, std::string_view fallback) {
    std::string text = err && err->message && *err->message ? utf8_lossy(err->message) : std::string(fallback);
    g_clear_error(&err);
    return text;
}

std::string take_string(gchar* s) {
    std::string out = s ? utf8_lossy(s) : std::string();
    g_free(s);
    return out;
}

bool packable(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_';
}

class StreamSource final : public cab::ByteSource {
public:
    explicit StreamSource(Ref<GInputStream> in) : in_(std::move(in)) {}

    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        GError* err = nullptr;
        if (!g_seekable_seek(G_SEEKABLE(in_.get()), static_cast<goffset>(offset), G_SEEK_SET, nullptr, &err))
            return damaged(take_error(err, "package stream cannot be read"));
        gsize got = 0;
        if (!g_input_stream_read_all(in_.get(), out.data(), out.size(), &got, nullptr, &err))
            return damaged(take_error(err, "package stream cannot be read"));
        return static_cast<std::size_t>(got);
    }

    Result<std::uint64_t> size() override {
        GError* err = nullptr;
        if (!g_seekable_seek(G_SEEKABLE(in_.get()), 0, G_SEEK_END, nullptr, &err))
            return damaged(take_error(err, "package stream cannot be read"));
        const goffset end = g_seekable_tell(G_SEEKABLE(in_.get()));
        return static_cast<std::uint64_t>(end < 0 ? 0 : end);
    }

private:
    Ref<GInputStream> in_;
};

} // namespace

const std::string* cell_text(const Cell& cell) {
    return std::get_if<std::string>(&cell);
}
const std::int32_t* cell_integer(const Cell& cell) {
    return std::get_if<std::int32_t>(&cell);
}

bool valid_stream_name(std::string_view name) {
    if (name.empty() || !utf8_valid(name))
        return false;
    std::vector<char32_t> chars;
    for (std::size_t i = 0; i < name.size();) {
        const auto c = utf8_next(name, i);
        if (!c)
            return false;
        if (*c == '/' || *c == '\\' || *c == ':' || *c == '!')
            return false;
        chars.push_back(*c);
    }
    // Two packable characters share one unit, a lone one takes one, others take their UTF-16 units.
    std::size_t units = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (packable(chars[i]) && i + 1 < chars.size() && packable(chars[i + 1]))
            ++i;
        units += chars[i] > 0xFFFF && !packable(chars[i]) ? 2 : 1;
    }
    return units <= kMaxStreamNameUnits;
}

struct Package::Handle {
    Ref<LibmsiDatabase> db;
    std::unordered_set<std::string> tables;
};

Package::Package() = default;
Package::~Package() = default;

namespace {

// One query run to its end: every row, each cell typed by its column.
struct QueryRows {
    std::vector<std::string> names;
    std::vector<bool> integer; // the column's type, by position
    std::vector<Ref<LibmsiRecord>> records;
};

Result<QueryRows> run_query(LibmsiDatabase* db, const std::string& sql, LibmsiRecord* params) {
    GError* err = nullptr;
    Ref<LibmsiQuery> query(libmsi_query_new(db, sql.c_str(), &err));
    if (!query)
        return damaged(take_error(err, "package table cannot be read"));
    if (!libmsi_query_execute(query.get(), params, &err))
        return damaged(take_error(err, "package table cannot be read"));
    QueryRows out;
    Ref<LibmsiRecord> names(libmsi_query_get_column_info(query.get(), LIBMSI_COL_INFO_NAMES, &err));
    g_clear_error(&err);
    Ref<LibmsiRecord> types(libmsi_query_get_column_info(query.get(), LIBMSI_COL_INFO_TYPES, &err));
    g_clear_error(&err);
    if (names && types) {
        const guint n = libmsi_record_get_field_count(names.get());
        for (guint i = 1; i <= n; ++i) {
            out.names.push_back(take_string(libmsi_record_get_string(names.get(), i)));
            const std::string type = take_string(libmsi_record_get_string(types.get(), i));
            out.integer.push_back(!type.empty() && (type[0] == 'i' || type[0] == 'I'));
        }
    }
    for (;;) {
        Ref<LibmsiRecord> rec(libmsi_query_fetch(query.get(), &err));
        if (!rec)
            break;
        out.records.push_back(std::move(rec));
    }
    if (err)
        return damaged(take_error(err, "package table cannot be read"));
    libmsi_query_close(query.get(), nullptr);
    return out;
}

} // namespace

Result<std::unique_ptr<Package>> Package::open(const std::filesystem::path& path) {
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return CoreError::io_errno(errno);
        ::close(fd);
    }
    std::unique_ptr<Package> pkg(new Package);
    pkg->handle_ = std::make_unique<Handle>();
    GError* err = nullptr;
    pkg->handle_->db = Ref<LibmsiDatabase>(
        libmsi_database_new(path.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &err));
    if (!pkg->handle_->db)
        return damaged(take_error(err, "not a readable installer package"));
    g_clear_error(&err);
    KESRA_TRY_ASSIGN(tables, run_query(pkg->handle_->db.get(), "SELECT `Name` FROM `_Tables`", nullptr));
    for (const auto& rec : tables.records)
        pkg->handle_->tables.insert(take_string(libmsi_record_get_string(rec.get(), 1)));
    return pkg;
}

Result<std::vector<Row>> Package::rows(std::string_view table, std::span<const std::string_view> columns) {
    std::vector<Row> out;
    if (handle_->tables.count(std::string(table)) == 0)
        return out;
    KESRA_TRY_ASSIGN(q, run_query(handle_->db.get(), fmt::format("SELECT * FROM `{}`", table), nullptr));
    std::vector<int> field(columns.size(), -1);
    for (std::size_t c = 0; c < columns.size(); ++c)
        for (std::size_t i = 0; i < q.names.size(); ++i)
            if (q.names[i] == columns[c])
                field[c] = static_cast<int>(i);
    out.reserve(q.records.size());
    for (const auto& rec : q.records) {
        Row row(columns.size());
        const guint count = libmsi_record_get_field_count(rec.get());
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (field[c] < 0)
                continue;
            const auto f = static_cast<guint>(field[c] + 1);
            if (f > count || libmsi_record_is_null(rec.get(), f))
                continue;
            if (q.integer[static_cast<std::size_t>(field[c])])
                row[c] = static_cast<std::int32_t>(libmsi_record_get_int(rec.get(), f));
            else
                row[c] = take_string(libmsi_record_get_string(rec.get(), f));
        }
        out.push_back(std::move(row));
    }
    return out;
}

Result<std::unique_ptr<cab::ByteSource>> Package::stream(std::string_view name) {
    if (!valid_stream_name(name))
        return damaged(fmt::format("{} is not a valid stream name", name));
    Ref<LibmsiRecord> params(libmsi_record_new(1));
    libmsi_record_set_string(params.get(), 1, std::string(name).c_str());
    KESRA_TRY_ASSIGN(q, run_query(handle_->db.get(), "SELECT `Data` FROM `_Streams` WHERE `Name` = ?", params.get()));
    GInputStream* in = q.records.empty() ? nullptr : libmsi_record_get_stream(q.records.front().get(), 1);
    if (!in || !G_IS_SEEKABLE(in)) {
        if (in)
            g_object_unref(in);
        return damaged(fmt::format("Stream {} does not exist", name));
    }
    return std::unique_ptr<cab::ByteSource>(std::make_unique<StreamSource>(Ref<GInputStream>(in)));
}

} // namespace kesra::msi
