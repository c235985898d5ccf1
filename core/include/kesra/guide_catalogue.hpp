// The guide catalogue: for each identification id, a short bilingual explanation of what the file
// is, the Windows applications that open it and, where opening it carries a risk, a caution. Static
// data, looked up by id; identification refers to a guide and never copies it.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "kesra/identification.hpp"

namespace kesra {

// The guide of the row that holds `id` exactly (case-sensitive), or nullptr.
const Guide* guide_for_id(std::string_view id);

// One row of the catalogue with the ids it serves, in catalogue order.
struct GuideRow {
    std::vector<std::string_view> keys;
    const Guide* guide;
};
const std::vector<GuideRow>& guide_rows();

} // namespace kesra
