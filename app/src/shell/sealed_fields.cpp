/*
 * Turns secret text into sealed base64 and back, and refuses call numbers that were already used.
 * SealKey::agree makes a new key pair for a page's public key and derives the shared key; seal and
 * open then work on one buffer that holds IV, ciphertext and tag end to end. The additional data
 * ties each sealed value to its place, so both sides must build it byte for byte alike or the tag
 * check fails and nothing opens.
 */
#include "shell/sealed_fields.hpp"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "kesra/crypto.hpp"

namespace kesra::shell {
namespace {

constexpr std::size_t kIv = 12;
constexpr std::size_t kTag = 16;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// The newline after each part keeps the boundaries: "ab", "c" and "a", "bc" give different data.
// This holds as long as no part contains a newline itself.
std::string aad_of(std::initializer_list<std::string_view> parts, std::uint64_t number) {
    std::string out;
    for (const auto part : parts)
        out.append(part).push_back('\n');
    return out + std::to_string(number);
}

} // namespace

// Packs up to three bytes into the top of a 24-bit value and cuts it into four sextets. The single
// byte 0x4D becomes 0x4D0000, sextets 19 and 16, and so "TQ==".
std::string base64(std::span<const std::uint8_t> in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < in.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, in.size() - i);
        std::uint32_t v = static_cast<std::uint32_t>(in[i]) << 16;
        if (n > 1)
            v |= static_cast<std::uint32_t>(in[i + 1]) << 8;
        if (n > 2)
            v |= in[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(n > 1 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back(n > 2 ? kAlphabet[v & 63] : '=');
    }
    return out;
}

// Empty text gives an empty vector, not a failure. "TQ==" gives 0x4D, while "TR==" leaves v at
// 0x4D1000 and is refused.
std::optional<std::vector<std::uint8_t>> unbase64(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding counts only at the end of the last group. An '=' anywhere else reaches sextet,
        // which answers -1, so the whole text is refused.
        const std::size_t pad = last ? (text[i + 3] == '=' ? (text[i + 2] == '=' ? 2 : 1) : 0) : 0;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int s = k < 4 - pad ? sextet(text[i + k]) : 0;
            if (s < 0)
                return std::nullopt;
            v = (v << 6) | static_cast<std::uint32_t>(s);
        }
        // The bits past the last byte are zero in the one writing of the bytes there is.
        if ((pad == 2 && (v & 0xffff) != 0) || (pad == 1 && (v & 0xff) != 0))
            return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (pad < 2)
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (pad < 1)
            out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

Result<std::pair<std::shared_ptr<const SealKey>, std::string>> SealKey::agree(std::string_view page_public) {
    const auto theirs = unbase64(page_public);
    if (!theirs)
        return CoreError::invalid_argument("the page's key is not base64");
    KESRA_TRY_ASSIGN(ours, crypto::EcdhP256::generate());
    KESRA_TRY_ASSIGN(shared, ours.shared_secret(*theirs));
    // The page's key comes first and the window's second; the page must salt in the same order, or
    // the two sides derive different keys.
    std::vector<std::uint8_t> salt(theirs->begin(), theirs->end());
    salt.insert(salt.end(), ours.public_key().begin(), ours.public_key().end());
    SecretBytes key(32);
    KESRA_TRY(crypto::hkdf_sha256(shared.bytes(), salt, crypto::as_bytes(kSealContext), key.span()));
    return std::pair{std::make_shared<const SealKey>(std::move(key)), base64(ours.public_key())};
}

Result<std::string> SealKey::seal(std::string_view plain, std::string_view aad) const {
    // Five bytes of text make 12 + 5 + 16 = 33 bytes, which base64 writes as 44 characters.
    std::vector<std::uint8_t> out(kIv + plain.size() + kTag);
    const std::span<std::uint8_t> iv(out.data(), kIv);
    // One key seals many values, and GCM loses its protection when an IV repeats under the same
    // key, so each call draws a new one.
    KESRA_TRY(crypto::random_bytes(iv));
    KESRA_TRY(crypto::aes256_gcm_encrypt(key_.bytes(), iv, crypto::as_bytes(aad), crypto::as_bytes(plain),
                                         std::span(out).subspan(kIv, plain.size()),
                                         std::span<std::uint8_t, kTag>(out.data() + kIv + plain.size(), kTag)));
    return base64(out);
}

std::optional<SecretString> SealKey::open(std::string_view sealed, std::string_view aad) const {
    const auto bytes = unbase64(sealed);
    // Without the length check the unsigned subtraction below would wrap round. Exactly 28 bytes
    // are a sealed empty text.
    if (!bytes || bytes->size() < kIv + kTag)
        return std::nullopt;
    const std::size_t n = bytes->size() - kIv - kTag;
    // Decrypted straight into the SecretString, so no plain copy passes through an ordinary buffer
    // here; when the tag does not match, the buffer is dropped and not returned.
    SecretString plain(n);
    const std::span<const std::uint8_t> all(*bytes);
    if (!crypto::aes256_gcm_decrypt(key_.bytes(), all.first(kIv), crypto::as_bytes(aad), all.subspan(kIv, n),
                                    std::span<const std::uint8_t, kTag>(all.data() + kIv + n, kTag),
                                    {reinterpret_cast<std::uint8_t*>(plain.data()), n})
             .ok())
        return std::nullopt;
    return plain;
}

// The leading word keeps the directions apart, so a sealed answer cannot be passed back as a
// field. Command "x", key "k" and number 3 give "call\nx\nk\n3".
std::string field_aad(std::string_view command, std::string_view key, std::uint64_t number) {
    return aad_of({"call", command, key}, number);
}

std::string answer_aad(std::string_view command, std::uint64_t number) { return aad_of({"answer", command}, number); }

std::optional<SecretString> secret_field_open(const CallSeal& seal, std::string_view command, std::string_view key,
                                              const nlohmann::json& value) {
    // The origin of the call decides the form, not the value: a plain string from a view is
    // refused below.
    if (!seal.from_view) {
        if (!value.is_string())
            return std::nullopt;
        const auto& text = value.get_ref<const std::string&>();
        return SecretString(std::string_view(text));
    }
    if (!seal.key || !value.is_object() || value.size() != 1)
        return std::nullopt;
    const auto it = value.find("sealed");
    if (it == value.end() || !it->is_string())
        return std::nullopt;
    return seal.key->open(it->get_ref<const std::string&>(), field_aad(command, key, seal.number));
}

// Zero is refused from the start because floor_ begins at 0. A number already in the set fails at
// the insert.
bool CallNumbers::take(std::uint64_t number) {
    if (number <= floor_ || !taken_.insert(number).second)
        return false;
    // Taking 1 to 4097 in order drops 1 and sets floor_ to 1. Numbers below a dropped one that
    // never came are refused from then on as well, which bounds the set without letting a
    // forgotten number in again.
    while (taken_.size() > kKept) {
        floor_ = *taken_.begin();
        taken_.erase(taken_.begin());
    }
    return true;
}

} // namespace kesra::shell
