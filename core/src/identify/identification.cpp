/*
 * Gives the enum values of an identification their fixed lower-case names. Each public function
 * uses the numeric value of its enumerator as an index into a table through one bounds-checked
 * lookup, so the tables must keep the order in which the enums declare their values.
 */
#include "kesra/identification.hpp"

#include <array>

namespace kesra {
namespace {

// Position is meaning here: a kind added in the middle of the enum needs its name at the same
// place. Were kFileKindCount larger than this list, the extra slots would be empty names, not a
// compile error.
constexpr std::array<std::string_view, kFileKindCount> kFileKindNames{
    "image",      "video",    "audio",   "document", "spreadsheet", "presentation", "ebook",
    "executable", "script",   "package", "archive",  "compressed",  "installer",    "disk_image",
    "font",       "database", "model",   "text",     "other",       "unknown",
};
constexpr std::array<std::string_view, 3> kConfidenceNames{"certain", "likely", "unknown"};
constexpr std::array<std::string_view, 4> kWarningNames{"extension_mismatch", "executable",
                                                        "double_extension", "macros"};

// A value past the table (only possible through a cast) reads as the last name.
template <std::size_t N, class E>
std::string_view name_of(const std::array<std::string_view, N>& names, E value) {
    const auto i = static_cast<std::size_t>(value);
    return i < N ? names[i] : names[N - 1];
}

} // namespace

std::string_view file_kind_name(FileKind kind) {
    return name_of(kFileKindNames, kind);
}
std::string_view confidence_name(Confidence confidence) {
    return name_of(kConfidenceNames, confidence);
}
std::string_view ident_warning_name(IdentWarning warning) {
    return name_of(kWarningNames, warning);
}

} // namespace kesra
