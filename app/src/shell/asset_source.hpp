// Where the shell's URL scheme takes the page from. The embedded front end implements it in a
// source generated at build time; tests may hand the shell a small table of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesra::shell {

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The decompressed bytes of the entry whose key equals `key` exactly ("/index.html",
  // "/assets/..."), or nothing.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
  // Every key with its decompressed bytes, in the table's order.
  virtual void for_each(
      const std::function<void(std::string_view key, std::span<const std::uint8_t> bytes)>& visit)
      const = 0;
  // The content security hashes for a page: the global script hashes, then the page's own, each
  // as "'sha256-<base64>'".
  virtual std::vector<std::string> csp_hashes(std::string_view page_key) const = 0;
  // Runs once when the shell starts; the embedded table has nothing to do there.
  virtual void setup() const {}
};

}  // namespace kesra::shell
