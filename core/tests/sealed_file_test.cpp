/*
 * Checks how payloads are sealed under a passphrase into a byte layout, opened again, recognised
 * on disk and written without replacing anything. Sealing for real costs a full Argon2id
 * derivation, so most opening cases start from seal_by_hand, which writes the same layout at a
 * tiny cost; they then damage a copy and compare the refusal text that open_error returns. The
 * file-system cases use a temporary folder each, and the one on refusals runs in a forked child
 * because it lowers the address-space limit. The last cases cover the space claim that a write
 * lowers and the key, length and snapshot framing inside a backup.
 */
#include "kesra/sealed_file.hpp"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kesra/crypto.hpp"
#include "kesra/space_claim.hpp"
#include "support/file_bytes.hpp"
#include "support/forked_child.hpp"
#include "support/temp_dir.hpp"

using namespace kesra;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
using test::bytes_of;

// Writes v at offset at, lowest byte first, into a buffer that must already hold at + 4 bytes.
// 65536 (0x00010000) becomes 00 00 01 00.
void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Builds a sealed file by hand from the documented layout, with a cost of our choosing. Sealing
// itself always uses the full cost (about 0.2 s per derivation); opening takes the cost from the
// header, so the many tampering cases below use the cheapest cost Argon2 accepts.
Bytes seal_by_hand(const char (&magic)[5], const Bytes& payload, std::string_view passphrase,
                   crypto::Argon2idParams params = {8, 1, 1}, std::uint16_t version = 1) {
    // 62 bytes are the fixed part: a 46-byte header in front of the ciphertext and a 16-byte tag
    // behind it. A 16-byte payload therefore gives a 78-byte file.
    Bytes out(62 + payload.size());
    std::memcpy(out.data(), magic, 4);
    out[4] = static_cast<std::uint8_t>(version);
    out[5] = static_cast<std::uint8_t>(version >> 8);
    put_u32(out, 6, params.m_kib);
    put_u32(out, 10, params.t);
    put_u32(out, 14, params.p);
    // Bytes 18 to 33 are the salt and 34 to 45 the nonce. A fixed pattern in place of random bytes
    // makes the same arguments give the same file on each run.
    for (std::size_t i = 18; i < 46; ++i)
        out[i] = static_cast<std::uint8_t>(i * 7);
    std::uint8_t key[32];
    if (!crypto::argon2id(crypto::as_bytes(passphrase), {out.data() + 18, 16}, params, key).ok())
        ADD_FAILURE() << "argon2id";
    // GCM ciphertext is as long as its plaintext, so the tag starts right behind it, at 46 plus
    // the payload size.
    const std::span<std::uint8_t, 16> tag(out.data() + 46 + payload.size(), 16);
    // The first 46 bytes go in as additional data, so the header has to be complete before this
    // call; a field changed later breaks the tag.
    if (!crypto::aes256_gcm_encrypt(key, {out.data() + 34, 12}, {out.data(), 46}, payload,
                                    {out.data() + 46, payload.size()}, tag)
             .ok())
        ADD_FAILURE() << "gcm";
    return out;
}

// Gives "opened" on success and otherwise the bare error text, so a case can be checked with one
// string comparison. A failure with a code other than Backup is reported as well, whatever its
// text says.
std::string open_error(const Bytes& sealed, std::string_view passphrase = "correct horse",
                       SealedMagic magic = SealedMagic::recovery_key) {
    auto r = open_sealed(magic, kSealedLabelRecoveryKey, sealed, SecretString(passphrase));
    if (r.ok())
        return "opened";
    EXPECT_EQ(r.error().code(), ErrorCode::Backup) << r.error().message();
    return *r.error().text();
}

// These are the values of text(), without the "backup error: " that message() puts in front.
const std::string kNotAFile = "not a Kesra-ZIP recovery key file";
const std::string kWrong = "wrong passphrase, or the recovery key file is corrupted";
const std::string kBadCost = "recovery key uses unsupported key-derivation parameters";

// Lists the leftovers of the atomic writer directly inside dir, without looking into subfolders.
// The tests take an empty list as proof that the temporary file was renamed or removed.
std::vector<std::string> kesrazip_temp_files(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(".kesrazip-"))
            out.push_back(e.path().filename().string());
    return out;
}

} // namespace

// One real seal, read back both by open_sealed and by hand from the documented layout.
TEST(SealedFile, SealFollowsTheLayoutAndOpens) {
    const Bytes key(32, 0xA5);
    const SecretString pass("correct horse");
    auto sealed = seal_with_passphrase(SealedMagic::portable_key, key, pass);
    ASSERT_TRUE(sealed.ok()) << sealed.error().message();
    const Bytes& s = *sealed;
    // 46 bytes of header, 32 of ciphertext and 16 of tag make 94.
    ASSERT_EQ(s.size(), 94u);
    EXPECT_EQ(std::string(s.begin(), s.begin() + 4), "KRPK");
    // Version 1 in two bytes, then memory 65536 KiB, 3 passes and 4 lanes in four bytes each, low
    // byte first. Files already written depend on this order, so a change here is a change of
    // format.
    const Bytes fixed{0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(s.begin() + 4, s.begin() + 18), fixed);

    std::uint8_t derived[32];
    // Derives the key with the same costs the header was just seen to hold; other values would
    // give another key and the decryption below would fail.
    ASSERT_TRUE(crypto::argon2id(pass.bytes(), {s.data() + 18, 16}, {65536, 3, 4}, derived).ok());
    Bytes plain(32);
    // The ciphertext runs from 46 to 77 and the tag from 78 to 93, with the 46 header bytes as
    // additional data.
    ASSERT_TRUE(crypto::aes256_gcm_decrypt(derived, {s.data() + 34, 12}, {s.data(), 46}, {s.data() + 46, 32},
                                           std::span<const std::uint8_t, 16>(s.data() + 78, 16), plain)
                    .ok());
    EXPECT_EQ(plain, key);

    auto opened = open_sealed(SealedMagic::portable_key, kSealedLabelPortableKey, s, pass);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    EXPECT_EQ(Bytes(opened->begin(), opened->end()), key);

    // The passphrase differs in the case of one letter. The error names the kind of file through
    // the label passed in, here "portable key".
    auto wrong =
        open_sealed(SealedMagic::portable_key, kSealedLabelPortableKey, s, SecretString("Correct horse"));
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().message(),
              "backup error: wrong passphrase, or the portable key file is corrupted");
}

// Equal payload and passphrase would give equal files if the salt or nonce were fixed. With both
// repeated, GCM would run twice with one key and nonce, which gives away how two payloads differ.
TEST(SealedFile, EachSealDrawsNewSaltAndNonce) {
    const Bytes payload = bytes_of("same payload");
    auto a = seal_with_passphrase(SealedMagic::backup, payload, SecretString("pw"));
    auto b = seal_with_passphrase(SealedMagic::backup, payload, SecretString("pw"));
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(Bytes(a->begin() + 18, a->begin() + 34), Bytes(b->begin() + 18, b->begin() + 34));
    EXPECT_NE(Bytes(a->begin() + 34, a->begin() + 46), Bytes(b->begin() + 34, b->begin() + 46));
}

// With no payload the file is header and tag alone, 46 + 16 = 62 bytes, and it still opens. An
// empty passphrase is accepted as well.
TEST(SealedFile, EmptyPayloadGivesTheSmallestFile) {
    const SecretString pass("");
    auto sealed = seal_with_passphrase(SealedMagic::recovery_key, {}, pass);
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(sealed->size(), 62u);
    auto opened = open_sealed(SealedMagic::recovery_key, kSealedLabelRecoveryKey, *sealed, pass);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    EXPECT_TRUE(opened->empty());
}

TEST(SealedFile, LargePayloadRoundTrips) {
    Bytes payload(24u << 20);
    // The product is taken first and then shifted, which moves each byte by 187 or 188 modulo 256
    // from the one before: 0, 187, 119 and so on. Neighbours differ, so a block out of place would
    // show.
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    const SecretString pass("パスフレーズ");
    auto sealed = seal_with_passphrase(SealedMagic::backup, payload, pass);
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(sealed->size(), payload.size() + 62);
    auto opened = open_sealed(SealedMagic::backup, kSealedLabelBackup, *sealed, pass);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    // The form with four iterators compares the lengths too; with three, a result cut short could
    // pass.
    EXPECT_TRUE(std::equal(opened->begin(), opened->end(), payload.begin(), payload.end()));
}

// Every byte of the file is covered: the header as additional data, the ciphertext and the tag.
// Which check catches a flipped bit depends on the field it lands in.
TEST(SealedFile, FlippingAnyByteFailsToOpen) {
    const Bytes good = seal_by_hand("KRRK", bytes_of("0123456789abcdef"), "correct horse");
    // The untouched file has to open first, or the failures below would prove nothing about the
    // flipped bits.
    ASSERT_EQ(open_error(good), "opened");
    for (std::size_t at = 0; at < good.size(); ++at) {
        Bytes bad = good;
        bad[at] ^= 0x01;
        // The wrong-passphrase text is the default because most flips are noticed only by the tag.
        // That includes bytes 6 to 8: they turn a memory cost of 8 into 9, 264 or 65544, which is
        // within bounds but derives another key.
        std::string expected = kWrong;
        if (at < 4)
            expected = kNotAFile;
        else if (at < 6)
            expected = at == 4 ? "unsupported recovery key format version 0"
                               : "unsupported recovery key format version 257";
        else if (at == 9 || (at >= 10 && at < 18)) // m above 1 GiB, t or p zero or above 16
            expected = kBadCost;
        EXPECT_EQ(open_error(bad), expected) << "byte " << at;
    }
}

TEST(SealedFile, TruncatedOrExtendedFilesFail) {
    const Bytes good = seal_by_hand("KRRK", bytes_of("0123456789abcdef"), "correct horse");
    // The text is held by reference to the constants above, which outlive the table.
    struct Case {
        std::size_t length;
        const std::string& error;
    };
    // Up to 61 bytes the fixed part does not fit, so even a file with the right magic is no key
    // file. From 62 on the last 16 bytes are taken as the tag, and the check of that tag is what
    // fails.
    const Case cases[] = {{0, kNotAFile},  {3, kNotAFile}, {4, kNotAFile}, {46, kNotAFile},
                          {61, kNotAFile}, {62, kWrong},   {63, kWrong},   {77, kWrong}};
    for (const Case& c : cases)
        EXPECT_EQ(open_error(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(c.length))),
                  c.error)
            << c.length << " bytes";
    // The header stores no payload length, so the tag is found from the end. One more byte moves
    // it by one place, and the tag check fails.
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_EQ(open_error(longer), kWrong);
}

TEST(SealedFile, HeaderChecksComeInOrderWithTheLabel) {
    const Bytes payload = bytes_of("k");
    // A portable key opened as a recovery key gets the same answer as a file of some other
    // program, even with the right passphrase.
    EXPECT_EQ(open_error(seal_by_hand("KRPK", payload, "correct horse")), kNotAFile);
    EXPECT_EQ(open_error(seal_by_hand("KRRK", payload, "correct horse")), "opened");
    EXPECT_EQ(open_error(seal_by_hand("KRRK", payload, "correct horse", {8, 1, 1}, 2)),
              "unsupported recovery key format version 2");

    // Bounds are checked before any derivation, so these cost nothing.
    for (crypto::Argon2idParams p : {crypto::Argon2idParams{2097152, 1, 1}, crypto::Argon2idParams{8, 17, 1},
                                     crypto::Argon2idParams{8, 1, 17}, crypto::Argon2idParams{0, 1, 1}}) {
        // Changing the costs after sealing also breaks the tag. Getting the cost text rather than
        // the wrong-passphrase one shows that the bounds are looked at first.
        Bytes b = seal_by_hand("KRRK", payload, "correct horse");
        put_u32(b, 6, p.m_kib);
        put_u32(b, 10, p.t);
        put_u32(b, 14, p.p);
        EXPECT_EQ(open_error(b), kBadCost) << p.m_kib << "/" << p.t << "/" << p.p;
    }
    // In bounds, but refused by Argon2 itself: under 8 KiB per lane.
    Bytes low = seal_by_hand("KRRK", payload, "correct horse");
    // 16 KiB over 4 lanes is 4 KiB per lane, where Argon2 asks for at least 8, so 32 KiB in all.
    // The refusal carries Argon2's own words.
    put_u32(low, 6, 16);
    put_u32(low, 14, 4);
    EXPECT_EQ(open_error(low), "invalid KDF parameters: Memory cost is too small");

    // The trailing space counts: a passphrase is used as typed and not trimmed.
    EXPECT_EQ(open_error(seal_by_hand("KRRK", payload, "correct horse"), "correct horse "), kWrong);
}

// Reading looks at what a file is before it reads it: nothing that is no regular file is opened
// for reading (a FIFO without a writer would wait for ever), and a file of the wrong magic or
// size is refused after its header, whatever its length.
TEST(SealedFile, ReadSealedFileLooksBeforeItReads) {
    test::TempDir dir;
    const Bytes key_file = seal_by_hand("KRRK", Bytes(32, 7), "correct horse");
    const fs::path good = dir.write("good.krrk", std::string(key_file.begin(), key_file.end()));
    auto r = read_sealed_file(good, kRecoveryKeyShape);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, key_file);

    // A missing file has a code of its own and names its path, so it can be told from a file that
    // is there but is the wrong thing.
    auto missing = read_sealed_file(dir / "absent.key", kRecoveryKeyShape);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), ErrorCode::InputNotFound);
    EXPECT_EQ(*missing.error().path(), dir / "absent.key");

    const fs::path fifo = dir / "pipe.krrk";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // 3 GiB of holes with the right magic, too large for a recovery key or a portable key.
    const fs::path sparse = dir / "sparse.krrk";
    {
        // The magic is right, so the size alone must lead to the refusal. Growing the file with
        // resize_file leaves a hole that reads as zeros and takes next to no disk space.
        test::spit(sparse, "KRRK");
        fs::resize_file(sparse, std::uintmax_t{3} << 30);
    }
    const fs::path zeros = dir / "zeros.krbk";
    test::spit(zeros, "");
    fs::resize_file(zeros, 300u << 20);
    fs::create_symlink(good, dir / "link.key");
    struct Case {
        const char* what;
        fs::path file;
        SealedShape shape;
        std::string says;
    };
    const Case refused[] = {
        {"a FIFO with no writer", fifo, kRecoveryKeyShape, "not a Kesra-ZIP recovery key file (not a regular file)"},
        {"a device", "/dev/zero", kRecoveryKeyShape, "not a Kesra-ZIP recovery key file (not a regular file)"},
        {"a recovery key of another size", sparse, kRecoveryKeyShape, "not a Kesra-ZIP recovery key file"},
        {"a large file of no magic", zeros, kBackupShape, "not a Kesra-ZIP backup file"},
        {"another kind", good, kPortableKeyShape, "not a Kesra-ZIP portable key file"},
        {"a link where the data folder's files are never links", dir / "link.key", kPortableEntryShape,
         "not a Kesra-ZIP portable key file (not a regular file)"},
        {"too short for its header", dir.write("short.krrk", "KRRK"), kRecoveryKeyShape,
         "not a Kesra-ZIP recovery key file"},
    };
    // Refusals read no more than a header: under an address-space limit far below the files'
    // sizes they still come back as refusals, not as a failed allocation.
    test::ForkedChild child([&](int fd) {
        // The limit is set inside the child, so the other tests of this process keep their address
        // space. 32 MiB is far below the 300 MiB and 3 GiB of the two large files.
        test::limit_address_space_growth(32u << 20);
        std::string outcome = "refused";
        for (const Case& c : refused) {
            auto read = read_sealed_file(c.file, c.shape);
            // ok() has to be asked first, since error() and text() mean something only after a
            // failure.
            if (read.ok() || read.error().code() != ErrorCode::Backup || *read.error().text() != c.says) {
                outcome = std::string(c.what) + ": " + (read.ok() ? "read" : read.error().message());
                break;
            }
        }
        // A failed expectation in the child would not reach the parent's test result, so the
        // outcome travels as one line. _exit then ends the child without running destructors,
        // among them that of its copy of dir.
        test::send_line(fd, outcome);
        ::_exit(0);
    });
    EXPECT_EQ(child.line(), "refused");

    // A folder is what reading it would say.
    auto folder = read_sealed_file(dir.path(), kBackupShape);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().code(), ErrorCode::Io);

    // One of several kinds, by its magic; the last one's words when none fits.
    const SealedShape both[] = {kRecoveryKeyShape, kBackupShape};
    // The file fits the first of the two shapes; the backup shape after it must not turn that into
    // a refusal.
    EXPECT_TRUE(read_sealed_file(good, both).ok());
    auto neither = read_sealed_file(dir.write("plain.txt", std::string(200, 'x')), both);
    ASSERT_FALSE(neither.ok());
    EXPECT_EQ(*neither.error().text(), "not a Kesra-ZIP backup file");
    // Links to a file the user named are followed.
    EXPECT_TRUE(read_sealed_file(dir / "link.key", kRecoveryKeyShape).ok());
}

TEST(SealedFile, WriteFileAtomicCreatesANewFile) {
    test::TempDir dir;
    const fs::path target = dir / "recovery.krrk";
    const Bytes data = bytes_of("sealed bytes");
    ASSERT_TRUE(write_file_atomic(target, data).ok());
    EXPECT_EQ(test::slurp(target), std::string(data.begin(), data.end()));
    EXPECT_TRUE(kesrazip_temp_files(dir.path()).empty());

    // Backups, recovery keys and portable keys: the owner's alone, whatever the umask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SealedFile, WriteFileAtomicNeverReplaces) {
    test::TempDir dir;
    const fs::path target = dir.write("backup.krbk", "older backup");
    auto st = write_file_atomic(target, bytes_of("newer"));
    ASSERT_FALSE(st.ok());
    // The caller gets the path that was in the way, and the older file must still hold its bytes.
    EXPECT_EQ(st.error().code(), ErrorCode::OutputExists);
    EXPECT_EQ(*st.error().path(), target);
    EXPECT_EQ(test::slurp(target), "older backup");
    EXPECT_TRUE(kesrazip_temp_files(dir.path()).empty());

    // A dangling link counts as an existing name too.
    fs::create_symlink(dir / "nowhere", dir / "link.krbk");
    auto link = write_file_atomic(dir / "link.krbk", bytes_of("x"));
    ASSERT_FALSE(link.ok());
    EXPECT_EQ(link.error().code(), ErrorCode::OutputExists);
    // Writing through the link would have created the file it points to.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(SealedFile, WriteFileAtomicRelativeTargetAndMissingFolder) {
    test::TempDir dir;
    // The working folder belongs to the whole process. It is put back before the first ASSERT,
    // because a failed ASSERT leaves the function and later tests would run inside a removed
    // folder.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    // A bare file name has no parent path, so the temporary file must go to the current folder.
    auto st = write_file_atomic("plain.krrk", bytes_of("abc"));
    fs::current_path(before);
    ASSERT_TRUE(st.ok()) << st.error().message();
    EXPECT_EQ(test::slurp(dir / "plain.krrk"), "abc");

    // The writer does not create folders; a missing one is an I/O error.
    auto missing = write_file_atomic(dir / "no" / "such" / "x.krrk", bytes_of("abc"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), ErrorCode::Io);
}

TEST(SealedFile, WriteFileAtomicLowersTheThreadsClaim) {
    test::TempDir dir;
    SpaceClaimScope scope;
    space_claim_register(dir.path(), 100);
    ASSERT_TRUE(write_file_atomic(dir / "a.krbk", Bytes(30, 1)).ok());
    // The 30 bytes written are taken off the 100 claimed, which leaves 70.
    EXPECT_EQ(space_claim_slot().claim->remaining.load(), 70u);
    ASSERT_TRUE(write_file_atomic(dir / "b.krbk", Bytes(90, 1)).ok());
    // 90 bytes are more than the 70 left, so the claim stops at 0; a plain unsigned subtraction
    // would wrap to a huge number.
    EXPECT_EQ(space_claim_slot().claim->remaining.load(), 0u);
}

TEST(SealedFile, BackupPayloadLayout) {
    std::array<std::uint8_t, 32> key{};
    key.fill(0x11);
    const Bytes snapshot = bytes_of("SQLite-ish snapshot");
    SecretBytes payload = backup_payload_build(key, snapshot);
    // 32 bytes of key and 8 of length come before the snapshot.
    ASSERT_EQ(payload.size(), 40 + snapshot.size());
    // The length is stored low byte first: the snapshot's 19 bytes give 19 at offset 32 and 0 in
    // the highest byte at 39.
    EXPECT_EQ(payload[32], snapshot.size());
    EXPECT_EQ(payload[39], 0);

    auto split = backup_payload_split(payload);
    ASSERT_TRUE(split.ok());
    EXPECT_EQ(Bytes(split->key.begin(), split->key.end()), Bytes(key.begin(), key.end()));
    EXPECT_EQ(Bytes(split->snapshot.begin(), split->snapshot.end()), snapshot);

    auto empty = backup_payload_split(backup_payload_build(key, {}));
    EXPECT_TRUE(empty.ok());

    auto inconsistent = [](SecretBytes p) {
        auto r = backup_payload_split(p);
        return !r.ok() && r.error().message() == "backup error: backup contents are inconsistent";
    };
    // One byte less than the fixed 40, so the length field cannot be read in full.
    EXPECT_TRUE(inconsistent(SecretBytes(39)));
    SecretBytes longer = payload.clone();
    // The length field still says 19 while 20 bytes follow it. Extra bytes are refused, not
    // ignored.
    longer.push_back(0);
    EXPECT_TRUE(inconsistent(std::move(longer)));
    // All eight bytes at 0xFF make the length 2^64 - 1; adding 40 in 64 bits wraps to 39, which a
    // careless size check would accept.
    SecretBytes huge = payload.clone();
    for (std::size_t i = 32; i < 40; ++i)
        huge[i] = 0xFF; // a length that would overflow 40 + n
    EXPECT_TRUE(inconsistent(std::move(huge)));
}
