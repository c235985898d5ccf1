/*
 * Encrypts and authenticates SQLite pages one at a time or in batches, and turns a key setting
 * into the keys for that. Key text is parsed into key material, from which the codec derives an
 * AES key and then an HMAC key. A page is encrypted first and tagged afterwards; reading goes the
 * other way, so the tag must match before anything is decrypted. Pages that passed, or were just
 * written, are remembered in their stored form, so an unchanged page can skip the HMAC on its next
 * read. The batch and single-page paths produce the same page layout.
 */
#include "ledger/cipher/page_codec.hpp"

#include <algorithm>
#include <cstring>

#include <sys/mman.h>

#include "kesra/hex.hpp"

namespace kesra::ledger::cipher {
namespace {

// The literal's terminating zero counts as part of the 16-byte header that SQLite expects at the
// start of a database.
constexpr char kSqliteHeader[kSaltSize] = "SQLite format 3";

// Where the encrypted part of a page begins: page 1 keeps its salt in the clear.
std::size_t body_start(std::uint32_t pgno) {
    return pgno == 1 ? kSaltSize : 0;
}
// The reserved tail starts here: first the IV, then the tag at kBodyEnd + kIvSize. SQLite's own
// content must end before this offset.
constexpr std::size_t kBodyEnd = kPageSize - kReserve;

} // namespace

// Accepts either x'...' with two hex digits per key byte or arbitrary passphrase text. The length
// test counts the digits plus the x and two quotes, so a 32-byte key needs 67 characters.
Result<KeyMaterial> parse_key_value(std::string_view value) {
    if (value.empty())
        return CoreError::invalid_argument("an empty key is not accepted");
    const bool raw_form = value.size() == 2 * kKeySize + 3 && (value[0] == 'x' || value[0] == 'X') &&
                          value[1] == '\'' && value.back() == '\'';
    if (raw_form) {
        SecretBytes key(kKeySize);
        bool all_hex = true;
        // Digits are checked without leaving the loop. The & 15 keeps a negative result for a bad
        // digit out of the shift; such a key is discarded below. The pair "a7" gives (10 << 4) |
        // 7, or 0xa7.
        for (std::size_t i = 0; i < kKeySize; ++i) {
            const int hi = hex_value(value[2 + 2 * i]), lo = hex_value(value[3 + 2 * i]);
            all_hex = all_hex && hi >= 0 && lo >= 0;
            key[i] = static_cast<std::uint8_t>(((hi & 15) << 4) | (lo & 15));
        }
        if (all_hex)
            return KeyMaterial{true, std::move(key)};
    }
    // Text that looks like a raw key but has a bad digit also lands here, and its x and quotes
    // become part of the passphrase.
    KeyMaterial passphrase;
    passphrase.bytes.resize(value.size());
    std::memcpy(passphrase.bytes.data(), value.data(), value.size());
    return passphrase;
}

// A raw key is used directly as the AES key, while a passphrase is stretched with the salt first.
// Either way the HMAC key is derived from the finished AES key, so that step has to come second.
Result<std::unique_ptr<PageCodec>> PageCodec::derive(const KeyMaterial& key, const Salt& salt) {
    SecretBytes aes_key(kKeySize);
    if (key.raw) {
        if (key.bytes.size() != kKeySize)
            return CoreError::internal("raw key of the wrong length");
        aes_key.assign(key.bytes.data(), kKeySize);
    } else {
        KESRA_TRY(crypto::pbkdf2(crypto::Hash::sha512, key.bytes.bytes(), salt, kPassphraseRounds, aes_key.span()));
    }
    // Masking a copy of the salt gives the HMAC derivation a different input from the passphrase
    // one; the codec itself keeps the unmasked salt, which page 1 stores.
    Salt hmac_salt = salt;
    for (auto& b : hmac_salt)
        b ^= kHmacSaltMask;
    SecretBytes hmac_key(kKeySize);
    KESRA_TRY(crypto::pbkdf2(crypto::Hash::sha512, aes_key.bytes(), hmac_salt, kHmacKeyRounds, hmac_key.span()));
    KESRA_TRY_ASSIGN(aes, crypto::Aes256Cbc::create(aes_key.bytes()));
    KESRA_TRY_ASSIGN(mac, crypto::HmacKey::create(crypto::Hash::sha512, hmac_key.bytes()));
    // Stays null without lane support, which sends callers down the single-page path. The MAC half
    // is set only if mac_available(), so it must be tested again before that key is used.
    std::unique_ptr<LaneKeys> side_by_side;
    if (lanes_available()) {
        side_by_side = std::make_unique<LaneKeys>();
        side_by_side->aes.set(aes_key.data());
        if (lanes::mac_available())
            side_by_side->mac.set(hmac_key.data());
    }
    return std::unique_ptr<PageCodec>(new PageCodec(salt, std::move(aes), std::move(mac), std::move(side_by_side)));
}

namespace {
constexpr std::size_t kArenaSize = CheckedPages::kSlots * kPageSize;
} // namespace

CheckedPages::~CheckedPages() {
    if (bytes_)
        ::munmap(bytes_, kArenaSize);
}

// A hit needs both the page number and every stored byte to match, so a page that changed on disk
// misses and is authenticated again.
bool CheckedPages::holds(std::uint32_t pgno, const std::uint8_t* stored) const {
    if (!bytes_ || pgno == 0)
        return false;
    const std::size_t slot = pgno % kSlots;
    return pgnos_[slot] == pgno && std::memcmp(bytes_ + slot * kPageSize, stored, kPageSize) == 0;
}

// Each page number has just one possible slot, so pages 1 and 1 + kSlots evict each other. The
// arena is mapped on first use, and callers must pass only pages whose tag is known to be good.
void CheckedPages::keep(std::uint32_t pgno, const std::uint8_t* stored) {
    if (pgno == 0)
        return;
    if (!bytes_) {
        void* arena = ::mmap(nullptr, kArenaSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (arena == MAP_FAILED)
            return;                                        // nothing kept: every read is checked in full
        (void)::madvise(arena, kArenaSize, MADV_HUGEPAGE); // a hint; small pages work too
        // The array starts zeroed, and zero marks an empty slot, which is why page 0 is refused
        // throughout. bytes_ is set last, so a non-null bytes_ implies that pgnos_ exists.
        pgnos_ = std::make_unique<std::uint32_t[]>(kSlots);
        bytes_ = static_cast<std::uint8_t*>(arena);
    }
    const std::size_t slot = pgno % kSlots;
    std::memcpy(bytes_ + slot * kPageSize, stored, kPageSize);
    pgnos_[slot] = pgno;
}

// Pulls the kept copy towards the cache, 64 bytes a step, ahead of the comparison in holds(). It
// changes no state.
void CheckedPages::prefetch(std::uint32_t pgno) const {
    if (!bytes_ || pgno == 0 || pgnos_[pgno % kSlots] != pgno)
        return;
    const std::uint8_t* kept = bytes_ + (pgno % kSlots) * kPageSize;
    for (std::size_t line = 0; line < kPageSize; line += 64)
        __builtin_prefetch(kept + line);
}

// Clears the slot only if it belongs to this page; another page sharing the slot stays.
void CheckedPages::drop(std::uint32_t pgno) {
    if (bytes_ && pgnos_[pgno % kSlots] == pgno)
        pgnos_[pgno % kSlots] = 0;
}

// Hands out IVs from a pool of random bytes, wiping each one as it leaves so none is served twice.
// The equality test relies on the pool size being a multiple of kIvSize. If a refill fails,
// ivs_used_ stays at the end and the next call tries again.
Status PageCodec::next_iv(std::uint8_t* iv) {
    if (ivs_used_ == ivs_.size()) {
        KESRA_TRY(crypto::random_bytes(ivs_.span()));
        ivs_used_ = 0;
    }
    std::memcpy(iv, ivs_.data() + ivs_used_, kIvSize);
    secure_wipe(ivs_.data() + ivs_used_, kIvSize);
    ivs_used_ += kIvSize;
    return ok_status();
}

Status PageCodec::encrypt(std::uint32_t pgno, crypto::Bytes plain, crypto::MutBytes out) {
    if (plain.size() != kPageSize || out.size() != kPageSize || pgno == 0)
        return CoreError::internal("page codec: bad page");
    // Forget the old copy before writing, so a failure further down leaves no entry for this page.
    checked_.drop(pgno);
    const std::size_t start = body_start(pgno);
    std::uint8_t* iv = out.data() + kBodyEnd;
    std::uint8_t* tag = iv + kIvSize;
    KESRA_TRY(next_iv(iv));
    if (start)
        std::memcpy(out.data(), salt_.data(), kSaltSize);
    KESRA_TRY(
        aes_.encrypt({iv, kIvSize}, plain.subspan(start, kBodyEnd - start), out.subspan(start, kBodyEnd - start)));
    // The page number goes into the tag in a fixed byte order, so a valid page copied to another
    // position fails its check. Page 258 gives the bytes 2, 1, 0, 0.
    const std::uint8_t le[4] = {static_cast<std::uint8_t>(pgno), static_cast<std::uint8_t>(pgno >> 8),
                                static_cast<std::uint8_t>(pgno >> 16), static_cast<std::uint8_t>(pgno >> 24)};
    KESRA_TRY(mac_.compute({crypto::Bytes(out.data() + start, kBodyEnd + kIvSize - start), le}, {tag, kTagSize}));
    checked_.keep(pgno, out.data());
    return ok_status();
}

// Input pages are packed kPageSize apart, while output pages lie out_stride apart. An empty list
// succeeds without writing. On an error, groups already finished stay in the output.
Status PageCodec::encrypt_many(std::span<const std::uint32_t> pgnos, const std::uint8_t* plain, std::uint8_t* out,
                               std::size_t out_stride) {
    if (out_stride < kPageSize)
        return CoreError::internal("page codec: bad stride");
    if (!lanes_ || pgnos.size() == 1) {
        for (std::size_t i = 0; i < pgnos.size(); ++i)
            KESRA_TRY(encrypt(pgnos[i], {plain + i * kPageSize, kPageSize}, {out + i * out_stride, kPageSize}));
        return ok_status();
    }
    for (std::size_t i = 0; i < pgnos.size(); i += lanes::kAesLanes) {
        const std::size_t n = std::min(lanes::kAesLanes, pgnos.size() - i);
        KESRA_TRY(encrypt_lanes(pgnos.data() + i, n, plain + i * kPageSize, out + i * out_stride, out_stride));
    }
    return ok_status();
}

// Takes at most kAesLanes pages, the size of the job arrays. Every IV is in place before the
// shared encryption, and tags are computed only after it because they cover ciphertext and IV.
Status PageCodec::encrypt_lanes(const std::uint32_t* pgnos, std::size_t n, const std::uint8_t* plain, std::uint8_t* out,
                                std::size_t out_stride) {
    std::array<lanes::CbcJob, lanes::kAesLanes> jobs{};
    std::array<lanes::TagJob, lanes::kAesLanes> tags{};
    for (std::size_t i = 0; i < n; ++i) {
        if (pgnos[i] == 0)
            return CoreError::internal("page codec: bad page");
        checked_.drop(pgnos[i]);
        const std::size_t start = body_start(pgnos[i]);
        std::uint8_t* page = out + i * out_stride;
        KESRA_TRY(next_iv(page + kBodyEnd));
        if (start)
            std::memcpy(page, salt_.data(), kSaltSize);
        // Page 1's job is shorter by kSaltSize, so lengths within a batch can differ.
        jobs[i] = {plain + i * kPageSize + start, page + start, page + kBodyEnd, kBodyEnd - start};
    }
    if (!lanes::cbc_encrypt(lanes_->aes, jobs.data(), n))
        return CoreError::internal("page codec: bad batch");
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t start = body_start(pgnos[i]);
        std::uint8_t* page = out + i * out_stride;
        tags[i] = {page + start, page + kBodyEnd + kIvSize, kBodyEnd + kIvSize - start, pgnos[i]};
    }
    // Six pages, for instance, split into a group of four and one of two; each group then picks
    // its own way to compute tags.
    for (std::size_t i = 0; i < n; i += lanes::kMacLanes) {
        const std::size_t group = std::min(lanes::kMacLanes, n - i);
        if (lanes::mac_available() && group >= lanes::mac_lanes_worth_it()) {
            if (!lanes::page_tags(lanes_->mac, tags.data() + i, group))
                return CoreError::internal("page codec: bad batch");
            continue;
        }
        // Fewer pages are faster in OpenSSL than in a group of four lanes.
        for (std::size_t j = i; j < i + group; ++j) {
            const std::uint8_t le[4] = {static_cast<std::uint8_t>(pgnos[j]), static_cast<std::uint8_t>(pgnos[j] >> 8),
                                        static_cast<std::uint8_t>(pgnos[j] >> 16),
                                        static_cast<std::uint8_t>(pgnos[j] >> 24)};
            KESRA_TRY(mac_.compute({crypto::Bytes(tags[j].in, tags[j].len), le}, {tags[j].out, kTagSize}));
        }
    }
    // Pages are remembered only once every tag in the batch is written.
    for (std::size_t i = 0; i < n; ++i)
        checked_.keep(pgnos[i], out + i * out_stride);
    return ok_status();
}

// Recomputes the tag over ciphertext, IV and page number. A failing HMAC computation counts as a
// mismatch.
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

// Tries the cheap comparison first and keeps a page only after its tag has matched.
bool PageCodec::checked(std::uint32_t pgno, crypto::Bytes in) {
    if (in.size() != kPageSize || pgno == 0)
        return false;
    if (checked_.holds(pgno, in.data()))
        return true;
    if (!authentic(pgno, in))
        return false;
    checked_.keep(pgno, in.data());
    return true;
}

// Expects sizes and tag to be checked already. Input and output may be the same buffer, and on
// page 1 the SQLite header replaces the salt.
bool PageCodec::open_body(std::uint32_t pgno, crypto::Bytes in, crypto::MutBytes out) {
    const std::size_t start = body_start(pgno);
    // The IV lies in the reserved bytes, which the decryption does not touch.
    if (lanes_ && lanes::aes_decrypt_available()) {
        lanes::cbc_decrypt(lanes_->aes, in.data() + kBodyEnd, in.data() + start, out.data() + start, kBodyEnd - start);
    } else if (!aes_.decrypt(in.subspan(kBodyEnd, kIvSize), in.subspan(start, kBodyEnd - start),
                             out.subspan(start, kBodyEnd - start))
                    .ok()) {
        checked_.drop(pgno);
        return false;
    }
    if (start)
        std::memcpy(out.data(), kSqliteHeader, kSaltSize);
    return true;
}

bool PageCodec::decrypt(std::uint32_t pgno, crypto::Bytes in, crypto::MutBytes out) {
    // The order of these tests matters: sizes, then tag, then decryption. Any failure wipes the
    // output, so no partial plaintext reaches the caller.
    if (out.size() != kPageSize || !checked(pgno, in) || !open_body(pgno, in, out)) {
        secure_wipe(out.data(), out.size());
        return false;
    }
    // SQLite never reads its reserved bytes; hand back what is stored there.
    std::memcpy(out.data() + kBodyEnd, in.data() + kBodyEnd, kReserve);
    return true;
}

// checked() copies the stored form before open_body() overwrites it. The reserved bytes are
// already in place, but a failure wipes the whole buffer, so a retry has to load the page again.
bool PageCodec::decrypt_in_place(std::uint32_t pgno, crypto::MutBytes page) {
    if (page.size() != kPageSize || !checked(pgno, page) || !open_body(pgno, page, page)) {
        secure_wipe(page.data(), page.size());
        return false;
    }
    return true;
}

} // namespace kesra::ledger::cipher
