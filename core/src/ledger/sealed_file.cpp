// The sealed-file format, little-endian throughout:
//
//   0  magic u32 | 4 version u16 (1) | 6 m u32 (KiB) | 10 t u32 | 14 p u32 | 18 salt[16] | 34 nonce[12]
//   46 ciphertext[n] | 46+n tag[16]
//
// The key is Argon2id v19 over the passphrase with the header's salt, m, t and p; the 46-byte
// header is the GCM additional data, so every header byte is authenticated.

#include "kesra/sealed_file.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kesra/crypto.hpp"
#include "kesra/space_claim.hpp"
#include "util/atomic_file.hpp"
#include "util/byte_order.hpp"
#include "util/fd.hpp"

namespace kesra {
namespace {

constexpr std::uint16_t kVersion = 1;
// In KiB, passes and lanes: 65536 KiB is 64 MiB. They are written into each header and read back
// on opening, so changing them leaves existing files readable, as long as the new values stay
// within the limits below.
constexpr crypto::Argon2idParams kSealParams{65536, 3, 4};
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSaltOffset = 18;
constexpr std::size_t kNonceOffset = 34;
// 34 + 12 = 46: the nonce is the header's last field, and the ciphertext starts right after it.
static_assert(kNonceOffset + kNonceSize == kSealedHeaderSize);
static_assert(kSealedHeaderSize + kTagSize == kSealedOverhead);

// Limits on what a header may ask for. The KDF has to run before the tag can be checked, so these
// bound the memory (1048576 KiB is 1 GiB) and time spent on a header not yet authenticated.
constexpr std::uint32_t kMaxMemoryKib = 1048576;
constexpr std::uint32_t kMaxPasses = 16;
constexpr std::uint32_t kMaxLanes = 16;

// Does no bounds check: the caller must know that b holds at least at + 4 bytes.
std::uint32_t get_u32(std::span<const std::uint8_t> b, std::size_t at) { return util::le32(b.data() + at); }

// Runs the KDF and words its failures as sealed files report them.
Result<SecretBytes> derive_key(const SecretString& passphrase, crypto::Bytes salt,
                               const crypto::Argon2idParams& params) {
    SecretBytes key(kKeySize);
    Status st = crypto::argon2id(passphrase.bytes(), salt, params, key.span());
    if (st.ok())
        return key;
    const std::string& text = *st.error().text();
    if (st.error().code() == ErrorCode::InvalidArgument)
        return CoreError::backup("invalid KDF parameters: " + text);
    return CoreError::backup("key derivation failed: " + text);
}

} // namespace

// Builds the whole file in one buffer. The salt must be in place before the key is derived, and
// the complete header before encryption, because the header is authenticated along with the
// payload.
Result<std::vector<std::uint8_t>> seal_with_passphrase(SealedMagic magic,
                                                       std::span<const std::uint8_t> payload,
                                                       const SecretString& passphrase) {
    if (payload.size() > crypto::kGcmMaxPlain)
        return CoreError::backup("encryption failed");

    std::vector<std::uint8_t> out(kSealedOverhead + payload.size());
    std::uint8_t* h = out.data();
    // Both are drawn anew for every call. GCM breaks down when a nonce repeats under one key, and
    // the fresh salt also gives each file its own key, even for the same passphrase.
    for (std::size_t at : {kSaltOffset, kNonceOffset}) {
        Status st = crypto::random_bytes({h + at, at == kSaltOffset ? kSaltSize : kNonceSize});
        if (!st.ok()) {
            const CoreError& e = st.error();
            return CoreError::internal("OS random source failed: " +
                                       (e.cause() ? e.cause()->text() : e.message()));
        }
    }
    util::put_le32(h + 0, static_cast<std::uint32_t>(magic));
    util::put_le16(h + 4, kVersion);
    util::put_le32(h + 6, kSealParams.m_kib);
    util::put_le32(h + 10, kSealParams.t);
    util::put_le32(h + 14, kSealParams.p);

    KESRA_TRY_ASSIGN(key, derive_key(passphrase, {h + kSaltOffset, kSaltSize}, kSealParams));

    const std::span<const std::uint8_t> header(h, kSealedHeaderSize);
    const std::span<std::uint8_t> cipher(h + kSealedHeaderSize, payload.size());
    // The tag follows the ciphertext: a 100-byte payload fills offsets 46 to 145, the tag 146 to
    // 161, and the buffer is 162 bytes long.
    const std::span<std::uint8_t, kTagSize> tag(h + kSealedHeaderSize + payload.size(), kTagSize);
    if (!crypto::aes256_gcm_encrypt(key.bytes(), header.subspan(kNonceOffset, kNonceSize), header, payload,
                                    cipher, tag)
             .ok()) {
        // The vector frees its memory without clearing it, so whatever the failed call left there
        // is wiped first.
        secure_wipe(cipher.data(), cipher.size());
        return CoreError::backup("encryption failed");
    }
    return out;
}

// The cheap header checks come first and the costly key derivation after them. The label only
// words the errors.
Result<SecretBytes> open_sealed(SealedMagic magic, std::string_view label,
                                std::span<const std::uint8_t> sealed, const SecretString& passphrase) {
    // The size is tested first because the reads at fixed offsets below rely on it. It also keeps
    // n from wrapping: exactly 62 bytes is an empty payload, n = 0.
    if (sealed.size() < kSealedOverhead || get_u32(sealed, 0) != static_cast<std::uint32_t>(magic))
        return CoreError::backup(fmt::format("not a Kesra-ZIP {} file", label));
    const auto version = util::le16(sealed.data() + 4);
    if (version != kVersion)
        return CoreError::backup(fmt::format("unsupported {} format version {}", label, version));
    // Not authenticated yet. An altered value that passes the limits leads to another key or
    // altered additional data, and so to a failed tag check.
    const crypto::Argon2idParams params{get_u32(sealed, 6), get_u32(sealed, 10), get_u32(sealed, 14)};
    if (params.m_kib == 0 || params.t == 0 || params.p == 0 || params.m_kib > kMaxMemoryKib ||
        params.t > kMaxPasses || params.p > kMaxLanes)
        return CoreError::backup(fmt::format("{} uses unsupported key-derivation parameters", label));

    KESRA_TRY_ASSIGN(key, derive_key(passphrase, sealed.subspan(kSaltOffset, kSaltSize), params));

    const std::size_t n = sealed.size() - kSealedOverhead;
    const auto header = sealed.first(kSealedHeaderSize);
    const std::span<const std::uint8_t, kTagSize> tag(sealed.data() + kSealedHeaderSize + n, kTagSize);
    SecretBytes payload(n);
    Status st = crypto::aes256_gcm_decrypt(key.bytes(), header.subspan(kNonceOffset, kNonceSize), header,
                                           sealed.subspan(kSealedHeaderSize, n), tag, payload.span());
    if (!st.ok()) {
        // GCM cannot tell a wrong key from altered data, so the message names both. Other errors
        // are passed on unchanged.
        if (st.error().code() == ErrorCode::AuthenticationFailed)
            return CoreError::backup(fmt::format("wrong passphrase, or the {} file is corrupted", label));
        return std::move(st).error();
    }
    return payload;
}

namespace {

CoreError not_ours(const SealedShape& shape, std::string_view why = {}) {
    if (why.empty())
        return CoreError::backup(fmt::format("not a Kesra-ZIP {} file", shape.label));
    return CoreError::backup(fmt::format("not a Kesra-ZIP {} file ({})", shape.label, why));
}

// The rest of the file after its first `have` bytes, up to `size`.
Status read_rest(int fd, std::vector<std::uint8_t>& data, std::size_t have, std::uint64_t size,
                 std::string_view label) {
    // The caller has already held size against the kind's max_size, which bounds this allocation.
    // Growing the vector keeps the bytes already read.
    data.resize(static_cast<std::size_t>(size));
    KESRA_TRY_ASSIGN(got, util::pread_full(fd, std::span(data).subspan(have), have));
    // A short count means the file ended before the size seen at opening. Bytes added since then
    // are not read.
    if (got != data.size() - have)
        return CoreError::backup(fmt::format("the {} file became shorter while it was read", label));
    return ok_status();
}

} // namespace

// Needs at least one shape, as the last one words the errors while the kind is unknown. The result
// has passed only shape checks; its tag is verified in open_sealed.
Result<std::vector<std::uint8_t>> read_sealed_file(const std::filesystem::path& path,
                                                   std::span<const SealedShape> shapes) {
    const SealedShape& last = shapes.back();
    bool follow = true;
    // The kind is unknown until the file is open, so a link is followed only if every shape
    // permits it.
    for (const SealedShape& shape : shapes)
        follow = follow && shape.follow_link;
    KESRA_TRY_ASSIGN(opened, util::open_regular_file(path, follow));
    if (!opened)
        return not_ours(last, "not a regular file");
    // Larger than any of the kinds may be: refused unread, whatever it begins with.
    const SealedShape* largest = &last;
    for (const SealedShape& s : shapes)
        largest = s.max_size > largest->max_size ? &s : largest;
    if (opened->size > largest->max_size)
        return not_ours(*largest, largest->too_large);
    std::vector<std::uint8_t> data(kSealedHeaderSize);
    KESRA_TRY_ASSIGN(got, util::pread_full(opened->fd.get(), data, 0));
    const SealedShape* shape = nullptr;
    // With fewer than 4 bytes read, the magic would be compared with the buffer's zero fill, hence
    // the test on got. If two shapes share a magic, the later one wins.
    for (const SealedShape& s : shapes) {
        if (got >= 4 && get_u32(data, 0) == static_cast<std::uint32_t>(s.magic))
            shape = &s;
    }
    if (!shape)
        return not_ours(last);
    // The earlier test used the largest limit. With limits of 1000 and 5000, a 3000-byte file of
    // the smaller kind passes that one and is refused here.
    if (opened->size > shape->max_size)
        return not_ours(*shape, shape->too_large);
    if (opened->size < shape->min_size || got < data.size())
        return not_ours(*shape);
    // Runs before the rest is read, so a refused header costs only 46 bytes of reading.
    if (shape->header_check)
        KESRA_TRY(shape->header_check(std::span<const std::uint8_t, kSealedHeaderSize>(data.data(), data.size())));
    KESRA_TRY(read_rest(opened->fd.get(), data, data.size(), opened->size, shape->label));
    return data;
}

Result<std::vector<std::uint8_t>> read_sealed_file(const std::filesystem::path& path, const SealedShape& shape) {
    return read_sealed_file(path, std::span<const SealedShape>(&shape, 1));
}

Status write_file_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    // A folder that cannot be opened returns here, before any of the space claim is consumed.
    KESRA_TRY_ASSIGN(folder, util::Folder::of_target(target));
    // Backups, recovery keys and portable keys are the owner's alone (write_file_in makes them 0600).
    space_claim_consume(bytes.size());
    return util::write_file_in(folder, target, bytes, util::RenameMode::no_replace, util::TempName::kesrazip_part);
}

SecretBytes backup_payload_build(std::span<const std::uint8_t, kBackupKeySize> key,
                                 std::span<const std::uint8_t> snapshot) {
    SecretBytes payload;
    // Reserving the full size up front lets the appends below run without moving the key to a new
    // allocation.
    payload.reserve(kBackupKeySize + 8 + snapshot.size());
    payload.append(key.data(), key.size());
    std::array<std::uint8_t, 8> len{};
    util::put_le64(len.data(), snapshot.size());
    payload.append(len.data(), len.size());
    payload.append(snapshot.data(), snapshot.size());
    return payload;
}

// The key is copied out, but the snapshot is handed on as a span over payload's own bytes, so
// payload must outlive any use of that span.
Result<BackupContents> backup_payload_split(const SecretBytes& payload) {
    const std::span<const std::uint8_t> b = payload.bytes();
    constexpr std::size_t kFixed = kBackupKeySize + 8;
    // The stored length must equal what follows it exactly, so both missing and surplus bytes are
    // refused. Subtracting from the real size, once it is known to be large enough, avoids the
    // overflow that adding to a huge stored length could cause.
    if (b.size() < kFixed || util::le64(b.data() + kBackupKeySize) != b.size() - kFixed)
        return CoreError::backup("backup contents are inconsistent");
    return BackupContents{SecretBytes(b.first(kBackupKeySize)), b.subspan(kFixed)};
}

} // namespace kesra
