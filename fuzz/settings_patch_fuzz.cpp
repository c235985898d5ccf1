// libFuzzer target: the settings patch over arbitrary bytes, as the page sends it: JSON, merged
// into the stored settings and read back (records as objects or by position, enumerations as words
// or one-key objects), then checked as the save checks it. Any outcome but settings or an error is
// a bug; so is a result that does not read back the same once written.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "kesra/settings.hpp"
#include "kesra/settings_patch.hpp"
#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesra;
    const nlohmann::json patch = nlohmann::json::parse(data, data + size, nullptr, false);
    if (patch.is_discarded())
        return 0;
    static const Settings stored = settings_default();
    auto patched = settings_patched(stored, patch);
    if (!patched.ok())
        return 0;
    (void)settings_validate(*patched);
    auto written = settings_to_json(*patched);
    if (!written.ok())
        return 0; // a folder that is not UTF-8 cannot be written: refused at the save
    expect_round_trip(*written, settings_from_value, settings_to_json);
    return 0;
}
