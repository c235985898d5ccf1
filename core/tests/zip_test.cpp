// The ZIP writer and reader, cross-checked with 7-Zip (7zz) in both directions.
#include "kesra/zip.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "archive/zip/format.hpp"
#include "support/file_bytes.hpp"
#include "support/raw_zip.hpp"
#include "support/temp_dir.hpp"
#include "support/test_seams.hpp"
#include "util/work_pool.hpp"

using namespace kesra;
using namespace kesra::zip;
using kesra::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The same text is spelled out in the switches of several 7-Zip commands further down, which
// cannot use this constant. Change it here and those literals must change with it, or our reader
// will be given a password the archives were not made with.
const SecretString kPassword("s3cret-Pass");

using kesra::test::random_bytes;
using kesra::test::slurp;
using kesra::test::spit;

// Text that compresses, long enough to cross several 1 MiB buffers.
std::string text_bytes(std::size_t n) {
    // The text depends on n alone: the numbers run 0, 919, 838 and so on (i * 7919 mod 1000), and
    // the last line is cut to reach exactly n bytes. Tests build the expected content afresh and
    // compare it with what was archived earlier, so the result must stay the same for the same n.
    // A shorter text is a prefix of a longer one.
    std::string s;
    unsigned i = 0;
    while (s.size() < n)
        s += "line " + std::to_string(i++ * 7919 % 1000) + " of some compressible text\n";
    s.resize(n);
    return s;
}

// The result is the wait status of std::system, not the exit code: success is 0, while an exit
// code of 2 comes back as 2 << 8 = 512 on POSIX. A missing 7zz also gives a nonzero status, so
// tests fail rather than skip. With standard input at /dev/null, a password prompt meets end of
// file instead of waiting. In a "cd ... && 7zz ..." command the redirections apply to the last
// part only.
int run(const std::string& cmd) { return std::system((cmd + " </dev/null >/dev/null 2>&1").c_str()); }

// The span borrows the characters and copies nothing, so the string behind the view must live as
// long as the span is used.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Reads an entry to its end, where a read gives 0 bytes. An error from opening or from any read is
// returned in place of the text, and what was read so far is dropped. Reading to the end matters
// to the damage tests: some failures, such as a CRC mismatch, can be known only once all the
// content has gone by.
Result<std::string> read_entry(Reader& r, std::size_t i, const SecretString* pw) {
    KESRA_TRY_ASSIGN(er, r.open_entry(i, pw));
    std::string out;
    // The size does not divide 1 MiB (ten reads leave 48,576 bytes over), so reads do not line up
    // with buffers of that size.
    std::vector<std::uint8_t> buf(100000);
    while (true) {
        KESRA_TRY_ASSIGN(n, er->read(buf));
        if (n == 0)
            return out;
        out.append(reinterpret_cast<const char*>(buf.data()), n);
    }
}

// The index found is the position in entries(), which is also what open_entry and data_start take.
// With duplicate names the first one wins.
std::optional<std::size_t> find(const Reader& r, std::string_view name) {
    for (std::size_t i = 0; i < r.entries().size(); ++i)
        if (r.entries()[i].name == name)
            return i;
    return std::nullopt;
}

// The name serves both as the entry's name in the archive and as the path below the temporary
// folder, with '/' between its parts. The content is raw bytes and may hold NULs.
struct InputFile {
    std::string name;
    std::string content;
};

// The order counts: write_archive puts "docs/" first, so the archive has five entries, with the
// folder at index 0 and docs/readme.txt at index 1, and tests use those indexes directly. Between
// them the files cover text that ends 17 bytes past a MiB boundary, data that does not compress,
// no data at all, and a name outside ASCII.
std::vector<InputFile> sample_files() {
    return {
        {"docs/readme.txt", text_bytes(3 * 1024 * 1024 + 17)},
        {"docs/random.bin", random_bytes(1500000, 1)},
        {"empty.txt", ""},
        {"\xe8\xb3\x87\xe6\x96\x99/\xe3\x83\x8e\xe3\x83\xbc\xe3\x83\x88.txt", "Japanese name\n"},
    };
}

// An archive of one entry, written in one piece.
void write_one_entry(const fs::path& zip, const FileOptions& o, std::string_view content) {
    // A failed ASSERT here returns from this helper only, not from the test that called it.
    // Callers therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on to read an
    // archive that was not completed.
    auto w = Writer::create(zip);
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w->begin_file(o).ok());
    ASSERT_TRUE(w->write(bytes(content)).ok());
    ASSERT_TRUE(w->end_file().ok());
    ASSERT_TRUE(w->finish().ok());
}

// Writes the sample tree with a folder entry first.
void write_archive(const fs::path& path, std::uint16_t m, int level, const SecretString* pw,
                   std::string_view comment = {}) {
    // As the ASSERTs leave only this function, each caller that goes on to use the archive should
    // check HasFatalFailure() or the like after the call. The password pointer may be null for a
    // plain archive; it is given to the files but not to the folder entry.
    auto w = Writer::create(path);
    ASSERT_TRUE(w.ok()) << w.error().debug_string();
    ASSERT_TRUE(w->add_directory("docs/", {}).ok());
    for (const auto& f : sample_files()) {
        FileOptions o;
        o.name = f.name;
        o.method = m;
        o.level = level;
        // The seconds are odd on purpose of the format's limits: DOS time counts in steps of two
        // seconds, so 31 is kept as 15 and reads back as 30.
        o.modified = *dos_from_civil(2023, 7, 14, 13, 45, 31);
        o.password = pw;
        ASSERT_TRUE(w->begin_file(o).ok());
        // Uneven chunks, as a file read in pieces would give them.
        std::size_t at = 0, step = 1;
        // The chunks grow as 1, 4, 13, 40, 121 and so on. For the 3 MiB text, thirteen of them
        // cover 1,195,735 bytes and the last write takes the remaining 1,950,010, so one entry
        // sees both single bytes and a write larger than 1 MiB. For the empty file the loop does
        // not run, and the entry is begun and ended with no write between.
        while (at < f.content.size()) {
            const std::size_t n = std::min(step, f.content.size() - at);
            ASSERT_TRUE(w->write(bytes(std::string_view(f.content).substr(at, n))).ok());
            at += n;
            step = step * 3 + 1;
        }
        // end_file returns the number of plaintext bytes taken in, not the compressed size, so it
        // must equal the content's length whatever the method or password.
        auto n = w->end_file();
        ASSERT_TRUE(n.ok());
        EXPECT_EQ(*n, f.content.size());
    }
    // The comment is set after the last entry and before finish, which writes the archive's end.
    // With the default empty comment this leaves the archive without one.
    ASSERT_TRUE(w->set_comment(comment).ok());
    ASSERT_TRUE(w->finish().ok());
}

// ZIP numbers are little-endian and need not be aligned, so they are put together from bytes.
// Neither this nor u32at checks bounds: the caller must know that the whole number lies inside the
// string.
std::uint16_t u16at(const std::string& s, std::size_t i) {
    return detail::le16(reinterpret_cast<const std::uint8_t*>(s.data() + i));
}
std::uint32_t u32at(const std::string& s, std::size_t i) {
    return detail::le32(reinterpret_cast<const std::uint8_t*>(s.data() + i));
}

// A one-entry archive around an already-compressed payload, for methods no writer here produces.
std::string handmade_zip(std::string_view name, std::uint16_t m, std::string_view payload, std::string_view plain,
                         std::uint32_t crc) {
    // Builds the three parts in file order: local header with name and payload, central header
    // with name, end record. `plain` gives only the uncompressed size, and the payload and CRC are
    // taken as they come, so the caller must make them agree. The name has to be ASCII or code
    // page 437, since the flags are written as 0 and so do not mark it as UTF-8.
    detail::Builder b;
    // From "version needed" to "extra length": the same in the local and the central header.
    const auto shared_fields = [&] {
        // These fields come to 26 bytes. With the 4-byte signature the local header is 30 bytes
        // long; with signature, "version made by" and the 14 bytes that follow, the central one is
        // 46. Adding or dropping a field here shifts both headers.
        b.u16(63);
        b.u16(0);
        b.u16(m);
        b.u16(0);
        b.u16(33);
        b.u32(crc);
        b.u32(static_cast<std::uint32_t>(payload.size()));
        b.u32(static_cast<std::uint32_t>(plain.size()));
        b.u16(static_cast<std::uint16_t>(name.size()));
        b.u16(0);
    };
    b.u32(detail::kLocalSig);
    shared_fields();
    b.bytes(name);
    b.bytes(payload);
    // Taken before the central signature is appended, as the end record must give the offset where
    // the directory starts. The directory's size is worked out from it after the name has been
    // added.
    const auto cd = b.out.size();
    b.u32(detail::kCentralSig);
    b.u16(63); // version made by
    shared_fields();
    // In order: comment length, disk number, internal attributes, external attributes and the
    // offset of the local header. The last is 0 because the local header is the first thing in the
    // archive; anything put in front of it would have to be added here.
    b.u16(0);
    b.u16(0);
    b.u16(0);
    b.u32(0);
    b.u32(0);
    b.bytes(name);
    const auto cd_size = b.out.size() - cd;
    // The end record takes 22 bytes: two disk numbers, the entry count on this disk and in total
    // (1 and 1), the directory's size and then its offset, and an empty comment.
    b.u32(detail::kEocdSig);
    b.u16(0);
    b.u16(0);
    b.u16(1);
    b.u16(1);
    b.u32(static_cast<std::uint32_t>(cd_size));
    b.u32(static_cast<std::uint32_t>(cd));
    b.u16(0);
    return b.out;
}

// The CRC comes straight from zlib, so the checks do not lean on the library's own CRC results.
// crc32_z takes a size_t length, where crc32 would take a 32-bit one. Empty content gives 0.
std::uint32_t crc_of(std::string_view s) {
    return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(s.data()), s.size()));
}

} // namespace

// The label becomes part of the test's name, so it must be unique in the suite and hold only
// letters, digits and underscores. The same method and level are used for each file in the
// archive.
struct WriteCase {
    const char* label;
    std::uint16_t method;
    int level;
    bool encrypted;
};

class ZipWriteRoundTrip : public ::testing::TestWithParam<WriteCase> {};

// Every level, with and without a password: 7-Zip tests and extracts the archive to the same bytes,
// and our reader reads the same bytes back.
TEST_P(ZipWriteRoundTrip, SevenZipAndOurReaderAgree) {
    const auto& c = GetParam();
    TempDir dir;
    const auto zip = dir / "out.zip";
    const SecretString* pw = c.encrypted ? &kPassword : nullptr;
    write_archive(zip, c.method, c.level, pw);
    if (HasFatalFailure())
        return;

    // The password switch is passed for the unencrypted archives too, where 7-Zip has no use for
    // it and still has to report success. The leading space separates it from the command letter.
    const std::string pwarg = std::string(" -p") + std::string(kPassword.view());
    EXPECT_EQ(run("7zz t" + pwarg + " '" + zip.string() + "'"), 0);
    // An ASSERT, unlike the test command above it, because the comparisons that follow read the
    // extracted files. The quotes keep a temporary path with spaces as one argument.
    ASSERT_EQ(run("7zz x" + pwarg + " -o'" + (dir / "x").string() + "' '" + zip.string() + "'"), 0);
    for (const auto& f : sample_files())
        EXPECT_EQ(slurp(dir / "x" / f.name), f.content) << f.name;
    EXPECT_TRUE(fs::is_directory(dir / "x" / "docs"));

    auto r = Reader::open(zip);
    ASSERT_TRUE(r.ok()) << r.error().debug_string();
    // Four sample files and the "docs/" folder entry, with no parent entry added for the second
    // folder that occurs in a file name.
    ASSERT_EQ(r->entries().size(), 5u);
    EXPECT_TRUE(r->entries()[0].is_directory());
    for (const auto& f : sample_files()) {
        const auto i = find(*r, f.name);
        ASSERT_TRUE(i) << f.name;
        const Entry& e = r->entries()[*i];
        // For an AES entry too, `method` is the compression used inside the encryption. The
        // header's own method field holds 99 there, as HeaderBytesAsWritten checks.
        EXPECT_EQ(e.method, c.method);
        EXPECT_EQ(e.encryption, c.encrypted ? Encryption::winzip_aes : Encryption::none);
        auto got = read_entry(*r, *i, pw);
        ASSERT_TRUE(got.ok()) << got.error().debug_string();
        EXPECT_EQ(*got, f.content) << f.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, ZipWriteRoundTrip,
                         ::testing::Values(WriteCase{"store", method::store, 0, false},
                                           WriteCase{"fast", method::deflate, 1, false},
                                           WriteCase{"normal", method::deflate, 6, false},
                                           WriteCase{"max", method::deflate, 9, false},
                                           WriteCase{"store_aes", method::store, 0, true},
                                           WriteCase{"fast_aes", method::deflate, 1, true},
                                           WriteCase{"normal_aes", method::deflate, 6, true},
                                           WriteCase{"max_aes", method::deflate, 9, true}),
                         [](const auto& p) { return std::string(p.param.label); });

// The header bytes: AE-2 extra field, made-by Unix, Unix mode, DOS time, UTF-8 flag, CRC 0, comment, 0600.
TEST(ZipWriter, HeaderBytesAsWritten) {
    TempDir dir;
    const auto zip = dir / "a.zip";
    const std::string comment = "KESRA-ID:0b7e7c1c-5d0e-4a6f-9f3e-2c1d0e9a8b7c";
    write_archive(zip, method::deflate, 6, &kPassword, comment);
    if (HasFatalFailure())
        return;

    struct stat st{};
    ASSERT_EQ(::stat(zip.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const std::string z = slurp(zip);
    // 22 bytes is the length of an end record without its comment. The check comes before the
    // subtractions below, which would wrap round on a shorter file.
    ASSERT_GE(z.size(), 22 + comment.size());
    EXPECT_EQ(z.substr(z.size() - comment.size()), comment);
    // The comment's length is the last two bytes of the end record, directly before the comment.
    // Here the comment has 45 characters, so the record begins 67 bytes before the end of the
    // file.
    EXPECT_EQ(u16at(z, z.size() - comment.size() - 2), comment.size());

    const auto dos = *dos_from_civil(2023, 7, 14, 13, 45, 31);
    // The date packs the year since 1980, the month and the day: 43 << 9 | 7 << 5 | 14 = 22254.
    // The time packs hours, minutes and half seconds: 13 << 11 | 45 << 5 | 15 = 28079.
    EXPECT_EQ(dos.date, ((2023 - 1980) << 9) | (7 << 5) | 14);
    EXPECT_EQ(dos.time, (13 << 11) | (45 << 5) | 15);

    // Walk the central directory by hand.
    const std::size_t eocd = z.size() - comment.size() - 22;
    ASSERT_EQ(u32at(z, eocd), detail::kEocdSig);
    // The end record holds the directory's offset at byte 16 and the total entry count at byte 10.
    // Both can be used as they stand because an archive this small needs no ZIP64 records, and
    // nothing has been put in front of it.
    std::size_t p = u32at(z, eocd + 16);
    int files = 0;
    for (int i = 0; i < u16at(z, eocd + 10); ++i) {
        ASSERT_EQ(u32at(z, p), detail::kCentralSig);
        EXPECT_EQ(u16at(z, p + 4), (3 << 8) | 63);
        const std::uint16_t flags = u16at(z, p + 8);
        // The fixed part of a central header is 46 bytes, followed by the name, the extra field
        // and the entry comment. The lengths at 28, 30 and 32 are needed both to cut these out and
        // to reach the next header.
        const std::size_t nlen = u16at(z, p + 28), xlen = u16at(z, p + 30);
        const std::string name = z.substr(p + 46, nlen);
        const std::string extra = z.substr(p + 46 + nlen, xlen);
        // A Unix writer keeps the file mode in the upper 16 bits of the external attributes, so
        // the values compared below include the file type: 040000 for a folder, 0100000 for a
        // regular file.
        const std::uint32_t mode = u32at(z, p + 38) >> 16;
        const bool ascii = std::all_of(name.begin(), name.end(), [](char ch) { return ch > 0; });
        EXPECT_EQ((flags & 0x0800) != 0, !ascii) << name;
        if (name.back() == '/') {
            EXPECT_EQ(mode, 040755u);
            EXPECT_EQ(flags & 1, 0) << "folders are never encrypted";
            EXPECT_EQ(u16at(z, p + 10), 0);
        } else {
            ++files;
            EXPECT_EQ(mode, 0100644u);
            EXPECT_EQ(flags & 1, 1);
            EXPECT_EQ(u16at(z, p + 10), 99);
            EXPECT_EQ(u32at(z, p + 16), 0u) << "AE-2 leaves the CRC out";
            EXPECT_EQ(u16at(z, p + 12), dos.time);
            EXPECT_EQ(u16at(z, p + 14), dos.date);
            // 0x9901, size 7, vendor version 2, "AE", strength 3, real method 8.
            EXPECT_EQ(extra, std::string("\x01\x99\x07\x00\x02\x00" "AE\x03\x08\x00", 11)) << name;
            // The local header carries the same extra field.
            const std::size_t lh = u32at(z, p + 42);
            ASSERT_EQ(u32at(z, lh), detail::kLocalSig);
            EXPECT_EQ(z.substr(lh + 30 + u16at(z, lh + 26), u16at(z, lh + 28)), extra);
            EXPECT_EQ(u32at(z, lh + 14), 0u);
        }
        // Steps over the variable parts too, the entry comment included. One wrong length would
        // make the signature check fail at the next turn of the loop.
        p += 46 + nlen + xlen + u16at(z, p + 32);
    }
    // Makes sure that the file branch ran for all four files: had the directory listed fewer
    // entries, the checks in the loop would have passed without looking at them.
    EXPECT_EQ(files, 4);

    auto r = Reader::open(zip);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->comment(), comment);
    EXPECT_EQ(r->entries()[1].modified, dos);
    EXPECT_EQ(r->entries()[1].unix_mode(), 0100644u);
    EXPECT_EQ(r->entries()[1].aes_version, 2);
    EXPECT_EQ(r->entries()[1].aes_strength, 3);
}

TEST(ZipWriter, CreateNeverOpensAnExistingName) {
    TempDir dir;
    const auto p = dir.write("taken.part", "keep me");
    // The name is already taken, so create has to fail without truncating or replacing the file.
    // The error code alone would not show that, which is why the old content is read back.
    auto w = Writer::create(p);
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().code(), ErrorCode::OutputExists);
    EXPECT_EQ(slurp(p), "keep me");
}

TEST(ZipWriter, RefusesBadInputAndMisuse) {
    TempDir dir;
    auto w = Writer::create(dir / "a.zip");
    ASSERT_TRUE(w.ok());
    // The end record stores the comment's length in 16 bits, so 65,535 bytes is the longest that
    // fits and one more has to be refused.
    EXPECT_EQ(w->set_comment(std::string(65536, 'x')).error().code(), ErrorCode::InvalidArgument);
    EXPECT_TRUE(w->set_comment(std::string(65535, 'x')).ok());
    FileOptions o;
    o.name = "a";
    // Level 0 goes with Store and is refused for Deflate, the method a fresh FileOptions has. A
    // refusal of bad options does not end the writer: the second begin_file is again judged on its
    // arguments, and gets InvalidArgument rather than the Internal error of a stopped writer. Nor
    // does it leave an entry open, so the write at the end fails.
    o.level = 0;
    EXPECT_EQ(w->begin_file(o).error().code(), ErrorCode::InvalidArgument);
    o.level = 6;
    o.method = method::bzip2;
    EXPECT_EQ(w->begin_file(o).error().code(), ErrorCode::InvalidArgument);
    EXPECT_FALSE(w->write(bytes("x")).ok()) << "no entry is open";
}

// AES keystream failures cannot be provoked through OpenSSL, so the crypto module's test hook fails
// one batch of counter blocks. Random content goes out as it is under Store and in Deflate's stored
// blocks alike: none of it may reach the file unmasked, and the writer refuses everything after.
TEST(ZipWriter, AFailingKeystreamWritesNoPlaintextAndStopsTheWriter) {
    const std::string content = random_bytes(3 * 1024 * 1024, 7);
    for (const std::uint16_t m : {method::store, method::deflate}) {
        SCOPED_TRACE(m);
        TempDir dir;
        const fs::path path = dir / "a.zip";
        {
            // The inner scope destroys the writer before the file is read, so that what is
            // examined is the file as the writer leaves it behind.
            auto w = Writer::create(path);
            ASSERT_TRUE(w.ok());
            FileOptions o;
            o.name = "secret.bin";
            o.method = m;
            o.password = &kPassword;
            ASSERT_TRUE(w->begin_file(o).ok());
            // Past the first 1 MiB buffer, so that some ciphertext is already in the file.
            crypto::test_hook::fail_once(crypto::test_hook::Fault::block_encrypt, 300);
            const auto wrote = w->write(bytes(content));
            ASSERT_FALSE(wrote.ok());
            EXPECT_EQ(wrote.error().code(), ErrorCode::Internal);
            // Each of these would be a legal next step after a good write. They must fail because
            // the writer remembers the error; the hook fails only once, so the keystream itself
            // would work again by now.
            EXPECT_FALSE(w->write(bytes("more")).ok());
            EXPECT_FALSE(w->end_file().ok());
            EXPECT_FALSE(w->finish().ok());
        }
        const std::string on_disk = slurp(path);
        // Without this, the search below could pass on an empty file. At least 1 MiB on disk shows
        // that the failure struck after encrypted data had begun to go out.
        EXPECT_GE(on_disk.size(), std::size_t{1} << 20);
        // Looks for 32 bytes out of every 4096, which makes 768 probes over the 3 MiB. A run of 32
        // random bytes does not turn up in ciphertext by chance, so a hit means that plaintext was
        // written.
        for (std::size_t at = 0; at + 32 <= content.size(); at += 4096)
            ASSERT_EQ(on_disk.find(content.substr(at, 32)), std::string::npos) << "plaintext from " << at;
    }
}

// A salt that cannot be drawn (the random source is failed through the crypto module's test hook,
// as nothing else can fail it) comes after the header is buffered and deflate started: the entry is
// half made, so the writer takes no more work of any kind.
TEST(ZipWriter, AFailedBeginFileEndsTheWriter) {
    TempDir dir;
    auto w = Writer::create(dir / "a.zip");
    ASSERT_TRUE(w.ok());
    FileOptions o;
    o.name = "a.txt";
    o.password = &kPassword;
    crypto::test_hook::fail_once(crypto::test_hook::Fault::random);
    ASSERT_FALSE(w->begin_file(o).ok());
    // With no password the next begin_file needs no salt, and the hook is spent as well. A refusal
    // can now come only from the state the writer was left in.
    o.password = nullptr;
    // Fits the calls that return a Status. end_file returns a Result with a byte count, so it is
    // checked apart, for failure only.
    const auto refused = [](const Status& st) { return !st.ok() && st.error().code() == ErrorCode::Internal; };
    EXPECT_TRUE(refused(w->begin_file(o)));
    EXPECT_TRUE(refused(w->write(bytes("x"))));
    EXPECT_FALSE(w->end_file().ok());
    EXPECT_TRUE(refused(w->add_directory("d/", {})));
    EXPECT_TRUE(refused(w->finish()));
}

// ---- Content encoded apart from the writer

// `content` cut into blocks, each primed with the 32 KiB before it, the last one ending the stream.
std::vector<EncodedBlock> encode_in_blocks(std::string_view content, std::size_t block, std::uint16_t m, int level,
                                           bool on_the_pool) {
    std::vector<std::string_view> pieces;
    // The loop adds a piece before it tests for the end, so empty content still gives one empty
    // piece, which is needed to carry the end of the stream.
    for (std::size_t at = 0;; at += block) {
        pieces.push_back(content.substr(at, std::min(block, content.size() - at)));
        if (at + block >= content.size())
            break;
    }
    // With 3 * 65536 bytes in blocks of 65536 the loop makes three full pieces, and this adds a
    // fourth, empty one that ends the stream. It is cut from the content's end rather than made
    // from an empty literal, because its offset is worked out below from its data pointer.
    if (content.size() % block == 0 && !content.empty())
        pieces.push_back(content.substr(content.size())); // ending on a block boundary: an empty last block
    // Both vectors get their full size before a job starts. Each job writes only to its own index,
    // so the jobs need no lock, and no vector is resized while they hold references into it.
    std::vector<EncodedBlock> out(pieces.size());
    std::vector<Status> results(pieces.size(), ok_status());
    {
        // The jobs refer to locals of this function, so they must all be done before the results
        // are read. The scope sees to that: the group ends with it, ahead of the loop over the
        // results.
        util::TaskGroup tasks;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const std::size_t at = static_cast<std::size_t>(pieces[i].data() - content.data());
            // The primer is what precedes the block, at most 32 KiB, the reach of a Deflate
            // back-reference. At offset 0 it is empty, at 10,000 it is the first 10,000 bytes, and
            // at 100,000 it is the 32,768 bytes from 67,232 on.
            const std::string_view primer =
                content.substr(at >= 32768 ? at - 32768 : 0, std::min<std::size_t>(at, 32768));
            // The index and the primer are captured by value because they change or go away with
            // each turn of the loop, while a job on the pool may run later. The rest outlives the
            // group and is captured by reference.
            const auto job = [&, i, primer] {
                results[i] = encode_block(m, level, bytes(pieces[i]), bytes(primer), i + 1 == pieces.size(), out[i]);
            };
            if (on_the_pool)
                tasks.run(job);
            else
                job();
        }
    }
    for (const Status& st : results)
        EXPECT_TRUE(st.ok()) << st.error().message();
    return out;
}

// An independent check of the encoder: zlib inflates the joined blocks as one raw Deflate stream.
// The window bits of -15 mean a 32 KiB window with no zlib header or trailer, which is how ZIP
// stores Deflate data. The input length is cast to zlib's 32-bit count, so the stream must be
// below 4 GiB.
std::string raw_inflate(std::string_view stream) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    std::string out;
    std::vector<unsigned char> buf(1 << 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    int r = Z_OK;
    // Goes on while inflate makes progress. A stream without a last block ends in Z_BUF_ERROR once
    // its input is used up, and damage gives a data error; either way the loop stops and the check
    // after it fails.
    while (r == Z_OK) {
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
        r = inflate(&z, Z_NO_FLUSH);
        out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - z.avail_out);
    }
    EXPECT_EQ(r, Z_STREAM_END) << "one stream, ended by its last block";
    EXPECT_EQ(z.avail_in, 0u) << "nothing after the stream's end";
    inflateEnd(&z);
    return out;
}

TEST(ZipEncoder, BlocksJoinedAreOneDeflateStreamTheSameWhicheverThreadMadeThem) {
    // These 3,100,001 bytes make six blocks of 512 KiB, the last one of 478,561 bytes. The changes
    // from text to random data and back fall inside blocks, not on their edges.
    const std::string mixed = text_bytes(1500000) + random_bytes(700000, 9) + text_bytes(900001);
    struct Case {
        const char* what;
        std::string content;
        std::size_t block;
    };
    const std::vector<Case> cases = {
        {"many blocks, the last one short", mixed, 512 * 1024},
        {"ends on a block boundary", text_bytes(3 * 65536), 65536},
        {"one block", text_bytes(1000), 512 * 1024},
        {"empty", "", 512 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const int level : {1, 6, 9}) {
            // The same blocks are encoded on the pool and one after another on this thread. Equal
            // bytes show that a block depends only on its content, primer, level and place as the
            // last one, not on timing or on what a thread did before.
            const auto pooled = encode_in_blocks(c.content, c.block, method::deflate, level, true);
            const auto alone = encode_in_blocks(c.content, c.block, method::deflate, level, false);
            ASSERT_EQ(pooled.size(), alone.size());
            std::string stream;
            std::uint32_t crc = 0;
            std::uint64_t size = 0;
            for (std::size_t i = 0; i < pooled.size(); ++i) {
                EXPECT_EQ(pooled[i].data, alone[i].data) << "block " << i;
                stream.append(pooled[i].data.begin(), pooled[i].data.end());
                // The CRCs must be joined in stream order, each with the plaintext length of the
                // block being added, not its encoded length. An empty last block adds nothing.
                crc = crc32_join(crc, pooled[i].crc32, pooled[i].size);
                size += pooled[i].size;
            }
            EXPECT_EQ(raw_inflate(stream), c.content);
            EXPECT_EQ(crc, crc_of(c.content));
            EXPECT_EQ(size, c.content.size());
        }
    }
    // Refused for their arguments alone: the block encoder takes neither bzip2 nor Deflate at
    // level 0, the same limits that begin_file has.
    EncodedBlock unused;
    EXPECT_EQ(encode_block(method::bzip2, 6, {}, {}, true, unused).error().code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(encode_block(method::deflate, 0, {}, {}, true, unused).error().code(), ErrorCode::InvalidArgument);
}

// Random data costs Deflate as much time as text and gains nothing, so a piece whose sample does
// not shrink is stored inside the stream: stored blocks of up to 64 KiB, 5 bytes of header each,
// where Deflate's own choice after trying would cut them at its symbol buffer (about 16 KiB).
// Compressible content around it is still deflated, and every piece comes back as it was.
TEST(ZipEncoder, IncompressiblePiecesAreStoredInsideTheStreamAndTheRestDeflated) {
    constexpr std::size_t k64 = 65536;
    std::string alternating;
    // Even turns give text and odd ones random bytes, each with its own seed so that no random
    // piece can be coded as a copy of an earlier one. That makes four random pieces of 64 KiB, the
    // figure given for this content in the table.
    for (unsigned i = 0; i < 8; ++i)
        alternating += i % 2 == 0 ? text_bytes(k64) : random_bytes(k64, 20 + i);
    struct Case {
        const char* what;
        std::string content;
        std::size_t incompressible; // bytes expected stored, at most 5 bytes a piece over them
    };
    const std::vector<Case> cases = {
        {"random, whole pieces", random_bytes(8 * k64, 11), 8 * k64},
        {"random, a piece and one byte", random_bytes(k64 + 1, 12), k64 + 1},
        {"random, a last piece shorter than the sample", random_bytes(k64 + 4095, 13), k64 + 4095},
        {"random, the least that is tested", random_bytes(16 * 1024, 14), 16 * 1024},
        {"text after random", random_bytes(3 * k64, 15) + text_bytes(5 * k64), 3 * k64},
        {"random after text", text_bytes(3 * k64) + random_bytes(5 * k64, 16), 5 * k64},
        {"pieces taking turns", alternating, 4 * k64},
        {"text only", text_bytes(8 * k64 + 3), 0},
        {"random, too small to be tested", random_bytes(16 * 1024 - 1, 17), 0},
        {"empty", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const int level : {1, 6, 9}) {
            EncodedBlock whole;
            ASSERT_TRUE(encode_block(method::deflate, level, bytes(c.content), {}, true, whole).ok());
            EXPECT_EQ(raw_inflate({reinterpret_cast<const char*>(whole.data.data()), whole.data.size()}), c.content);
            EXPECT_EQ(whole.crc32, crc_of(c.content));
            const std::size_t text = c.content.size() - c.incompressible;
            // The bound allows 5 bytes for each stored block, two blocks to spare and 8 bytes
            // more. For 512 KiB of random data that is 5 * (8 + 2) + 8 = 58 bytes over the
            // content. Blocks of about 16 KiB would need some 32 headers, or 160 bytes, and fail
            // the check.
            if (c.incompressible == c.content.size() && !c.content.empty()) {
                EXPECT_LE(whole.data.size(), c.content.size() + 5 * (c.content.size() / 65535 + 2) + 8);
            } else if (c.incompressible > 0) {
                EXPECT_LE(whole.data.size(), c.incompressible + 5 * (c.incompressible / 65535 + 2) + text / 3);
            }
            // Cut in blocks across the pieces, on the pool: still one stream of the same content.
            std::string stream;
            // Blocks of 100,000 bytes do not line up with the 64 KiB pieces, so text and random
            // data meet inside blocks and the stored parts begin at other places than in the
            // single-block run.
            for (const EncodedBlock& b : encode_in_blocks(c.content, 100000, method::deflate, level, true))
                stream.append(b.data.begin(), b.data.end());
            EXPECT_EQ(raw_inflate(stream), c.content);
        }
    }
    // Without a CRC asked for (an AES entry records none), the content is encoded the same.
    const std::string content = random_bytes(3 * k64, 18) + text_bytes(k64);
    EncodedBlock with, without;
    ASSERT_TRUE(encode_block(method::deflate, 6, bytes(content), {}, true, with).ok());
    ASSERT_TRUE(encode_block(method::deflate, 6, bytes(content), {}, true, without, false).ok());
    EXPECT_EQ(with.data, without.data);
    EXPECT_EQ(with.crc32, crc_of(content));
    EXPECT_EQ(without.crc32, 0u);
}

// Entries encoded apart carry the headers begin_file gives the same options; with AES their data
// is the same kind of AE-2 stream, which 7-Zip and our reader check and read.
TEST(ZipWriter, EncodedEntriesHaveTheHeadersOfStreamedOnes) {
    for (const bool aes : {false, true}) {
        SCOPED_TRACE(aes ? "AES" : "plain");
        const SecretString* pw = aes ? &kPassword : nullptr;
        TempDir dir;
        const fs::path streamed = dir / "streamed.zip", encoded = dir / "encoded.zip";
        write_archive(streamed, method::deflate, 6, pw);
        {
            auto w = Writer::create(encoded);
            ASSERT_TRUE(w.ok());
            ASSERT_TRUE(w->add_directory("docs/", {}).ok());
            for (const auto& f : sample_files()) {
                FileOptions o;
                o.name = f.name;
                o.level = 6;
                o.modified = *dos_from_civil(2023, 7, 14, 13, 45, 31);
                o.password = pw;
                ASSERT_TRUE(w->begin_encoded(o).ok());
                // Stays empty for the plain archive. With AES the parts must go out in this order:
                // the header with the salt and password verifier, the encrypted blocks in stream
                // order, and the authentication code. The caller does this itself, as the writer
                // only passes encoded bytes through.
                std::optional<EntryEncryption> enc;
                if (aes) {
                    auto made = EntryEncryption::create(kPassword);
                    ASSERT_TRUE(made.ok());
                    enc.emplace(std::move(made).value());
                    ASSERT_TRUE(w->write_encoded(enc->header()).ok());
                }
                std::uint32_t crc = 0;
                // encrypt works in place, and its keystream and authentication run on from block
                // to block, so the blocks must be encrypted in the order they are written. Their
                // CRCs are those of the plaintext, taken while encoding, and are not affected by
                // it.
                for (EncodedBlock& b : encode_in_blocks(f.content, 512 * 1024, method::deflate, 6, true)) {
                    if (enc) {
                        ASSERT_TRUE(enc->encrypt(b.data).ok());
                    }
                    ASSERT_TRUE(w->write_encoded(b.data).ok());
                    crc = crc32_join(crc, b.crc32, b.size);
                }
                if (enc) {
                    auto mac = enc->finish();
                    ASSERT_TRUE(mac.ok());
                    ASSERT_TRUE(w->write_encoded(*mac).ok());
                }
                // The caller has to supply the plaintext's CRC and size, since the writer has seen
                // only encoded bytes. For AES the CRC is passed all the same, and the comparison
                // below shows that the entry records what a streamed one does.
                auto ended = w->end_encoded(crc, f.content.size());
                ASSERT_TRUE(ended.ok());
                EXPECT_EQ(*ended, f.content.size());
            }
            ASSERT_TRUE(w->finish().ok());
        }
        const std::string pwarg = std::string(" -p") + std::string(kPassword.view());
        EXPECT_EQ(run("7zz t" + pwarg + " '" + encoded.string() + "'"), 0);
        auto a = Reader::open(streamed);
        auto b = Reader::open(encoded);
        ASSERT_TRUE(a.ok() && b.ok());
        ASSERT_EQ(a->entries().size(), b->entries().size());
        // Both archives were filled in the same order, so equal indexes are the same file. The
        // compressed sizes are not compared: the two ways may cut the Deflate stream differently,
        // and only the decoded content has to agree.
        for (std::size_t i = 0; i < a->entries().size(); ++i) {
            const Entry& x = a->entries()[i];
            const Entry& y = b->entries()[i];
            EXPECT_EQ(x.name, y.name);
            EXPECT_EQ(x.extra, y.extra);
            EXPECT_EQ(x.version_made_by, y.version_made_by);
            EXPECT_EQ(x.version_needed, y.version_needed);
            EXPECT_EQ(x.flags, y.flags);
            EXPECT_EQ(x.stored_method, y.stored_method);
            EXPECT_EQ(x.modified, y.modified);
            EXPECT_EQ(x.crc32, y.crc32);
            EXPECT_EQ(x.uncompressed_size, y.uncompressed_size);
            EXPECT_EQ(x.external_attributes, y.external_attributes);
            if (x.is_directory())
                continue;
            auto got = read_entry(*b, i, pw);
            ASSERT_TRUE(got.ok()) << got.error().debug_string();
            EXPECT_EQ(*got, *read_entry(*a, i, pw)) << x.name;
        }
    }
}

TEST(ZipWriter, EncodedAndStreamedEntriesDoNotMix) {
    TempDir dir;
    auto w = Writer::create(dir / "a.zip");
    ASSERT_TRUE(w.ok());
    FileOptions o;
    o.name = "a";
    EXPECT_FALSE(w->write_encoded(bytes("x")).ok()) << "no entry is open";
    ASSERT_TRUE(w->begin_encoded(o).ok());
    // The entry was begun for encoded data, so the calls for streamed data are refused, and
    // further down the other way round. A refused call does no harm to the open entry: end_encoded
    // still succeeds after the two failures, and a new entry can be begun.
    EXPECT_FALSE(w->write(bytes("x")).ok());
    EXPECT_FALSE(w->end_file().ok());
    ASSERT_TRUE(w->end_encoded(0, 0).ok());
    ASSERT_TRUE(w->begin_file(o).ok());
    EXPECT_FALSE(w->write_encoded(bytes("x")).ok());
    EXPECT_FALSE(w->end_encoded(0, 0).ok());
}

// A 65,535-byte comment that itself holds an end-record signature still reads.
TEST(ZipReader, LongestCommentWithAFalseSignature) {
    TempDir dir;
    const auto zip = dir / "c.zip";
    std::string comment(65535, 'c');
    // A search from the end of the file meets this false signature before the real one. Read as an
    // end record, it would claim a comment of 25,443 bytes (two 'c' characters, 0x6363), while
    // 65,413 bytes follow it. The reader must not settle for the signature alone.
    comment.replace(100, 4, "PK\x05\x06");
    auto w = Writer::create(zip);
    ASSERT_TRUE(w.ok());
    FileOptions o;
    o.name = "a.txt";
    ASSERT_TRUE(w->begin_file(o).ok());
    ASSERT_TRUE(w->write(bytes("hello")).ok());
    ASSERT_TRUE(w->end_file().ok());
    ASSERT_TRUE(w->set_comment(comment).ok());
    ASSERT_TRUE(w->finish().ok());
    // (7-Zip itself takes the false signature for a multi-volume end record, so it is no oracle here.)
    auto r = Reader::open(zip);
    ASSERT_TRUE(r.ok()) << r.error().debug_string();
    EXPECT_EQ(r->comment(), comment);
    EXPECT_EQ(*read_entry(*r, 0, nullptr), "hello");
}

// The switches are pasted into a shell command as they are, so the password in them must match
// kPassword. `method` is the compression expected under any encryption, not the method number an
// AES header shows.
struct SevenCase {
    const char* label;
    const char* switches;
    std::uint16_t method;
    Encryption encryption;
};

class ZipReadsSevenZip : public ::testing::TestWithParam<SevenCase> {};

// Archives that 7-Zip writes, in each method and encryption it offers, read back to the input bytes.
TEST_P(ZipReadsSevenZip, ContentMatches) {
    const auto& c = GetParam();
    TempDir dir;
    // A 48 KiB random block repeated: Deflate64 reaches it only through its long distances and lengths.
    const std::string block = random_bytes(48 * 1024, 7);
    std::string repeated;
    for (int i = 0; i < 8; ++i)
        repeated += block;
    const std::vector<InputFile> files = {
        {"in/repeated.bin", repeated}, {"in/text.txt", text_bytes(700000)}, {"in/empty", ""}};
    for (const auto& f : files)
        spit(dir / f.name, f.content);
    const auto zip = dir / "7z.zip";
    // Changing into the folder first makes 7-Zip record the names as "in/...", the form that find
    // looks for, and not with the temporary path in them.
    ASSERT_EQ(run("cd '" + dir.path().string() + "' && 7zz a -tzip " + c.switches + " 7z.zip in"), 0);

    auto r = Reader::open(zip);
    ASSERT_TRUE(r.ok()) << r.error().debug_string();
    for (const auto& f : files) {
        const auto i = find(*r, f.name);
        ASSERT_TRUE(i) << f.name;
        const Entry& e = r->entries()[*i];
        // 7-Zip stores what it cannot shrink; the text always shrinks.
        if (f.name == "in/text.txt") {
            EXPECT_EQ(e.method, c.method);
        }
        if (!f.content.empty()) {
            EXPECT_EQ(e.encryption, c.encryption);
        }
        // The password is given for the unencrypted archives as well, so the reader must accept
        // one that it does not need.
        auto got = read_entry(*r, *i, &kPassword);
        ASSERT_TRUE(got.ok()) << f.name << ": " << got.error().debug_string();
        EXPECT_EQ(*got, f.content) << f.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, ZipReadsSevenZip,
    ::testing::Values(SevenCase{"store", "-mm=Copy", method::store, Encryption::none},
                      SevenCase{"deflate", "-mm=Deflate", method::deflate, Encryption::none},
                      SevenCase{"deflate64", "-mm=Deflate64 -mx=9", method::deflate64, Encryption::none},
                      SevenCase{"bzip2", "-mm=BZip2", method::bzip2, Encryption::none},
                      SevenCase{"lzma", "-mm=LZMA", method::lzma, Encryption::none},
                      SevenCase{"xz", "-mm=XZ", method::xz, Encryption::none},
                      SevenCase{"ppmd", "-mm=PPMd", method::ppmd, Encryption::none},
                      SevenCase{"aes256", "-mm=Deflate -mem=AES256 -ps3cret-Pass", method::deflate,
                                Encryption::winzip_aes},
                      SevenCase{"aes128_store", "-mm=Copy -mem=AES128 -ps3cret-Pass", method::store,
                                Encryption::winzip_aes},
                      SevenCase{"aes256_deflate64", "-mm=Deflate64 -mem=AES256 -ps3cret-Pass", method::deflate64,
                                Encryption::winzip_aes},
                      SevenCase{"aes256_ppmd", "-mm=PPMd -mo=8 -mem=AES256 -ps3cret-Pass", method::ppmd,
                                Encryption::winzip_aes},
                      SevenCase{"zipcrypto", "-mm=Deflate -mem=ZipCrypto -ps3cret-Pass", method::deflate,
                                Encryption::pkware},
                      SevenCase{"zipcrypto_store", "-mm=Copy -mem=ZipCrypto -ps3cret-Pass", method::store,
                                Encryption::pkware}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(ZipReader, ZstandardEntry) {
    const std::string plain = text_bytes(300000);
    // Zstandard needs room for its worst case up front. The buffer is then cut to the size really
    // used, because handmade_zip takes the payload's length as the compressed size.
    std::string packed(ZSTD_compressBound(plain.size()), '\0');
    const std::size_t n = ZSTD_compress(packed.data(), packed.size(), plain.data(), plain.size(), 3);
    ASSERT_FALSE(ZSTD_isError(n));
    packed.resize(n);
    const std::string z = handmade_zip("z.txt", method::zstd, packed, plain, crc_of(plain));
    auto r = Reader::open(memory_input(bytes(z)));
    ASSERT_TRUE(r.ok()) << r.error().debug_string();
    auto got = read_entry(*r, 0, nullptr);
    ASSERT_TRUE(got.ok()) << got.error().debug_string();
    EXPECT_EQ(*got, plain);
}

// An entry of 4 GiB and more whose local header holds its size cut to 32 bits, with no ZIP64
// record of its own, as some ZIP64 writers leave it: the central directory's size stands. A local
// size that differs in its low 32 bits is still no match.
TEST(ZipReader, ALocalSizeCutTo32BitsMatchesTheZip64CentralOne) {
    const std::string plain = text_bytes(1000);
    // 2^32 + 1000: the low 32 bits are 1000 and the high ones 1. The archive really holds only
    // 1000 bytes of content, so the test opens the entry and does not read it.
    const std::uint64_t big = (std::uint64_t{1} << 32) + plain.size();
    // Only the local header's uncompressed size varies. The central directory always gives the
    // full 64-bit size, so the two archives differ in whether the local value equals its low half.
    const auto build = [&](std::uint32_t local_usize) {
        detail::Builder b;
        b.u32(detail::kLocalSig);
        for (const int v : {45, 0, 0, 0, 33})
            b.u16(static_cast<std::uint16_t>(v));
        b.u32(crc_of(plain));
        b.u32(static_cast<std::uint32_t>(plain.size()));
        b.u32(local_usize);
        b.u16(5);
        b.u16(0);
        b.bytes("a.bin");
        b.bytes(plain);
        const auto cd = b.out.size();
        b.u32(detail::kCentralSig);
        b.u16(45);
        for (const int v : {45, 0, 0, 0, 33})
            b.u16(static_cast<std::uint16_t>(v));
        b.u32(crc_of(plain));
        b.u32(static_cast<std::uint32_t>(plain.size()));
        // All ones in this field send the reader to the ZIP64 record for the real value. The
        // compressed size and the offset fit in 32 bits and are given directly, so the record
        // holds this one number: 4 bytes of id and length and 8 of data, the 12 given as the extra
        // length.
        b.u32(0xFFFFFFFFu);
        b.u16(5);
        b.u16(12); // the ZIP64 record: the uncompressed size
        for (int i = 0; i < 3; ++i)
            b.u16(0);
        b.u32(0);
        b.u32(0);
        b.bytes("a.bin");
        b.u16(detail::kExtraZip64);
        b.u16(8);
        b.u32(static_cast<std::uint32_t>(big));
        b.u32(static_cast<std::uint32_t>(big >> 32));
        const auto cd_size = b.out.size() - cd;
        b.u32(detail::kEocdSig);
        for (const int v : {0, 0, 1, 1})
            b.u16(static_cast<std::uint16_t>(v));
        b.u32(static_cast<std::uint32_t>(cd_size));
        b.u32(static_cast<std::uint32_t>(cd));
        b.u16(0);
        return b.out;
    };
    const std::string cut = build(static_cast<std::uint32_t>(plain.size()));
    auto r = Reader::open(memory_input(bytes(cut)));
    ASSERT_TRUE(r.ok()) << r.error().debug_string();
    ASSERT_EQ(r->entries().size(), 1u);
    EXPECT_EQ(r->entries()[0].uncompressed_size, big);
    EXPECT_TRUE(r->open_entry(0, nullptr).ok());

    // 1001 against low bits of 1000. The archive as a whole still opens, and the mismatch is found
    // when the entry is opened, because only then are the two headers compared.
    const std::string other = build(static_cast<std::uint32_t>(plain.size() + 1));
    auto o = Reader::open(memory_input(bytes(other)));
    ASSERT_TRUE(o.ok()) << o.error().debug_string();
    auto e = o->open_entry(0, nullptr);
    ASSERT_FALSE(e.ok());
    EXPECT_NE(e.error().message().find("local header does not match the central directory"), std::string::npos)
        << e.error().message();
}

TEST(ZipReader, UnsupportedMethodIsNamed) {
    // Method 97 is WavPack, which we do not decode.
    const std::string plain = "not really audio";
    const std::string z = handmade_zip("a.wv", 97, plain, plain, crc_of(plain));
    // An unknown method does not keep the archive from being opened and listed. The refusal comes
    // from open_entry, with a reason and message that a caller can show.
    auto r = Reader::open(memory_input(bytes(z)));
    ASSERT_TRUE(r.ok()) << r.error().debug_string();
    auto e = r->open_entry(0, nullptr);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().code(), ErrorCode::UnsupportedArchive);
    ASSERT_NE(e.error().archive_issue(), nullptr);
    EXPECT_EQ(e.error().archive_issue()->reason, IssueReason::method);
    EXPECT_EQ(e.error().archive_issue()->message, "compression method 97 is not supported");
}

// Text with a large vocabulary, so that big orders fill a small model and it must restart or cut
// itself down (7-Zip cuts from order 7 up) several times.
std::string wordy_text(std::size_t n, unsigned seed) {
    // The output of mt19937 is fixed by the C++ standard, and the code takes remainders instead of
    // using the library's distributions, which may differ between implementations. The same size
    // and seed therefore give the same text everywhere.
    std::mt19937 rng(seed);
    std::vector<std::string> words(4000);
    for (auto& w : words) {
        // Words are 2 to 10 letters long, and about one separator in 13 is a line break. Drawing
        // at random from 4000 words keeps bringing in new contexts, which is what uses up the
        // model's memory.
        const std::size_t len = 2 + rng() % 9;
        for (std::size_t k = 0; k < len; ++k)
            w += static_cast<char>('a' + rng() % 26);
    }
    std::string s;
    while (s.size() < n) {
        s += words[rng() % words.size()];
        s += (rng() % 13 == 0) ? '\n' : ' ';
    }
    s.resize(n);
    return s;
}

// The two numbers go into 7-Zip's -mo and -mmem switches, the latter in MiB. Large orders with 1
// MiB put the most strain on the model's memory.
struct PpmdCase {
    const char* label;
    int order;
    int mem_mib;
};

class ZipPpmd : public ::testing::TestWithParam<PpmdCase> {};

// PPMd entries as 7-Zip writes them, across orders and model sizes, read back to the input bytes
// with their CRC checked: small and multi-megabyte text, bytes of little redundancy, an empty file.
TEST_P(ZipPpmd, SevenZipEntriesReadBack) {
    const auto& c = GetParam();
    TempDir dir;
    std::mt19937 rng(11);
    // 1 MiB of byte values from 0 to 159. Each carries about 7.3 bits of information, so the best
    // possible saving is some 8 percent: enough to be compressed, with nearly every symbol hard to
    // predict.
    std::string noisy(1 << 20, '\0');
    for (auto& ch : noisy)
        ch = static_cast<char>(rng() % 160); // random, but still worth compressing to 7-Zip
    const std::vector<InputFile> files = {{"in/words.txt", wordy_text(5u << 20, 3)},
                                          {"in/small.txt", "hello hello hello world\n"},
                                          {"in/noisy.bin", noisy},
                                          {"in/lines.txt", text_bytes(300000)},
                                          {"in/empty", ""}};
    for (const auto& f : files)
        spit(dir / f.name, f.content);
    const std::string sw = "-mm=PPMd -mo=" + std::to_string(c.order) + " -mmem=" + std::to_string(c.mem_mib) + "m";
    ASSERT_EQ(run("cd '" + dir.path().string() + "' && 7zz a -tzip " + sw + " p.zip in"), 0);
    auto r = Reader::open(dir / "p.zip");
    ASSERT_TRUE(r.ok()) << r.error().debug_string();
    for (const auto& f : files) {
        const auto i = find(*r, f.name);
        ASSERT_TRUE(i) << f.name;
        // 7-Zip may store a very small file that gains nothing, so the method is checked only for
        // files of more than 100 bytes. Without the check, content that had been stored would pass
        // without testing the PPMd decoder.
        if (f.content.size() > 100) {
            EXPECT_EQ(r->entries()[*i].method, method::ppmd) << f.name;
        }
        auto got = read_entry(*r, *i, nullptr);
        ASSERT_TRUE(got.ok()) << f.name << ": " << got.error().debug_string();
        // Compares inside EXPECT_TRUE, so that a mismatch prints the file's name and not megabytes
        // of content.
        EXPECT_TRUE(*got == f.content) << f.name;
    }
}

INSTANTIATE_TEST_SUITE_P(OrdersAndSizes, ZipPpmd,
                         ::testing::Values(PpmdCase{"o2_1m", 2, 1}, PpmdCase{"o4_2m", 4, 2}, PpmdCase{"o6_1m", 6, 1},
                                           PpmdCase{"o7_1m", 7, 1}, PpmdCase{"o8_16m", 8, 16},
                                           PpmdCase{"o12_4m", 12, 4}, PpmdCase{"o16_1m", 16, 1},
                                           PpmdCase{"o16_64m", 16, 64}),
                         [](const auto& p) { return std::string(p.param.label); });

// Damaged PPMd data ends in a damage error or a CRC mismatch, never a crash, a hang or wrong bytes
// passed as good; a header asking for what 7-Zip never writes is refused by name.
TEST(ZipPpmd, DamageIsReportedAndOddHeadersAreRefused) {
    TempDir dir;
    spit(dir / "t.txt", wordy_text(200000, 5));
    ASSERT_EQ(run("cd '" + dir.path().string() + "' && 7zz a -tzip -mm=PPMd -mo=8 -mmem=1m p.zip t.txt"), 0);
    const std::string z = slurp(dir / "p.zip");
    std::uint64_t start = 0, packed = 0;
    {
        // Finds where the entry's data lies in the intact archive. The changes below keep the
        // file's length, so the position holds for every damaged copy.
        auto r = Reader::open(dir / "p.zip");
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r->entries()[0].method, method::ppmd);
        start = *r->data_start(0);
        packed = r->entries()[0].compressed_size;
    }
    const auto read_back = [](const std::string& data) {
        auto r = Reader::open(memory_input(bytes(data)));
        EXPECT_TRUE(r.ok());
        return r.ok() ? read_entry(*r, 0, nullptr) : Result<std::string>(CoreError::internal("unopened"));
    };
    std::mt19937 rng(17);
    for (int k = 0; k < 60; ++k) {
        std::string d = z;
        // Not the last bytes: past the final symbol they carry only the end mark and the coder's
        // flush, which the reader, stopping at the declared size, never needs.
        const std::size_t at = static_cast<std::size_t>(start + 2 + rng() % (packed - 10));
        // The mask runs from 1 to 255 and is never 0, so the XOR always changes the byte. An
        // unchanged copy would read well and fail the test.
        const auto flip = static_cast<unsigned char>(1 + rng() % 255);
        d[at] = static_cast<char>(static_cast<unsigned char>(d[at]) ^ flip);
        auto got = read_back(d);
        ASSERT_FALSE(got.ok()) << "byte " << at;
        EXPECT_EQ(got.error().code(), ErrorCode::CorruptArchive) << got.error().debug_string();
        ASSERT_NE(got.error().archive_issue(), nullptr);
        EXPECT_EQ(got.error().archive_issue()->entry, "t.txt");
    }
    // An entry declaring more than its stream holds runs into the end mark or off the data.
    {
        std::string d = z;
        const std::size_t central = d.find("PK\x01\x02");
        ASSERT_NE(central, std::string::npos);
        // The uncompressed size stands at byte 22 of the local header, which starts the file, and
        // at byte 24 of the central one. Both are raised by 1000: if only one were, the headers
        // would disagree and the entry would be refused before any data was decoded.
        for (const std::size_t at : {std::size_t{22}, central + 24}) {
            const std::uint32_t more = u32at(d, at) + 1000;
            for (std::size_t b = 0; b < 4; ++b)
                d[at + b] = static_cast<char>(more >> (8 * b));
        }
        auto got = read_back(d);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().code(), ErrorCode::CorruptArchive) << got.error().debug_string();
    }
    struct HeaderCase {
        const char* label;
        std::uint16_t header;
        ErrorCode code;
        IssueReason reason;
    };
    // The low four bits hold the order less one and the top four the restoration method: 0 in the
    // low bits is order 1, and 7 is an ordinary order 8, so that only the restoration method is at
    // fault in the other two cases. A value outside the format counts as damage, one that is
    // defined but not handled as unsupported.
    const HeaderCase cases[] = {
        {"order 1", 0x0000 | (0 << 4), ErrorCode::CorruptArchive, IssueReason::damaged},
        {"restoration method 3", static_cast<std::uint16_t>(0x3000 | 7), ErrorCode::CorruptArchive,
         IssueReason::damaged},
        {"freezing the model", static_cast<std::uint16_t>(0x2000 | 7), ErrorCode::UnsupportedArchive,
         IssueReason::method},
    };
    for (const auto& hc : cases) {
        SCOPED_TRACE(hc.label);
        std::string d = z;
        // The two parameter bytes are the first of the entry's data, low byte first.
        d[static_cast<std::size_t>(start)] = static_cast<char>(hc.header & 0xFF);
        d[static_cast<std::size_t>(start + 1)] = static_cast<char>(hc.header >> 8);
        auto got = read_back(d);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().code(), hc.code) << got.error().debug_string();
        ASSERT_NE(got.error().archive_issue(), nullptr);
        EXPECT_EQ(got.error().archive_issue()->reason, hc.reason);
    }
}

// Wrong password, missing password and tampered data each give their own error.
TEST(ZipReader, PasswordAndIntegrityErrorsAreDistinct) {
    TempDir dir;
    const auto zip = dir / "a.zip";
    write_archive(zip, method::deflate, 6, &kPassword);
    if (HasFatalFailure())
        return;
    const SecretString wrong("not-the-password");
    {
        auto r = Reader::open(zip);
        ASSERT_TRUE(r.ok());
        // A wrong password is already refused at open_entry, by the verifier stored after the
        // salt, before any content is read. Index 1 is docs/readme.txt.
        EXPECT_EQ(r->open_entry(1, &wrong).error().code(), ErrorCode::WrongPassword);
        EXPECT_EQ(r->open_entry(1, nullptr).error().code(), ErrorCode::NoPasswordCandidate);
        EXPECT_TRUE(r->open_entry(0, nullptr).ok()) << "folders are not encrypted";
    }
    // Flip one ciphertext byte in the middle of every file entry.
    std::string z = slurp(zip);
    {
        auto r = Reader::open(zip);
        ASSERT_TRUE(r.ok());
        for (std::size_t i = 1; i < r->entries().size(); ++i) {
            const Entry& e = r->entries()[i];
            auto start = r->data_start(i);
            ASSERT_TRUE(start.ok());
            // Past the 16-byte salt and the verifier, inside the data.
            z[static_cast<std::size_t>(*start + 18 + (e.compressed_size - 28) / 2)] ^= 0x20;
        }
    }
    spit(zip, z);
    auto r = Reader::open(zip);
    ASSERT_TRUE(r.ok());
    for (std::size_t i = 1; i < r->entries().size(); ++i) {
        auto got = read_entry(*r, i, &kPassword);
        ASSERT_FALSE(got.ok()) << r->entries()[i].name;
        // The salt and verifier are intact, so the password is accepted and the failure must come
        // from the authentication code. A changed byte may also break the Deflate stream, but what
        // is reported has to be the failed authentication, not a corrupt archive.
        EXPECT_EQ(got.error().code(), ErrorCode::AuthenticationFailed) << got.error().debug_string();
        EXPECT_TRUE(is_data_error(got.error()));
    }
}

struct DamageCase {
    const char* label;
    std::uint16_t method;
};

class ZipDamage : public ::testing::TestWithParam<DamageCase> {};

// Unencrypted data with a flipped byte fails as damaged data (CRC or stream), naming the entry.
TEST_P(ZipDamage, FlippedByteIsCorruptArchive) {
    TempDir dir;
    const auto zip = dir / "a.zip";
    // Level 6 is passed for Store as well, which accepts it.
    write_archive(zip, GetParam().method, 6, nullptr);
    if (HasFatalFailure())
        return;
    std::string z = slurp(zip);
    auto before = Reader::open(zip);
    ASSERT_TRUE(before.ok());
    const auto i = *find(*before, "docs/readme.txt");
    const auto start = *before->data_start(i);
    // One bit is flipped a third of the way into the data, well away from the headers and from
    // both ends. Stored data then differs only in its CRC, while Deflate may fail earlier, in the
    // stream itself; both have to give the same error code.
    z[static_cast<std::size_t>(start + before->entries()[i].compressed_size / 3)] ^= 0x01;
    spit(zip, z);
    auto r = Reader::open(zip);
    // The archive still opens, because the central directory was not touched. The damage shows
    // only when the entry is read.
    ASSERT_TRUE(r.ok());
    auto got = read_entry(*r, i, nullptr);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().code(), ErrorCode::CorruptArchive) << got.error().debug_string();
    ASSERT_NE(got.error().archive_issue(), nullptr);
    EXPECT_EQ(got.error().archive_issue()->entry, "docs/readme.txt");
    EXPECT_TRUE(is_data_error(got.error()));
    // The other entries are untouched and still read.
    EXPECT_TRUE(read_entry(*r, *find(*r, "docs/random.bin"), nullptr).ok());
}

INSTANTIATE_TEST_SUITE_P(Methods, ZipDamage,
                         ::testing::Values(DamageCase{"store", method::store}, DamageCase{"deflate", method::deflate}),
                         [](const auto& p) { return std::string(p.param.label); });

TEST(ZipReader, WrongZipCryptoPassword) {
    TempDir dir;
    spit(dir / "t.txt", text_bytes(4000));
    ASSERT_EQ(run("cd '" + dir.path().string() + "' && 7zz a -tzip -mem=ZipCrypto -ps3cret-Pass z.zip t.txt"), 0);
    auto r = Reader::open(dir / "z.zip");
    ASSERT_TRUE(r.ok());
    // The check byte rejects all but one in 256 wrong passwords; the CRC catches the rest.
    int rejected_early = 0;
    // No wrong password may ever give content, but which of the two errors comes is a matter of
    // chance. About 20 * 255/256, or nearly all, should be rejected early, so the limit of 15
    // leaves ample room for those that slip past the check byte.
    for (int k = 0; k < 20; ++k) {
        const SecretString wrong("wrong-" + std::to_string(k));
        auto got = read_entry(*r, 0, &wrong);
        ASSERT_FALSE(got.ok());
        if (got.error().code() == ErrorCode::WrongPassword)
            ++rejected_early;
        else
            EXPECT_TRUE(is_data_error(got.error())) << got.error().debug_string();
    }
    EXPECT_GE(rejected_early, 15);
}

// Bytes put in front of an archive without adjusting its offsets (a self-extracting stub).
TEST(ZipReader, SelfExtractingPrefixWithoutAdjustedOffsets) {
    TempDir dir;
    const auto zip = dir / "a.zip";
    write_archive(zip, method::deflate, 6, &kPassword);
    if (HasFatalFailure())
        return;
    // The literal is split because 'E' is a hex digit and would become part of the escape before
    // it. The stub is 5004 bytes long, and each offset recorded in the archive is too small by
    // that much.
    const std::string stub = "\x7f" "ELF" + random_bytes(5000, 3);
    const auto sfx = dir / "a.bin";
    spit(sfx, stub + slurp(zip));
    auto r = Reader::open(sfx);
    ASSERT_TRUE(r.ok()) << r.error().debug_string();
    EXPECT_EQ(r->prefix_shift(), stub.size());
    for (const auto& f : sample_files()) {
        auto got = read_entry(*r, *find(*r, f.name), &kPassword);
        ASSERT_TRUE(got.ok()) << got.error().debug_string();
        EXPECT_EQ(*got, f.content);
    }
    auto plain = Reader::open(zip);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->prefix_shift(), 0u);
    // The reader gives the directory's true position in the file, with the stub counted in, not
    // the number written in the end record.
    EXPECT_EQ(r->central_directory_offset(), plain->central_directory_offset() + stub.size());
}

// More than 65,535 entries need the ZIP64 end records; 7-Zip and our reader both follow them.
TEST(ZipZip64, ManyEntries) {
    TempDir dir;
    const auto zip = dir / "many.zip";
    // The classic end record counts entries in 16 bits, so 70,000 cannot be written there. The
    // files hold only their own names, which keeps the archive small and lets each entry be told
    // from the others.
    constexpr std::size_t kCount = 70000;
    {
        auto w = Writer::create(zip);
        ASSERT_TRUE(w.ok());
        for (std::size_t i = 0; i < kCount; ++i) {
            FileOptions o;
            o.name = "f" + std::to_string(i);
            o.method = method::store;
            ASSERT_TRUE(w->begin_file(o).ok());
            ASSERT_TRUE(w->write(bytes(o.name)).ok());
            ASSERT_TRUE(w->end_file().ok());
        }
        ASSERT_TRUE(w->finish().ok());
    }
    EXPECT_EQ(run("7zz t '" + zip.string() + "'"), 0);
    auto r = Reader::open(zip);
    ASSERT_TRUE(r.ok()) << r.error().debug_string();
    EXPECT_TRUE(r->zip64());
    ASSERT_EQ(r->entries().size(), kCount);
    // The last entry's content is its own name, so reading it shows that the directory was
    // followed to its end with the right offsets, not only that the count is right.
    EXPECT_EQ(*read_entry(*r, kCount - 1, nullptr), "f69999");

    // With a stub in front as well.
    spit(dir / "many.bin", "stub" + slurp(zip));
    // Here the locator and the ZIP64 end record lie 4 bytes further on than their offsets say, as
    // do the directory and the entries. The reader has to find the shift for all of them.
    auto shifted = Reader::open(dir / "many.bin");
    ASSERT_TRUE(shifted.ok()) << shifted.error().debug_string();
    EXPECT_EQ(shifted->prefix_shift(), 4u);
    EXPECT_EQ(*read_entry(*shifted, 12345, nullptr), "f12345");
}

// A file marked large carries ZIP64 sizes in its local header from the start.
TEST(ZipZip64, LargeMarkGivesZip64Sizes) {
    TempDir dir;
    const auto zip = dir / "large.zip";
    const std::string content = text_bytes(200000);
    for (const SecretString* pw : {static_cast<const SecretString*>(nullptr), &kPassword}) {
        // The loop uses one path twice, and Writer::create refuses a name that exists.
        fs::remove(zip);
        FileOptions o;
        o.name = "big.txt";
        o.large = true;
        o.password = pw;
        ASSERT_NO_FATAL_FAILURE(write_one_entry(zip, o, content));
        const std::string z = slurp(zip);
        // The only entry starts the file, so bytes 18 and 22 are its compressed and uncompressed
        // size. All ones mean that the ZIP64 record has them. The content is only 200,000 bytes,
        // so it is the mark and not the real size that brings this about.
        EXPECT_EQ(u32at(z, 18), 0xFFFFFFFFu);
        EXPECT_EQ(u32at(z, 22), 0xFFFFFFFFu);
        // The extra field begins after the 30 fixed bytes and the 7 of "big.txt". The ZIP64 record
        // has to come first in it, before the AES one when there is a password.
        EXPECT_EQ(u16at(z, 30 + 7), detail::kExtraZip64);
        EXPECT_EQ(run("7zz t -ps3cret-Pass '" + zip.string() + "'"), 0);
        auto r = Reader::open(zip);
        ASSERT_TRUE(r.ok()) << r.error().debug_string();
        EXPECT_EQ(r->entries()[0].uncompressed_size, content.size());
        auto got = read_entry(*r, 0, pw);
        ASSERT_TRUE(got.ok()) << got.error().debug_string();
        EXPECT_EQ(*got, content);
    }
}

TEST(ZipReader, NotAZipIsUnrecognized) {
    // The two letters "PK" are only half of a ZIP signature, so such input counts as foreign. With
    // all four bytes of the local signature it would count as a ZIP cut short, as the next test
    // shows.
    for (const std::string& junk : {std::string(), std::string("PK"), text_bytes(100000)}) {
        auto r = Reader::open(memory_input(bytes(junk)));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), ErrorCode::UnsupportedArchive);
        ASSERT_NE(r.error().archive_issue(), nullptr);
        EXPECT_EQ(r.error().archive_issue()->reason, IssueReason::unrecognized);
    }
}

// A download cut short keeps the ZIP's first local header and loses its end: damaged, not foreign.
TEST(ZipReader, AZipCutShortIsDamaged) {
    const std::string whole = test::raw_zip({{.name = "a.txt", .data = std::string(5000, 'a')}}).bytes;
    // The cuts keep the signature alone, one byte less than the 22 of an end record, half of the
    // file, and everything except the end record. In the last case the directory is whole, but
    // without the end record nothing points to it.
    for (const std::size_t kept : {std::size_t{4}, std::size_t{21}, whole.size() / 2, whole.size() - 22}) {
        SCOPED_TRACE(kept);
        auto r = Reader::open(memory_input(bytes(whole.substr(0, kept))));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), ErrorCode::CorruptArchive);
        ASSERT_NE(r.error().archive_issue(), nullptr);
        EXPECT_EQ(r.error().archive_issue()->reason, IssueReason::truncated);
        EXPECT_EQ(r.error().message(),
                  "the archive is damaged: the ZIP archive is cut short: its end of central directory is missing");
    }
}

// A local header that disagrees with the central directory fails for its entry alone.
TEST(ZipReader, LocalHeaderMismatchStaysWithItsEntry) {
    TempDir dir;
    const auto zip = dir / "a.zip";
    write_archive(zip, method::deflate, 6, nullptr);
    if (HasFatalFailure())
        return;
    std::string z = slurp(zip);
    auto r0 = Reader::open(zip);
    ASSERT_TRUE(r0.ok());
    const auto i = *find(*r0, "empty.txt");
    // Byte 30 of a local header is the first letter of its name, so the local header now says
    // "Empty.txt" and the central directory still "empty.txt". The lengths are unchanged, and the
    // names differ in one letter's case only.
    z[static_cast<std::size_t>(r0->entries()[i].local_offset + 30)] = 'E';
    spit(zip, z);
    auto r = Reader::open(zip);
    ASSERT_TRUE(r.ok());
    auto bad = r->open_entry(i, nullptr);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().code(), ErrorCode::UnsupportedArchive);
    EXPECT_EQ(bad.error().archive_issue()->reason, IssueReason::unrecognized);
    EXPECT_TRUE(read_entry(*r, *find(*r, "docs/random.bin"), nullptr).ok());
}

// Every truncation and many single-byte changes of a small archive end in an error value, never a crash
// or a hang. (The fuzz target in fuzz/ goes further.)
TEST(ZipReader, DamagedInputNeverCrashes) {
    TempDir dir;
    const auto zip = dir / "small.zip";
    {
        auto w = Writer::create(zip);
        ASSERT_TRUE(w.ok());
        // One plain and one encrypted entry, so that changes reach both the plain path and the AES
        // one, where the reader must cope with a damaged salt, verifier or code.
        for (const SecretString* pw : {static_cast<const SecretString*>(nullptr), &kPassword}) {
            FileOptions o;
            o.name = pw ? "secret.txt" : "plain.txt";
            o.password = pw;
            ASSERT_TRUE(w->begin_file(o).ok());
            ASSERT_TRUE(w->write(bytes(text_bytes(3000))).ok());
            ASSERT_TRUE(w->end_file().ok());
        }
        ASSERT_TRUE(w->finish().ok());
    }
    const std::string z = slurp(zip);
    // The results are dropped on purpose of the check: a changed byte may hit a field that does
    // not matter, and then reading well is no fault. The test passes if every call returns. The
    // entries are read to their end, as much of the decoding happens only there.
    auto exercise = [](const std::string& data) {
        auto r = Reader::open(memory_input(bytes(data)));
        if (!r.ok())
            return;
        for (std::size_t i = 0; i < r->entries().size(); ++i)
            (void)read_entry(*r, i, &kPassword);
    };
    for (std::size_t n = 0; n < z.size(); ++n)
        exercise(z.substr(0, n));
    std::mt19937 rng(5);
    for (int k = 0; k < 3000; ++k) {
        std::string d = z;
        d[rng() % d.size()] = static_cast<char>(rng());
        exercise(d);
    }
}

// AE-1 entries carry the plaintext CRC, and the reader checks it after the authentication code.
TEST(ZipReader, AeOneEntriesCheckTheirCrc) {
    TempDir dir;
    const auto zip = dir / "a.zip";
    const std::string content = text_bytes(50000);
    FileOptions o;
    o.name = "a.txt";
    o.password = &kPassword;
    ASSERT_NO_FATAL_FAILURE(write_one_entry(zip, o, content));
    const std::string ae2 = slurp(zip);
    // Turn the entry into AE-1 with the given CRC, in the local header and the central directory.
    auto as_ae1 = [&](std::uint32_t crc) {
        // Works on a copy, so both versions start from the same AE-2 archive. The authentication
        // code covers the encrypted data and not the headers, so it stays valid after these edits
        // and the CRC alone decides the outcome.
        std::string z = ae2;
        for (std::size_t p = 0; (p = z.find("\x01\x99\x07\x00\x02\x00" "AE", p)) != std::string::npos; ++p)
            z[p + 4] = 1;
        // The CRC stands at byte 14 of the local header, which starts the file, and at byte 16 of
        // the central one. Both must be set alike so that the headers agree. The central header is
        // looked for from the end, where a chance match in the encrypted data cannot come first.
        detail::put_le32(reinterpret_cast<std::uint8_t*>(z.data() + 14), crc);
        const std::size_t cd = z.rfind("PK\x01\x02");
        detail::put_le32(reinterpret_cast<std::uint8_t*>(z.data() + cd + 16), crc);
        return z;
    };
    const std::string good = as_ae1(crc_of(content));
    auto r = Reader::open(memory_input(bytes(good)));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->entries()[0].aes_version, 1);
    auto got = read_entry(*r, 0, &kPassword);
    ASSERT_TRUE(got.ok()) << got.error().debug_string();
    EXPECT_EQ(*got, content);

    // The wrong CRC differs in one bit and is the same in both headers. The content decrypts and
    // authenticates as before, so the error must be a CRC mismatch and not a failed
    // authentication.
    const std::string bad = as_ae1(crc_of(content) ^ 1);
    auto rb = Reader::open(memory_input(bytes(bad)));
    ASSERT_TRUE(rb.ok());
    auto failed = read_entry(*rb, 0, &kPassword);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code(), ErrorCode::CorruptArchive);
    EXPECT_EQ(failed.error().archive_issue()->message, "CRC-32 mismatch");
}

// The year has seven bits counted from 1980, so the range is 1980 to 2107 and dates on either side
// give no value. The default DosDateTime is the first moment of that range, 1 January 1980 at
// midnight, and not a date of zeros. The last second, 59, is kept as 29.
TEST(ZipFormat, DosTimesCoverTheirRangeOnly) {
    EXPECT_FALSE(dos_from_civil(1979, 12, 31, 23, 59, 59));
    EXPECT_FALSE(dos_from_civil(2108, 1, 1, 0, 0, 0));
    EXPECT_FALSE(dos_from_civil(2000, 13, 1, 0, 0, 0));
    EXPECT_EQ(*dos_from_civil(1980, 1, 1, 0, 0, 0), DosDateTime{});
    const auto last = *dos_from_civil(2107, 12, 31, 23, 59, 59);
    EXPECT_EQ(last.date, (127 << 9) | (12 << 5) | 31);
    EXPECT_EQ(last.time, (23 << 11) | (59 << 5) | 29) << "seconds are halved, rounded down";
}

// The first extra record that gives a time wins; an NTFS time before 1970 means no time at all.
TEST(ZipFormat, ModificationTimeFromExtraFields) {
    // The record's 32 bytes are 4 reserved ones, the 2-byte tag and 2-byte size of its attribute,
    // and three 8-byte times: modified, accessed and created. All three are set alike here, so the
    // test does not tell which of them is used.
    auto ntfs = [](std::uint64_t ft) {
        detail::Builder b;
        b.u16(detail::kExtraNtfs);
        b.u16(32);
        b.u32(0);
        b.u16(1);
        b.u16(24);
        b.u64(ft);
        b.u64(ft);
        b.u64(ft);
        return b.out;
    };
    // The 5 data bytes are a flags byte, whose lowest bit says that a modification time is
    // present, and the time itself as 32-bit Unix seconds.
    auto ut = [](std::uint32_t t) {
        detail::Builder b;
        b.u16(detail::kExtraTimestamp);
        b.u16(5);
        b.out.push_back('\x01');
        b.u32(t);
        return b.out;
    };
    // NTFS counts steps of 100 ns from 1601, and this is 1970 on that scale. In the second case
    // 16,889,340,001,234,567 steps after it are 1,688,934,000 seconds and 1,234,567 steps, or
    // 123,456,700 ns.
    constexpr std::uint64_t kEpoch = 116444736000000000ull;
    struct Case {
        std::string extra;
        ExtraTime::Kind kind;
        std::int64_t seconds;
        std::uint32_t nanos;
    };
    // An NTFS time of 0 counts as not given, so the record after it decides, while a real time
    // just before 1970 is reported as its own kind. The last case claims 255 bytes of data with
    // none there, and the reader must stop without reading past the field.
    const Case cases[] = {
        {"", ExtraTime::Kind::none, 0, 0},
        {ntfs(kEpoch + 16889340001234567ull), ExtraTime::Kind::time, 1688934000, 123456700},
        {ntfs(kEpoch - 10), ExtraTime::Kind::before_epoch, 0, 0},
        {ntfs(0) + ut(1700000000), ExtraTime::Kind::time, 1700000000, 0},
        {ut(1700000000) + ntfs(kEpoch - 10), ExtraTime::Kind::time, 1700000000, 0},
        {std::string("\x0a\x00\xff\x00", 4), ExtraTime::Kind::none, 0, 0}, // record longer than the field
    };
    for (const auto& c : cases) {
        const ExtraTime t = extra_modification_time(c.extra);
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_EQ(t.seconds, c.seconds);
        EXPECT_EQ(t.nanoseconds, c.nanos);
    }
}

// Sizes after the data (flag bit 3, zeros in the local header): the central directory's sizes hold.
TEST(ZipReader, SizesAfterTheData) {
    TempDir dir;
    const auto zip = dir / "a.zip";
    const std::string content = text_bytes(40000);
    FileOptions o;
    o.name = "a.txt";
    ASSERT_NO_FATAL_FAILURE(write_one_entry(zip, o, content));
    std::string z = slurp(zip);
    const std::size_t cd = z.rfind("PK\x01\x02");
    // The flags stand at byte 6 of the local header and byte 8 of the central one, and both are
    // changed so that the headers agree on the bit.
    z[6] = static_cast<char>(z[6] | 0x08);
    z[cd + 8] = static_cast<char>(z[cd + 8] | 0x08);
    // Clears bytes 14 to 25 of the local header: CRC, compressed size and uncompressed size. The
    // edit puts no record after the data, so the values can come only from the central directory.
    std::fill(z.begin() + 14, z.begin() + 26, '\0');
    auto r = Reader::open(memory_input(bytes(z)));
    ASSERT_TRUE(r.ok());
    auto got = read_entry(*r, 0, nullptr);
    ASSERT_TRUE(got.ok()) << got.error().debug_string();
    EXPECT_EQ(*got, content);
}

// One name in two encodings: UTF-8 in one header, code page 437 (or another code page, with the
// UTF-8 form in a Unicode Path field made for those bytes) in the other. The same name decoded is
// the same entry; a different name, or a Unicode Path field made for other bytes, is not.
TEST(ZipReader, LocalNameMayDifferFromTheCentralOneOnlyByItsEncoding) {
    // The field made for name bytes whose CRC-32 is `crc`.
    const auto unicode_path = [](const std::string& utf8, std::uint32_t crc) {
        // The field is a version byte of 1, the CRC-32 of the name it belongs to, and the UTF-8
        // name. For the 9 UTF-8 bytes of the first name that makes 1 + 4 + 9 = 14, the size
        // written after the id. The CRC ties the field to one spelling of the name: if the
        // header's name bytes do not match it, the field does not apply.
        std::string field(1, '\x01');
        test::put_le(field, 1, crc, 4);
        field += utf8;
        std::string extra;
        test::put_le(extra, 0, 0x7075, 2);
        test::put_le(extra, 2, field.size(), 2);
        return extra + field;
    };
    const std::string cafe = "caf\u00E9.txt";
    const std::string cafe437 = "caf\x82.txt";
    const std::string data = "\u0434\u0430\u043D\u043D\u044B\u0435.txt"; // in UTF-8
    const std::string data866 = "\xA4\xA0\xAD\xAD\xEB\xA5.txt";          // the same in code page 866
    // `entry` gives the names and extra fields for the two headers, and `same` says whether they
    // should count as one entry. Each case gets the same content, filled in by the loop.
    const struct {
        const char* what;
        test::RawZipEntry entry;
        bool same;
    } cases[] = {
        {"UTF-8 in the local header, code page 437 with a Unicode Path in the central one",
         {.name = cafe437, .extra = unicode_path(cafe, test::crc_of(cafe437)), .local_name = cafe, .local_extra = ""},
         true},
        {"code page 437 in the local header", {.name = cafe, .local_name = cafe437}, true},
        {"another code page with its Unicode Path in the local header",
         {.name = data, .local_name = data866, .local_extra = unicode_path(data, test::crc_of(data866))},
         true},
        {"another name", {.name = "a.txt", .local_name = "b.txt"}, false},
        {"a Windows code page in the local header, UTF-8 in the central one",
         {.name = "\u65E5\u672C\u8A9E/\u30E1\u30E2.txt", .local_name = "\x93\xFA\x96\x7B\x8C\xEA/\x83\x81\x83\x82.txt"},
         true},
        {"two UTF-8 names", {.name = "\u65E5\u672C.txt", .local_name = "\u4E2D\u56FD.txt"}, false},
        {"a code page name under another ASCII name", {.name = cafe, .local_name = "tea\x82.txt"}, false},
        {"a Unicode Path made for other bytes",
         {.name = data, .local_name = data866, .local_extra = unicode_path(data, test::crc_of(data))},
         false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::RawZipEntry entry = c.entry;
        entry.data = "the content\n";
        const std::string z = test::raw_zip({entry}).bytes;
        // The archive opens in all cases, the mismatched ones too, because the names are compared
        // only when the entry is opened.
        auto r = Reader::open(memory_input(bytes(z)));
        ASSERT_TRUE(r.ok()) << r.error().debug_string();
        auto got = read_entry(*r, 0, nullptr);
        if (!c.same) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error().code(), ErrorCode::UnsupportedArchive);
            EXPECT_EQ(got.error().archive_issue()->message, "local header does not match the central directory");
            continue;
        }
        ASSERT_TRUE(got.ok()) << got.error().debug_string();
        EXPECT_EQ(*got, "the content\n");
        // 7-Zip warns of the headers' difference (exit status 2) and extracts the same content.
        spit(dir / "names.zip", z);
        // Clears the output of the case before, so that the folder holds only what this archive
        // gives and the single-file comparison below is valid.
        fs::remove_all(dir / "7zz");
        // The command "e" extracts without folders, so the file lands directly in the output
        // folder even when its name has a path. The expected status is 2 << 8 = 512, since run
        // returns the wait status and not the exit code.
        EXPECT_EQ(run("7zz e -y '-o" + (dir / "7zz").string() + "' '" + (dir / "names.zip").string() + "'"), 2 << 8);
        std::vector<std::string> contents;
        for (const auto& e : fs::directory_iterator(dir / "7zz"))
            contents.push_back(slurp(e.path()));
        // Compares the contents found and not the file names, as 7-Zip may decode the name in its
        // own way. It also requires exactly one extracted file.
        EXPECT_EQ(contents, std::vector<std::string>{"the content\n"});
    }
}
