// Secrets between a view's page and the window travel sealed, so that WebKit's message path in the
// window's process (its allocator, the JavaScript values it makes of a message) only ever holds
// ciphertext. Each page load makes a P-256 key pair with WebCrypto at its start and sends its public
// key; the window answers with a pair of its own, and both derive one AES-256-GCM key (HKDF-SHA-256
// over the shared secret, salted with both public keys, under kSealContext). A secret field then
// arrives as {"sealed": base64(IV, ciphertext, tag)} bound to its command, its key and the call's
// number; a secret answer goes back as {"ok": true, "sealed": ...} bound to its command and number.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kesra/result.hpp"
#include "kesra/secret.hpp"

namespace kesra::shell {

inline constexpr std::string_view kSealContext = "kesra-zip sealed fields 1";

// Bytes as the page writes them (btoa): padded base64, each byte string in its one writing;
// nothing for any other text.
std::string base64(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> unbase64(std::string_view text);

// The key of one page load. Safe to share between threads: it never changes once made.
class SealKey {
public:
    // The window's half of the exchange for the page's public key (base64 of an uncompressed
    // P-256 point): the key, and the window's public key in the same form for the page.
    static Result<std::pair<std::shared_ptr<const SealKey>, std::string>> agree(std::string_view page_public);
    explicit SealKey(SecretBytes key) : key_(std::move(key)) {}

    // base64 of a fresh 96-bit IV, the ciphertext and the tag.
    Result<std::string> seal(std::string_view plain, std::string_view aad) const;
    // The text, or nothing when it does not open: not base64, too short, another key or AAD, a
    // changed byte.
    std::optional<SecretString> open(std::string_view sealed, std::string_view aad) const;

private:
    SecretBytes key_;
};

// The additional data of a secret field of a call and of a call's secret answer.
std::string field_aad(std::string_view command, std::string_view key, std::uint64_t number);
std::string answer_aad(std::string_view command, std::uint64_t number);

// What a call carries for its secrets: from a view its page load's key (none before the page sent
// one) and its number; a call of no view (the command rig) takes secrets as plain strings.
struct CallSeal {
    std::shared_ptr<const SealKey> key;
    std::uint64_t number = 0;
    bool from_view = false;
};

// A secret field's value as the call sent it, opened: a sealed value from a view, a plain string
// from no view; nothing when it does not hold.
std::optional<SecretString> secret_field_open(const CallSeal& seal, std::string_view command, std::string_view key,
                                              const nlohmann::json& value);

// The numbers of one page load's calls: each is taken once. The page numbers its calls in order but
// may post a sealed one a little later, so a number below the highest still counts while it is
// among the last kKept.
class CallNumbers {
public:
    static constexpr std::size_t kKept = 4096;
    bool take(std::uint64_t number);

private:
    std::set<std::uint64_t> taken_;
    std::uint64_t floor_ = 0; // every number up to it counts as taken
};

} // namespace kesra::shell
