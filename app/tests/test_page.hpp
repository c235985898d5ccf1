// The test page the window tests' build of the program serves.
#pragma once

#include <memory>

#include "shell/asset_source.hpp"

namespace kesra::app {

std::shared_ptr<const shell::AssetSource> test_page_assets();

} // namespace kesra::app
