/*
 * Wraps the embedded test page in an asset source, a new one for each call.
 */
#include "test_page.hpp"

#include "shell/embedded_files.hpp"

std::span<const kesra::shell::EmbeddedFile> kesra_embedded_kesra_test_page();

namespace kesra::app {

std::shared_ptr<const shell::AssetSource> test_page_assets() {
    return std::make_shared<shell::EmbeddedFiles>(kesra_embedded_kesra_test_page());
}

} // namespace kesra::app
