#include "ledger/cipher/page_codec.hpp"

#include <cstring>

#include "util/hex.hpp"

namespace kesra::ledger::cipher {
namespace {

constexpr char kSqliteHeader[kSaltSize] = "SQLite format 3";

// Where the encrypted part of a page begins: page 1 keeps its salt in the clear.
std::size_t body_start(std::uint32_t pgno) {
    return pgno == 1 ? kSaltSize : 0;
}
constexpr std::size_t kBodyEnd = kPageSize - kReserve;

} // namespace

Result<KeyMaterial> parse_key_value(std::string_view value) {
    if (value.empty())
        return CoreError::invalid_argument("an empty key is not accepted");
    const bool raw_form = value.size() == 2 * kKeySize + 3 && (value[0] == 'x' || value[0] == 'X') &&
                          value[1] == '\'' && value.back() == '\'';
    if (raw_form) {
        SecretBytes key(kKeySize);
        bool all_hex = true;
        for (std::size_t i = 0; i < kKeySize; ++i) {
            const int hi = util::hex_value(value[2 + 2 * i]), lo = util::hex_value(value[3 + 2 * i]);
            all_hex = all_hex && hi >= 0 && lo >= 0;
            key[i] = static_cast<std::uint8_t>(((hi & 15) << 4) | (lo & 15));
        }
        if (all_hex)
            return KeyMaterial{true, std::move(key)};
    }
    KeyMaterial passphrase;
    passphrase.bytes.resize(value.size());
    std::memcpy(passphrase.bytes.data(), value.data(), value.size());
    return passphrase;
}

Result<std::unique_ptr<PageCodec>> PageCodec::derive(const KeyMaterial& key, const Salt& salt) {
    SecretBytes aes_key(kKeySize);
    if (key.raw) {
        if (key.bytes.size() != kKeySize)
            return CoreError::internal("raw key of the wrong length");
        aes_key.assign(key.bytes.data(), kKeySize);
    } else {
        KESRA_TRY(
            crypto::pbkdf2(crypto::Hash::sha512, key.bytes.bytes(), salt, kPassphraseRounds, aes_key.span()));
    }
    Salt hmac_salt = salt;
    for (auto& b : hmac_salt)
        b ^= kHmacSaltMask;
    SecretBytes hmac_key(kKeySize);
    KESRA_TRY(
        crypto::pbkdf2(crypto::Hash::sha512, aes_key.bytes(), hmac_salt, kHmacKeyRounds, hmac_key.span()));
    KESRA_TRY_ASSIGN(aes, crypto::Aes256Cbc::create(aes_key.bytes()));
    KESRA_TRY_ASSIGN(mac, crypto::HmacKey::create(crypto::Hash::sha512, hmac_key.bytes()));
    return std::unique_ptr<PageCodec>(new PageCodec(salt, std::move(aes), std::move(mac)));
}

Status PageCodec::encrypt(std::uint32_t pgno, crypto::Bytes plain, crypto::MutBytes out) {
    if (plain.size() != kPageSize || out.size() != kPageSize || pgno == 0)
        return CoreError::internal("page codec: bad page");
    const std::size_t start = body_start(pgno);
    std::uint8_t* iv = out.data() + kBodyEnd;
    std::uint8_t* tag = iv + kIvSize;
    KESRA_TRY(crypto::random_bytes({iv, kIvSize}));
    if (start)
        std::memcpy(out.data(), salt_.data(), kSaltSize);
    KESRA_TRY(aes_.encrypt({iv, kIvSize}, plain.subspan(start, kBodyEnd - start),
                           out.subspan(start, kBodyEnd - start)));
    const std::uint8_t le[4] = {static_cast<std::uint8_t>(pgno), static_cast<std::uint8_t>(pgno >> 8),
                                static_cast<std::uint8_t>(pgno >> 16), static_cast<std::uint8_t>(pgno >> 24)};
    return mac_.compute({crypto::Bytes(out.data() + start, kBodyEnd + kIvSize - start), le}, {tag, kTagSize});
}

bool PageCodec::authentic(std::uint32_t pgno, crypto::Bytes in) {
    if (in.size() != kPageSize || pgno == 0)
        return false;
    const std::size_t start = body_start(pgno);
    const std::uint8_t le[4] = {static_cast<std::uint8_t>(pgno), static_cast<std::uint8_t>(pgno >> 8),
                                static_cast<std::uint8_t>(pgno >> 16), static_cast<std::uint8_t>(pgno >> 24)};
    std::array<std::uint8_t, kTagSize> tag{};
    if (!mac_.compute({in.subspan(start, kBodyEnd + kIvSize - start), le}, tag).ok())
        return false;
    return constant_time_equal(tag, in.subspan(kBodyEnd + kIvSize, kTagSize));
}

bool PageCodec::decrypt(std::uint32_t pgno, crypto::Bytes in, crypto::MutBytes out) {
    if (out.size() != kPageSize || !authentic(pgno, in)) {
        secure_wipe(out.data(), out.size());
        return false;
    }
    const std::size_t start = body_start(pgno);
    const crypto::Bytes iv = in.subspan(kBodyEnd, kIvSize);
    if (!aes_.decrypt(iv, in.subspan(start, kBodyEnd - start), out.subspan(start, kBodyEnd - start)).ok()) {
        secure_wipe(out.data(), out.size());
        return false;
    }
    if (start)
        std::memcpy(out.data(), kSqliteHeader, kSaltSize);
    // SQLite never reads its reserved bytes; hand back what is stored there.
    std::memcpy(out.data() + kBodyEnd, in.data() + kBodyEnd, kReserve);
    return true;
}

bool PageCodec::decrypt_in_place(std::uint32_t pgno, crypto::MutBytes page) {
    if (page.size() != kPageSize || !authentic(pgno, page)) {
        secure_wipe(page.data(), page.size());
        return false;
    }
    const std::size_t start = body_start(pgno);
    // The IV lies in the reserved bytes, which the decryption does not touch.
    if (!aes_.decrypt(page.subspan(kBodyEnd, kIvSize), page.subspan(start, kBodyEnd - start),
                      page.subspan(start, kBodyEnd - start))
             .ok()) {
        secure_wipe(page.data(), page.size());
        return false;
    }
    if (start)
        std::memcpy(page.data(), kSqliteHeader, kSaltSize);
    return true;
}

} // namespace kesra::ledger::cipher
