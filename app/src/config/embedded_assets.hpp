// The embedded front end as the window shell reads it: Brotli streams keyed by path, looked up
// through a hash table fixed when the table was generated (tools/embed_assets.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "shell/asset_source.hpp"

namespace kesra::config {

struct EmbeddedAsset {
    std::string_view key;
    std::span<const std::uint8_t> brotli;
    std::size_t size = 0; // bytes after decompression
};

struct EmbeddedPage {
    std::string_view key;
    std::span<const std::string_view> inline_script_hashes;
};

struct EmbeddedTable {
    std::span<const EmbeddedAsset> assets;
    // Open addressing over asset_key_hash: each slot holds an index into assets or -1; the size
    // is a power of two above the number of assets.
    std::span<const std::int32_t> slots;
    std::span<const std::string_view> script_hashes;
    std::span<const EmbeddedPage> pages;
};

// FNV-1a, shared by the generator and the lookup.
constexpr std::uint32_t asset_key_hash(std::string_view key) {
    std::uint32_t h = 2166136261u;
    for (char c : key) {
        h ^= static_cast<std::uint8_t>(c);
        h *= 16777619u;
    }
    return h;
}

class EmbeddedAssets final : public shell::AssetSource {
public:
    explicit EmbeddedAssets(EmbeddedTable table) : table_(table) {}

    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
    void for_each(
        const std::function<void(std::string_view key, std::span<const std::uint8_t> bytes)>& visit) const override;
    std::vector<std::string> csp_hashes(std::string_view page_key) const override;

    const EmbeddedAsset* find(std::string_view key) const;
    std::span<const EmbeddedAsset> assets() const { return table_.assets; }

private:
    EmbeddedTable table_;
};

// The table of this build, generated from the front end's output folder.
const EmbeddedAssets& frontend_assets();

} // namespace kesra::config
