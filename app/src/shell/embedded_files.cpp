/*
 * Serves files from a table in memory, found by comparing keys one after the other. The object
 * holds only a view, so the table and its bytes must outlive it; get hands out a copy, for_each
 * the bytes in place.
 */
#include "shell/embedded_files.hpp"

#include <glib.h>

#include "kesra/crypto.hpp"

namespace kesra::shell {

std::optional<std::vector<std::uint8_t>> EmbeddedFiles::get(std::string_view key) const {
    for (const auto& f : files_) {
        if (f.key == key)
            return std::vector<std::uint8_t>(f.bytes, f.bytes + f.size);
    }
    return std::nullopt;
}

void EmbeddedFiles::for_each(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const {
    for (const auto& f : files_)
        visit(f.key, {f.bytes, f.size});
}

// The page key is ignored: whatever the page, the result covers the table's .js files, in the
// quoted form a content security policy takes.
std::vector<std::string> EmbeddedFiles::csp_hashes(std::string_view) const {
    std::vector<std::string> hashes;
    for (const auto& f : files_) {
        if (!f.key.ends_with(".js"))
            continue;
        const auto digest = crypto::sha256({f.bytes, f.size});
        if (!digest.ok())
            continue; // without its hash the policy refuses the script: the page fails closed
        gchar* base64 = g_base64_encode(digest->data(), digest->size());
        hashes.push_back("'sha256-" + std::string(base64) + "'");
        g_free(base64);
    }
    return hashes;
}

} // namespace kesra::shell
