// LedgerRecord: one archive or PDF record as pages, searches and lookups return it, with the
// small enumerations stored in its columns. Passwords are never part of a record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kesra/pdf_restrictions.hpp"
#include "kesra/uuid.hpp"

namespace kesra {

enum class RecordStatus : std::uint8_t { pending, ok, failed, interrupted };
enum class RecordKind : std::uint8_t { created, extracted };
enum class RecordFormat : std::uint8_t { zip, pdf };

std::string_view record_status_name(RecordStatus s);
std::string_view record_kind_name(RecordKind k);
std::string_view record_format_name(RecordFormat f);
std::optional<RecordStatus> record_status_from_name(std::string_view name);
std::optional<RecordKind> record_kind_from_name(std::string_view name);
std::optional<RecordFormat> record_format_from_name(std::string_view name);

struct LedgerRecord {
    Uuid id;
    RecordStatus status = RecordStatus::pending;
    std::string label;
    std::string source_path;
    std::string output_path;
    std::optional<std::int64_t> zip_size;
    std::optional<std::int64_t> entry_count;
    std::string note;
    std::string created_at;
    std::optional<std::string> sha256;
    bool verified = false;
    bool encrypted = false;
    std::optional<std::string> purged_at;
    RecordKind kind = RecordKind::created;
    RecordFormat format = RecordFormat::zip;
    PdfRestrictions restrictions;
    std::optional<std::string> recovered_at;
};

} // namespace kesra
