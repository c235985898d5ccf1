// The ledger's commands: pages and searches of the records, a record's entry list and its note,
// the saved passwords (one row per distinct password) and their deletion; revealing and copying a
// record's password or a PDF's owner password behind the app lock, each hand-out written as a
// ledger event; the capture guard's release; and the mail texts that pass an archive on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commands/context.hpp"
#include "commands/door.hpp"
#include "kesra/ledger_query.hpp"
#include "kesra/ledger_record.hpp"
#include "kesra/secret.hpp"

namespace kesra::app {

// RecordSort's and RecordFormat's words in their enums' order.
inline constexpr std::array<std::string_view, 3> kRecordSortWords{"created_at", "label", "zip_size"};
inline constexpr std::array<std::string_view, 2> kRecordFormatWords{"zip", "pdf"};

struct LedgerPageArgs {
    std::string query;
    std::optional<bool> encrypted;
    std::optional<RecordFormat> format;
    RecordSort sort = RecordSort::created_at;
    bool descending = false;
    std::uint64_t offset = 0;
    std::uint32_t limit = 0;
    static constexpr auto fields() {
        return std::array{field<&LedgerPageArgs::query>("query"),
                          field<&LedgerPageArgs::encrypted>("encrypted"),
                          field<&LedgerPageArgs::format>("format", kRecordFormatWords),
                          field<&LedgerPageArgs::sort>("sort", kRecordSortWords),
                          field<&LedgerPageArgs::descending>("descending"),
                          field<&LedgerPageArgs::offset>("offset"),
                          field<&LedgerPageArgs::limit>("limit")};
    }
};

struct LedgerSearchArgs {
    std::string query;
    std::optional<std::uint32_t> limit;
    std::optional<bool> encrypted;
    static constexpr auto fields() {
        return std::array{field<&LedgerSearchArgs::query>("query"), field<&LedgerSearchArgs::limit>("limit"),
                          field<&LedgerSearchArgs::encrypted>("encrypted")};
    }
};

struct RecordEntriesArgs {
    RecordId id;
    std::string filter;
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
    static constexpr auto fields() {
        return std::array{field<&RecordEntriesArgs::id>("id"), field<&RecordEntriesArgs::filter>("filter"),
                          field<&RecordEntriesArgs::offset>("offset"), field<&RecordEntriesArgs::limit>("limit")};
    }
};

struct NoteUpdateArgs {
    RecordId id;
    std::string note;
    static constexpr auto fields() {
        return std::array{field<&NoteUpdateArgs::id>("id"), field<&NoteUpdateArgs::note>("note")};
    }
};

// A listing's page size: 0 counts as 1, anything above 1000 as 1000.
std::uint32_t page_limit(std::uint64_t asked);

struct MailPreviewArgs {
    JsonObject mail_template;
    static constexpr auto fields() { return std::array{field<&MailPreviewArgs::mail_template>("template")}; }
};

struct MailCopyArgs {
    RecordId id;
    std::uint64_t index = 0;
    static constexpr auto fields() {
        return std::array{field<&MailCopyArgs::id>("id"), field<&MailCopyArgs::index>("index")};
    }
};

namespace commands {

Result<Answer> ledger_page(CommandContext& context, const LedgerPageArgs& args);
Result<Answer> ledger_search(CommandContext& context, const LedgerSearchArgs& args);
Result<Answer> record_entries(CommandContext& context, const RecordEntriesArgs& args);
Result<Answer> note_update(CommandContext& context, const NoteUpdateArgs& args);
Result<Answer> saved_passwords(CommandContext& context, const NoArgs& args);
Result<Answer> saved_password_delete(CommandContext& context, const RecordIdArgs& args);
Result<Answer> saved_passwords_delete_all(CommandContext& context, const NoArgs& args);
// A created record's password, or a PDF's owner password, as a JSON string; the calling window is
// armed in the capture guard when the settings ask for it.
Result<Answer> password_reveal(CommandContext& context, const RecordIdArgs& args);
Result<Answer> owner_password_reveal(CommandContext& context, const RecordIdArgs& args);
// The password of a record of either kind on the clipboard with timed clearing: {"clear_in_secs"}.
Result<Answer> password_copy(CommandContext& context, const RecordIdArgs& args);
Result<Answer> owner_password_copy(CommandContext& context, const RecordIdArgs& args);

// The calling window masked one revealed password again.
Result<Answer> capture_release(CommandContext& context, const NoArgs& args);

// A template filled with sample values; the built-in templates; a saved template filled for one
// record and copied, with timed clearing when it carries the password.
Result<Answer> mail_preview(CommandContext& context, const MailPreviewArgs& args);
Result<Answer> mail_presets(CommandContext& context, const NoArgs& args);
Result<Answer> mail_copy(CommandContext& context, const MailCopyArgs& args);

} // namespace commands
} // namespace kesra::app
