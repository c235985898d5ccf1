// libFuzzer target: the settings export file's reader over arbitrary bytes, and the settings file's
// own reader over the same bytes. Any outcome but settings or an error is a bug; so is an export
// whose settings, written out again, read back otherwise.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kesra/settings.hpp"
#include "kesra/settings_export.hpp"
#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesra;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto file = settings_from_json(text); file.ok())
        (void)settings_validate(*file);
    auto read = settings_export_read(text);
    if (!read.ok())
        return 0;
    (void)settings_validate(*read);
    auto written = settings_export_text(*read);
    if (!written.ok())
        return 0; // not writable as JSON: the export refuses it
    expect_round_trip(*written, settings_export_read, settings_export_text);
    return 0;
}
