// The settings patch: a JSON merge patch from the page applied to the stored settings and read back.
// Not here: saving the result, or what a change of settings sets off in the desktop program.
#pragma once

#include <nlohmann/json.hpp>

#include "kesra/result.hpp"
#include "kesra/settings.hpp"

namespace kesra {

// The settings a merge patch makes of the stored ones: the stored settings as a JSON value, the
// patch merged in, the result read back in the value form, and the members a patch cannot change
// (version, external_tools, ledger_unlock.enabled, banner_snooze) kept from the stored ones.
// INVALID_ARGUMENT "settings: " and the reading error for a patch that is not an object or a
// result that does not read. Ranges are checked by the save, not here.
Result<Settings> settings_patched(const Settings& stored, const nlohmann::json& patch);

} // namespace kesra
