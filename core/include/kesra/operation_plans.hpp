// A compress, PDF protect or extract request resolved against the effective settings (the machine
// policy already applied) into the core's request: the one place that says which of the request's
// values win, where the output goes, and that a purge verifies. The window's starts, their
// restarts and previews, and the command line all resolve through here; each maps its own record
// (the page's options, the parsed arguments) into the request first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "kesra/compress_request.hpp"
#include "kesra/extract.hpp"
#include "kesra/i18n.hpp"
#include "kesra/ledger.hpp"
#include "kesra/password.hpp"
#include "kesra/pdf_options.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"
#include "kesra/settings.hpp"

namespace kesra {

// What a compress request asks; a value left unset takes the settings'.
struct CompressRequest {
    std::optional<PasswordMode> mode{};
    std::optional<std::uint64_t> length{};
    std::optional<bool> symbols{};
    std::optional<bool> exclude_lookalikes{};
    std::optional<std::filesystem::path> output{}; // one exact archive, in place of the folder and template
    std::optional<std::filesystem::path> out_dir{};
    std::optional<std::string> name_template{};
    std::optional<bool> verify{};
    std::optional<Compression> level{};
    std::optional<bool> stamp{};
    std::string note{};
    bool purge = false;
};

// The request resolved for the archive whose first input is given; no password in it.
struct CompressPlan {
    PasswordMode mode = PasswordMode::random;
    PasswordOptions generator; // what a generated password is made of
    OutputPlace target = OutputFolder{};
    Compression level = Compression::fast;
    bool stamp = true;
    bool verify = true; // always on with the purge
    bool purge = false;
    std::string note;
    Language language = Language::En; // of the user's texts (ui.language)
};

CompressPlan compress_plan(const Settings& settings, const std::filesystem::path& first,
                           const CompressRequest& request);

// The core's request of the plan. `password` is the typed one for the manual mode and the stored
// default for the fixed one (an empty password when there is none); the other modes ignore it.
CompressOptions compress_plan_options(const CompressPlan& plan, const SecretString* password);

// What a PDF protect request asks; a value left unset takes the PDF settings' (the generated
// password's shape: the shared password settings').
struct PdfRequest {
    std::optional<PdfPasswordMode> mode{};
    bool restrict_only = false; // no open password, whatever the mode
    std::optional<std::uint64_t> length{};
    std::optional<bool> symbols{};
    std::optional<bool> exclude_lookalikes{};
    std::optional<std::filesystem::path> output{}; // one exact file, in place of the folder and template
    std::optional<std::filesystem::path> out_dir{};
    std::optional<std::string> name_template{};
    std::optional<bool> verify{};
    std::optional<bool> stamp{};
    std::string note{};
    std::optional<bool> no_print{};
    std::optional<bool> no_copy{};
    std::optional<bool> no_modify{};
    bool accept_pdfa = false;
    bool accept_xfa = false;
    bool purge = false;
    // The window's purge turns verification on; the command line's pdf encrypt leaves it to the
    // settings and --no-verify, and the job refuses a purge without it.
    bool purge_verifies = true;
};

// The open password's mode: none with restrict_only, else the request's or the settings'.
PdfPasswordMode pdf_request_mode(const Settings& settings, const PdfRequest& request);

// The core's request for one PDF. `password` is the typed one for the manual mode and the stored
// default for the fixed one (an empty password when there is none); the other modes ignore it.
PdfProtectOptions pdf_request_options(const Settings& settings, const std::filesystem::path& input,
                                      const PdfRequest& request, const SecretString* password);

// What an extraction asks; a value left unset takes the extraction settings'. Empty paths count
// as not given.
struct ExtractAsk {
    std::filesystem::path archive;
    std::optional<std::filesystem::path> dest{};     // the folder to make; "Out/" names Out
    std::optional<std::filesystem::path> dest_dir{}; // the folder to extract into, in place of the settings'
    std::optional<bool> flat{};                      // the contents straight into that folder
    bool settings_folder = true;                     // off: no folder from the settings, only the one asked
    std::optional<OnConflict> on_conflict{};
    std::optional<bool> overwrite_only_newer{};
    std::optional<bool> overwrite_confirm{};
    std::optional<bool> smart_single{};
    std::optional<bool> skip_mac_files{};
    std::optional<PasswordSaveMode> save_password{};
    std::optional<std::uint64_t> max_ratio{};
};

// Where the core is told to extract: the destination (none: next to the archive) and whether the
// contents go straight into it, and the folder the result lands in (dest_dir after the settings'
// fallback), for opening it afterwards.
struct ExtractPlace {
    std::optional<std::filesystem::path> dest;
    bool flat = false;
    std::optional<std::filesystem::path> folder;
};

// The destination rule over the request and the settings. INVALID_ARGUMENT "no destination folder
// given" for a flat extraction without a folder.
Result<ExtractPlace> extract_place(const std::filesystem::path& archive,
                                   const std::optional<std::filesystem::path>& dest,
                                   const std::optional<std::filesystem::path>& dest_dir,
                                   const std::optional<bool>& flat, const ExtractSettings& settings,
                                   bool settings_folder = true);
// The archive's name without its last extension; "extracted" when the path ends in no name.
std::string extract_folder_stem(const std::filesystem::path& archive);
// Whether the result is opened: only without a flat choice, with the setting on, and into a folder
// other than the archive's own (compared component by component).
bool extract_opens_when_done(const std::filesystem::path& archive, const std::optional<bool>& flat,
                             const std::optional<std::filesystem::path>& folder, const ExtractSettings& settings);

// The request resolved: the core's request (no password, the ledger open, no saved search) and
// where the result lands.
struct ExtractPlan {
    ExtractOptions options;
    std::optional<std::filesystem::path> folder;
    bool opens_when_done = false;
};

Result<ExtractPlan> extract_plan(const Settings& settings, const ExtractAsk& request);

// The stored default password the fixed mode takes (the ZIP one, or the PDF one with `pdf`);
// INVALID_ARGUMENT with the "no default password" text in `language` when none is stored.
Result<SecretString> fixed_mode_password(Ledger& ledger, bool pdf, Language language);

} // namespace kesra
