#include "notices/clipboard_copy.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include "kesra/effective_settings.hpp"
#include "kesra/i18n.hpp"
#include "kesra/ledger_passwords.hpp"
#include "notices/notifications.hpp"
#include "shell/shell.hpp"
#include "state/lock_gate.hpp"

namespace kesra::app {

Status clipboard_copy_auto_clear(AppState& state, std::string_view text, std::uint32_t clear_in_secs) {
    const std::shared_ptr<ClipboardHelper> clipboard = state.clipboard;
    if (!clipboard)
        return CoreError::internal("clipboard error: no clipboard");
    const auto fingerprint = clipboard->clipboard_copy_verified(text);
    if (!fingerprint)
        return fingerprint.error();
    const auto pending = state.pending_clears;
    ++*pending;
    try {
        // The thread keeps only the text's keyed hash, never the text.
        std::thread([clipboard, pending, lang = app_language(state), fp = *fingerprint, clear_in_secs] {
            std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::seconds(clear_in_secs));
            const auto cleared = clipboard->clipboard_clear_text(fp);
            if (cleared && *cleared) {
                shell::emit("clipboard://cleared", nullptr);
            } else if (!cleared) {
                // Some Wayland desktops let only the focused window change the clipboard: the user
                // learns that it is still there rather than a countdown that seemed to clear it.
                std::fprintf(stderr, "%s\n", cleared.error().message().c_str());
                show_notification(kesra::text(TextId::text_clipboard_not_cleared, lang),
                                  kesra::text(TextId::text_clipboard_replace_it, lang));
            }
            --*pending;
        }).detach();
    } catch (const std::system_error& e) {
        // No thread to take it off later: take it off now rather than leave it there.
        (void)clipboard->clipboard_clear_text(*fingerprint);
        --*pending;
        return CoreError::internal(std::string("cannot start the clipboard clearing: ") + e.what());
    }
    return {};
}

Result<std::uint32_t> copy_record_password(AppState& state, LedgerContext& ledger, const Uuid& record_id,
                                           RecordPassword which) {
    const std::uint32_t secs =
        policy_effective(ledger.data_dir, ledger.ledger.settings_cache()).clipboard.clear_after_secs;
    KESRA_TRY(lock_require_unlocked(state, ledger));
    // The password's memory is wiped when it goes, on either path.
    KESRA_TRY_ASSIGN(password, which == RecordPassword::owner
                                   ? ledger_reveal_owner_password(ledger.ledger, record_id, PasswordHandOut::copy)
                                   : ledger_reveal_password(ledger.ledger, record_id, PasswordHandOut::copy));
    KESRA_TRY(clipboard_copy_auto_clear(state, password.view(), secs));
    return secs;
}

} // namespace kesra::app
