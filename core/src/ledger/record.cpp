/*
 * Maps the record enums to their text names and back, with both directions reading one table per
 * enum so that they cannot drift apart.
 */
#include "kesra/ledger_record.hpp"

#include <array>

#include "util/enum_names.hpp"

namespace kesra {
namespace {

// Position is meaning here: an enumerator's numeric value picks its entry, so value 2 reads
// "failed", and reordering must happen in the enum too.
constexpr std::array<std::string_view, 4> kStatusNames{"pending", "ok", "failed", "interrupted"};
constexpr std::array<std::string_view, 2> kKindNames{"created", "extracted"};
constexpr std::array<std::string_view, 2> kFormatNames{"zip", "pdf"};

} // namespace

// The value must be below the table's size, as operator[] does not check it.
std::string_view record_status_name(RecordStatus s) { return kStatusNames[static_cast<std::size_t>(s)]; }
std::string_view record_kind_name(RecordKind k) { return kKindNames[static_cast<std::size_t>(k)]; }
std::string_view record_format_name(RecordFormat f) { return kFormatNames[static_cast<std::size_t>(f)]; }

std::optional<RecordStatus> record_status_from_name(std::string_view n) {
    return detail::enum_from_name<RecordStatus>(kStatusNames, n);
}
std::optional<RecordKind> record_kind_from_name(std::string_view n) {
    return detail::enum_from_name<RecordKind>(kKindNames, n);
}
std::optional<RecordFormat> record_format_from_name(std::string_view n) {
    return detail::enum_from_name<RecordFormat>(kFormatNames, n);
}

} // namespace kesra
