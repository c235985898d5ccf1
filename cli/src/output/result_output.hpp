// Printing one successful result: the envelope ("ok", "command" and the command's keys) as one
// JSON line with --json, else the command's human text unless --quiet; the result is logged
// first in both modes. The handlers build the objects; these printers add "ok" and choose.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kesra/ledger_record.hpp"
#include "kesra/ledger_status.hpp"
#include "kesra/secret.hpp"
#include "output/json.hpp"

namespace kesra::cli {

struct OutputFlags {
    bool json = false;
    bool quiet = false;
};

// "1 entry", "2 entries": a count with its noun for the human texts.
std::string counted(std::uint64_t count, std::string_view one, std::string_view many);

// Builds the human text; called only when the text is shown. A text may hold a password, so it
// lives in wiped storage.
using TextProducer = std::function<SecretString()>;

// The common step of every printer. Takes the object over; any "password" member in it is wiped
// after printing.
void emit_result(const OutputFlags& flags, Json value, const TextProducer& text);

// One JSON value as a line of standard output.
void print_json_line(const Json& value);
// Each string of the array as a "warning: " line on standard error, escaped as names are.
void print_warnings(const Json& warnings);

void print_portable_init(const OutputFlags& flags, Json value, const std::filesystem::path& data_dir);
void print_backup_restore(const OutputFlags& flags, Json value);
void print_backup_import(const OutputFlags& flags, Json value);
void print_backup_export(const OutputFlags& flags, Json value, const std::filesystem::path& output);
void print_settings_export(const OutputFlags& flags, Json value, const std::filesystem::path& output);
void print_settings_import(const OutputFlags& flags, Json value, const std::filesystem::path& input);
void print_recovery_key_export(const OutputFlags& flags, Json value, const std::filesystem::path& output);
void print_search(const OutputFlags& flags, Json value, std::span<const LedgerRecord> records);

// The status block is printed also under --quiet.
void print_status(bool json, Json value, const KesraStatus& summary, bool lock_on,
                  const std::vector<std::string>& warnings);

// Only with --json; the text-mode reveal is its handler's.
void print_reveal(Json value);

// One encrypted PDF; the handler passes the text of that PDF's result.
void print_pdf_result(const OutputFlags& flags, Json value, const TextProducer& text);

// The human texts, for the printers above.
std::string search_text(std::span<const LedgerRecord> records);
std::string status_text(const KesraStatus& summary, bool lock_on, const std::vector<std::string>& warnings);

} // namespace kesra::cli
