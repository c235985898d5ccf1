#include "commands/ledger.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture_guard/capture_guard.hpp"
#include "kesra/auto_backup.hpp"
#include "kesra/clock.hpp"
#include "kesra/cp437.hpp"
#include "kesra/ledger_snapshot.hpp"
#include "kesra/wire.hpp"
#include "kesra/zip.hpp"

namespace kesra::app {
namespace {

using OrderedJson = nlohmann::ordered_json;

// SQLite's OFFSET is a signed 64-bit number: from 2^63 on it would read as negative, which SQLite
// takes for no offset at all, and the first page would come back in place of none.
constexpr std::uint64_t kMaxSqlOffset = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

constexpr std::uint32_t kSearchLimit = 200;

Result<RecordPage> query_page(LedgerContext& ledger, const RecordQuery& query) {
    LedgerGuard guard = ledger.ledger.lock();
    return ledger_query_records(guard.conn(), query);
}

// ---- record entries

enum class EntriesSource : std::uint8_t { ledger, archive, none };

std::string_view entries_source_name(EntriesSource source) {
    switch (source) {
    case EntriesSource::ledger:
        return "ledger";
    case EntriesSource::archive:
        return "archive";
    case EntriesSource::none:
        break;
    }
    return "none";
}

struct EntriesPage {
    std::uint64_t total = 0;
    OrderedJson items = OrderedJson::array();
    EntriesSource source = EntriesSource::none;
};

OrderedJson listing_entry(std::string path, std::optional<std::uint64_t> size, bool is_dir) {
    OrderedJson item = OrderedJson::object();
    item["path"] = std::move(path);
    item["size"] = size ? OrderedJson(*size) : OrderedJson(nullptr);
    item["is_dir"] = is_dir;
    return item;
}

std::string entries_page_text(const EntriesPage& page) {
    OrderedJson out = OrderedJson::object();
    out["total"] = page.total;
    out["items"] = page.items;
    out["source"] = entries_source_name(page.source);
    return json_text(out);
}

// The filter as a LIKE pattern that matches it as a plain substring.
std::string like_pattern(std::string_view filter) {
    std::string pattern = "%";
    for (const char c : filter) {
        if (c == '\\' || c == '%' || c == '_')
            pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

Result<bool> stored_entries_exist(Ledger& ledger, const std::string& id) {
    LedgerGuard guard = ledger.lock();
    KESRA_TRY_ASSIGN(stmt, guard->prepare("SELECT EXISTS(SELECT 1 FROM record_entries WHERE record_id = ?1)"));
    KESRA_TRY(stmt.bind_text(1, id));
    KESRA_TRY_ASSIGN(row, stmt.step());
    return row && stmt.column_int64(0) != 0;
}

Result<EntriesPage> stored_entries_page(Ledger& ledger, const std::string& id, const std::string& filter,
                                        std::uint64_t offset, std::uint32_t limit) {
    const std::string pattern = like_pattern(filter);
    EntriesPage page;
    page.source = EntriesSource::ledger;
    LedgerGuard guard = ledger.lock();
    KESRA_TRY_ASSIGN(count, guard->prepare("SELECT count(*) FROM record_entries WHERE record_id = ?1 AND path LIKE "
                                           "?2 ESCAPE '\\'"));
    KESRA_TRY(count.bind_text(1, id));
    KESRA_TRY(count.bind_text(2, pattern));
    KESRA_TRY_ASSIGN(counted, count.step());
    if (counted)
        page.total = static_cast<std::uint64_t>(std::max<std::int64_t>(count.column_int64(0), 0));
    KESRA_TRY_ASSIGN(stmt, guard->prepare("SELECT path, size, is_dir FROM record_entries WHERE record_id = ?1 AND "
                                          "path LIKE ?2 ESCAPE '\\'\n         ORDER BY idx LIMIT ?3 OFFSET ?4"));
    KESRA_TRY(stmt.bind_text(1, id));
    KESRA_TRY(stmt.bind_text(2, pattern));
    KESRA_TRY(stmt.bind_int64(3, limit));
    KESRA_TRY(stmt.bind_int64(4, static_cast<std::int64_t>(std::min(offset, kMaxSqlOffset))));
    for (;;) {
        KESRA_TRY_ASSIGN(row, stmt.step());
        if (!row)
            break;
        page.items.push_back(listing_entry(stmt.column_text(0), static_cast<std::uint64_t>(stmt.column_int64(1)),
                                           stmt.column_int64(2) != 0));
    }
    return page;
}

void ascii_lower(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

// Only regular files are opened: a FIFO or a device named by a moved record would block the open
// or read without end.
bool regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

EntriesPage archive_entries_page(const std::string& path, const std::string& filter, std::uint64_t offset,
                                 std::uint32_t limit) {
    EntriesPage page;
    if (!regular_file(path))
        return page;
    auto reader = zip::Reader::open(path);
    if (!reader.ok())
        return page;
    page.source = EntriesSource::archive;
    std::string wanted = filter;
    ascii_lower(wanted);
    const auto& entries = reader->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The local header, without the content: an encrypted entry needs no password for it.
        if (!reader->data_start(i).ok())
            continue;
        const zip::Entry& e = entries[i];
        std::string name = zip_name_text(e.name);
        while (!name.empty() && name.back() == '/')
            name.pop_back();
        std::string lowered = name;
        ascii_lower(lowered);
        if (lowered.find(wanted) == std::string::npos)
            continue;
        if (page.total >= offset && page.items.size() < limit) {
            const bool is_dir = e.is_directory();
            page.items.push_back(
                listing_entry(std::move(name), is_dir ? std::nullopt : std::optional(e.uncompressed_size), is_dir));
        }
        ++page.total;
    }
    return page;
}

Result<EntriesPage> entries_page(Ledger& ledger, const Uuid& id, const std::string& filter, std::uint64_t offset,
                                 std::uint64_t asked_limit) {
    const std::string id_text = id.to_string();
    KESRA_TRY_ASSIGN(stored, stored_entries_exist(ledger, id_text));
    const std::uint32_t limit = page_limit(asked_limit);
    if (stored)
        return stored_entries_page(ledger, id_text, filter, offset, limit);
    std::optional<LedgerRecord> record;
    {
        LedgerGuard guard = ledger.lock();
        KESRA_TRY_ASSIGN(found, ledger_record_by_id(guard.conn(), id));
        record = std::move(found);
    }
    if (!record)
        return CoreError::invalid_argument("no ledger record " + id_text);
    const std::string& path = record->kind == RecordKind::extracted ? record->source_path : record->output_path;
    return archive_entries_page(path, filter, offset, limit);
}

// ---- notes

Status note_write(Ledger& ledger, const Uuid& id, const std::string& note) {
    const std::string id_text = id.to_string();
    return ledger.write([&](SqlConnection& conn) -> Status {
        const std::string now = clock_now_text();
        KESRA_TRY_ASSIGN(stmt, conn.prepare("UPDATE records SET note=?2, updated_at=?3 WHERE id=?1"));
        KESRA_TRY(stmt.bind_text(1, id_text));
        KESRA_TRY(stmt.bind_text(2, note));
        KESRA_TRY(stmt.bind_text(3, now));
        KESRA_TRY(stmt.step());
        if (conn.changes() != 1)
            return CoreError::db("record " + id_text + " not found");
        return ok_status();
    });
}

// The note, then the automatic backup after the change, outside the transaction.
Status note_change(Ledger& ledger, const Uuid& id, const std::string& note) {
    KESRA_TRY(note_write(ledger, id, note));
    backup_auto_request(ledger);
    return ok_status();
}

// ---- saved passwords

constexpr std::string_view kSavedPasswordsSql =
    "SELECT id, label, archives, created_at, last_used_at, total FROM (\n"
    "  SELECT id, label, created_at,\n"
    "    ROW_NUMBER() OVER (PARTITION BY password ORDER BY created_at DESC) AS rn,\n"
    "    COUNT(*) OVER (PARTITION BY password) AS archives,\n"
    "    MAX(last_used_at) OVER (PARTITION BY password) AS last_used_at,\n"
    "    MAX(COALESCE(last_used_at, created_at)) OVER (PARTITION BY password) AS last,\n"
    "    SUM(use_count) OVER (PARTITION BY password) AS total\n"
    "  FROM records WHERE kind='extracted' AND status='ok' AND password<>'')\n"
    "WHERE rn = 1 ORDER BY last DESC";

Result<std::string> saved_passwords_text(Ledger& ledger) {
    OrderedJson rows = OrderedJson::array();
    {
        LedgerGuard guard = ledger.lock();
        KESRA_TRY_ASSIGN(stmt, guard->prepare(kSavedPasswordsSql));
        for (;;) {
            KESRA_TRY_ASSIGN(more, stmt.step());
            if (!more)
                break;
            const std::string id_text = stmt.column_text(0);
            const auto id = Uuid::parse(id_text);
            if (!id)
                return CoreError::db("stored record id is not a UUID: " + id_text);
            OrderedJson row = OrderedJson::object();
            row["id"] = id->to_string();
            row["label"] = stmt.column_text(1);
            row["archives"] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(stmt.column_int64(2)));
            row["created_at"] = stmt.column_text(3);
            row["last_used_at"] = stmt.column_is_null(4) ? OrderedJson(nullptr) : OrderedJson(stmt.column_text(4));
            row["use_count"] = static_cast<std::uint64_t>(std::max<std::int64_t>(stmt.column_int64(5), 0));
            rows.push_back(std::move(row));
        }
    }
    return json_text(rows);
}

// An empty password is no password to share: a PDF kept with its owner password alone has an
// empty open password, and grouping by it would take every such record, whose owner passwords
// are their only copy. So an empty password deletes only the record named.
constexpr const char* kDeleteOneSql = "DELETE FROM records WHERE kind='extracted' AND password =\n"
                                      "  (SELECT password FROM records WHERE id=?1 AND kind='extracted')\n"
                                      "  AND (password <> '' OR id=?1)";
constexpr const char* kDeleteAllSql = "DELETE FROM records WHERE kind='extracted'";

// The snapshot first, then the delete in one transaction; nothing goes when the snapshot fails.
Result<std::uint64_t> saved_delete(Ledger& ledger, const std::optional<Uuid>& id) {
    KESRA_TRY(backup_before_purge(ledger));
    KESRA_TRY_ASSIGN(deleted, ledger.write([&](SqlConnection& conn) -> Result<std::uint64_t> {
        KESRA_TRY_ASSIGN(stmt, conn.prepare(id ? kDeleteOneSql : kDeleteAllSql));
        if (id)
            KESRA_TRY(stmt.bind_text(1, id->to_string()));
        KESRA_TRY(stmt.step());
        return static_cast<std::uint64_t>(std::max<std::int64_t>(conn.changes(), 0));
    }));
    backup_auto_request(ledger);
    return deleted;
}

Result<Answer> saved_delete_command(CommandContext& context, std::optional<Uuid> id) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    KESRA_TRY(context.require_unlocked(*ledger));
    LedgerHandle handle = ledger.handle();
    KESRA_TRY_ASSIGN(deleted, context.await_blocking([handle, id] { return saved_delete(handle->ledger, id); }));
    return nlohmann::json(deleted);
}

} // namespace

std::uint32_t page_limit(std::uint64_t asked) {
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(asked, 1, 1000));
}

void ledger_record_serialize(std::string& out, std::span<const LedgerRecord> records) {
    out += json_text(records_to_json(records));
}

namespace commands {

Result<Answer> ledger_page(CommandContext& context, const LedgerPageArgs& args) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    KESRA_TRY(context.require_unlocked(*ledger));
    const RecordQuery query{.query = args.query,
                            .offset = args.offset,
                            .limit = page_limit(args.limit),
                            .encrypted = args.encrypted,
                            .format = args.format,
                            .sort = args.sort,
                            .descending = args.descending};
    KESRA_TRY_ASSIGN(page, query_page(*ledger, query));
    std::string text = "{\"rows\":";
    ledger_record_serialize(text, page.rows);
    text += ",\"total\":";
    text += std::to_string(page.total);
    text += '}';
    return Answer::text(std::move(text));
}

Result<Answer> ledger_search(CommandContext& context, const LedgerSearchArgs& args) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    KESRA_TRY(context.require_unlocked(*ledger));
    const RecordQuery query{.query = args.query,
                            .offset = 0,
                            .limit = page_limit(args.limit.value_or(kSearchLimit)),
                            .encrypted = args.encrypted,
                            .format = std::nullopt,
                            .sort = RecordSort::created_at,
                            .descending = true};
    KESRA_TRY_ASSIGN(page, query_page(*ledger, query));
    std::string text;
    ledger_record_serialize(text, page.rows);
    return Answer::text(std::move(text));
}

Result<Answer> record_entries(CommandContext& context, const RecordEntriesArgs& args) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    KESRA_TRY(context.require_unlocked(*ledger));
    LedgerHandle handle = ledger.handle();
    KESRA_TRY_ASSIGN(page, context.await_blocking([handle, args] {
        return entries_page(handle->ledger, args.id.id, args.filter, args.offset, args.limit);
    }));
    return Answer::text(entries_page_text(page));
}

Result<Answer> note_update(CommandContext& context, const NoteUpdateArgs& args) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    KESRA_TRY(context.require_unlocked(*ledger));
    LedgerHandle handle = ledger.handle();
    KESRA_TRY(context.await_blocking([handle, args] { return note_change(handle->ledger, args.id.id, args.note); }));
    return Answer();
}

Result<Answer> saved_passwords(CommandContext& context, const NoArgs&) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    KESRA_TRY(context.require_unlocked(*ledger));
    KESRA_TRY_ASSIGN(text, saved_passwords_text(ledger->ledger));
    return Answer::text(std::move(text));
}

Result<Answer> saved_password_delete(CommandContext& context, const SavedPasswordDeleteArgs& args) {
    return saved_delete_command(context, args.id.id);
}

Result<Answer> saved_passwords_delete_all(CommandContext& context, const NoArgs&) {
    return saved_delete_command(context, std::nullopt);
}

Result<Answer> capture_release(CommandContext& context, const NoArgs&) {
    capture_guard().release(context.label());
    return Answer();
}

} // namespace commands
} // namespace kesra::app
