#include "kesra/zip_verify.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "archive/archive_hash_reader.hpp"
#include "kesra/compress_inputs.hpp"
#include "kesra/cp437.hpp"
#include "kesra/crypto.hpp"
#include "kesra/zip.hpp"
#include "support/file_bytes.hpp"
#include "support/recording_reporter.hpp"
#include "support/temp_dir.hpp"
#include "support/walked_inputs.hpp"

namespace fs = std::filesystem;
using namespace kesra;

namespace {

const SecretString kPassword("Verify-Me 42");

using kesra::test::random_bytes;
using kesra::test::slurp;
using kesra::test::spit;

// What sha256sum says of the file: the independent hash the verification must agree with.
std::string sha256sum(const fs::path& p) {
    const std::string cmd = "sha256sum '" + p.string() + "'";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe)
        return {};
    char buf[65] = {};
    const std::size_t n = std::fread(buf, 1, 64, pipe);
    ::pclose(pipe);
    return std::string(buf, n);
}

std::string digest_hex(std::string_view content) {
    return crypto::sha256_hex({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}).value();
}

// A small real tree: a text file, a folder with a 3 MiB file (several 1 MiB chunks), an empty file.
fs::path make_tree(const test::TempDir& dir) {
    const fs::path root = dir / "tree";
    fs::create_directories(root / "sub");
    spit(root / "notes.txt", std::string(5000, 'n'));
    spit(root / "sub" / "big.bin", random_bytes(3 * 1048576 + 17, 7));
    spit(root / "sub" / "empty.txt", "");
    return root;
}

using test::walk;

// What was put into an archive, as the builder hands it to the verification.
struct Built {
    fs::path path;
    std::uint64_t entries = 0;
    WrittenFiles written;
};

struct BuildChanges {
    std::string skip;  // an entry of the walk left out of the archive (still counted as written)
    std::string extra; // a file entry added to the archive that the walk does not have
};

// Writes the walk into a ZIP with our writer, the way the compress job does.
Built build(const InputSet& set, const fs::path& path, const SecretString* password, const BuildChanges& changes = {},
            zip::DerivedKeyCache* keys = nullptr) {
    Built b{path, set.entries().size(), {}};
    auto w = zip::Writer::create(path);
    EXPECT_TRUE(w.ok());
    w->keep_keys_in(keys);
    std::vector<std::uint8_t> buf(1048576);
    for (const InputEntry& e : set.entries()) {
        if (!e.is_dir) {
            auto src = set.open_entry(e);
            EXPECT_TRUE(src.ok());
            std::uint64_t n = 0;
            const bool keep = e.name != changes.skip;
            if (keep) {
                EXPECT_TRUE(w->begin_file({e.name, zip::method::deflate, 6, {}, 0100644, false, password}).ok());
            }
            for (;;) {
                auto got = src->read(buf);
                EXPECT_TRUE(got.ok());
                if (!got.ok() || *got == 0)
                    break;
                if (keep) {
                    EXPECT_TRUE(w->write({buf.data(), *got}).ok());
                }
                n += *got;
            }
            if (keep) {
                EXPECT_TRUE(w->end_file().ok());
            }
            b.written[e.name] = n;
        } else if (e.name != changes.skip) {
            EXPECT_TRUE(w->add_directory(e.name + "/", {}).ok());
        }
    }
    if (!changes.extra.empty()) {
        EXPECT_TRUE(w->begin_file({changes.extra, zip::method::store, 0, {}, 0100644, false, password}).ok());
        EXPECT_TRUE(w->write({reinterpret_cast<const std::uint8_t*>("x"), 1}).ok());
        EXPECT_TRUE(w->end_file().ok());
    }
    EXPECT_TRUE(w->finish().ok());
    return b;
}

// The names and sizes the walk promises, for archives made by another tool from the same tree.
WrittenFiles written_from_walk(const InputSet& set) {
    WrittenFiles w;
    for (const InputEntry& e : set.entries())
        if (!e.is_dir)
            w[e.name] = e.size;
    return w;
}

Result<VerifiedArchive> verify(const Built& b, const SecretString* password, EntryDigests* digests = nullptr,
                               const zip::DerivedKeyCache* keys = nullptr) {
    NullJobReporter reporter;
    CancelFlag cancel{false};
    return zip_verify(b.path, password, b.entries, b.written, digests, reporter, cancel, keys);
}

// Where an entry's stored data (for AES: salt, verifier, ciphertext, authentication code) starts, and its size.
std::pair<std::uint64_t, std::uint64_t> stored_data(const fs::path& archive, std::string_view entry_name) {
    auto r = zip::Reader::open(archive);
    EXPECT_TRUE(r.ok());
    for (std::size_t i = 0; r.ok() && i < r->entries().size(); ++i) {
        if (r->entries()[i].name != entry_name)
            continue;
        auto start = r->data_start(i);
        EXPECT_TRUE(start.ok());
        return {start.ok() ? *start : 0, r->entries()[i].compressed_size};
    }
    ADD_FAILURE() << "no entry " << entry_name;
    return {0, 0};
}

void flip_byte_at(const fs::path& archive, std::uint64_t at) {
    std::string bytes = slurp(archive);
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    spit(archive, bytes);
}

constexpr std::size_t kSaltSize = 16; // AES-256

// Flips one byte in the middle of an entry's stored data.
void flip_data_byte(const fs::path& archive, std::string_view entry_name) {
    std::uint64_t at = 0;
    {
        auto r = zip::Reader::open(archive);
        ASSERT_TRUE(r.ok());
        for (std::size_t i = 0; i < r->entries().size(); ++i) {
            if (r->entries()[i].name != entry_name)
                continue;
            auto start = r->data_start(i);
            ASSERT_TRUE(start.ok());
            at = *start + r->entries()[i].compressed_size / 2;
        }
    }
    ASSERT_NE(at, 0u);
    std::string bytes = slurp(archive);
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    spit(archive, bytes);
}

class ZipVerifyGood : public ::testing::TestWithParam<bool> {};

TEST_P(ZipVerifyGood, PassesReadsEveryByteAndHashesTheWholeFile) {
    const SecretString* password = GetParam() ? &kPassword : nullptr;
    test::TempDir dir;
    const InputSet set = walk(make_tree(dir));
    const Built b = build(set, dir / ".kesrazip-abcdef.part", password);
    const std::string before = slurp(b.path);

    test::RecordingReporter reporter;
    CancelFlag cancel{false};
    EntryDigests digests;
    auto r = zip_verify(b.path, password, b.entries, b.written, &digests, reporter, cancel);
    ASSERT_TRUE(r.ok()) << r.error().message();

    EXPECT_EQ(r->total_bytes, 5000u + 3 * 1048576 + 17);
    EXPECT_EQ(r->archive_sha256, sha256sum(b.path));
    EXPECT_EQ(slurp(b.path), before); // never changed

    // The digests are those of the original files, the empty file's that of empty input.
    ASSERT_EQ(digests.size(), 3u);
    EXPECT_EQ(crypto::hex_lower(digests.at("tree/sub/big.bin")), digest_hex(slurp(dir / "tree/sub/big.bin")));
    EXPECT_EQ(crypto::hex_lower(digests.at("tree/notes.txt")), digest_hex(std::string(5000, 'n')));
    EXPECT_EQ(crypto::hex_lower(digests.at("tree/sub/empty.txt")), digest_hex(""));

    // Content chunks first, then the hash phase for what the reading skipped: no more than the
    // central directory and the end records, so the archive was hashed while it was verified.
    ASSERT_EQ(reporter.phases, std::vector<JobPhase>{JobPhase::hash});
    ASSERT_EQ(reporter.totals.size(), 1u);
    auto reader = zip::Reader::open(b.path);
    ASSERT_TRUE(reader.ok());
    const std::uint64_t tail = fs::file_size(b.path) - reader->central_directory_offset();
    EXPECT_LE(reporter.totals[0], tail);
    std::uint64_t content = 0;
    std::uint64_t hashed = 0;
    for (std::size_t i = 0; i < reporter.advances.size(); ++i)
        (content < r->total_bytes ? content : hashed) += reporter.advances[i];
    EXPECT_EQ(content, r->total_bytes);
    EXPECT_EQ(hashed, reporter.totals[0]);
    for (const std::uint64_t a : reporter.advances)
        EXPECT_LE(a, 1048576u);
    EXPECT_TRUE(reporter.currents.empty());
}

INSTANTIATE_TEST_SUITE_P(Encryption, ZipVerifyGood, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Aes256" : "Plain"; });

// 7-Zip's own AES-256 archive of the same tree passes against the walk; its order and its
// headers are not ours.
TEST(ZipVerify, SevenZipArchiveOfTheTreeAgainstItsWalk) {
    test::TempDir dir;
    const InputSet set = walk(make_tree(dir));
    const fs::path archive = dir / "7z.zip";
    const std::string cmd = "cd '" + dir.path().string() + "' && 7zz a -tzip -mem=AES256 -p'" +
                            std::string(kPassword.view()) + "' 7z.zip tree >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const Built b{archive, set.entries().size(), written_from_walk(set)};

    auto r = verify(b, &kPassword);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->total_bytes, 5000u + 3 * 1048576 + 17);
    EXPECT_EQ(r->archive_sha256, sha256sum(archive));

    const SecretString wrong("verify-me 42");
    r = verify(b, &wrong);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::WrongPassword);
}

struct FailureCase {
    const char* what;
    bool encrypted;
    BuildChanges changes;
    std::function<void(Built&)> damage;
    std::function<const SecretString*()> password; // none: the archive's own
    ErrorCode code;
    std::string message; // the whole text, or its start where the walk's order decides the rest
};

TEST(ZipVerify, EachDifferenceFailsWithItsError) {
    const SecretString wrong("Verify-Me 43");
    const FailureCase cases[] = {
        {"flipped AES byte",
         true,
         {},
         [](Built& b) { flip_data_byte(b.path, "tree/sub/big.bin"); },
         nullptr,
         ErrorCode::AuthenticationFailed,
         "encrypted data could not be authenticated (wrong password or corrupted data)"},
        {"flipped Deflate byte",
         false,
         {},
         [](Built& b) { flip_data_byte(b.path, "tree/sub/big.bin"); },
         nullptr,
         ErrorCode::AuthenticationFailed,
         "encrypted data could not be authenticated (wrong password or corrupted data)"},
        {"missing entry",
         true,
         {"tree/notes.txt", ""},
         nullptr,
         nullptr,
         ErrorCode::Internal,
         "internal error: verification found 4 entries, expected 5"},
        {"extra entry",
         true,
         {"", "tree/stray.txt"},
         nullptr,
         nullptr,
         ErrorCode::Internal,
         "internal error: verification found 6 entries, expected 5"},
        {"extra entry in place of a written one",
         true,
         {"tree/notes.txt", "tree/stray\u202e.txt"},
         nullptr,
         nullptr,
         ErrorCode::Internal,
         "internal error: unexpected entry during verification: tree/stray\\u{202E}.txt"},
        {"changed size",
         true,
         {},
         [](Built& b) { b.written["tree/notes.txt"] = 5001; },
         nullptr,
         ErrorCode::Internal,
         "internal error: verification size mismatch: tree/notes.txt"},
        {"nothing was written",
         false,
         {},
         [](Built& b) { b.written.clear(); },
         nullptr,
         ErrorCode::Internal,
         "internal error: unexpected entry during verification: tree/"},
        {"wrong password", true, {}, nullptr, [&] { return &wrong; }, ErrorCode::WrongPassword, "wrong password"},
        {"no password",
         true,
         {},
         nullptr,
         [] { return nullptr; },
         ErrorCode::NoPasswordCandidate,
         "no password candidate found for this archive"},
        {"not a ZIP",
         false,
         {},
         [](Built& b) { spit(b.path, std::string(300, 'z')); },
         nullptr,
         ErrorCode::UnsupportedArchive,
         ""},
        {"no file", false, {}, [](Built& b) { fs::remove(b.path); }, nullptr, ErrorCode::Io, ""},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const InputSet set = walk(make_tree(dir));
        Built b = build(set, dir / "a.zip", c.encrypted ? &kPassword : nullptr, c.changes);
        if (c.damage)
            c.damage(b);
        const SecretString* password = c.password ? c.password() : (c.encrypted ? &kPassword : nullptr);
        auto r = verify(b, password);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), c.code) << r.error().message();
        EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().message();
    }
}

// Entries are checked side by side, but what fails is what the reading in archive order meets
// first: a damaged large entry early on wins over an unexpected small one after it, though that
// one's check ends long before.
TEST(ZipVerify, TheFirstFailureInArchiveOrderIsTheOneReported) {
    test::TempDir dir;
    const InputSet set = walk(make_tree(dir));
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged, then unexpected" : "only unexpected");
        const fs::path path = dir / (damaged ? "d.zip" : "u.zip");
        BuildChanges changes;
        changes.extra = "tree/zz-extra.txt";
        Built b = build(set, path, &kPassword, changes);
        ++b.entries; // the extra entry is counted, so the count passes
        if (damaged)
            flip_data_byte(path, "tree/sub/big.bin");
        auto r = verify(b, &kPassword);
        ASSERT_FALSE(r.ok());
        if (damaged) {
            EXPECT_EQ(r.error().code(), ErrorCode::AuthenticationFailed) << r.error().message();
        } else {
            EXPECT_EQ(r.error().message(), "internal error: unexpected entry during verification: tree/zz-extra.txt");
        }
    }
}

// Small entries are checked many to a task: every one of hundreds is still read back with the
// writer's keys (its digest is its content's), and damage in a later task behind damage in an
// earlier one reports the earlier.
TEST(ZipVerify, ManySmallEntriesAreEachCheckedAndReportedInOrder) {
    test::TempDir dir;
    const fs::path root = dir / "many";
    std::map<std::string, std::string> contents;
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d.txt", i);
        const std::string content = random_bytes(static_cast<std::size_t>(1 + i * 37 % 3000), static_cast<unsigned>(i));
        spit(root / name, content);
        contents["many/" + std::string(name)] = content;
    }
    const InputSet set = walk(root);

    zip::DerivedKeyCache keys(kPassword);
    const Built b = build(set, dir / "a.zip", &kPassword, {}, &keys);
    EntryDigests digests;
    auto r = verify(b, &kPassword, &digests, &keys);
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(digests.size(), contents.size());
    std::uint64_t total = 0;
    for (const auto& [name, content] : contents) {
        EXPECT_EQ(crypto::hex_lower(digests[name]), digest_hex(content)) << name;
        total += content.size();
    }
    EXPECT_EQ(r->total_bytes, total);
    EXPECT_EQ(r->archive_sha256, sha256sum(b.path));

    // The walk's order is the file system's: damage the entry read back last, then one before it.
    const std::string last = set.entries().back().name;
    const std::string earlier = set.entries()[set.entries().size() / 3].name;
    const auto [start, size] = stored_data(b.path, last);
    flip_byte_at(b.path, start + kSaltSize + 2 + (size - kSaltSize - 12) / 2); // its ciphertext
    r = verify(b, &kPassword, nullptr, &keys);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::AuthenticationFailed) << r.error().message();
    flip_byte_at(b.path, stored_data(b.path, earlier).first + kSaltSize); // its password verifier
    r = verify(b, &kPassword, nullptr, &keys);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::WrongPassword) << r.error().message();
}

TEST(ZipVerify, FoldersAreCountedButNeverCompared) {
    test::TempDir dir;
    fs::create_directories(dir / "only" / "inner");
    const InputSet set = walk(dir / "only");
    const Built folders = build(set, dir / "folders.zip", &kPassword);
    auto r = verify(folders, &kPassword);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->total_bytes, 0u);
    EXPECT_EQ(r->archive_sha256, sha256sum(folders.path));

    // A name ending in a backslash is a folder too.
    Built b{dir / "backslash.zip", 2, {{"a.txt", 2}}};
    auto w = zip::Writer::create(b.path);
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w->add_directory("old\\", {}).ok());
    ASSERT_TRUE(w->begin_file({"a.txt", zip::method::deflate, 6, {}, 0100644, false, nullptr}).ok());
    ASSERT_TRUE(w->write({reinterpret_cast<const std::uint8_t*>("hi"), 2}).ok());
    ASSERT_TRUE(w->end_file().ok());
    ASSERT_TRUE(w->finish().ok());
    r = verify(b, nullptr);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->total_bytes, 2u);
}

// A name that is not UTF-8 is read as code page 437, in the comparison and in the message.
TEST(ZipVerify, LegacyNamesAreCodePage437) {
    test::TempDir dir;
    const std::string raw = "\x80"
                            "a\xE1\xFF.txt";
    const std::string text = "\u00C7a\u00DF\u00A0.txt";
    EXPECT_EQ(cp437_to_utf8(raw), text);
    EXPECT_EQ(zip_name_text("caf\u00e9"), "caf\u00e9");

    Built b{dir / "legacy.zip", 1, {{text, 1}}};
    auto w = zip::Writer::create(b.path);
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w->begin_file({raw, zip::method::store, 0, {}, 0100644, false, nullptr}).ok());
    ASSERT_TRUE(w->write({reinterpret_cast<const std::uint8_t*>("x"), 1}).ok());
    ASSERT_TRUE(w->end_file().ok());
    ASSERT_TRUE(w->finish().ok());
    EXPECT_TRUE(verify(b, nullptr).ok());

    b.written = {{raw, 1}};
    auto r = verify(b, nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "internal error: unexpected entry during verification: " + text);
}

// Cancels when the reporter sees the given moment.
class CancellingReporter final : public JobReporter {
public:
    CancellingReporter(CancelFlag& flag, bool at_hash_phase) : flag_(flag), at_hash_(at_hash_phase) {}
    std::uint64_t bytes = 0;

    void set_phase(JobPhase p) override {
        if (at_hash_ && p == JobPhase::hash)
            flag_ = true;
    }
    void set_total(std::uint64_t) override {}
    void set_current(std::string_view) override {}
    void advance(std::uint64_t n) override {
        bytes += n;
        if (!at_hash_)
            flag_ = true;
    }
    void candidate(std::uint64_t, std::uint64_t) override {}
    bool confirm_many(std::uint64_t, bool) override { return false; }
    ConflictAnswer conflict(std::string_view) override { return {}; }

private:
    CancelFlag& flag_;
    bool at_hash_;
};

TEST(ZipVerify, CancelTakesEffectAtTheNextEntryOrHashRead) {
    test::TempDir dir;
    const InputSet set = walk(make_tree(dir));
    const Built b = build(set, dir / "a.zip", &kPassword);

    for (const bool at_hash : {false, true}) {
        SCOPED_TRACE(at_hash ? "closing pass" : "content");
        CancelFlag cancel{false};
        CancellingReporter reporter(cancel, at_hash);
        auto r = zip_verify(b.path, &kPassword, b.entries, b.written, nullptr, reporter, cancel);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), ErrorCode::Cancelled);
        if (at_hash) {
            EXPECT_EQ(reporter.bytes, 5000u + 3 * 1048576 + 17); // all content, no hash read
        } else {
            // The entry whose first chunk raised the flag was read to its end, and no other.
            EXPECT_TRUE(reporter.bytes == 5000u || reporter.bytes == 3 * 1048576 + 17) << reporter.bytes;
        }
    }
}

// ---- Keys the writer derived, reused by the read-back of the same fresh archive

TEST(ZipVerifyKeyCache, TheWritersKeysVerifyTheArchiveAsADerivationWould) {
    test::TempDir dir;
    const InputSet set = walk(make_tree(dir));
    zip::DerivedKeyCache keys(kPassword);
    const Built b = build(set, dir / "a.zip", &kPassword, {}, &keys);
    EXPECT_EQ(keys.size(), 3u); // one per file entry; folders have no keys

    EntryDigests with_cache;
    EntryDigests without;
    auto cached = verify(b, &kPassword, &with_cache, &keys);
    ASSERT_TRUE(cached.ok()) << cached.error().message();
    auto derived = verify(b, &kPassword, &without);
    ASSERT_TRUE(derived.ok()) << derived.error().message();
    EXPECT_EQ(cached->total_bytes, derived->total_bytes);
    EXPECT_EQ(cached->archive_sha256, sha256sum(b.path));
    EXPECT_EQ(with_cache, without);

    // A cache that holds none of the salts, or holds them for another password, is not used: every
    // entry is derived afresh and still verifies.
    const zip::DerivedKeyCache empty(kPassword);
    auto missed = verify(b, &kPassword, nullptr, &empty);
    EXPECT_TRUE(missed.ok()) << missed.error().message();
    zip::DerivedKeyCache other(SecretString("another password"));
    (void)build(set, dir / "other.zip", &kPassword, {}, &other);
    EXPECT_EQ(other.size(), 0u); // the writer's password is not the cache's
    auto foreign = verify(b, &kPassword, nullptr, &other);
    EXPECT_TRUE(foreign.ok()) << foreign.error().message();
}

// The cached material is only a faster derivation: the verifier, the authentication code and the
// content are still read from the file and checked.
TEST(ZipVerifyKeyCache, AnArchiveChangedOnDiskStillFails) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
        std::vector<ErrorCode> codes; // a changed salt derives a random verifier: 1 in 65,536 matches, the MAC then fails
    };
    const auto at = [](const fs::path& p, const char* name) { return stored_data(p, name); };
    const Case cases[] = {
        {"flipped ciphertext byte",
         [&](const fs::path& p) {
             const auto [start, size] = at(p, "tree/notes.txt");
             flip_byte_at(p, start + kSaltSize + 2 + (size - kSaltSize - 12) / 2);
         },
         {ErrorCode::AuthenticationFailed}},
        {"flipped authentication code byte",
         [&](const fs::path& p) {
             const auto [start, size] = at(p, "tree/notes.txt");
             flip_byte_at(p, start + size - 1);
         },
         {ErrorCode::AuthenticationFailed}},
        {"flipped verifier byte",
         [&](const fs::path& p) { flip_byte_at(p, at(p, "tree/notes.txt").first + kSaltSize); },
         {ErrorCode::WrongPassword}},
        {"changed salt (not in the cache)",
         [&](const fs::path& p) { flip_byte_at(p, at(p, "tree/notes.txt").first + 3); },
         {ErrorCode::WrongPassword, ErrorCode::AuthenticationFailed}},
        {"salts of two entries swapped (both in the cache)",
         [&](const fs::path& p) {
             const std::uint64_t a = at(p, "tree/notes.txt").first;
             const std::uint64_t b = at(p, "tree/sub/big.bin").first;
             std::string bytes = slurp(p);
             for (std::size_t k = 0; k < kSaltSize; ++k)
                 std::swap(bytes[a + k], bytes[b + k]);
             spit(p, bytes);
         },
         {ErrorCode::WrongPassword, ErrorCode::AuthenticationFailed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const InputSet set = walk(make_tree(dir));
        zip::DerivedKeyCache keys(kPassword);
        const Built b = build(set, dir / "a.zip", &kPassword, {}, &keys);
        c.damage(b.path);
        auto r = verify(b, &kPassword, nullptr, &keys);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), r.error().code()), c.codes.end())
            << r.error().message();
    }

    // Another password never reaches the cached keys.
    test::TempDir dir;
    zip::DerivedKeyCache keys(kPassword);
    const Built b = build(walk(make_tree(dir)), dir / "a.zip", &kPassword, {}, &keys);
    const SecretString wrong("Verify-Me 43");
    auto r = verify(b, &wrong, nullptr, &keys);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::WrongPassword);
}

// The reader does take its keys from the cache on a hit, and checks them against the file: material
// that does not belong to the salt fails as a wrong password would.
TEST(ZipVerifyKeyCache, CachedKeysAreCheckedAgainstTheFile) {
    test::TempDir dir;
    zip::DerivedKeyCache keys(kPassword);
    const Built b = build(walk(make_tree(dir)), dir / "a.zip", &kPassword, {}, &keys);
    const std::uint64_t start = stored_data(b.path, "tree/notes.txt").first;
    const std::string salt = slurp(b.path).substr(start, kSaltSize);
    const std::span<const std::uint8_t> salt_bytes(reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size());
    ASSERT_NE(keys.find(kPassword.view(), salt_bytes), nullptr);

    SecretBytes bogus(66);
    for (std::size_t k = 0; k < bogus.size(); ++k)
        bogus[k] = static_cast<std::uint8_t>(k);
    keys.put(kPassword.view(), salt_bytes, std::move(bogus));
    auto r = verify(b, &kPassword, nullptr, &keys);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::WrongPassword) << r.error().message();
}

// Reads in any order hash each byte once, in file order; the closing pass adds the rest.
TEST(ArchiveHashReader, EveryByteOnceInFileOrder) {
    test::TempDir dir;
    const std::string content = random_bytes(10000, 3);
    const fs::path file = dir.write("f.bin", content);
    auto reader = archive::ArchiveHashReader::open(file);
    ASSERT_TRUE(reader.ok());
    std::vector<std::uint8_t> buf(4000);

    const std::pair<std::uint64_t, std::size_t> reads[] = {
        {9000, 4000}, // the tail first: beyond the gap, nothing hashed
        {0, 1000},    // from the start
        {500, 1000},  // overlapping: only 1000..1500 is new
        {200, 100},   // already hashed
        {3000, 100},  // a gap again
        {1500, 2000}, // continues exactly where the hash stands
    };
    const std::uint64_t upto[] = {0, 1000, 1500, 1500, 1500, 3500};
    for (std::size_t i = 0; i < std::size(reads); ++i) {
        auto n = (*reader)->read_at(reads[i].first, {buf.data(), reads[i].second});
        ASSERT_TRUE(n.ok());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), *n), content.substr(reads[i].first, *n));
        EXPECT_EQ((*reader)->hashed_upto(), upto[i]) << i;
    }

    test::RecordingReporter reporter;
    CancelFlag cancel{false};
    auto digest = (*reader)->finish(buf, reporter, cancel);
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(crypto::hex_lower(*digest), digest_hex(content));
    EXPECT_EQ(reporter.totals, std::vector<std::uint64_t>{6500});
    EXPECT_EQ(reporter.advances, (std::vector<std::uint64_t>{4000, 2500}));
}

} // namespace
