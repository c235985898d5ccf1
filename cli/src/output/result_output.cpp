/*
 * Prints the result of a command that succeeded. The print functions pair a Json value with a
 * producer of its text form and hand both to emit_result, which logs the value, writes one of the
 * two forms to standard output and then wipes the passwords. Producers run only when text is
 * really to be shown, so a JSON or quiet run does not call them. Paths and stored texts are
 * escaped before they enter a text form.
 */
#include "output/result_output.hpp"

#include <fmt/format.h>

#include "kesra/entry_names.hpp"
#include "kesra/utf8.hpp"
#include "output/log_writer.hpp"
#include "output/output_sink.hpp"

namespace kesra::cli {
namespace {

// A path as a line of text shows it: escaped like every name from outside.
std::string path_text(const std::filesystem::path& p) {
    // Bytes that are not UTF-8 are replaced first, so such a path can still be shown here, whereas
    // json_path refuses it.
    return names_display_escape(utf8_lossy(p.native()));
}

// Stored texts come from users, imports and other programs: shown to a terminal, a control
// character must not clear the screen or split a line.
std::string display_text(std::string_view stored) {
    return names_display_escape(stored);
}

// The closure owns its text and copies it into a new SecretString on each call, so it may outlive
// the caller's string.
TextProducer fixed_text(std::string text) {
    return [text = std::move(text)] { return SecretString(text); };
}

// The first 19 bytes ("2026-01-02T03:04:05") unless that cuts a character or the text is short.
std::string_view created_prefix(std::string_view created_at) {
    constexpr std::size_t kShown = 19;
    if (created_at.size() <= kShown)
        return created_at;
    // The size test above makes this index valid. A byte of the form 10xxxxxx continues a
    // character that began before the cut, so the whole text is returned instead; the Z of
    // "2026-01-02T03:04:05Z" is no such byte, and the text is cut before it.
    const auto next = static_cast<unsigned char>(created_at[kShown]);
    if ((next & 0xC0) == 0x80)
        return created_at;
    return created_at.substr(0, kShown);
}

} // namespace

std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", count, count == 1 ? one : many);
}

// The line feed joins the same wiped buffer, so text and line end go out in one call.
void print_json_line(const Json& value) {
    SecretString line = json_dump_secret(value);
    line.push_back('\n');
    write_out(line.view());
}

// Entries that are not strings are skipped. No flags are taken, so quiet has no effect here.
void print_warnings(const Json& warnings) {
    for (const auto& w : warnings)
        if (w.is_string())
            write_err(fmt::format("warning: {}\n", names_display_escape(w.get<std::string>())));
}

// The order matters: "ok" is set first so that the log line carries it too, and the wipe comes
// last because the printed JSON may need the password. The value is taken by copy or move, and
// only this instance is wiped, so callers move theirs in. JSON output wins over quiet.
void emit_result(const OutputFlags& flags, Json value, const TextProducer& text) {
    if (value.is_object())
        value["ok"] = true;
    log_append_result(value);
    if (flags.json) {
        print_json_line(value);
    } else if (!flags.quiet && text) {
        SecretString shown = text();
        // An empty text, such as a search without matches, prints nothing at all, not even an
        // empty line.
        if (!shown.empty()) {
            shown.push_back('\n');
            write_out(shown.view());
        }
    }
    json_wipe_passwords(value);
}

void print_portable_init(const OutputFlags& flags, Json value, const std::filesystem::path& data_dir) {
    emit_result(flags, std::move(value), fixed_text("portable kesra created in " + path_text(data_dir)));
}

void print_backup_restore(const OutputFlags& flags, Json value) {
    emit_result(flags, std::move(value), fixed_text("ledger restored"));
}

void print_backup_import(const OutputFlags& flags, Json value) {
    emit_result(flags, std::move(value), fixed_text("backup imported"));
}

void print_backup_export(const OutputFlags& flags, Json value, const std::filesystem::path& output) {
    emit_result(flags, std::move(value), fixed_text("backup written: " + path_text(output)));
}

void print_settings_export(const OutputFlags& flags, Json value, const std::filesystem::path& output) {
    emit_result(flags, std::move(value), fixed_text("settings written: " + path_text(output)));
}

void print_settings_import(const OutputFlags& flags, Json value, const std::filesystem::path& input) {
    emit_result(flags, std::move(value), fixed_text("settings imported: " + path_text(input)));
}

void print_recovery_key_export(const OutputFlags& flags, Json value, const std::filesystem::path& output) {
    emit_result(flags, std::move(value), fixed_text("recovery key written: " + path_text(output)));
}

std::string search_text(std::span<const LedgerRecord> records) {
    std::string out;
    for (const auto& r : records) {
        if (!out.empty())
            out.push_back('\n');
        // The date is cut before it is escaped; the other way round, the cut could fall inside an
        // escape. The fixed spaces keep a row from being empty, which the separator test above
        // relies on.
        out += fmt::format("{}  {}  {}  {}", display_text(created_prefix(r.created_at)), r.id.to_string(),
                           display_text(r.label), display_text(r.note));
    }
    return out;
}

void print_search(const OutputFlags& flags, Json value, std::span<const LedgerRecord> records) {
    // The span does not own the records. That is enough because emit_result calls the producer
    // before it returns and does not keep it.
    emit_result(flags, std::move(value), [records] { return SecretString(search_text(records)); });
}

std::string status_text(const KesraStatus& s, bool lock_on, const std::vector<std::string>& warnings) {
    std::string out = fmt::format(
        "data: {}\nrecords: {}\nledger lock: {}\nrecovery key: {}\nauto backup: {}\nlast auto backup: {}",
        path_text(s.data_dir), s.records,
        lock_on ? "on (search, reveal and backups are refused here, and extract tries no saved password)" : "off",
        display_text(s.recovery_key_created_at.value_or("NOT CREATED")),
        s.auto_backup_dir ? path_text(*s.auto_backup_dir) : std::string("off"),
        display_text(s.last_auto_backup_at.value_or("-")));
    for (const auto& w : warnings)
        out += "\nwarning: " + display_text(w);
    return out;
}

void print_status(bool json, Json value, const KesraStatus& summary, bool lock_on,
                  const std::vector<std::string>& warnings) {
    // Quiet is passed as false, so the status is always shown.
    emit_result({json, false}, std::move(value), [&] { return SecretString(status_text(summary, lock_on, warnings)); });
}

void print_reveal(Json value) {
    // JSON is forced, so the missing text producer is never reached. The password appears in the
    // printed line, while the log gets its copy without it.
    emit_result({true, false}, std::move(value), nullptr);
}

void print_pdf_result(const OutputFlags& flags, Json value, const TextProducer& text) {
    emit_result(flags, std::move(value), text);
}

} // namespace kesra::cli
