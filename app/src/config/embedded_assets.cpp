/*
 * Serves the page's files from a table built into the program. A key is found through a hash index
 * with open addressing, and its Brotli stream is decompressed anew for each request, as nothing is
 * cached. The script hashes come from the same table without touching the streams.
 */
#include "config/embedded_assets.hpp"

#include <brotli/decode.h>

namespace kesra::config {
namespace {

// asset.size must be the exact decompressed length: it sizes the buffer, and a shorter result is
// refused too.
std::optional<std::vector<std::uint8_t>> decompress(const EmbeddedAsset& asset) {
    std::vector<std::uint8_t> out(asset.size);
    std::size_t decoded = out.size();
    // The streams come from our own build; a failure means a broken table, never outside input.
    if (BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded, out.data()) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != asset.size) {
        return std::nullopt;
    }
    return out;
}

} // namespace

const EmbeddedAsset* EmbeddedAssets::find(std::string_view key) const {
    const auto& slots = table_.slots;
    if (slots.empty())
        return nullptr;
    // The mask stands in for a modulo, so the slot count must be a power of two: with 8 slots the
    // mask is 7, and the probe after slot 7 is slot 0.
    const std::size_t mask = slots.size() - 1;
    std::size_t i = asset_key_hash(key) & mask;
    for (std::size_t probes = 0; probes < slots.size(); ++probes, i = (i + 1) & mask) {
        const std::int32_t index = slots[i];
        // A negative slot is empty and ends the chain; in a full table the probe count ends the
        // search.
        if (index < 0)
            return nullptr;
        const auto& asset = table_.assets[static_cast<std::size_t>(index)];
        if (asset.key == key)
            return &asset;
    }
    return nullptr;
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view key) const {
    const EmbeddedAsset* asset = find(key);
    if (asset == nullptr)
        return std::nullopt;
    return decompress(*asset);
}

void EmbeddedAssets::for_each(
    const std::function<void(std::string_view key, std::span<const std::uint8_t> bytes)>& visit) const {
    for (const auto& asset : table_.assets) {
        // An asset that fails to decompress is skipped without notice. The bytes live only during
        // the visit.
        if (auto bytes = decompress(asset))
            visit(asset.key, *bytes);
    }
}

// An unknown page key still gets the hashes shared by all pages.
std::vector<std::string> EmbeddedAssets::csp_hashes(std::string_view page_key) const {
    std::vector<std::string> out(table_.script_hashes.begin(), table_.script_hashes.end());
    for (const auto& page : table_.pages) {
        if (page.key == page_key)
            out.insert(out.end(), page.inline_script_hashes.begin(), page.inline_script_hashes.end());
    }
    return out;
}

} // namespace kesra::config
