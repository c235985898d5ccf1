/*
 * Wraps OpenSSL's EVP interface and the kernel's getrandom for hashing, MACs, key derivation, AES,
 * P-256 key agreement and random bytes. The one-shot functions build a context, run it and free it
 * on return, while the classes keep a keyed context in their State so that later calls skip the
 * key setup. Failed OpenSSL steps become internal errors through crypto_failure; bad input from a
 * peer and a failed GCM tag get error kinds of their own. The streaming Sha256 and Hmac remember a
 * failed step in a flag and report it from finish, so their update returns nothing.
 */
#include "kesra/crypto.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sys/random.h>

#include "crypto/fault.hpp"
#include "crypto/pbkdf2.hpp"

namespace kesra::crypto {

// A test build links its own definition in place of this one (crypto/fault.hpp).
[[gnu::weak]] bool fault_now(Fault) {
    // Being weak, this definition gives way to a strong one at link time without a duplicate
    // symbol error. While it is in place, the fault branches in random_bytes and
    // AesBlock::encrypt_blocks are not taken.
    return false;
}

namespace {

// Each Hash in value order: OpenSSL's digest and its name in OpenSSL's parameters.
struct Digest {
    // Kept as a function pointer so that the table can be constexpr; the EVP_MD itself is asked
    // for at call time.
    const EVP_MD* (*md)();
    // Needed by the HMAC code, since EVP_MAC takes its digest by name and not as an EVP_MD.
    const char* name;
};
// The numeric value of Hash is the index, so SHA-384 stands last, at 3, after SHA-512. Reordering
// the rows or the enum alone would change which digest is computed without any compile error.
constexpr std::array<Digest, 4> kDigests{{
    {&EVP_sha1, "SHA1"},
    {&EVP_sha256, "SHA256"},
    {&EVP_sha512, "SHA512"},
    {&EVP_sha384, "SHA384"},
}};

// A value past the table (only possible through a cast) reads as SHA-256.
const Digest& digest_of(Hash h) {
    const auto i = static_cast<std::size_t>(h);
    // Row 1 is SHA-256, so this fallback depends on the table's order too.
    return i < kDigests.size() ? kDigests[i] : kDigests[1];
}

const EVP_MD* md_of(Hash h) {
    return digest_of(h).md();
}

const char* md_name(Hash h) {
    return digest_of(h).name;
}

// Deleter for the cipher, digest and MAC handles, with the overload picked by pointer type.
// unique_ptr does not call it for null, so a failed allocation needs no cleanup.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;
// The same kind of deleter for the key derivation and public key handles.
struct KeyFree {
    void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
    void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

// Just the name of the failed step goes into the message; OpenSSL's own error queue is not read.
CoreError crypto_failure(const char* what) { return CoreError::internal(std::string("crypto failure: ") + what); }

// One-shot AES-256-CBC in either direction. Padding is off, so the input must be whole 16-byte
// blocks: 32 bytes in give 32 bytes out, and 20 bytes are refused. Adding or removing any padding
// is up to the caller.
Status aes_cbc(bool enc, Bytes key, Bytes iv, Bytes in, MutBytes out) {
    if (key.size() != 32 || iv.size() != 16 || in.size() % 16 != 0 || out.size() < in.size())
        return CoreError::internal("aes-256-cbc: bad key, iv or length");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), enc ? 1 : 0) != 1)
        return crypto_failure("aes-256-cbc init");
    // With padding on, decryption would hold back the last block and len would fall short of
    // in.size(). With it off, whole blocks leave nothing buffered, so no final call follows.
    if (EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &len, in.data(), static_cast<int>(in.size())) != 1 ||
        static_cast<std::size_t>(len) != in.size())
        return crypto_failure("aes-256-cbc");
    return ok_status();
}

// Feeds GCM in pieces that fit OpenSSL's int lengths; `out` null means additional data. GCM is a
// stream mode, so each piece's output has the piece's length.
bool gcm_update(EVP_CIPHER_CTX* ctx, bool enc, Bytes in, std::uint8_t* out) {
    // 1 GiB lies below INT_MAX, so the casts cannot overflow. An input of 2.5 GiB goes in as
    // pieces of 1, 1 and 0.5 GiB.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    // Empty input makes no call at all and counts as success, which is how absent additional data
    // passes through.
    for (std::size_t done = 0; done < in.size();) {
        const std::size_t n = std::min(kPiece, in.size() - done);
        int len = 0;
        // The offset is added to a real buffer only: null plus done would no longer be null, and
        // OpenSSL would take the additional data for text to be processed.
        const int rc = enc ? EVP_EncryptUpdate(ctx, out ? out + done : nullptr, &len, in.data() + done,
                                               static_cast<int>(n))
                           : EVP_DecryptUpdate(ctx, out ? out + done : nullptr, &len, in.data() + done,
                                               static_cast<int>(n));
        if (rc != 1)
            return false;
        done += n;
    }
    return true;
}

} // namespace

// In bytes, in table order: 20, 32, 64 and 48.
std::size_t hash_size(Hash h) { return static_cast<std::size_t>(EVP_MD_get_size(md_of(h))); }

// Two characters per byte, high nibble first: 0xA7 becomes "a7".
std::string hex_lower(Bytes b) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(b.size() * 2);
    for (std::uint8_t v : b) {
        out.push_back(kDigits[v >> 4]);
        out.push_back(kDigits[v & 15]);
    }
    return out;
}

// ctx is null if its allocation failed. The constructor folds that case into failed, and update
// and finish test failed before they touch ctx.
struct Sha256::State {
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx{EVP_MD_CTX_new()};
    bool failed = false;
};

// A constructor has no return value for an error, so a failed setup is kept here and comes out of
// finish.
Sha256::Sha256() : s_(std::make_unique<State>()) {
    s_->failed = !s_->ctx || EVP_DigestInit_ex(s_->ctx.get(), EVP_sha256(), nullptr) != 1;
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
// Data after a failure is ignored, so a caller can feed a whole stream and check once at the end.
void Sha256::update(Bytes data) {
    if (!s_->failed && EVP_DigestUpdate(s_->ctx.get(), data.data(), data.size()) != 1)
        s_->failed = true;
}
// Finalises the context without setting it up again, so one object yields one digest.
Result<std::array<std::uint8_t, 32>> Sha256::finish() {
    std::array<std::uint8_t, 32> out{};
    unsigned int n = 0;
    if (s_->failed || EVP_DigestFinal_ex(s_->ctx.get(), out.data(), &n) != 1 || n != out.size())
        return crypto_failure("sha-256");
    return out;
}

Result<std::string> Sha256::finish_hex() {
    KESRA_TRY_ASSIGN(digest, finish());
    return hex_lower(digest);
}

Result<std::array<std::uint8_t, 32>> sha256(Bytes data) {
    Sha256 h;
    h.update(data);
    return h.finish();
}

Result<std::string> sha256_hex(Bytes data) {
    Sha256 h;
    h.update(data);
    return h.finish_hex();
}

namespace {
// An HMAC context under `key`, ready for its first message.
std::unique_ptr<EVP_MAC_CTX, CtxFree> hmac_context(Hash h, Bytes key) {
    // The MAC context takes its own reference to the algorithm, so mac may be freed on return
    // while the context lives on.
    std::unique_ptr<EVP_MAC, CtxFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac)
        return nullptr;
    std::unique_ptr<EVP_MAC_CTX, CtxFree> ctx(EVP_MAC_CTX_new(mac.get()));
    // A length of 0 makes OpenSSL measure the string itself. The cast only satisfies its non-const
    // signature.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(md_name(h)), 0),
        OSSL_PARAM_construct_end(),
    };
    if (!ctx || EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1)
        return nullptr;
    return ctx;
}

// The state of a keyed HMAC of either class, made once.
template <class State> Result<std::unique_ptr<State>> hmac_state(Hash h, Bytes key) {
    // Works for Hmac::State and HmacKey::State alike because both have members called ctx and
    // size. The size is stored so that finishing can check the output length without looking up
    // the digest again.
    auto s = std::make_unique<State>();
    s->ctx = hmac_context(h, key);
    if (!s->ctx)
        return crypto_failure("hmac key");
    s->size = hash_size(h);
    return s;
}
} // namespace

struct Hmac::State {
    std::unique_ptr<EVP_MAC_CTX, CtxFree> ctx;
    std::size_t size = 0;
    // Set by a failed update and reported by finish, as in Sha256.
    bool failed = false;
};

Hmac::Hmac(std::unique_ptr<State> s) : s_(std::move(s)) {}
// The key is set up here, so a setup failure shows at creation and an Hmac that exists has a
// usable context.
Result<Hmac> Hmac::create(Hash h, Bytes key) {
    KESRA_TRY_ASSIGN(s, hmac_state<State>(h, key));
    return Hmac(std::move(s));
}
Hmac::~Hmac() = default;
Hmac::Hmac(Hmac&&) noexcept = default;
Hmac& Hmac::operator=(Hmac&&) noexcept = default;
void Hmac::update(Bytes data) {
    if (!s_->failed && EVP_MAC_update(s_->ctx.get(), data.data(), data.size()) != 1)
        s_->failed = true;
}
// Ends the one message this object takes, as the context is not restarted. For many messages under
// one key, HmacKey::compute does restart it.
Result<std::vector<std::uint8_t>> Hmac::finish() {
    std::vector<std::uint8_t> out(s_->size);
    std::size_t n = 0;
    if (s_->failed || EVP_MAC_final(s_->ctx.get(), out.data(), &n, out.size()) != 1 || n != out.size())
        return crypto_failure("hmac");
    return out;
}

Result<std::vector<std::uint8_t>> hmac(Hash h, Bytes key, Bytes data) {
    KESRA_TRY_ASSIGN(m, Hmac::create(h, key));
    m.update(data);
    return m.finish();
}

// Has no failed flag, because compute handles a whole message per call and returns its error at
// once.
struct HmacKey::State {
    std::unique_ptr<EVP_MAC_CTX, CtxFree> ctx;
    std::size_t size = 0;
};

HmacKey::HmacKey(std::unique_ptr<State> s) : s_(std::move(s)) {}
Result<HmacKey> HmacKey::create(Hash h, Bytes key) {
    KESRA_TRY_ASSIGN(s, hmac_state<State>(h, key));
    return HmacKey(std::move(s));
}
HmacKey::~HmacKey() = default;
HmacKey::HmacKey(HmacKey&&) noexcept = default;
HmacKey& HmacKey::operator=(HmacKey&&) noexcept = default;
// A moved-from object has a null s_ and reports 0.
std::size_t HmacKey::size() const { return s_ ? s_->size : 0; }

// Computes the MAC of the pieces joined together: {"ab", "c"} gives the same result as {"abc"}, so
// a caller for whom the split matters must encode it in the data. Calls share one context, so two
// threads must not use the same object at once.
Status HmacKey::compute(std::initializer_list<Bytes> pieces, MutBytes out) {
    // out may be longer than the MAC; its length is handed to the final step merely as the room
    // available.
    if (!s_ || out.size() < s_->size)
        return CoreError::internal("hmac: no key or short output");
    // A null key restarts the MAC with the key already set.
    if (EVP_MAC_init(s_->ctx.get(), nullptr, 0, nullptr) != 1)
        return crypto_failure("hmac init");
    for (Bytes p : pieces)
        if (EVP_MAC_update(s_->ctx.get(), p.data(), p.size()) != 1)
            return crypto_failure("hmac update");
    std::size_t n = 0;
    if (EVP_MAC_final(s_->ctx.get(), out.data(), &n, out.size()) != 1 || n != s_->size)
        return crypto_failure("hmac final");
    return ok_status();
}

Status pbkdf2(Hash h, Bytes password, Bytes salt, std::uint32_t iterations, MutBytes out) {
    // Refused before the two paths part, so that both treat zero alike.
    if (iterations == 0)
        return CoreError::internal("pbkdf2: zero iterations");
    // SHA-1 and SHA-256 go to the project's own implementation, which also serves
    // pbkdf2_sha256_stages. SHA-384 and SHA-512 go to OpenSSL.
    if (h == Hash::sha1 || h == Hash::sha256) {
        const auto hash = h == Hash::sha1 ? detail::Pbkdf2Hash::sha1 : detail::Pbkdf2Hash::sha256;
        if (!detail::pbkdf2_hmac(hash, password, salt, iterations, out))
            return crypto_failure("pbkdf2");
        return ok_status();
    }
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                          salt.data(), static_cast<int>(salt.size()), static_cast<int>(iterations), md_of(h),
                          static_cast<int>(out.size()), out.data()) != 1)
        return crypto_failure("pbkdf2");
    return ok_status();
}

// Each count gets 32 bytes of out: counts {1000, 1000, 5000} need exactly 96 bytes. Equal
// neighbours are accepted, but {5000, 1000} is not. As the counts may not fall, testing counts[0]
// for zero rules out a zero anywhere.
Status pbkdf2_sha256_stages(Bytes password, Bytes salt, std::span<const std::uint32_t> counts, MutBytes out) {
    if (counts.empty() || counts[0] == 0 || out.size() != 32 * counts.size())
        return CoreError::internal("pbkdf2 stages: bad counts or output");
    for (std::size_t i = 1; i < counts.size(); ++i)
        if (counts[i] < counts[i - 1])
            return CoreError::internal("pbkdf2 stages: counts not ascending");
    if (!detail::pbkdf2_hmac_stages(detail::Pbkdf2Hash::sha256, password, salt, counts, out))
        return crypto_failure("pbkdf2");
    return ok_status();
}

Status aes256_cbc_encrypt(Bytes key, Bytes iv, Bytes in, MutBytes out) { return aes_cbc(true, key, iv, in, out); }

// out may be longer than the digest. The length written is not handed back, so callers take it
// from hash_size. A short out gives the same error as a failure in OpenSSL.
Status digest(Hash h, Bytes data, MutBytes out) {
    unsigned int len = 0;
    if (out.size() < hash_size(h) || EVP_Digest(data.data(), data.size(), out.data(), &len, md_of(h), nullptr) != 1)
        return crypto_failure("digest");
    return ok_status();
}

namespace {

// One unpadded encryption pass of a block cipher mode over whole blocks.
Status block_encrypt(const EVP_CIPHER* cipher, const char* what, Bytes key, Bytes iv, Bytes in, MutBytes out) {
    // Key and IV lengths are left to the callers, which know the cipher. The data is capped at
    // INT_MAX because the update call takes an int.
    if (in.size() % 16 != 0 || out.size() < in.size() ||
        in.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return CoreError::internal(std::string(what) + ": bad length");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // ECB has no IV and passes an empty span, which is turned into an explicit null here.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data()) != 1)
        return crypto_failure(what);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &len, in.data(), static_cast<int>(in.size())) != 1)
        return crypto_failure(what);
    return ok_status();
}

} // namespace

Status aes128_cbc_encrypt(Bytes key, Bytes iv, Bytes in, MutBytes out) {
    // OpenSSL reads the key and IV through bare pointers, so a shorter span would be read past its
    // end.
    if (key.size() != 16 || iv.size() != 16)
        return CoreError::internal("aes-128-cbc: bad key or iv");
    return block_encrypt(EVP_aes_128_cbc(), "aes-128-cbc", key, iv, in, out);
}

// Blocks are not chained: equal 16-byte input blocks give equal output blocks.
Status aes256_ecb_encrypt(Bytes key, Bytes in, MutBytes out) {
    if (key.size() != 32)
        return CoreError::internal("aes-256-ecb: bad key");
    return block_encrypt(EVP_aes_256_ecb(), "aes-256-ecb", key, {}, in, out);
}
Status aes256_cbc_decrypt(Bytes key, Bytes iv, Bytes in, MutBytes out) { return aes_cbc(false, key, iv, in, out); }

// One context per direction, because AES decryption uses a different key schedule from encryption.
// Switching between the two then costs no new key setup.
struct Aes256Cbc::State {
    CipherCtx enc{EVP_CIPHER_CTX_new()};
    CipherCtx dec{EVP_CIPHER_CTX_new()};
};

Aes256Cbc::Aes256Cbc(std::unique_ptr<State> s) : s_(std::move(s)) {}
Result<Aes256Cbc> Aes256Cbc::create(Bytes key) {
    if (key.size() != 32)
        return CoreError::internal("aes-256-cbc: bad key");
    auto s = std::make_unique<State>();
    // Cipher and key are set without an IV; cbc_with_iv supplies one for each message.
    if (!s->enc || !s->dec ||
        EVP_EncryptInit_ex(s->enc.get(), EVP_aes_256_cbc(), nullptr, key.data(), nullptr) != 1 ||
        EVP_DecryptInit_ex(s->dec.get(), EVP_aes_256_cbc(), nullptr, key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(s->enc.get(), 0) != 1 || EVP_CIPHER_CTX_set_padding(s->dec.get(), 0) != 1)
        return crypto_failure("aes-256-cbc key");
    return Aes256Cbc(std::move(s));
}
Aes256Cbc::~Aes256Cbc() = default;
Aes256Cbc::Aes256Cbc(Aes256Cbc&&) noexcept = default;
Aes256Cbc& Aes256Cbc::operator=(Aes256Cbc&&) noexcept = default;

namespace {
// Needs a context that already holds its cipher and key, with padding off, and an enc that matches
// the direction it was keyed for. Setting the IV starts a new chain, so nothing carries over from
// the message before. Since this changes the context, an object must not be used from two threads
// at once.
Status cbc_with_iv(EVP_CIPHER_CTX* ctx, int enc, Bytes iv, Bytes in, MutBytes out) {
    if (iv.size() != 16 || in.size() % 16 != 0 || out.size() < in.size())
        return CoreError::internal("aes-cbc: bad iv or length");
    int len = 0;
    // Only the IV changes; the key schedule stays.
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv.data(), enc) != 1 ||
        EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size())) != 1 ||
        static_cast<std::size_t>(len) != in.size())
        return crypto_failure("aes-cbc");
    return ok_status();
}
} // namespace

Status Aes256Cbc::encrypt(Bytes iv, Bytes in, MutBytes out) { return cbc_with_iv(s_->enc.get(), 1, iv, in, out); }
Status Aes256Cbc::decrypt(Bytes iv, Bytes in, MutBytes out) { return cbc_with_iv(s_->dec.get(), 0, iv, in, out); }

struct AesCbcDecrypt::State {
    CipherCtx ctx{EVP_CIPHER_CTX_new()};
};

AesCbcDecrypt::AesCbcDecrypt(std::unique_ptr<State> s) : s_(std::move(s)) {}
Result<AesCbcDecrypt> AesCbcDecrypt::create(Bytes key) {
    // The key length picks the cipher: 16 bytes for AES-128, 32 for AES-256. A 24-byte key is
    // refused here, though AesBlock::create takes one.
    const EVP_CIPHER* c = key.size() == 16 ? EVP_aes_128_cbc() : key.size() == 32 ? EVP_aes_256_cbc() : nullptr;
    if (!c)
        return CoreError::internal("aes-cbc: bad key length");
    auto s = std::make_unique<State>();
    if (!s->ctx || EVP_DecryptInit_ex(s->ctx.get(), c, nullptr, key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(s->ctx.get(), 0) != 1)
        return crypto_failure("aes-cbc key");
    return AesCbcDecrypt(std::move(s));
}
AesCbcDecrypt::~AesCbcDecrypt() = default;
AesCbcDecrypt::AesCbcDecrypt(AesCbcDecrypt&&) noexcept = default;
AesCbcDecrypt& AesCbcDecrypt::operator=(AesCbcDecrypt&&) noexcept = default;
Status AesCbcDecrypt::decrypt(Bytes iv, Bytes in, MutBytes out) {
    // Keeps the length within the int that cbc_with_iv casts it to. Exactly 1 GiB still passes.
    if (in.size() > std::size_t{1} << 30)
        return CoreError::internal("aes-cbc: bad length");
    return cbc_with_iv(s_->ctx.get(), 0, iv, in, out);
}

// Holds an ECB context, used as the bare block cipher in the encrypting direction.
struct AesBlock::State {
    CipherCtx ctx{EVP_CIPHER_CTX_new()};
};

AesBlock::AesBlock(std::unique_ptr<State> s) : s_(std::move(s)) {}
Result<AesBlock> AesBlock::create(Bytes key) {
    const EVP_CIPHER* c = key.size() == 16 ? EVP_aes_128_ecb()
                          : key.size() == 24 ? EVP_aes_192_ecb()
                          : key.size() == 32 ? EVP_aes_256_ecb()
                                             : nullptr;
    if (!c)
        return CoreError::internal("aes: bad key length");
    auto s = std::make_unique<State>();
    if (!s->ctx || EVP_EncryptInit_ex(s->ctx.get(), c, nullptr, key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(s->ctx.get(), 0) != 1)
        return crypto_failure("aes key");
    return AesBlock(std::move(s));
}
AesBlock::~AesBlock() = default;
AesBlock::AesBlock(AesBlock&&) noexcept = default;
AesBlock& AesBlock::operator=(AesBlock&&) noexcept = default;
// ECB carries nothing from block to block, so one context serves many calls without a new init. A
// length of zero or more whole blocks is accepted, up to 1 GiB.
Status AesBlock::encrypt_blocks(Bytes in, MutBytes out) {
    if (in.size() % 16 != 0 || out.size() < in.size() || in.size() > std::size_t{1} << 30)
        return CoreError::internal("aes: bad block length");
    int len = 0;
    // The fault test stands first, so a forced failure skips OpenSSL and then takes the same path
    // as a real one.
    if (fault_now(Fault::block_encrypt) ||
        EVP_EncryptUpdate(s_->ctx.get(), out.data(), &len, in.data(), static_cast<int>(in.size())) != 1 ||
        static_cast<std::size_t>(len) != in.size()) {
        // Clears whatever was written, so a caller that goes on regardless finds no partial
        // output. If in and out are the same buffer, the input is lost as well.
        secure_wipe(out.data(), in.size());
        return crypto_failure("aes");
    }
    return ok_status();
}

// The order of steps is fixed by GCM: key and nonce, all additional data, the text, the final
// step, and then the tag can be read. The caller must not use a nonce twice under one key, since
// that breaks both secrecy and authentication.
Status aes256_gcm_encrypt(Bytes key, Bytes nonce, Bytes aad, Bytes plain, MutBytes cipher_out,
                          std::span<std::uint8_t, 16> tag_out) {
    if (key.size() != 32 || nonce.size() != 12 || cipher_out.size() < plain.size())
        return CoreError::internal("aes-256-gcm: bad key, nonce or length");
    if (plain.size() > kGcmMaxPlain || aad.size() > kGcmMaxPlain)
        return CoreError::internal("aes-256-gcm: text too long");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // 12 bytes is OpenSSL's default GCM nonce length and was checked above, so no length has to be
    // set.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
        !gcm_update(ctx.get(), true, aad, nullptr) || !gcm_update(ctx.get(), true, plain, cipher_out.data()) ||
        EVP_EncryptFinal_ex(ctx.get(), cipher_out.data() + plain.size(), &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag_out.data()) != 1)
        return crypto_failure("aes-256-gcm encrypt");
    return ok_status();
}

// Plaintext reaches plain_out before the tag has been checked, so it must not be used until this
// returns success. The failure paths after the length checks wipe it.
Status aes256_gcm_decrypt(Bytes key, Bytes nonce, Bytes aad, Bytes cipher, std::span<const std::uint8_t, 16> tag,
                          MutBytes plain_out) {
    if (key.size() != 32 || nonce.size() != 12 || plain_out.size() < cipher.size())
        return CoreError::internal("aes-256-gcm: bad key, nonce or length");
    if (cipher.size() > kGcmMaxPlain || aad.size() > kGcmMaxPlain)
        return CoreError::internal("aes-256-gcm: text too long");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The expected tag has to be set before the final step, which does the comparison. OpenSSL
    // takes it through a non-const pointer, hence the cast.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
        !gcm_update(ctx.get(), false, aad, nullptr) || !gcm_update(ctx.get(), false, cipher, plain_out.data()) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(tag.data())) != 1) {
        secure_wipe(plain_out.data(), cipher.size());
        return crypto_failure("aes-256-gcm decrypt");
    }
    // A mismatch can come from a wrong key, nonce, additional data, tag or ciphertext, and these
    // cannot be told apart. It gets its own error so that callers can distinguish it from a
    // failure of the library.
    if (EVP_DecryptFinal_ex(ctx.get(), plain_out.data() + cipher.size(), &len) != 1) {
        secure_wipe(plain_out.data(), cipher.size());
        return CoreError::authentication_failed();
    }
    return ok_status();
}

// Runs extract and expand in one call, with out.size() as the length wanted. HKDF allows at most
// 255 * 32 = 8160 bytes with SHA-256, and a longer request fails.
Status hkdf_sha256(Bytes secret, Bytes salt, Bytes info, MutBytes out) {
    std::unique_ptr<EVP_KDF, KeyFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    // A failed fetch leaves ctx null as well, so one check covers both.
    std::unique_ptr<EVP_KDF_CTX, KeyFree> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!ctx)
        return crypto_failure("hkdf");
    char digest[] = "SHA256";
    const auto octets = [](const char* name, Bytes b) {
        return OSSL_PARAM_construct_octet_string(name, const_cast<std::uint8_t*>(b.data()), b.size());
    };
    // An empty salt or context is left out: OpenSSL takes no empty octet string.
    OSSL_PARAM params[5];
    // Counts the entries in use. With salt and info both present it ends at 4, where the end mark
    // fills the last of the five places.
    std::size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = octets(OSSL_KDF_PARAM_KEY, secret);
    if (!salt.empty())
        params[n++] = octets(OSSL_KDF_PARAM_SALT, salt);
    if (!info.empty())
        params[n++] = octets(OSSL_KDF_PARAM_INFO, info);
    params[n] = OSSL_PARAM_construct_end();
    // An empty secret takes the failure path before any derivation, and out is wiped there too.
    if (secret.empty() || EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
        secure_wipe(out.data(), out.size());
        return crypto_failure("hkdf");
    }
    return ok_status();
}

struct EcdhP256::State {
    std::unique_ptr<EVP_PKEY, KeyFree> key;
    // Encoded once at generation, so that public_key() can return a reference and has no way to
    // fail.
    std::array<std::uint8_t, kPublicSize> public_key{};
};

EcdhP256::EcdhP256(std::unique_ptr<State> s) : s_(std::move(s)) {}
EcdhP256::~EcdhP256() = default;
EcdhP256::EcdhP256(EcdhP256&&) noexcept = default;
EcdhP256& EcdhP256::operator=(EcdhP256&&) noexcept = default;

Result<EcdhP256> EcdhP256::generate() {
    auto s = std::make_unique<State>();
    char curve[] = "P-256";
    s->key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
    std::size_t n = 0;
    // An uncompressed point is 0x04 followed by x and y of 32 bytes each, 65 bytes in all.
    // Checking the form here means shared_secret on the other side will accept it.
    if (!s->key || EVP_PKEY_get_octet_string_param(s->key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                                   s->public_key.data(), s->public_key.size(), &n) != 1 ||
        n != kPublicSize || s->public_key[0] != 0x04)
        return crypto_failure("p-256 key generation");
    return EcdhP256(std::move(s));
}

const std::array<std::uint8_t, EcdhP256::kPublicSize>& EcdhP256::public_key() const { return s_->public_key; }

// Returns the x coordinate of the shared point, 32 bytes. It is not uniformly random, so it should
// go through a key derivation such as hkdf_sha256 before use as a key. A bad peer key gives
// invalid_argument, other trouble an internal error.
Result<SecretBytes> EcdhP256::shared_secret(Bytes peer_public) const {
    // The size is tested first, so an empty span is not indexed.
    if (peer_public.size() != kPublicSize || peer_public[0] != 0x04)
        return CoreError::invalid_argument("the peer's key is not an uncompressed P-256 point");
    // The new key is empty and needs the curve copied from our own key before an encoded point can
    // be decoded into it.
    std::unique_ptr<EVP_PKEY, KeyFree> peer(EVP_PKEY_new());
    if (!peer || EVP_PKEY_copy_parameters(peer.get(), s_->key.get()) != 1)
        return crypto_failure("p-256 peer key");
    // Decoding checks that the point lies on the curve.
    if (EVP_PKEY_set1_encoded_public_key(peer.get(), peer_public.data(), peer_public.size()) != 1)
        return CoreError::invalid_argument("the peer's key is not a point of P-256");
    std::unique_ptr<EVP_PKEY_CTX, KeyFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, s_->key.get(), nullptr));
    SecretBytes secret(32);
    std::size_t n = secret.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1)
        return crypto_failure("p-256 agreement");
    // The last argument asks OpenSSL to validate the peer's key, so a failure here is put down to
    // the peer.
    if (EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 1) != 1)
        return CoreError::invalid_argument("the peer's key is not a point of P-256");
    // n goes in as the room available and comes back as the length written.
    if (EVP_PKEY_derive(ctx.get(), secret.data(), &n) != 1 || n != secret.size())
        return crypto_failure("p-256 agreement");
    return secret;
}

// SipHash with one round per message block and three at the end, where OpenSSL's default is two
// and four. The output size is set to 8 bytes because the default is 16.
Result<std::uint64_t> siphash13(std::span<const std::uint8_t, 16> key, Bytes data) {
    std::unique_ptr<EVP_MAC, CtxFree> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr));
    if (!mac)
        return crypto_failure("siphash");
    std::unique_ptr<EVP_MAC_CTX, CtxFree> ctx(EVP_MAC_CTX_new(mac.get()));
    unsigned int c_rounds = 1, d_rounds = 3;
    // The parameter array holds pointers to size and both round counts, so they must stay alive
    // until EVP_MAC_init has read them.
    std::size_t size = 8;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    std::uint8_t out[8] = {};
    std::size_t n = 0;
    if (!ctx || EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
        EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_MAC_final(ctx.get(), out, &n, sizeof out) != 1 || n != sizeof out)
        return crypto_failure("siphash");
    // Reads the output as little-endian on any host: out[7] goes in first and ends up in the top
    // byte. The bytes 01 00 00 00 00 00 00 00 give 1.
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | out[i];
    return v;
}

Status random_bytes(MutBytes out) {
    if (fault_now(Fault::random))
        return CoreError::io_errno(EIO);
    std::size_t done = 0;
    // getrandom may deliver fewer bytes than asked for, so each round goes on from done. A call
    // interrupted by a signal is repeated; any other error leaves out partly filled, and it must
    // not be used.
    while (done < out.size()) {
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return CoreError::io_errno(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return ok_status();
}

} // namespace kesra::crypto
