/*
 * Derives keys from passwords with libargon2, and makes and checks encoded password hashes.
 * argon2id fills the caller's buffer through the library's context interface, with its own
 * allocator pair for the work memory; the two PHC functions use the library's encoded calls
 * instead. Both functions that produce a hash sort library errors alike: refused inputs become
 * invalid_argument, other failures internal. Verification answers only true or false, whatever the
 * reason.
 */
#include <argon2.h>

#include <array>
#include <cstdlib>
#include <string>

#include "kesra/crypto.hpp"

namespace kesra::crypto {
namespace {

// The codes by which libargon2 refuses its inputs, as opposed to failing while it runs.
bool is_parameter_refusal(int rc) {
    switch (rc) {
    case ARGON2_OUTPUT_TOO_SHORT:
    case ARGON2_OUTPUT_TOO_LONG:
    case ARGON2_PWD_TOO_SHORT:
    case ARGON2_PWD_TOO_LONG:
    case ARGON2_SALT_TOO_SHORT:
    case ARGON2_SALT_TOO_LONG:
    case ARGON2_TIME_TOO_SMALL:
    case ARGON2_TIME_TOO_LARGE:
    case ARGON2_MEMORY_TOO_LITTLE:
    case ARGON2_MEMORY_TOO_MUCH:
    case ARGON2_LANES_TOO_FEW:
    case ARGON2_LANES_TOO_MANY:
    case ARGON2_THREADS_TOO_FEW:
    case ARGON2_THREADS_TOO_MANY:
        return true;
    default:
        return false;
    }
}

// The KDF's memory holds values derived from the password; our own free wipes it whatever the
// library's build-time clearing setting is.
int argon2_allocate(std::uint8_t** memory, std::size_t bytes) {
    *memory = static_cast<std::uint8_t*>(std::malloc(bytes));
    return *memory ? 0 : -1;
}

void argon2_free(std::uint8_t* memory, std::size_t bytes) {
    secure_wipe(memory, bytes);
    std::free(memory);
}

} // namespace

Status argon2id(Bytes password, Bytes salt, const Argon2idParams& params, MutBytes out) {
    // The context holds lengths in 32 bits. Without this limit the casts below would cut them: a
    // password of 2^32 + 8 bytes would be hashed as its first 8.
    constexpr std::size_t kMaxLen = 0xFFFFFFFFu;
    if (password.size() > kMaxLen || salt.size() > kMaxLen || out.size() > kMaxLen)
        return CoreError::invalid_argument("input too long");

    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<std::uint32_t>(out.size());
    // libargon2 takes non-const pointers but only reads them without ARGON2_FLAG_CLEAR_PASSWORD.
    ctx.pwd = const_cast<std::uint8_t*>(password.data());
    ctx.pwdlen = static_cast<std::uint32_t>(password.size());
    ctx.salt = const_cast<std::uint8_t*>(salt.data());
    ctx.saltlen = static_cast<std::uint32_t>(salt.size());
    ctx.t_cost = params.t;
    ctx.m_cost = params.m_kib;
    ctx.lanes = params.p;
    // The lane count changes the result, the thread count only the speed.
    ctx.threads = params.p;
    ctx.version = ARGON2_VERSION_13;
    ctx.allocate_cbk = argon2_allocate;
    ctx.free_cbk = argon2_free;
    ctx.flags = ARGON2_DEFAULT_FLAGS;

    const int rc = argon2_ctx(&ctx, Argon2_id);
    if (rc == ARGON2_OK)
        return ok_status();
    // A failed call must not leave bytes behind that could be taken for a key.
    secure_wipe(out.data(), out.size());
    std::string text = argon2_error_message(rc);
    if (is_parameter_refusal(rc))
        return CoreError::invalid_argument(std::move(text));
    return CoreError::internal(std::move(text));
}

Result<std::string> argon2_phc_hash(Bytes password, const Argon2idParams& params) {
    constexpr std::size_t kSaltLen = 16;
    constexpr std::size_t kHashLen = 32;
    if (password.size() > 0xFFFFFFFFu)
        return CoreError::invalid_argument("input too long");
    std::array<std::uint8_t, kSaltLen> salt{};
    // A fresh salt for each call makes the same password give a different string every time; the
    // string carries the salt for verification.
    KESRA_TRY(random_bytes(salt));
    std::string encoded(argon2_encodedlen(params.t, params.m_kib, params.p, kSaltLen, kHashLen, Argon2_id), '\0');
    const int rc = argon2id_hash_encoded(params.t, params.m_kib, params.p, password.data(), password.size(),
                                         salt.data(), salt.size(), kHashLen, encoded.data(), encoded.size());
    if (rc != ARGON2_OK) {
        std::string text = argon2_error_message(rc);
        if (is_parameter_refusal(rc))
            return CoreError::invalid_argument(std::move(text));
        return CoreError::internal(std::move(text));
    }
    // argon2_encodedlen counts the terminating NUL, which must not stay in the returned string.
    encoded.resize(encoded.find('\0'));
    return encoded;
}

bool argon2_phc_verify(std::string_view phc, Bytes password) {
    struct Variant {
        std::string_view prefix;
        argon2_type type;
    };
    // The closing dollar sign keeps "$argon2i$" from matching a text that starts with
    // "$argon2id$", so the order of the entries does not matter.
    static constexpr std::array<Variant, 3> kVariants{{
        {"$argon2id$", Argon2_id},
        {"$argon2i$", Argon2_i},
        {"$argon2d$", Argon2_d},
    }};
    // The library reads up to the first NUL, so a text with one inside would be judged by its head
    // alone.
    if (password.size() > 0xFFFFFFFFu || phc.find('\0') != std::string_view::npos)
        return false;
    for (const Variant& v : kVariants) {
        if (phc.substr(0, v.prefix.size()) == v.prefix) {
            // A string_view need not end in a NUL, which argon2_verify relies on, hence the copy.
            const std::string encoded(phc);
            return argon2_verify(encoded.c_str(), password.data(), password.size(), v.type) == ARGON2_OK;
        }
    }
    return false;
}

} // namespace kesra::crypto
