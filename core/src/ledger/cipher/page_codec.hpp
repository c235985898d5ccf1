// One page of the SQLCipher 4 format (its default settings), apart from any file or SQLite:
//
//   page n (4096 bytes) = AES-256-CBC(key, iv, plain[0 .. 4016))  iv (16)  tag (64)
//   tag = HMAC-SHA512(hmac_key, ciphertext || iv || n as 4 bytes little-endian)
//
// Page 1 starts with the file's 16-byte random salt in place of "SQLite format 3\0"; its
// ciphertext covers plain[16 .. 4016). The last 80 bytes of every plain page are SQLite's
// reserved bytes, which the format takes for iv and tag. A raw key is the AES key as it is; a
// passphrase gives the AES key by PBKDF2-HMAC-SHA512 over the salt, 256000 rounds. The HMAC key
// is PBKDF2-HMAC-SHA512 of the AES key over the salt XOR 0x3a, 2 rounds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "kesra/aes_lanes.hpp"
#include "kesra/crypto.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"
#include "kesra/sha512_lanes.hpp"

namespace kesra::ledger::cipher {

inline constexpr std::size_t kPageSize = 4096;
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kIvSize = 16;
inline constexpr std::size_t kTagSize = 64;
inline constexpr std::size_t kReserve = kIvSize + kTagSize; // 80, already a multiple of 16
inline constexpr std::size_t kKeySize = 32;
inline constexpr std::uint32_t kPassphraseRounds = 256000;
inline constexpr std::uint32_t kHmacKeyRounds = 2;
inline constexpr std::uint8_t kHmacSaltMask = 0x3a;

using Salt = std::array<std::uint8_t, kSaltSize>;

namespace lanes = crypto::lanes;

// The keys of one file for pages encrypted side by side: eight AES chains, four SHA-512 lanes. Only
// where the processor runs the AES lanes (lanes_available()); the tags take the SHA-512 lanes where
// they run too (mac_available()); elsewhere OpenSSL does the work page by page.
struct LaneKeys {
    lanes::AesKeys aes;
    lanes::MacKeys mac;
};
inline bool lanes_available() {
    return lanes::aes_available();
}

// Stored pages whose tag holds, by page number, one page to a slot (page number modulo the slot
// count): a page read again with the very same bytes needs its decryption only, not a second
// HMAC-SHA512, which costs ten times the decryption. Plain SQLite rereads what its cache dropped
// from the system's file cache; this is the codec's share of that. It holds stored bytes only,
// never plaintext, and allocates a slot the first time one is used.
class CheckedPages {
public:
    static constexpr std::size_t kSlots = 4096; // 16 MiB at most

    CheckedPages() = default;
    CheckedPages(const CheckedPages&) = delete;
    CheckedPages& operator=(const CheckedPages&) = delete;
    ~CheckedPages();

    // True when `stored` (kPageSize bytes) is the page last kept for `pgno`.
    bool holds(std::uint32_t pgno, const std::uint8_t* stored) const;
    // Keeps `stored` for `pgno`, in place of what its slot held.
    void keep(std::uint32_t pgno, const std::uint8_t* stored);
    // Forgets `pgno`.
    void drop(std::uint32_t pgno);
    // Starts fetching the page kept for `pgno` into the processor's cache, so that a holds() soon
    // after (once the stored page is read) does not wait for memory line by line.
    void prefetch(std::uint32_t pgno) const;

private:
    // One mapping for all slots, in large pages where the system gives them: a comparison then
    // seldom waits for the page tables too. Memory is used only for slots touched.
    std::unique_ptr<std::uint32_t[]> pgnos_; // 0: empty
    std::uint8_t* bytes_ = nullptr;
};

// The key as PRAGMA key gave it.
struct KeyMaterial {
    bool raw = false;  // true: 32 bytes used as the AES key; false: a passphrase
    SecretBytes bytes; // the key bytes or the passphrase
    KeyMaterial clone() const { return {raw, bytes.clone()}; }
};

// Reads the value of PRAGMA key: x'<64 hex digits>' (either case) is a raw key, any other
// non-empty text a passphrase. An empty value is refused: it would mean no encryption.
Result<KeyMaterial> parse_key_value(std::string_view value);

class PageCodec {
public:
    // Derives the AES and HMAC keys for one file from the key and that file's salt.
    static Result<std::unique_ptr<PageCodec>> derive(const KeyMaterial& key, const Salt& salt);

    const Salt& salt() const { return salt_; }

    // Encrypts a plain page under a fresh random IV. Both spans are kPageSize bytes and distinct.
    Status encrypt(std::uint32_t pgno, crypto::Bytes plain, crypto::MutBytes out);

    // Encrypts pages.size() plain pages, back to back at `plain`, each under a fresh random IV,
    // into `out`, one every `out_stride` bytes (at least kPageSize). Pages of one batch share
    // the work where the processor allows; the bytes are what encrypt() would make.
    Status encrypt_many(std::span<const std::uint32_t> pgnos, const std::uint8_t* plain, std::uint8_t* out,
                        std::size_t out_stride);

    // Checks the tag and decrypts; false when the tag does not match (wrong key or a changed
    // page), and `out` then holds zeros. Page 1 comes out with SQLite's header string in front.
    bool decrypt(std::uint32_t pgno, crypto::Bytes in, crypto::MutBytes out);

    // The same in place: `page` holds the stored page and then the plain one (zeros on failure).
    bool decrypt_in_place(std::uint32_t pgno, crypto::MutBytes page);

    // A hint that page `pgno` is about to be read and decrypted: what is needed to check it again
    // starts on its way into the cache meanwhile.
    void expect(std::uint32_t pgno) const { checked_.prefetch(pgno); }

    // True when the stored page carries a valid tag under this key. Always computes the tag.
    bool authentic(std::uint32_t pgno, crypto::Bytes in);

private:
    PageCodec(const Salt& salt, crypto::Aes256Cbc aes, crypto::HmacKey mac, std::unique_ptr<LaneKeys> lanes)
        : salt_(salt), aes_(std::move(aes)), mac_(std::move(mac)), lanes_(std::move(lanes)) {}

    // encrypt_many() for up to lanes::kAesLanes pages, where lanes_ exist.
    Status encrypt_lanes(const std::uint32_t* pgnos, std::size_t n, const std::uint8_t* plain, std::uint8_t* out,
                         std::size_t out_stride);

    // The tag check of a page about to be decrypted, skipped for bytes checked before.
    bool checked(std::uint32_t pgno, crypto::Bytes in);
    // Decrypts the body of an authentic stored page from `in` into `out` (which may be `in`).
    bool open_body(std::uint32_t pgno, crypto::Bytes in, crypto::MutBytes out);
    // The next fresh IV, from random bytes drawn a page at a time: one system call per 256
    // pages written instead of one per page.
    Status next_iv(std::uint8_t* iv);

    Salt salt_;
    crypto::Aes256Cbc aes_;
    crypto::HmacKey mac_;
    std::unique_ptr<LaneKeys> lanes_; // none where the processor lacks what they need
    CheckedPages checked_;
    SecretBytes ivs_{kPageSize}; // unused IVs from ivs_used_ on; wiped as they are taken
    std::size_t ivs_used_ = kPageSize;
};

} // namespace kesra::ledger::cipher
