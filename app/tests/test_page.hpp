// The test page the window tests' build of the program serves, with its content security policy.
#pragma once

#include <memory>
#include <string>

#include "shell/asset_source.hpp"

namespace kesra::app {

std::shared_ptr<const shell::AssetSource> test_page_assets();
std::string test_page_csp();

} // namespace kesra::app
