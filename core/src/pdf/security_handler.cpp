/*
 * Derives the password entries of a PDF's revision 6 encryption and encrypts object data with
 * AES-256 in CBC mode. r6_compute wraps one file key twice, once under each password, through
 * password_values and the iterated r6_hash, then seals the permissions with the same key.
 * ObjectCipher works as a stream: stream_begin, any number of stream_add calls, then stream_end,
 * with the chaining block and the unfinished plaintext block carried between the calls. Output is
 * appended to the caller's vector.
 */
#include "pdf/security_handler.hpp"

#include <algorithm>
#include <cstring>

#include "kesra/crypto.hpp"

namespace kesra::pdf {
namespace {

using crypto::Bytes;

Bytes truncated(const SecretBytes& password) {
    return password.bytes().first(std::min(password.size(), kMaxPasswordBytes));
}

// Hash, validation salt and key salt of Algorithms 8 and 9, and the key that wraps the file key.
Status password_values(Bytes password, Bytes udata, std::span<std::uint8_t, 48> hash_and_salts,
                       const SecretBytes& file_key, std::span<std::uint8_t, 32> wrapped) {
    // The salts must be filled first, as both hashes read them: bytes 32 to 39 validate the
    // password, bytes 40 to 47 derive the wrapping key.
    KESRA_TRY(random_fill(hash_and_salts.subspan(32, 16)));
    KESRA_TRY(r6_hash(password, hash_and_salts.subspan(32, 8), udata, hash_and_salts.first<32>()));
    SecretBytes key(32);
    KESRA_TRY(r6_hash(password, hash_and_salts.subspan(40, 8), udata, std::span<std::uint8_t, 32>(key.span())));
    // The format prescribes a zero IV and no padding here: the 32-byte file key is exactly two
    // blocks.
    const std::array<std::uint8_t, 16> zero_iv{};
    return crypto::aes256_cbc_encrypt(key.bytes(), zero_iv, file_key.bytes(), wrapped);
}

} // namespace

Status random_fill(std::span<std::uint8_t> out) {
    auto filled = crypto::random_bytes(out);
    if (!filled.ok()) {
        const IoError* cause = filled.error().cause();
        return CoreError::internal("random source: " + (cause ? cause->text() : filled.error().message()));
    }
    return ok_status();
}

Status r6_hash(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
               std::span<const std::uint8_t> udata, std::span<std::uint8_t, 32> out) {
    password = password.first(std::min(password.size(), kMaxPasswordBytes));
    // Sized for the largest hash, SHA-512. Only the first k_size bytes count; after a shorter hash
    // the rest is left over from earlier rounds.
    SecretBytes k(64);
    {
        SecretBytes first;
        first.append(password.data(), password.size());
        first.append(salt.data(), salt.size());
        first.append(udata.data(), udata.size());
        KESRA_TRY(crypto::digest(crypto::Hash::sha256, first.bytes(), k.span()));
    }
    std::size_t k_size = 32;
    SecretBytes k1;
    SecretBytes e;
    for (unsigned round = 0;; ++round) {
        // K1 is 64 copies of password, K and the user data; E is K1 under AES-128-CBC keyed by K.
        const std::size_t piece = password.size() + k_size + udata.size();
        // The factor 64 makes the length a multiple of 16, as CBC without padding needs. An 8-byte
        // password with a 32-byte K and no user data gives 64 times 40, or 2560 bytes.
        k1.resize(piece * 64);
        for (std::size_t i = 0; i < 64; ++i) {
            std::uint8_t* at = k1.data() + i * piece;
            if (!password.empty())
                std::memcpy(at, password.data(), password.size());
            std::memcpy(at + password.size(), k.data(), k_size);
            if (!udata.empty())
                std::memcpy(at + password.size() + k_size, udata.data(), udata.size());
        }
        e.resize(k1.size());
        KESRA_TRY(crypto::aes128_cbc_encrypt(k.bytes().first(16), k.bytes().subspan(16, 16), k1.bytes(), e.span()));
        // The first 16 bytes of E as a number modulo 3; 256 is 1 modulo 3, so the byte sum serves.
        unsigned sum = 0;
        for (std::size_t i = 0; i < 16; ++i)
            sum += e[i];
        static constexpr crypto::Hash kNext[3] = {crypto::Hash::sha256, crypto::Hash::sha384, crypto::Hash::sha512};
        // Sixteen bytes of value 1 add up to 16, and 16 % 3 is 1, so SHA-384 comes next and K
        // grows to 48 bytes.
        const crypto::Hash h = kNext[sum % 3];
        k_size = crypto::hash_size(h);
        KESRA_TRY(crypto::digest(h, e.bytes(), k.span()));
        // At least 64 rounds run. Round 63 stops on a last byte up to 32, round 64 on one up to
        // 33, and by round 286 the limit is 255, so the loop always ends. Testing the round first
        // also keeps the unsigned subtraction from wrapping.
        if (round >= 63 && e[e.size() - 1] <= round - 31)
            break;
    }
    std::memcpy(out.data(), k.data(), 32);
    return ok_status();
}

Result<R6Values> r6_compute(const SecretBytes& file_key, const SecretBytes& user_password,
                            const SecretBytes& owner_password, std::int64_t p, bool encrypt_metadata) {
    if (file_key.size() != kFileKeySize)
        return CoreError::internal("the file key must be 32 bytes");
    R6Values v;
    KESRA_TRY(password_values(truncated(user_password), {}, v.u, file_key, v.ue));
    // The owner values are hashed over the finished U entry, so the user values have to be
    // computed first.
    KESRA_TRY(password_values(truncated(owner_password), v.u, v.o, file_key, v.oe));

    std::array<std::uint8_t, 16> block{};
    // The permissions are stored as 64 bits, lowest byte first, with the sign extended: -4 becomes
    // FC followed by seven FF bytes.
    for (std::size_t i = 0; i < 8; ++i)
        block[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(p) >> (8 * i));
    block[8] = encrypt_metadata ? 'T' : 'F';
    block[9] = 'a';
    block[10] = 'd';
    block[11] = 'b';
    KESRA_TRY(random_fill(std::span<std::uint8_t>(block).subspan(12, 4)));
    KESRA_TRY(crypto::aes256_ecb_encrypt(file_key.bytes(), block, v.perms));
    return v;
}

Status ObjectCipher::next_iv(std::span<std::uint8_t, 16> iv) {
    // Random bytes are drawn in batches and each 16-byte piece is handed out once; a refill comes
    // when less than a full IV remains.
    if (ivs_used_ + 16 > ivs_.size()) {
        KESRA_TRY(random_fill(ivs_));
        ivs_used_ = 0;
    }
    std::memcpy(iv.data(), ivs_.data() + ivs_used_, 16);
    ivs_used_ += 16;
    return ok_status();
}

Status ObjectCipher::encrypt(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out) {
    out.reserve(out.size() + encrypted_size(plain.size()));
    KESRA_TRY(stream_begin(out));
    KESRA_TRY(stream_add(plain, out));
    return stream_end(out);
}

Status ObjectCipher::stream_begin(std::vector<std::uint8_t>& out) {
    KESRA_TRY(next_iv(chain_));
    partial_size_ = 0;
    // The IV goes out in clear ahead of the ciphertext and is also the first chaining block.
    out.insert(out.end(), chain_.begin(), chain_.end());
    return ok_status();
}

// Encrypts in place from the given offset to the end. That stretch must be a non-empty multiple of
// 16 bytes; its last ciphertext block is kept so that the next call continues the same chain.
Status ObjectCipher::seal_from(std::vector<std::uint8_t>& out, std::size_t at) {
    if (!aes_) {
        KESRA_TRY_ASSIGN(made, crypto::Aes256Cbc::create(key_.bytes()));
        aes_.emplace(std::move(made));
    }
    const std::span<std::uint8_t> blocks(out.data() + at, out.size() - at);
    KESRA_TRY(aes_->encrypt(chain_, blocks, blocks));
    std::memcpy(chain_.data(), blocks.data() + blocks.size() - 16, 16);
    return ok_status();
}

// With 5 bytes pending, 30 new ones first give 11 to complete a block; of the remaining 19, 16 are
// encrypted now and 3 wait.
Status ObjectCipher::stream_add(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out) {
    const std::size_t at = out.size();
    if (partial_size_ > 0) {
        const std::size_t take = std::min(plain.size(), 16 - partial_size_);
        std::memcpy(partial_.data() + partial_size_, plain.data(), take);
        partial_size_ += take;
        plain = plain.subspan(take);
        if (partial_size_ < 16)
            return ok_status();
        out.insert(out.end(), partial_.begin(), partial_.end());
        partial_size_ = 0;
    }
    const std::size_t whole = plain.size() / 16 * 16;
    out.insert(out.end(), plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(whole));
    partial_size_ = plain.size() - whole;
    if (partial_size_)
        std::memcpy(partial_.data(), plain.data() + whole, partial_size_);
    return out.size() > at ? seal_from(out, at) : ok_status();
}

Status ObjectCipher::stream_end(std::vector<std::uint8_t>& out) {
    // The last block carries the remaining bytes and the padding.
    const std::size_t at = out.size();
    // Each padding byte holds the padding length: 13 pending bytes get three bytes of 3, and none
    // pending gets a whole block of 16s, so a reader can always strip it.
    std::memset(partial_.data() + partial_size_, static_cast<int>(16 - partial_size_), 16 - partial_size_);
    out.insert(out.end(), partial_.begin(), partial_.end());
    partial_size_ = 0;
    return seal_from(out, at);
}

} // namespace kesra::pdf
