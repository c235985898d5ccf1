// The options records of the window's operations, as the page sends them and the queue file keeps
// them: CompressOpts (compress, compress-each, their restart and the command-line preview) and
// PdfOpts (PDF protect). Both are door records, read by the door's record reader; each maps to
// the core's request, which resolves it against the settings (kesra/operation_plans.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/context.hpp"
#include "commands/door.hpp"
#include "jobs/payloads.hpp"
#include "kesra/operation_plans.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"
#include "kesra/settings.hpp"
#include "kesra/wire.hpp"

namespace kesra::app {

inline constexpr std::array<std::string_view, 4> kPasswordModeWords{"random", "manual", "fixed", "none"};
inline constexpr std::array<std::string_view, 4> kCompressionWords{"store", "fast", "normal", "max"};
inline constexpr std::array<std::string_view, 5> kPdfPasswordModeWords{"ask", "none", "random", "manual", "fixed"};

// Every field optional: unset (absent or null) takes the settings' value.
struct CompressOpts {
    std::optional<PasswordMode> mode;
    std::optional<std::uint64_t> length;
    std::optional<bool> symbols;
    std::optional<bool> exclude_lookalikes;
    std::optional<SecretString> manual_password;
    std::optional<std::string> output;
    std::optional<std::string> out_dir;
    std::optional<std::string> name_template;
    std::optional<bool> verify;
    std::optional<Compression> level;
    std::optional<bool> stamp;
    std::optional<std::string> note;
    std::optional<bool> purge;

    static constexpr std::string_view record_name = "CompressOpts";
    static constexpr auto fields() {
        using O = CompressOpts;
        return std::array{field<&O::mode>("mode", kPasswordModeWords, true),
                          field<&O::length>("length"),
                          field<&O::symbols>("symbols"),
                          field<&O::exclude_lookalikes>("exclude_lookalikes"),
                          field<&O::manual_password>("manual_password"),
                          field<&O::output>("output", PathRule::save),
                          field<&O::out_dir>("out_dir", PathRule::input),
                          field<&O::name_template>("name_template"),
                          field<&O::verify>("verify"),
                          field<&O::level>("level", kCompressionWords, true),
                          field<&O::stamp>("stamp"),
                          field<&O::note>("note"),
                          field<&O::purge>("purge")};
    }
    // A copy with its own copy of the password.
    CompressOpts clone() const;
};

struct PdfOpts {
    std::optional<PdfPasswordMode> mode;
    std::optional<bool> restrict_only;
    std::optional<std::uint64_t> length;
    std::optional<bool> symbols;
    std::optional<bool> exclude_lookalikes;
    std::optional<SecretString> manual_password;
    std::optional<std::string> out_dir;
    std::optional<std::string> name_template;
    std::optional<bool> verify;
    std::optional<bool> stamp;
    std::optional<std::string> note;
    std::optional<bool> no_print;
    std::optional<bool> no_copy;
    std::optional<bool> no_modify;
    std::optional<bool> accept_pdfa;
    std::optional<bool> accept_xfa;
    std::optional<bool> purge;

    static constexpr std::string_view record_name = "PdfOpts";
    static constexpr auto fields() {
        using O = PdfOpts;
        return std::array{field<&O::mode>("mode", kPdfPasswordModeWords, true),
                          field<&O::restrict_only>("restrict_only"),
                          field<&O::length>("length"),
                          field<&O::symbols>("symbols"),
                          field<&O::exclude_lookalikes>("exclude_lookalikes"),
                          field<&O::manual_password>("manual_password"),
                          field<&O::out_dir>("out_dir", PathRule::input),
                          field<&O::name_template>("name_template"),
                          field<&O::verify>("verify"),
                          field<&O::stamp>("stamp"),
                          field<&O::note>("note"),
                          field<&O::no_print>("no_print"),
                          field<&O::no_copy>("no_copy"),
                          field<&O::no_modify>("no_modify"),
                          field<&O::accept_pdfa>("accept_pdfa"),
                          field<&O::accept_xfa>("accept_xfa"),
                          field<&O::purge>("purge")};
    }
    PdfOpts clone() const;
};

// The key's place in the record's array form; the field count for any other key.
template <DoorRecord Opts> std::size_t opts_field_id(std::string_view key) {
    const auto& fields = fields_of<Opts>;
    std::size_t i = 0;
    while (i < fields.size() && fields[i].key != key)
        ++i;
    return i;
}

// Reads the record; INVALID_ARGUMENT with the reader's message when it does not hold. The value is wiped.
template <DoorRecord Opts> Result<Opts> opts_read(nlohmann::json& value) {
    Opts opts;
    if (auto refusal = read_record(value, opts))
        return CoreError::invalid_argument(std::move(*refusal));
    return opts;
}

// The options as a restart keeps them: every key but the password's in ascending byte order, null
// for an unset one.
template <DoorRecord Opts> OrderedJson opts_replay_json(const Opts& opts) {
    return OrderedJson(write_record(opts));
}

// The options a restart kept, read back; none when they do not read.
template <DoorRecord Opts> std::optional<Opts> opts_from_replay(const OrderedJson& stored) {
    // The text form never throws on a stored text that is not UTF-8.
    auto value = nlohmann::json::parse(json_text(stored), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    auto opts = opts_read<Opts>(value);
    if (!opts.ok())
        return std::nullopt;
    return std::move(*opts);
}

// A start's record: the inputs and the operation's options.
template <class Opts> struct OperationArgs {
    std::vector<std::filesystem::path> paths;
    Opts opts;
    static constexpr auto fields() {
        return std::array{field<&OperationArgs::paths>("paths"), field<&OperationArgs::opts>("opts")};
    }
};

// A restart's record from the paths and options it kept; none when the options do not read.
template <DoorRecord Opts, class Kept> std::optional<OperationArgs<Opts>> replay_args(const Kept& kept) {
    auto opts = opts_from_replay<Opts>(kept.opts);
    if (!opts)
        return std::nullopt;
    return OperationArgs<Opts>{{kept.paths.begin(), kept.paths.end()}, std::move(*opts)};
}

// The core's requests. An empty output folder or output path counts as not given.
CompressRequest compress_request_of(const CompressOpts& opts);
PdfRequest pdf_request_of(const PdfOpts& opts);

// The password a mode takes: a copy of the typed one for the manual mode, the stored default (the
// PDF one for a PDF mode) for the fixed mode, none for the others.
template <class Mode>
    requires(std::is_same_v<Mode, PasswordMode> || std::is_same_v<Mode, PdfPasswordMode>)
Result<std::optional<SecretString>> mode_password(const CommandContext& context, LedgerContext& ledger, Mode mode,
                                                  const std::optional<SecretString>& typed) {
    if (mode == Mode::manual && typed)
        return std::optional<SecretString>(typed->clone());
    if (mode != Mode::fixed)
        return std::optional<SecretString>();
    KESRA_TRY_ASSIGN(stored,
                     fixed_mode_password(ledger.ledger, std::is_same_v<Mode, PdfPasswordMode>, context.language()));
    return std::optional<SecretString>(std::move(stored));
}

// Whether the job shows its result in the file manager: the setting is on and the archives do not
// land beside the first input.
bool compress_open_when_done(const Settings& settings, const CompressPlan& plan, const std::filesystem::path& first);

} // namespace kesra::app
