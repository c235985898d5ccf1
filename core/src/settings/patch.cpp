#include "kesra/settings_patch.hpp"

#include <string>

namespace kesra {

Result<Settings> settings_patched(const Settings& stored, const nlohmann::json& patch) {
    // A patch that is not an object would replace the settings whole, and an array would read as
    // the settings by position, every member it lacks at its default.
    if (!patch.is_object())
        return CoreError::invalid_argument(std::string("settings: invalid type: ") + patch.type_name() +
                                           ", expected an object of the settings to change");
    KESRA_TRY_ASSIGN(value, settings_to_json(stored));
    value.merge_patch(patch);
    auto read = settings_from_value(value);
    if (!read.ok()) {
        const CoreError& e = read.error();
        return CoreError::invalid_argument("settings: " + (e.text() ? *e.text() : e.message()));
    }
    Settings next = std::move(read).value();
    next.version = stored.version;
    next.external_tools = stored.external_tools;
    next.ledger_unlock.enabled = stored.ledger_unlock.enabled;
    next.banner_snooze = stored.banner_snooze;
    return next;
}

} // namespace kesra
