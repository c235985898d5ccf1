// The ledger's password commands: revealing and copying a record's password or a PDF's owner
// password behind the app lock, each hand-out written as a ledger event; the capture guard's
// release; and the mail texts that pass an archive on.
#pragma once

#include <array>
#include <cstdint>

#include "commands/context.hpp"
#include "commands/door.hpp"

namespace kesra::app {

struct PasswordRecordArgs {
    RecordId id;
    static constexpr auto fields() { return std::array{field<&PasswordRecordArgs::id>("id")}; }
};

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

// A created record's password, or a PDF's owner password, as a JSON string; the calling window is
// armed in the capture guard when the settings ask for it.
Result<Answer> password_reveal(CommandContext& context, const PasswordRecordArgs& args);
Result<Answer> owner_password_reveal(CommandContext& context, const PasswordRecordArgs& args);
// The password of a record of either kind on the clipboard with timed clearing: {"clear_in_secs"}.
Result<Answer> password_copy(CommandContext& context, const PasswordRecordArgs& args);
Result<Answer> owner_password_copy(CommandContext& context, const PasswordRecordArgs& args);

// The calling window masked one revealed password again.
Result<Answer> capture_release(CommandContext& context, const NoArgs& args);

// A template filled with sample values; the built-in templates; a saved template filled for one
// record and copied, with timed clearing when it carries the password.
Result<Answer> mail_preview(CommandContext& context, const MailPreviewArgs& args);
Result<Answer> mail_presets(CommandContext& context, const NoArgs& args);
Result<Answer> mail_copy(CommandContext& context, const MailCopyArgs& args);

} // namespace commands
} // namespace kesra::app
