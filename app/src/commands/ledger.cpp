/*
 * Answers the page's commands on the ledger: pages of records, entries of archives, notes, saved
 * and revealed passwords, and mail texts. A command that needs the ledger takes it from the
 * context and returns the ledger's problem when none is open. Those that read or change records in
 * this code pass the lock gate first, while the mail preview and presets use only settings and
 * made-up data. Work that may take long or wait goes to the blocking pool. Changes end with a
 * request for an automatic backup, made only after the write has succeeded.
 */
#include "commands/ledger.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture_guard/capture_guard.hpp"
#include "commands/blocking_work.hpp"
#include "kesra/auto_backup.hpp"
#include "kesra/clock.hpp"
#include "kesra/cp437.hpp"
#include "kesra/effective_settings.hpp"
#include "kesra/json.hpp"
#include "kesra/ledger_passwords.hpp"
#include "kesra/ledger_query.hpp"
#include "kesra/ledger_snapshot.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/mail.hpp"
#include "kesra/record_rows.hpp"
#include "kesra/utf8.hpp"
#include "kesra/wire.hpp"
#include "kesra/zip.hpp"
#include "notices/clipboard_copy.hpp"
#include "state/lock_gate.hpp"

namespace kesra::app {
namespace {

using OrderedJson = nlohmann::ordered_json;

// SQLite's OFFSET is a signed 64-bit number: from 2^63 on it would read as negative, which SQLite
// takes for no offset at all, and the first page would come back in place of none.
constexpr std::uint64_t kMaxSqlOffset = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Used when a search names no limit. It passes through page_limit like a limit from the page.
constexpr std::uint32_t kSearchLimit = 200;

// The lock gate, then the page, in one hold of the connection and one read transaction: both see
// one state of the ledger, and the query does not pay for a transaction of its own.
Result<RecordPage> gated_page(const CommandContext& context, LedgerContext& ledger, const RecordQuery& query) {
    const LedgerHandle slot = lock_gate_slot(context.state());
    // Declared before the read scope, so it is destroyed after it: the transaction ends while the
    // connection is still held.
    LedgerGuard guard = ledger.ledger.lock();
    ReadScope read(guard.conn());
    KESRA_TRY(read.begin());
    // A locked ledger returns here, before any record is read.
    KESRA_TRY(lock_require_unlocked_held(context.state(), ledger, slot, guard.conn()));
    return ledger_query_records(guard.conn(), query);
}

// ---- record entries

enum class EntriesSource : std::uint8_t { ledger, archive, none };

// In EntriesSource's order.
constexpr std::array<std::string_view, 3> kEntriesSourceNames{"ledger", "archive", "none"};

// `total` counts every match, not just the rows in `items`, so the page can work out how many
// pages there are. The source stays `none` when the ledger has no entries for the record and its
// archive cannot be opened.
struct EntriesPage {
    std::uint64_t total = 0;
    OrderedJson items = OrderedJson::array();
    EntriesSource source = EntriesSource::none;
};

// An empty size becomes JSON null, which the archive listing uses for directories. The members
// keep the order in which they are set here.
OrderedJson listing_entry(std::string path, std::optional<std::uint64_t> size, bool is_dir) {
    OrderedJson item = OrderedJson::object();
    item["path"] = std::move(path);
    item["size"] = size ? OrderedJson(*size) : OrderedJson(nullptr);
    item["is_dir"] = is_dir;
    return item;
}

// The source's name is looked up by the enum's number, so a new EntriesSource value needs its name
// at the same position in the array.
std::string entries_page_text(const EntriesPage& page) {
    OrderedJson out = OrderedJson::object();
    out["total"] = page.total;
    out["items"] = page.items;
    out["source"] = kEntriesSourceNames[static_cast<std::size_t>(page.source)];
    return json_text(out);
}

// The filter as a LIKE pattern that matches it as a plain substring.
std::string like_pattern(std::string_view filter) {
    // The filter 50%_a becomes %50\%\_a%, which finds that exact text anywhere in a path. An empty
    // filter becomes %%, which matches every path.
    std::string pattern = "%";
    for (const char c : filter) {
        // The backslash is escaped too, as it is the ESCAPE character of both queries.
        if (c == '\\' || c == '%' || c == '_')
            pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

// Asks without the filter on purpose of the caller: a filter that matches nothing must give an
// empty page from the ledger, not a switch to the archive file.
Result<bool> stored_entries_exist(Ledger& ledger, const std::string& id) {
    LedgerGuard guard = ledger.lock();
    KESRA_TRY_ASSIGN(stmt, guard->prepare("SELECT EXISTS(SELECT 1 FROM record_entries WHERE record_id = ?1)"));
    KESRA_TRY(stmt.bind_text(1, id));
    KESRA_TRY_ASSIGN(row, stmt.step());
    return row && stmt.column_int64(0) != 0;
}

// Counts the matches, then reads one page of them under the same hold of the connection, so no
// other user of this connection can change the entries in between. Both queries must keep the same
// WHERE clause, or the total would not fit the rows.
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
    // The caller has already put the limit through page_limit. That matters because SQLite reads a
    // negative LIMIT as no limit.
    KESRA_TRY(stmt.bind_int64(3, limit));
    KESRA_TRY(stmt.bind_int64(4, static_cast<std::int64_t>(std::min(offset, kMaxSqlOffset))));
    for (;;) {
        KESRA_TRY_ASSIGN(row, stmt.step());
        if (!row)
            break;
        // A stored row gives a number as its size even for a directory, where the archive listing
        // gives null.
        page.items.push_back(listing_entry(stmt.column_text(0), static_cast<std::uint64_t>(stmt.column_int64(1)),
                                           stmt.column_int64(2) != 0));
    }
    return page;
}

// Changes only A to Z, so the bytes of multi-byte UTF-8 characters stay whole. SQLite's LIKE also
// folds only ASCII case by default, so both sources filter alike: "ABC" finds "abc", but "É" does
// not find "é".
void ascii_lower(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

// Only regular files are opened: a FIFO or a device named by a moved record would block the open
// or read without end.
bool regular_file(const std::string& path) {
    // stat follows symbolic links, so a link to a regular file passes. A missing file fails the
    // call and counts as not regular.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Lists the entries straight from the archive file. A file that is gone or cannot be opened is no
// error: it gives an empty page whose source is `none`.
EntriesPage archive_entries_page(const std::string& path, const std::string& filter, std::uint64_t offset,
                                 std::uint32_t limit) {
    EntriesPage page;
    if (!regular_file(path))
        return page;
    auto reader = zip::Reader::open(path);
    if (!reader.ok())
        return page;
    // From here on the source is the archive, even when no entry matches the filter.
    page.source = EntriesSource::archive;
    std::string wanted = filter;
    ascii_lower(wanted);
    const auto& entries = reader->entries();
    // The loop goes on after the page is full, because the total needs every match. With offset 2
    // and limit 3, the matches numbered 2, 3 and 4 from zero become rows and the rest are only
    // counted. Entries whose local header cannot be read are left out of both.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The local header, without the content: an encrypted entry needs no password for it.
        if (!reader->data_start(i).ok())
            continue;
        const zip::Entry& e = entries[i];
        std::string name = zip_name_text(e.name);
        // "docs/" is listed as "docs". The filter "docs/" therefore misses the folder itself but
        // finds "docs/a.txt".
        while (!name.empty() && name.back() == '/')
            name.pop_back();
        std::string lowered = name;
        ascii_lower(lowered);
        // An empty filter is found at position 0, so it lets every name through.
        if (lowered.find(wanted) == std::string::npos)
            continue;
        if (page.total >= offset && page.items.size() < limit) {
            // Asked of the entry, since the name has already lost the slash that marks a
            // directory.
            const bool is_dir = e.is_directory();
            page.items.push_back(
                listing_entry(std::move(name), is_dir ? std::nullopt : std::optional(e.uncompressed_size), is_dir));
        }
        ++page.total;
    }
    return page;
}

// Prefers the entries stored in the ledger and opens the archive only when there are none. An
// unknown record is an error, unlike an archive that cannot be opened, which gives an empty page.
Result<EntriesPage> entries_page(Ledger& ledger, const Uuid& id, const std::string& filter, std::uint64_t offset,
                                 std::uint64_t asked_limit) {
    const std::string id_text = id.to_string();
    KESRA_TRY_ASSIGN(stored, stored_entries_exist(ledger, id_text));
    const std::uint32_t limit = page_limit(asked_limit);
    if (stored)
        return stored_entries_page(ledger, id_text, filter, offset, limit);
    std::optional<LedgerRecord> record;
    {
        // The block ends the hold on the connection before the archive is read, so a slow disk
        // does not keep other users of the ledger waiting.
        LedgerGuard guard = ledger.lock();
        KESRA_TRY_ASSIGN(found, ledger_record_by_id(guard.conn(), id));
        record = std::move(found);
    }
    if (!record)
        return CoreError::invalid_argument("no ledger record " + id_text);
    // An extracted record's archive is the file it was read from; for other kinds it is the file
    // that was written.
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
        // An UPDATE that matches no row still succeeds in SQL, so the count of changed rows is
        // what shows an unknown id.
        if (conn.changes() != 1)
            return CoreError::db("record " + id_text + " not found");
        return ok_status();
    });
}

// The note, then the automatic backup after the change, outside the transaction.
Status note_change(Ledger& ledger, const Uuid& id, const std::string& note) {
    // A failed write returns here, so no backup is requested for a change that did not happen.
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

// Gives one row for each distinct password, without the password itself. The newest record of a
// group lends its id and label, and the id later names the group for deletion. Three archives
// sharing a password, with use counts 2, 0 and 5, give one row with archives 3 and use_count 7.
// Groups come in order of their latest use, or of creation where a record was never used.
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
            // One id that cannot be parsed fails the whole list instead of being skipped.
            const auto id = Uuid::parse(id_text);
            if (!id)
                return CoreError::db("stored record id is not a UUID: " + id_text);
            OrderedJson row = OrderedJson::object();
            row["id"] = id->to_string();
            row["label"] = stmt.column_text(1);
            row["archives"] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(stmt.column_int64(2)));
            row["created_at"] = stmt.column_text(3);
            // SQL's MAX passes over NULLs, so this is null only when no record of the group has a
            // time of last use.
            row["last_used_at"] = stmt.column_is_null(4) ? OrderedJson(nullptr) : OrderedJson(stmt.column_text(4));
            // A negative sum is shown as 0; cast as it is, it would turn into a huge number.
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
// Takes every extracted record, including those the list leaves out because their status is not ok
// or their password is empty.
constexpr const char* kDeleteAllSql = "DELETE FROM records WHERE kind='extracted'";

// The snapshot first, then the delete in one transaction; nothing goes when the snapshot fails.
Result<std::uint64_t> saved_delete(Ledger& ledger, const std::optional<Uuid>& id) {
    KESRA_TRY(backup_before_purge(ledger));
    KESRA_TRY_ASSIGN(deleted, ledger.write([&](SqlConnection& conn) -> Result<std::uint64_t> {
        KESRA_TRY_ASSIGN(stmt, conn.prepare(id ? kDeleteOneSql : kDeleteAllSql));
        // Only the query for one record has a parameter; binding to the other would fail.
        if (id)
            KESRA_TRY(stmt.bind_text(1, id->to_string()));
        KESRA_TRY(stmt.step());
        // Counts records, not passwords: an id whose password is on four extracted records gives
        // 4. For an unknown id the subquery yields NULL, which equals nothing, so no row goes and
        // the answer is 0.
        return static_cast<std::uint64_t>(std::max<std::int64_t>(conn.changes(), 0));
    }));
    // Reached only once the delete has gone through.
    backup_auto_request(ledger);
    return deleted;
}

// `work(ledger)` on the blocking pool once the lock gate passes; the ledger's problem when none is
// open.
template <class Work> Result<Answer> unlocked_blocking(CommandContext& context, Work work) {
    // The gate is checked before the work is handed to the pool, so a locked ledger starts no
    // task. The task carries the ledger's handle and its own copy of `work`, and callers capture
    // their arguments by value, so nothing in it points into a finished call.
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    KESRA_TRY(context.require_unlocked(*ledger));
    return context.await_blocking([handle = ledger.handle(), work] { return work(handle->ledger); });
}

// No id means all saved passwords.
Result<Answer> saved_delete_command(CommandContext& context, std::optional<Uuid> id) {
    return unlocked_blocking(context, [id](Ledger& ledger) -> Result<Answer> {
        KESRA_TRY_ASSIGN(deleted, saved_delete(ledger, id));
        return nlohmann::json(deleted);
    });
}

// ---- Passwords

using Reveal = Result<SecretString> (*)(Ledger& ledger, const Uuid& id);

// The hand-out kind passed here marks the read as one for showing, where mail_copy marks its read
// as one for copying.
Result<SecretString> reveal_open(Ledger& ledger, const Uuid& id) {
    return ledger_reveal_password(ledger, id, PasswordHandOut::reveal);
}

Result<SecretString> reveal_owner(Ledger& ledger, const Uuid& id) {
    return ledger_reveal_owner_password(ledger, id, PasswordHandOut::reveal);
}

// Gate, kind check, the read with its "reveal" event, then the guard; a failure arms nothing.
Result<Answer> reveal(CommandContext& context, const Uuid& id, Reveal read) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    KESRA_TRY(context.require_unlocked(*ledger));
    // Only records of created archives have their passwords shown this way; another kind stops
    // here, before the password is read.
    KESRA_TRY(ledger_record_kind(ledger->ledger, id, RecordKind::created));
    KESRA_TRY_ASSIGN(password, read(ledger->ledger, id));
    // The guard is armed for the asking window before the answer is built, so it is up before the
    // password leaves this function. capture_release undoes it under the same window label.
    capture_guard_arm(policy_effective(ledger->data_dir, ledger->ledger.settings_cache()), context.label());
    KESRA_TRY_ASSIGN(text, secret_json_text(password));
    return Answer::text(std::move(text));
}

Result<Answer> copy(CommandContext& context, const Uuid& id, RecordPassword which) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    // The clipboard's owner is waited for until it holds the text: on the blocking pool.
    KESRA_TRY_ASSIGN(secs,
                     blocking_wait(context, [&] { return copy_record_password(context.state(), *ledger, id, which); }));
    // The page learns only after how many seconds the clipboard is cleared; the password is not in
    // the answer.
    return Answer(nlohmann::json{{"clear_in_secs", secs}});
}

// ---- Mail texts

// The language of mail texts: that of the user's texts, from the effective settings.
Language mail_language(LedgerContext& ledger) {
    return texts_language(policy_effective(ledger.data_dir, ledger.ledger.settings_cache()).ui.language);
}

// floor rounds towards the past, so the rest is never negative and fits the unsigned type. Half a
// second before 1970 gives second -1 and 500000000 nanoseconds; plain truncation would give second
// 0 and a negative rest.
std::string stored_time_text(std::chrono::system_clock::time_point t) {
    const auto since = t.time_since_epoch();
    const auto secs = std::chrono::floor<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
    return clock_text(secs.count(), static_cast<std::uint32_t>(nanos));
}

// The record a preview is filled with, made in memory and never stored.
LedgerRecord mail_sample_record(Language lang, std::string created_at) {
    LedgerRecord r;
    r.label = lang == Language::En ? "20261031-153000_photos_3fa9c1d2.zip" : "20261031-153000_写真_3fa9c1d2.zip";
    r.note = lang == Language::En ? "Example note" : "メモの例";
    // Eight times eight hex digits make 64, the length of a SHA-256 value in hex.
    std::string sha;
    for (int i = 0; i < 8; ++i)
        sha += "3fa9c1d2";
    r.sha256 = std::move(sha);
    r.zip_size = 1300000;
    r.entry_count = 3;
    r.created_at = std::move(created_at);
    r.encrypted = true;
    return r;
}

// Eight bullets take the password's place in a preview, so no stored password is read for it.
constexpr std::string_view kSamplePassword = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// The template object as the page sends it: a text "name" and "body", and a "kind" of the three
// words when given. Its body, or the shell's refusal text.
std::optional<std::string> template_body(const nlohmann::json& t, std::string& refusal) {
    // find gives end() on a JSON value that is not an object, so such a value is refused like one
    // without a name.
    const auto text_member = [&](const char* key) {
        const auto it = t.find(key);
        return it != t.end() && it->is_string();
    };
    bool kind_ok = true;
    // A missing "kind" and a null one are both accepted; another value must be one of the three
    // words.
    if (const auto it = t.find("kind"); it != t.end() && !it->is_null()) {
        kind_ok = false;
        for (const auto k : {MailTemplateKind::both, MailTemplateKind::zip, MailTemplateKind::pdf})
            kind_ok = kind_ok || (it->is_string() && it->get_ref<const std::string&>() == settings_enum_name(k));
    }
    if (!text_member("name") || !text_member("body") || !kind_ok) {
        refusal = "invalid args `template` for command `mail_preview`: expected a mail template with a text "
                  "\"name\" and \"body\" and a \"kind\" of \"both\", \"zip\" or \"pdf\"";
        return std::nullopt;
    }
    // The checks above have to come first: reading a missing key of a const JSON object is
    // undefined.
    return t["body"].get<std::string>();
}

// Writes the kind as the same word that template_body accepts, so a template sent to the page can
// come back for a preview.
OrderedJson template_json(const MailTemplate& t) {
    OrderedJson out;
    out["name"] = t.name;
    out["body"] = t.body;
    out["kind"] = settings_enum_name(t.kind);
    return out;
}

// Holds both languages as views so that the presets can be constants; in() copies the chosen pair
// into a template that owns its text.
struct Preset {
    std::string_view name_en, body_en, name_ja, body_ja;
    MailTemplate in(Language lang) const {
        return lang == Language::En ? MailTemplate{std::string(name_en), std::string(body_en), MailTemplateKind::both}
                                    : MailTemplate{std::string(name_ja), std::string(body_ja), MailTemplateKind::both};
    }
};

constexpr Preset kSinglePreset{
    "All in one email", "File name: {name}\n\nPassword: {password}\n\nHash: {sha256}\n\nCreated with Kesra-ZIP.",
    "まとめて送る", "ファイル名:{name}\n\nパスワード:{password}\n\nハッシュ値:{sha256}\n\nKesra-ZIPで作成されました。"};
constexpr Preset kBlankPreset{"New text", "File name: {name}", "新しい文面", "ファイル名:{name}"};

// The mail text without the password goes to the clipboard as it is, with no timed clearing.
Status copy_plain(AppState& state, std::string_view text) {
    // Without a clipboard the copy fails with an error, so the page is not told that the text was
    // copied.
    if (!state.clipboard)
        return CoreError::internal("clipboard error: no clipboard");
    const auto copied = state.clipboard->clipboard_copy_verified(text);
    if (!copied.ok())
        return copied.error();
    return ok_status();
}

} // namespace

// Keeps a page between 1 and 1000 rows: 0 becomes 1 and 5000 becomes 1000. The result fits 32
// bits, so the cast loses nothing.
std::uint32_t page_limit(std::uint64_t asked) {
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(asked, 1, 1000));
}

namespace {

// A page's rows, wrapped or not, in the wiping buffer the answer is sent from.
SecretString page_text(std::span<const LedgerRecord> rows, std::optional<std::uint64_t> total) {
    // With a total the text is an object of "rows" and "total"; without one it is the bare array.
    // The room is reserved up front to spare the buffer from growing while it is filled. Of the 32
    // extra characters the wrapper takes 18, which leaves 14 for the digits of the total.
    SecretString text = Answer::wiping_buffer();
    text.reserve(records_json_room(rows) + 32);
    if (total)
        text.append(std::string_view("{\"rows\":"));
    records_json_append(text, rows);
    if (total) {
        // The largest 64-bit number has 20 digits, so the conversion cannot run out of room and
        // its error code needs no check.
        std::array<char, 24> digits{};
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), *total).ptr;
        text.append(std::string_view(",\"total\":"));
        text.append(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
        text.push_back('}');
    }
    return text;
}

} // namespace

namespace commands {

Result<Answer> ledger_page(CommandContext& context, const LedgerPageArgs& args) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    const RecordQuery query{.query = args.query,
                            .offset = args.offset,
                            .limit = page_limit(args.limit),
                            .encrypted = args.encrypted,
                            .format = args.format,
                            .sort = args.sort,
                            .descending = args.descending};
    // The lock gate is inside gated_page, which is why this command does not call
    // require_unlocked.
    KESRA_TRY_ASSIGN(page, gated_page(context, *ledger, query));
    return Answer::wiping_text(page_text(page.rows, page.total));
}

Result<Answer> ledger_search(CommandContext& context, const LedgerSearchArgs& args) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    // A search is a first page with fixed order, newest records first, and no filter by format.
    const RecordQuery query{.query = args.query,
                            .offset = 0,
                            .limit = page_limit(args.limit.value_or(kSearchLimit)),
                            .encrypted = args.encrypted,
                            .format = std::nullopt,
                            .sort = RecordSort::created_at,
                            .descending = true};
    KESRA_TRY_ASSIGN(page, gated_page(context, *ledger, query));
    // No total is passed, so the page gets a bare array of rows.
    return Answer::wiping_text(page_text(page.rows, std::nullopt));
}

Result<Answer> record_entries(CommandContext& context, const RecordEntriesArgs& args) {
    return unlocked_blocking(context, [args](Ledger& ledger) -> Result<Answer> {
        KESRA_TRY_ASSIGN(page, entries_page(ledger, args.id.id, args.filter, args.offset, args.limit));
        return Answer::text(entries_page_text(page));
    });
}

Result<Answer> note_update(CommandContext& context, const NoteUpdateArgs& args) {
    return unlocked_blocking(context, [args](Ledger& ledger) -> Result<Answer> {
        KESRA_TRY(note_change(ledger, args.id.id, args.note));
        return Answer();
    });
}

Result<Answer> saved_passwords(CommandContext& context, const NoArgs&) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    KESRA_TRY(context.require_unlocked(*ledger));
    KESRA_TRY_ASSIGN(text, saved_passwords_text(ledger->ledger));
    return Answer::text(std::move(text));
}

Result<Answer> saved_password_delete(CommandContext& context, const RecordIdArgs& args) {
    // The id names one record, but other extracted records with the same password, if it is not
    // empty, go with it.
    return saved_delete_command(context, args.id.id);
}

Result<Answer> saved_passwords_delete_all(CommandContext& context, const NoArgs&) {
    return saved_delete_command(context, std::nullopt);
}

Result<Answer> password_reveal(CommandContext& context, const RecordIdArgs& args) {
    return reveal(context, args.id.id, reveal_open);
}

Result<Answer> owner_password_reveal(CommandContext& context, const RecordIdArgs& args) {
    return reveal(context, args.id.id, reveal_owner);
}

Result<Answer> password_copy(CommandContext& context, const RecordIdArgs& args) {
    return copy(context, args.id.id, RecordPassword::open);
}

Result<Answer> owner_password_copy(CommandContext& context, const RecordIdArgs& args) {
    return copy(context, args.id.id, RecordPassword::owner);
}

Result<Answer> capture_release(CommandContext& context, const NoArgs&) {
    // Needs neither ledger nor gate, so a window can give up its guard even while the ledger is
    // locked.
    capture_guard().release(context.label());
    return Answer();
}

Result<Answer> mail_preview(CommandContext& context, const MailPreviewArgs& args) {
    std::string refusal;
    // Checked before the ledger is looked up, so a malformed template is refused whether or not a
    // ledger is open.
    const auto body = template_body(args.mail_template.value, refusal);
    if (!body)
        return Answer::shell_refusal(std::move(refusal));
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    const Language lang = mail_language(*ledger);
    // Only the creation time is real: it is the current time, in the form the ledger stores.
    const LedgerRecord sample = mail_sample_record(lang, stored_time_text(context.wall_now()));
    KESRA_TRY_ASSIGN(text, secret_json_text(mail_render(*body, sample, kSamplePassword, lang)));
    return Answer::text(std::move(text));
}

Result<Answer> mail_presets(CommandContext& context, const NoArgs&) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    const Language lang = mail_language(*ledger);
    OrderedJson defaults = OrderedJson::array();
    for (const MailTemplate& t : mail_templates_default(lang))
        defaults.push_back(template_json(t));
    OrderedJson out;
    out["defaults"] = std::move(defaults);
    // The two presets are single templates beside the "defaults" list, in the same language as it.
    out["single"] = template_json(kSinglePreset.in(lang));
    out["blank"] = template_json(kBlankPreset.in(lang));
    return Answer::text(out.dump());
}

Result<Answer> mail_copy(CommandContext& context, const MailCopyArgs& args) {
    // It reads the ledger and waits for the clipboard to hold the text: on the blocking pool.
    return blocking_wait(context, [&]() -> Result<Answer> {
        const Uuid& id = args.id.id;
        const auto ledger = context.ledger();
        if (!ledger)
            return Answer::error(ledger.problem());
        KESRA_TRY(context.require_unlocked(*ledger));
        Ledger& db = ledger->ledger;
        // A copy of the settings for the whole call: `body` below refers into it, so it must live
        // until the text is rendered.
        const Settings settings = policy_effective(ledger->data_dir, db.settings_cache());
        // The index comes from the page, whose list of templates may be older than the settings
        // read here.
        if (args.index >= settings.mail.templates.size())
            return CoreError::invalid_argument("no mail template " + std::to_string(args.index));
        const std::string& body = settings.mail.templates[args.index].body;
        KESRA_TRY_ASSIGN(record, ledger_record_by_id_locked(db, id));
        if (!record)
            return CoreError::invalid_argument("no ledger record with id " + id.to_string());

        // The password is read only when the record is encrypted and the template has a place for
        // it. A template with just {name} and {sha256} leaves the password untouched, even for an
        // encrypted archive.
        const bool with_password = record->encrypted && body.find("{password}") != std::string::npos;
        std::optional<SecretString> password;
        if (with_password) {
            KESRA_TRY_ASSIGN(read, ledger_reveal_password(db, id, PasswordHandOut::copy));
            password.emplace(std::move(read));
        } else {
            // No password is read on this path, so the copy event is written here. It is written
            // before the clipboard is touched and stays in the ledger if the copy then fails.
            auto guard = db.lock();
            KESRA_TRY(ledger_insert_event(guard.conn(), id, EventKind::copy, "mail text"));
        }
        SecretString text = mail_render(body, *record, password ? std::optional(password->view()) : std::nullopt,
                                        texts_language(settings.ui.language));
        // The password is dropped as soon as the text is made, so it is not held while the
        // clipboard is waited for.
        password.reset();

        if (!with_password) {
            KESRA_TRY(copy_plain(context.state(), text.view()));
            // null tells the page that no clearing is timed.
            return Answer(nlohmann::json{{"clear_in_secs", nullptr}});
        }
        // The delay is taken from the settings anew just before the copy, and the answer gives the
        // page the same number.
        const std::uint32_t secs = policy_effective(ledger->data_dir, db.settings_cache()).clipboard.clear_after_secs;
        KESRA_TRY(clipboard_copy_auto_clear(context.state(), text.view(), secs));
        return Answer(nlohmann::json{{"clear_in_secs", secs}});
    });
}

} // namespace commands
} // namespace kesra::app
