// Files compiled into the program as they are, and an asset source over them. The embedded front
// end stores its files compressed and has a source of its own; this one serves small pages (the
// test page, the page of a build without the front end).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "shell/asset_source.hpp"

namespace kesra::shell {

struct EmbeddedFile {
    std::string_view key; // "/index.html"
    const unsigned char* bytes;
    std::size_t size;
};

class EmbeddedFiles final : public AssetSource {
public:
    explicit EmbeddedFiles(std::span<const EmbeddedFile> files) : files_(files) {}
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
    void for_each(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const override;
    // The hash of every script file; pages have no inline scripts of their own.
    std::vector<std::string> csp_hashes(std::string_view page_key) const override;

private:
    std::span<const EmbeddedFile> files_;
};

} // namespace kesra::shell
