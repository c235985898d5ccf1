// The cryptographic primitives of the core, wrapped once over OpenSSL and libargon2: hashes, HMAC,
// PBKDF2, HKDF, the RAR key derivations, Argon2id, AES (CBC, ECB blocks for callers' own counter
// modes, GCM), P-256 key agreement, SipHash, random bytes; and BLAKE2sp, which neither library has.
// No other module calls OpenSSL, libargon2 or the operating system's random source. Every library
// result is checked: a primitive that fails says so and hands out no output to use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kesra/result.hpp"
#include "kesra/secret.hpp"

namespace kesra::crypto {

using Bytes = std::span<const std::uint8_t>;
using MutBytes = std::span<std::uint8_t>;

enum class Hash : std::uint8_t { sha1, sha256, sha512, sha384 };
std::size_t hash_size(Hash h); // 20, 32, 64, 48

inline Bytes as_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Lower-case hexadecimal, two digits per byte, most significant nibble first.
std::string hex_lower(Bytes b);

// Streaming SHA-256. A step that fails is remembered and finish() reports it, so a caller feeding
// many pieces checks once.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    void update(Bytes data);
    Result<std::array<std::uint8_t, 32>> finish();
    Result<std::string> finish_hex(); // finish() in lower-case hexadecimal

private:
    struct State;
    std::unique_ptr<State> s_;
};

Result<std::array<std::uint8_t, 32>> sha256(Bytes data);
Result<std::string> sha256_hex(Bytes data);

// The digest of one message; `out` must hold hash_size(h) bytes.
Status digest(Hash h, Bytes data, MutBytes out);

// One-shot and streaming HMAC. As with Sha256, a failed update is reported by finish().
Result<std::vector<std::uint8_t>> hmac(Hash h, Bytes key, Bytes data);
class Hmac {
public:
    static Result<Hmac> create(Hash h, Bytes key);
    ~Hmac();
    Hmac(Hmac&&) noexcept;
    Hmac& operator=(Hmac&&) noexcept;
    void update(Bytes data);
    Result<std::vector<std::uint8_t>> finish();

private:
    struct State;
    explicit Hmac(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

// HMAC under one fixed key for many messages, each given as several pieces (page tags, for
// example): the key schedule is done once, not per message.
class HmacKey {
public:
    static Result<HmacKey> create(Hash h, Bytes key);
    ~HmacKey();
    HmacKey(HmacKey&&) noexcept;
    HmacKey& operator=(HmacKey&&) noexcept;
    std::size_t size() const;
    // Writes the tag of the concatenated pieces; `out` must hold size() bytes.
    Status compute(std::initializer_list<Bytes> pieces, MutBytes out);

private:
    struct State;
    explicit HmacKey(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

// PBKDF2 with HMAC of the given hash; fills `out` completely.
Status pbkdf2(Hash h, Bytes password, Bytes salt, std::uint32_t iterations, MutBytes out);

// The first 32-byte block of PBKDF2-HMAC-SHA256 after each of `counts` iterations (ascending, the
// first at least 1), from one run of the iterations: `out` holds 32 bytes per count. RAR 5 takes
// its key, its checksum key and its password check from one derivation this way.
Status pbkdf2_sha256_stages(Bytes password, Bytes salt, std::span<const std::uint32_t> counts, MutBytes out);

// The AES-128 key and IV of RAR 3.x and 4.x encryption: SHA-1 over 2^18 rounds of the UTF-16LE
// password with the salt (empty or 8 bytes) and a 3-byte round number, in RAR's own SHA-1 that
// rewrites its input as it goes (which shows only when password and salt pass 64 bytes); the IV
// takes the last byte of every 2^14th round's digest.
Status rar3_kdf(Bytes password_utf16le, Bytes salt, std::span<std::uint8_t, 16> key, std::span<std::uint8_t, 16> iv);

// Unkeyed BLAKE2sp with a 32-byte digest (eight BLAKE2s leaves under one root), the checksum RAR 5
// archives store. OpenSSL has BLAKE2s but not its tree modes, so this one is our own.
class Blake2sp {
public:
    Blake2sp();
    ~Blake2sp();
    Blake2sp(Blake2sp&&) noexcept;
    Blake2sp& operator=(Blake2sp&&) noexcept;
    void update(Bytes data);
    std::array<std::uint8_t, 32> finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Argon2id cost: memory in KiB, passes, lanes.
struct Argon2idParams {
    std::uint32_t m_kib = 0;
    std::uint32_t t = 0;
    std::uint32_t p = 0;
};

// Argon2id, version 19 (0x13), without secret or associated data; fills `out` completely. Parameters
// the KDF refuses fail as InvalidArgument, other failures (memory, threads) as Internal; both carry
// the KDF's own text. The KDF's working memory is wiped before it is freed.
Status argon2id(Bytes password, Bytes salt, const Argon2idParams& params, MutBytes out);

// The cost of new password hashes in PHC strings: m 19456 KiB, t 2, p 1.
inline constexpr Argon2idParams kArgon2PhcParams{19456, 2, 1};

// An Argon2id hash of the password as a PHC string ("$argon2id$v=19$m=...,t=...,p=...$salt$hash"),
// with a fresh 16-byte salt and a 32-byte hash. Failures as argon2id's, or of the random source.
Result<std::string> argon2_phc_hash(Bytes password, const Argon2idParams& params = kArgon2PhcParams);

// Whether the password matches a PHC string of any Argon2 variant (argon2i, argon2d, argon2id) with
// the parameters and salt it names; a string that cannot be parsed, or whose cost the KDF cannot
// meet, matches nothing. The comparison takes constant time.
bool argon2_phc_verify(std::string_view phc, Bytes password);

// AES-256-CBC without padding; input length must be a multiple of 16. Output may alias input.
Status aes256_cbc_encrypt(Bytes key, Bytes iv, Bytes in, MutBytes out);
Status aes256_cbc_decrypt(Bytes key, Bytes iv, Bytes in, MutBytes out);

// AES-128-CBC without padding, as the PDF security handler's password hash uses it; input length a
// multiple of 16. Output may alias input.
Status aes128_cbc_encrypt(Bytes key, Bytes iv, Bytes in, MutBytes out);

// AES-256 in ECB form over whole 16-byte blocks, one call; key of 32 bytes. Output may alias input.
Status aes256_ecb_encrypt(Bytes key, Bytes in, MutBytes out);

// AES-256-CBC without padding under one fixed key, with a new IV for every message.
class Aes256Cbc {
public:
    // The key must be 32 bytes.
    static Result<Aes256Cbc> create(Bytes key);
    ~Aes256Cbc();
    Aes256Cbc(Aes256Cbc&&) noexcept;
    Aes256Cbc& operator=(Aes256Cbc&&) noexcept;
    // Input length a multiple of 16; output at least as long. Output may alias input.
    Status encrypt(Bytes iv, Bytes in, MutBytes out);
    Status decrypt(Bytes iv, Bytes in, MutBytes out);

private:
    struct State;
    explicit Aes256Cbc(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

// AES-CBC decryption without padding under one fixed key of 16 or 32 bytes, for data read in
// pieces: each piece gives its IV (the first piece the stored one, later ones the ciphertext
// block before them).
class AesCbcDecrypt {
public:
    static Result<AesCbcDecrypt> create(Bytes key);
    ~AesCbcDecrypt();
    AesCbcDecrypt(AesCbcDecrypt&&) noexcept;
    AesCbcDecrypt& operator=(AesCbcDecrypt&&) noexcept;
    // Input length a multiple of 16; output at least as long. Output may alias input.
    Status decrypt(Bytes iv, Bytes in, MutBytes out);

private:
    struct State;
    explicit AesCbcDecrypt(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

// Single-block AES encryption in ECB form, for counter modes that build their own counter
// (WinZip AES uses a little-endian counter). Key of 16, 24 or 32 bytes.
class AesBlock {
public:
    static Result<AesBlock> create(Bytes key);
    ~AesBlock();
    AesBlock(AesBlock&&) noexcept;
    AesBlock& operator=(AesBlock&&) noexcept;
    // Encrypts whole 16-byte blocks (in.size() a multiple of 16, out at least as long); in and out
    // may alias. On failure `out` holds zeros, never the input.
    Status encrypt_blocks(Bytes in, MutBytes out);

private:
    struct State;
    explicit AesBlock(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

// AES-256-GCM with a 12-byte nonce and a 16-byte tag. Decryption fails (AuthenticationFailed)
// when the tag does not match, and then writes nothing usable. Texts above kGcmMaxPlain bytes (the
// limit of GCM under one nonce) are refused with Internal.
inline constexpr std::uint64_t kGcmMaxPlain = (std::uint64_t{1} << 36) - 32;
Status aes256_gcm_encrypt(Bytes key, Bytes nonce, Bytes aad, Bytes plain, MutBytes cipher_out,
                          std::span<std::uint8_t, 16> tag_out);
Status aes256_gcm_decrypt(Bytes key, Bytes nonce, Bytes aad, Bytes cipher, std::span<const std::uint8_t, 16> tag,
                          MutBytes plain_out);

// HKDF with SHA-256 (RFC 5869): `out` filled from the secret, salt and context.
Status hkdf_sha256(Bytes secret, Bytes salt, Bytes info, MutBytes out);

// An elliptic-curve Diffie-Hellman key pair on P-256 made for one exchange. Public keys travel as
// uncompressed points (65 bytes). The private key stays inside OpenSSL's key object, which clears
// it when freed.
class EcdhP256 {
public:
    static constexpr std::size_t kPublicSize = 65;
    static Result<EcdhP256> generate();
    ~EcdhP256();
    EcdhP256(EcdhP256&&) noexcept;
    EcdhP256& operator=(EcdhP256&&) noexcept;
    const std::array<std::uint8_t, kPublicSize>& public_key() const;
    // The shared secret (the x coordinate, 32 bytes) with the peer's public key; a point that is
    // not on the curve is refused (InvalidArgument).
    Result<SecretBytes> shared_secret(Bytes peer_public) const;

private:
    struct State;
    explicit EcdhP256(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

// SipHash-1-3 with a 128-bit key: a keyed 64-bit fingerprint, never a message authenticator.
Result<std::uint64_t> siphash13(std::span<const std::uint8_t, 16> key, Bytes data);

// Fills the whole buffer from the operating system's random source (getrandom), retrying interrupted
// and short reads: the one source of random bytes for keys, salts, IVs, identifiers and passwords.
Status random_bytes(MutBytes out);

} // namespace kesra::crypto
