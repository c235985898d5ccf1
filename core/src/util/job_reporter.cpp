/*
 * Translates job phases and conflict choices to names and back. Both directions read the same
 * table, so a name that is written can be read again.
 */
#include "kesra/job_reporter.hpp"

#include <array>

#include "util/enum_names.hpp"

namespace kesra {
namespace {

// Names are tied to enum values by place alone, so keep the enum's order.
constexpr std::array<std::string_view, 5> kPhaseNames{"compress", "verify", "hash", "extract", "purge"};
constexpr std::array<std::string_view, 3> kChoiceNames{"overwrite", "keep_both", "skip"};

} // namespace

std::string_view job_phase_name(JobPhase phase) { return detail::enum_name(kPhaseNames, phase); }

std::optional<JobPhase> job_phase_from_name(std::string_view name) {
    return detail::enum_from_name<JobPhase>(kPhaseNames, name);
}

std::string_view conflict_choice_name(ConflictChoice choice) { return detail::enum_name(kChoiceNames, choice); }

std::optional<ConflictChoice> conflict_choice_from_name(std::string_view name) {
    return detail::enum_from_name<ConflictChoice>(kChoiceNames, name);
}

} // namespace kesra
