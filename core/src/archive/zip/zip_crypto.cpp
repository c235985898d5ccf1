/*
 * Implements both ZIP ciphers plus a cache of derived keys looked up by salt. On the AES side,
 * password and salt become one block of key material, which is cut into a cipher, a MAC and a
 * two-byte verifier; data then runs through one keystream while its ciphertext feeds the MAC. The
 * PKWARE side keeps three chained words that every plaintext byte changes. Both ciphers carry
 * their position from call to call, so data must arrive once and in order, though it may be split
 * anywhere.
 */
#include "archive/zip/zip_crypto.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "archive/zip/format.hpp"
#include "kesra/zip.hpp"
#include "util/fuzz_costs.hpp"

namespace kesra::zip::detail {

Result<SecretBytes> WinZipAes::derive_material(std::string_view password, std::span<const std::uint8_t> salt,
                                               std::uint8_t strength) {
    if (strength < 1 || strength > 3)
        return CoreError::internal("bad AES strength");
    // With a 32-byte key this is 66 bytes: 0-31 for AES, 32-63 for the HMAC, 64-65 for the
    // verifier.
    SecretBytes material(2 * aes_key_size(strength) + 2);
    const std::uint32_t rounds = fuzz_costs::pick<std::uint32_t>(1000, 1);
    KESRA_TRY(crypto::pbkdf2(crypto::Hash::sha1, crypto::as_bytes(password), salt, rounds, material.span()));
    return material;
}

Result<WinZipAes> WinZipAes::from_material(std::span<const std::uint8_t> material, std::uint8_t strength,
                                           std::array<std::uint8_t, 2>& verifier) {
    if (strength < 1 || strength > 3)
        return CoreError::internal("bad AES strength");
    const std::size_t key_len = aes_key_size(strength);
    // The exact size keeps both slices and the two verifier reads below in range.
    if (material.size() != 2 * key_len + 2)
        return CoreError::internal("bad AES key material");
    KESRA_TRY_ASSIGN(aes, crypto::AesBlock::create(material.first(key_len)));
    KESRA_TRY_ASSIGN(mac, crypto::Hmac::create(crypto::Hash::sha1, material.subspan(key_len, key_len)));
    // Set only once cipher and MAC exist; comparing it is left to the caller.
    verifier = {material[2 * key_len], material[2 * key_len + 1]};
    return WinZipAes(std::move(aes), std::move(mac));
}

Result<WinZipAes> WinZipAes::derive(std::string_view password, std::span<const std::uint8_t> salt,
                                    std::uint8_t strength, std::array<std::uint8_t, 2>& verifier) {
    KESRA_TRY_ASSIGN(material, derive_material(password, salt, strength));
    return from_material(material.bytes(), strength, verifier);
}

// XOR with the keystream, so the same code encrypts and decrypts. pad_used_ starts at the pad's
// size, which makes the first call fill it.
Status WinZipAes::crypt(std::span<std::uint8_t> data) {
    std::size_t i = 0;
    while (i < data.size()) {
        if (pad_used_ == pad_.size()) {
            // Little-endian counter over the whole block, starting at 1; a batch of blocks per call.
            for (std::size_t blk = 0; blk < pad_.size(); blk += 16) {
                // Carries upwards from byte 0: FF 00 becomes 00 01. Stepping before the copy makes
                // the first block 1, not 0.
                for (auto& b : counter_)
                    if (++b != 0)
                        break;
                std::copy(counter_.begin(), counter_.end(), pad_.begin() + static_cast<std::ptrdiff_t>(blk));
            }
            // A failed batch leaves the pad spent, so zeros are never used as keystream.
            if (Status st = aes_.encrypt_blocks(pad_, pad_); !st.ok()) {
                // Wipes the whole span, including bytes already processed in earlier rounds.
                secure_wipe(data.data(), data.size());
                return st;
            }
            pad_used_ = 0;
        }
        // 5000 bytes on a spent pad take 4096, then 904 from a new batch, leaving pad_used_ at
        // 904.
        const std::size_t n = std::min(data.size() - i, pad_.size() - pad_used_);
        // Eight bytes at a time: the keystream and the data never overlap.
        std::uint8_t* const out = data.data() + i;
        const std::uint8_t* const pad = pad_.data() + pad_used_;
        std::size_t k = 0;
        for (; k + 8 <= n; k += 8) {
            std::uint64_t a = 0;
            std::uint64_t b = 0;
            std::memcpy(&a, out + k, 8);
            std::memcpy(&b, pad + k, 8);
            a ^= b;
            std::memcpy(out + k, &a, 8);
        }
        for (; k < n; ++k)
            out[k] ^= pad[k];
        pad_used_ += n;
        i += n;
    }
    return ok_status();
}

// The MAC covers ciphertext, so it comes second here; a failed crypt returns before wiped bytes
// reach it.
Status WinZipAes::encrypt(std::span<std::uint8_t> data) {
    KESRA_TRY(crypt(data));
    mac_.update(data);
    return ok_status();
}

// The MAC must read first, because crypt overwrites the ciphertext in place.
Status WinZipAes::decrypt(std::span<std::uint8_t> data) {
    mac_.update(data);
    return crypt(data);
}

Result<std::array<std::uint8_t, 10>> WinZipAes::finish_mac() {
    KESRA_TRY_ASSIGN(full, mac_.finish());
    std::array<std::uint8_t, 10> out{};
    std::copy_n(full.begin(), std::min<std::size_t>(10, full.size()), out.begin());
    return out;
}

namespace {
std::uint32_t crc_byte(std::uint32_t crc, std::uint8_t b) {
    // One step of the CRC-32 table update, as the PKWARE cipher defines it.
    crc ^= b;
    // The mask is all ones when the low bit is set and zero otherwise, which applies the
    // polynomial without a branch.
    for (int k = 0; k < 8; ++k)
        crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    return crc;
}
} // namespace

Pkware::Pkware(std::string_view password) : keys_{305419896u, 591751049u, 878082192u} {
    for (char c : password)
        update(static_cast<std::uint8_t>(c));
}

// Order matters: each word takes in the new value of the one before it, and the multiplication
// relies on wrapping at 32 bits.
void Pkware::update(std::uint8_t plain) {
    keys_[0] = crc_byte(keys_[0], plain);
    keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
    keys_[2] = crc_byte(keys_[2], static_cast<std::uint8_t>(keys_[1] >> 24));
}

void Pkware::decrypt(std::span<std::uint8_t> data) {
    for (auto& b : data) {
        const std::uint32_t t = (keys_[2] & 0xFFFF) | 2;
        // Low bits 0x1234 give t = 0x1236; 4662 * 4663 = 21738906, whose second byte is 0xB5.
        const auto k = static_cast<std::uint8_t>((t * (t ^ 1)) >> 8);
        b ^= k;
        // The keys advance on plaintext, so this must follow the XOR.
        update(b);
    }
}

} // namespace kesra::zip::detail

namespace kesra::zip {

namespace {
// Borrows the salt's bytes without copying; put makes its own string for storage.
std::string_view salt_key(std::span<const std::uint8_t> salt) {
    return {reinterpret_cast<const char*>(salt.data()), salt.size()};
}
} // namespace

bool DerivedKeyCache::is_own(std::string_view password) const { return password_ == password; }

// Entries are keyed by salt alone, so material for another password is dropped rather than stored
// under a salt it would not fit.
void DerivedKeyCache::put(std::string_view password, std::span<const std::uint8_t> salt, SecretBytes material) {
    if (is_own(password))
        keys_.insert_or_assign(std::string(salt_key(salt)), std::move(material));
}

// Null means another password or an unknown salt. The pointer refers into the map, and a later put
// for that salt replaces what it points to.
const SecretBytes* DerivedKeyCache::find(std::string_view password, std::span<const std::uint8_t> salt) const {
    if (!is_own(password))
        return nullptr;
    const auto it = keys_.find(salt_key(salt));
    return it == keys_.end() ? nullptr : &it->second;
}

} // namespace kesra::zip
