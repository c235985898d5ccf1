// The top-level keys of the settings document in their declared order, as both the core's writer
// and the desktop's answer must keep them.
#pragma once

#include <string>
#include <vector>

namespace kesra::test {

inline const std::vector<std::string> kSettingsKeysInOrder = {"version",
                                                              "password",
                                                              "output",
                                                              "verify",
                                                              "compression",
                                                              "stamp_uuid",
                                                              "clipboard",
                                                              "reveal_remask_secs",
                                                              "reveal_hide_from_capture",
                                                              "theme",
                                                              "ui",
                                                              "backup",
                                                              "shell",
                                                              "extract",
                                                              "pdf",
                                                              "ledger_unlock",
                                                              "mail",
                                                              "notify",
                                                              "jobs",
                                                              "external_tools",
                                                              "onboarding_dismissed",
                                                              "banner_snooze"};

// An object's keys in the order it holds them (an ordered JSON keeps the order it was written in).
template <class Json> std::vector<std::string> keys_in_order(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

} // namespace kesra::test
