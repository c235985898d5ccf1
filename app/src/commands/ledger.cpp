#include "commands/ledger.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "capture_guard/capture_guard.hpp"
#include "kesra/clock.hpp"
#include "kesra/effective_settings.hpp"
#include "kesra/ledger_passwords.hpp"
#include "kesra/ledger_query.hpp"
#include "kesra/ledger_records.hpp"
#include "kesra/mail.hpp"
#include "notices/clipboard_copy.hpp"

namespace kesra::app {
namespace {

using OrderedJson = nlohmann::ordered_json;

// A secret as a JSON string answer; the working copy is wiped, the answer goes to the shell.
std::string secret_json_text(const SecretString& secret) {
    nlohmann::json value = std::string(secret.view());
    std::string text = value.dump();
    auto& held = value.get_ref<std::string&>();
    secure_wipe(held.data(), held.size());
    return text;
}

using Reveal = Result<SecretString> (*)(Ledger& ledger, const Uuid& id);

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
    KESRA_TRY(ledger_record_kind(ledger->ledger, id, RecordKind::created));
    KESRA_TRY_ASSIGN(password, read(ledger->ledger, id));
    capture_guard_arm(policy_effective(ledger->data_dir, ledger->ledger.settings_cache()), context.label());
    return Answer::text(secret_json_text(password));
}

Result<Answer> copy(CommandContext& context, const Uuid& id, RecordPassword which) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    KESRA_TRY_ASSIGN(secs, copy_record_password(context.state(), *ledger, id, which));
    return Answer(nlohmann::json{{"clear_in_secs", secs}});
}

// ---- Mail texts

Language language_of(const Settings& settings) {
    return ui_is_english(settings.ui.language) ? Language::En : Language::Ja;
}

// The language of mail texts: that of the user's texts, from the effective settings.
Language mail_language(LedgerContext& ledger) {
    return language_of(policy_effective(ledger.data_dir, ledger.ledger.settings_cache()));
}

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

constexpr std::string_view kSamplePassword = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// The template object as the page sends it: a text "name" and "body", and a "kind" of the three
// words when given. Its body, or the shell's refusal text.
std::optional<std::string> template_body(const nlohmann::json& t, std::string& refusal) {
    const auto text_member = [&](const char* key) {
        const auto it = t.find(key);
        return it != t.end() && it->is_string();
    };
    bool kind_ok = true;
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
    return t["body"].get<std::string>();
}

OrderedJson template_json(const MailTemplate& t) {
    OrderedJson out;
    out["name"] = t.name;
    out["body"] = t.body;
    out["kind"] = settings_enum_name(t.kind);
    return out;
}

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
    if (!state.clipboard)
        return CoreError::internal("clipboard error: no clipboard");
    const auto copied = state.clipboard->clipboard_copy_verified(text);
    if (!copied.ok())
        return copied.error();
    return ok_status();
}

} // namespace

namespace commands {

Result<Answer> password_reveal(CommandContext& context, const PasswordRecordArgs& args) {
    return reveal(context, args.id.id, reveal_open);
}

Result<Answer> owner_password_reveal(CommandContext& context, const PasswordRecordArgs& args) {
    return reveal(context, args.id.id, reveal_owner);
}

Result<Answer> password_copy(CommandContext& context, const PasswordRecordArgs& args) {
    return copy(context, args.id.id, RecordPassword::open);
}

Result<Answer> owner_password_copy(CommandContext& context, const PasswordRecordArgs& args) {
    return copy(context, args.id.id, RecordPassword::owner);
}

Result<Answer> capture_release(CommandContext& context, const NoArgs&) {
    capture_guard().release(context.label());
    return Answer();
}

Result<Answer> mail_preview(CommandContext& context, const MailPreviewArgs& args) {
    std::string refusal;
    const auto body = template_body(args.mail_template.value, refusal);
    if (!body)
        return Answer::shell_refusal(std::move(refusal));
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    const Language lang = mail_language(*ledger);
    const LedgerRecord sample = mail_sample_record(lang, stored_time_text(context.wall_now()));
    return Answer::text(secret_json_text(mail_render(*body, sample, kSamplePassword, lang)));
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
    out["single"] = template_json(kSinglePreset.in(lang));
    out["blank"] = template_json(kBlankPreset.in(lang));
    return Answer::text(out.dump());
}

Result<Answer> mail_copy(CommandContext& context, const MailCopyArgs& args) {
    const Uuid& id = args.id.id;
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    KESRA_TRY(context.require_unlocked(*ledger));
    Ledger& db = ledger->ledger;
    const Settings settings = policy_effective(ledger->data_dir, db.settings_cache());
    if (args.index >= settings.mail.templates.size())
        return CoreError::invalid_argument("no mail template " + std::to_string(args.index));
    const std::string& body = settings.mail.templates[args.index].body;
    KESRA_TRY_ASSIGN(record, ledger_record_by_id_locked(db, id));
    if (!record)
        return CoreError::invalid_argument("no ledger record with id " + id.to_string());

    const bool with_password = record->encrypted && body.find("{password}") != std::string::npos;
    std::optional<SecretString> password;
    if (with_password) {
        KESRA_TRY_ASSIGN(read, ledger_reveal_password(db, id, PasswordHandOut::copy));
        password.emplace(std::move(read));
    } else {
        auto guard = db.lock();
        KESRA_TRY(ledger_insert_event(guard.conn(), id, EventKind::copy, "mail text"));
    }
    SecretString text =
        mail_render(body, *record, password ? std::optional(password->view()) : std::nullopt, language_of(settings));
    password.reset();

    if (!with_password) {
        KESRA_TRY(copy_plain(context.state(), text.view()));
        return Answer(nlohmann::json{{"clear_in_secs", nullptr}});
    }
    const std::uint32_t secs = policy_effective(ledger->data_dir, db.settings_cache()).clipboard.clear_after_secs;
    KESRA_TRY(clipboard_copy_auto_clear(context.state(), text.view(), secs));
    return Answer(nlohmann::json{{"clear_in_secs", secs}});
}

} // namespace commands
} // namespace kesra::app
