// The PDF protect request of the window: PdfOpts, its reader (an object by key or an array of
// seventeen values in field order), its resolution against the effective settings into the core's
// request for one PDF, and the options as the queue file keeps them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "jobs/payloads.hpp"
#include "kesra/pdf_options.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"
#include "kesra/settings.hpp"

namespace kesra::app {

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

    // The door's reader: the password leaves the value at once and is overwritten there.
    static std::optional<std::string> from_json(nlohmann::json& value, PdfOpts& out);
    // A copy with its own copy of the password.
    PdfOpts clone() const;
};

// The field's number in the array form (0..16), 17 for any other key.
std::size_t pdf_opts_field_id(std::string_view key);

// Reads the record; the reader's message when it does not hold.
Result<PdfOpts> pdf_opts_read(nlohmann::json& value);

// The options as a restart keeps them: 16 keys in ascending byte order, null for an absent one,
// never the password.
OrderedJson pdf_opts_replay_json(const PdfOpts& opts);

// The request's mode, else the settings'.
PdfPasswordMode pdf_opts_mode(const Settings& settings, const PdfOpts& opts);
// restrict_only given and true.
bool pdf_opts_restrict_only(const PdfOpts& opts);

// The core's request for one PDF; the password is a copy of the typed or stored one. Never fails.
PdfProtectOptions pdf_opts_resolve(const Settings& settings, const std::optional<SecretString>& default_password,
                                   const std::filesystem::path& input, const PdfOpts& opts);

} // namespace kesra::app
