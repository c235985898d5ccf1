#include "jobs/batch_items.hpp"

#include "kesra/utf8.hpp"

namespace kesra::app {

std::string batch_item_name(const std::filesystem::path& path) {
    const auto name = path.filename();
    if (name.empty() || name == "." || name == "..")
        return {};
    return utf8_lossy(name.native());
}

} // namespace kesra::app
