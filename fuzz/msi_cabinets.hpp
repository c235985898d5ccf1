// What the MSI targets do after the layout walk, as the extraction does: every embedded cabinet
// the layout names opened and its members read, up to `budget` bytes in all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/cab/reader.hpp"
#include "archive/extract/msi_layout.hpp"

namespace kesra::fuzz {

inline void read_cabinets(const extract::MsiLayout& layout, bool every_member, std::uint64_t budget) {
    CancelFlag cancel{false};
    static std::vector<std::uint8_t> buf(65536); // one for the run, not one per input
    std::uint64_t total = 0;
    for (const std::string& value : layout.cabinets) {
        if (!value.starts_with('#'))
            continue;
        auto stream = layout.package->stream(std::string_view(value).substr(1));
        if (!stream.ok())
            continue;
        auto cab = cab::Cabinet::open(**stream, cancel);
        if (!cab.ok())
            continue;
        const std::size_t members = every_member ? (*cab)->members().size() : 1;
        for (std::size_t i = 0; i < members && i < (*cab)->members().size() && total < budget; ++i) {
            if (!(*cab)->select(i).ok())
                break;
            for (;;) {
                auto n = (*cab)->read(buf);
                if (!n.ok() || *n == 0 || (total += *n) >= budget)
                    break;
            }
        }
    }
}

} // namespace kesra::fuzz
