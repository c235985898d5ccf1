// The compress request of the window: CompressOpts, its reader (an object by key or an array in
// field order), its resolution against the effective settings into a plan, the core request built
// from the plan, the stored default password of the fixed mode, and the options as the queue file
// keeps them. The same record serves compress, compress-each, their restart and the preview.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "jobs/payloads.hpp"
#include "kesra/compress_request.hpp"
#include "kesra/ledger.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"
#include "kesra/settings.hpp"

namespace kesra::app {

// Every field optional: absent (or null) takes the settings' value.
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

    // The door's reader: the password leaves the value at once and is overwritten there.
    static std::optional<std::string> from_json(nlohmann::json& value, CompressOpts& out);
    // A copy with its own copy of the password.
    CompressOpts clone() const;
};

// The field's number in the array form (0..12), 13 for any other key.
std::size_t compress_opts_field_id(std::string_view key);

// Reads the record; the reader's message when it does not hold.
Result<CompressOpts> compress_opts_read(nlohmann::json& value);

// The options as a restart keeps them: 12 keys in ascending byte order, null for an absent one,
// never the password.
OrderedJson compress_opts_replay_json(const CompressOpts& opts);

// What the request resolves to; the target is exact or a folder with its template.
struct CompressPlan {
    std::filesystem::path out_dir;
    std::string name_template;
    OutputPlace target = OutputFolder{};
    std::uint64_t length = 20;
    bool symbols = false;
    bool exclude_lookalikes = true;
    bool verify = true;
    bool stamp = true;
    PasswordMode mode = PasswordMode::none;
    Compression level = Compression::fast;
};

// INVALID_ARGUMENT "no input given" for a count of 0.
Result<CompressPlan> compress_opts_resolve(const Settings& settings, const std::filesystem::path& first,
                                           std::size_t count, const CompressOpts& opts);

// The stored default ZIP password when the mode is fixed (none otherwise); INVALID_ARGUMENT with
// the "no default password" text in the user's language when none is stored.
Result<std::optional<SecretString>> default_password_or_error(Ledger& ledger, PasswordMode mode, Language language);

// The core's request; the password is a copy of the typed or stored one.
CompressOptions compress_options_build(CompressPlan plan, const CompressOpts& opts,
                                       const std::optional<SecretString>& default_password);

// Whether the job shows its result in the file manager: the setting is on and the archives do not
// land beside the first input.
bool compress_open_when_done(const Settings& settings, const CompressPlan& plan, const std::filesystem::path& first);

} // namespace kesra::app
