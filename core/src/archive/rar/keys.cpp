/*
 * Derives RAR decryption keys from one password and hands them out as shared pointers. A request
 * first looks for a kept key with the same id; on a miss, may_derive reads the cancel flag and
 * charges the limits before the costly crypto call runs, and the result is then kept. RAR 5 and
 * RAR 3 keys sit in separate lists but count towards the same derivation total.
 */
#include "archive/rar/keys.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "archive/rar/errors.hpp"
#include "archive/sevenz/reader.hpp"
#include "kesra/crypto.hpp"
#include "util/fuzz_costs.hpp"

namespace kesra::rar {
namespace {

// Derivations kept per attempt; beyond this the oldest is dropped (and derived again if needed).
constexpr std::size_t kKept = 32;

template <class K>
std::shared_ptr<const K> find(const std::vector<KeptKey<K>>& kept, std::span<const std::uint8_t> id) {
    for (const KeptKey<K>& e : kept)
        if (std::equal(e.id.begin(), e.id.end(), id.begin(), id.end()))
            return e.key;
    return nullptr;
}

// Drops the oldest entry by insertion; a hit in find does not renew an entry's place. The new key
// goes last, which is why callers can return back().
template <class K>
void keep(std::vector<KeptKey<K>>& kept, std::vector<std::uint8_t> id, std::shared_ptr<const K> key) {
    if (kept.size() >= kKept)
        kept.erase(kept.begin());
    kept.push_back(KeptKey<K>{std::move(id), std::move(key)});
}

} // namespace

Keys::Keys(const SecretString& password, const CancelFlag& cancel, KeyLimits limits)
    : utf8_(password.clone()), utf16le_(sevenz::password_utf16le(password.view())), cancel_(cancel), limits_(limits) {}

// Charges the budget before the work is done, so a derivation that fails later still counts. A
// refused request changes neither counter.
Status Keys::may_derive(std::optional<unsigned> rar5_lg2_count) {
    if (cancel_.load())
        return CoreError::cancelled();
    if (derivations_ >= limits_.max_derivations)
        return unsupported_feature(fmt::format("more than {} keys in one archive", limits_.max_derivations));
    if (rar5_lg2_count) {
        if (*rar5_lg2_count > limits_.max_lg2_count)
            return unsupported_feature(fmt::format("key derivation work factor 2^{}", *rar5_lg2_count));
        // The limit check above has to come first: it bounds the shift.
        const std::uint64_t n = (std::uint64_t{1} << *rar5_lg2_count) + 32;
        // Comparing with what is left avoids a sum that could overflow, and the min keeps the
        // subtraction from wrapping. With the default budget of 2^28, a key at 2^24 costs 2^24 +
        // 32, so 15 fit and the sixteenth is refused.
        if (n > limits_.max_rar5_iterations - std::min(rar5_iterations_, limits_.max_rar5_iterations))
            return unsupported_feature("keys of more key derivation work than one archive needs");
        rar5_iterations_ += n;
    }
    ++derivations_;
    return ok_status();
}

Result<std::shared_ptr<const Rar5Key>> Keys::rar5(std::span<const std::uint8_t, 16> salt, unsigned lg2_count) {
    std::vector<std::uint8_t> id(salt.begin(), salt.end());
    id.push_back(static_cast<std::uint8_t>(lg2_count));
    if (auto found = find<Rar5Key>(rar5_, id))
        return found;
    KESRA_TRY(may_derive(lg2_count));
    // The key after 2^n iterations, the checksum key 16 later, the check value 16 after that.
    const std::uint32_t n = std::uint32_t{1} << fuzz_costs::pick(lg2_count, std::min(lg2_count, 4u));
    const std::uint32_t counts[] = {n, n + 16, n + 32};
    SecretBytes out(96);
    KESRA_TRY(crypto::pbkdf2_sha256_stages(utf8_.bytes(), salt, counts, out.span()));
    auto key = std::make_shared<Rar5Key>();
    key->key.assign(out.data(), 32);
    key->hash_key.assign(out.data() + 32, 32);
    // Folds 32 bytes into 8, relying on check starting as zeros: check[0] is out[64] ^ out[72] ^
    // out[80] ^ out[88].
    for (std::size_t i = 0; i < 32; ++i)
        key->check[i % 8] ^= out[64 + i];
    keep<Rar5Key>(rar5_, std::move(id), std::move(key));
    return rar5_.back().key;
}

Result<std::shared_ptr<const Rar3Key>> Keys::rar3(std::span<const std::uint8_t> salt) {
    if (auto found = find<Rar3Key>(rar3_, salt))
        return found;
    KESRA_TRY(may_derive(std::nullopt));
    auto key = std::make_shared<Rar3Key>();
    std::array<std::uint8_t, 16> raw{};
    // The status is held back until raw is wiped, so a failed derivation leaves no key bytes on
    // the stack either.
    const Status derived = crypto::rar3_kdf(utf16le_.bytes(), salt, raw, key->iv);
    key->key.assign(raw.data(), raw.size());
    secure_wipe(raw.data(), raw.size());
    KESRA_TRY(derived);
    keep<Rar3Key>(rar3_, std::vector<std::uint8_t>(salt.begin(), salt.end()), std::move(key));
    return rar3_.back().key;
}

bool rar5_check_intact(std::span<const std::uint8_t, 12> stored) {
    auto digest = crypto::sha256(stored.first(8));
    return digest.ok() && std::equal(stored.begin() + 8, stored.end(), digest->begin());
}

} // namespace kesra::rar
