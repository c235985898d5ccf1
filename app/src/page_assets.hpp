// The page this build serves and its content security policy. The embedded front end replaces the
// test page here when it is built beside the program.
#pragma once

#include <memory>
#include <string>

#include "shell/asset_source.hpp"

namespace kesra::app {

std::shared_ptr<const shell::AssetSource> page_assets();
std::string page_csp();

} // namespace kesra::app
