// Our 7z reader against archives that 7-Zip (7zz) writes: every coder chain we decode gives back
// the files byte for byte, passwords are told apart from damage, and damaged or hostile headers
// fail cleanly without allocating what they declare.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "archive/sevenz/reader.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

namespace kesra {
namespace {

using test::TempDir;

// The redirections bind to the last command of an `&&` chain, here 7zz, so it can't stop to wait
// for an answer on the terminal. The result is the raw status of std::system, of which the tests
// use only zero or not zero; a failed `cd` also gives non-zero.
int run(const std::string& cmd) { return std::system((cmd + " </dev/null >/dev/null 2>&1").c_str()); }

// A small tree with text that compresses, bytes that do not, x86-like code, an empty file and folders.
std::map<std::string, std::string> sample_tree(const TempDir& dir) {
    // EntriesCarryTheirFields adds up these sizes by hand, so a changed length here has to be
    // changed there too.
    std::map<std::string, std::string> files = {
        {"in/notes.txt", std::string(20000, 'a') + "the end\n"},
        {"in/noise.bin", test::random_bytes(300000, 7)},
        {"in/sub/deeper/code.bin", [] {
             std::string s;
             for (int i = 0; i < 20000; ++i) s += std::string("\xE8\x10\x20\x30\x40\x90\x90", 7);
             return s;
         }()},
        {"in/sub/empty.txt", ""},
        {"in/bin/ls", test::slurp("/bin/ls")}, // real x86 code for the branch filters
        {"in/日本語.txt", "名前\n"},
    };
    for (const auto& [name, content] : files) test::spit(dir / name, content);
    // This folder has no content to compare and so isn't in the returned map; tests look for it by
    // name.
    std::filesystem::create_directories(dir / "in/empty-folder");
    return files;
}

// Keeps the descriptor open while the archive is read. The unique_ptr member rules out copying and
// the destructor suppresses the implicit move, so an Opened is handed around behind a unique_ptr;
// assigning a new one to the same variable closes the old descriptor.
struct Opened {
    int fd = -1;
    std::unique_ptr<sevenz::Archive> archive;
    std::optional<CoreError> error;
    ~Opened() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens the whole file, from offset 0 to its size, as an archive and sets either `archive` or
// `error`. A null `password` means none is offered, which differs from a wrong one. `pw` ends with
// this function, so the pointer to it is valid only during the call to Archive::open.
std::unique_ptr<Opened> open_7z(const std::filesystem::path& path, const char* password = nullptr) {
    auto o = std::make_unique<Opened>();
    o->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const auto size = std::filesystem::file_size(path);
    std::optional<SecretBytes> pw;
    if (password) pw = sevenz::password_utf16le(password);
    auto a = sevenz::Archive::open(o->fd, 0, size, pw ? &*pw : nullptr);
    if (a) o->archive = std::move(*a);
    else o->error = a.error();
    return o;
}

// Every entry's content by name ("/" after folders), or the walk's error.
Result<std::map<std::string, std::string>> read_all(sevenz::Archive& a) {
    std::map<std::string, std::string> out;
    CancelFlag cancel{false};
    KESRA_TRY(a.walk(
        [&](const sevenz::Entry& e, sevenz::EntryData& data) -> Result<bool> {
            std::string content;
            std::vector<std::uint8_t> buf(4096);
            // Entries larger than the 4096-byte buffer arrive in several reads, and a read of 0
            // bytes marks the end. The entry goes into `out` only after that, so one that fails
            // halfway is never recorded.
            for (;;) {
                KESRA_TRY_ASSIGN(n, data.read(buf));
                if (n == 0) break;
                content.append(reinterpret_cast<const char*>(buf.data()), n);
            }
            // The slash keeps a folder apart from an empty file of the same name, as both have
            // empty content. A repeated name would overwrite the earlier entry.
            out[e.is_dir ? e.name + "/" : e.name] = content;
            return true;
        },
        cancel));
    return out;
}

// `name` becomes part of the gtest test name, so it must be unique and made of letters, digits or
// underscores. `switches` is pasted unquoted into the shell command, so a space starts another
// switch.
struct Variant {
    const char* name;
    const char* switches;
};

class SevenZipCoders : public ::testing::TestWithParam<Variant> {};

TEST_P(SevenZipCoders, ExtractsTheTreeByteForByte) {
    TempDir dir;
    const auto files = sample_tree(dir);
    ASSERT_EQ(run("cd '" + dir.path().string() + "' && 7zz a -t7z " + GetParam().switches + " a.7z in"), 0);
    // The password is offered for every variant, so an archive that isn't encrypted must open with
    // one present too. It has to match the table's `-ppw-7z`, which is the switch -p followed by
    // pw-7z.
    auto o = open_7z(dir / "a.7z", "pw-7z");
    ASSERT_TRUE(o->archive) << o->error->message();
    auto got = read_all(*o->archive);
    ASSERT_TRUE(got) << got.error().message();
    // Walks the expected files rather than the extracted ones, so a missing entry fails by name.
    for (const auto& [name, content] : files) {
        ASSERT_TRUE(got->count(name)) << name;
        EXPECT_EQ(got->at(name), content) << name;
    }
    EXPECT_TRUE(got->count("in/empty-folder/"));
}

// Beyond the single coders, the table varies the layout: -ms=off stops files sharing one
// compressed stream, so decoding starts afresh between them, -mhc=off stores the header
// uncompressed, and -mhe=on encrypts it, so that opening already needs the password.
INSTANTIATE_TEST_SUITE_P(
    Coders, SevenZipCoders,
    ::testing::Values(Variant{"Copy", "-m0=Copy"}, Variant{"LZMA", "-m0=LZMA"}, Variant{"LZMA2", "-m0=LZMA2 -mx=9"},
                      Variant{"NonSolid", "-ms=off"}, Variant{"Deflate", "-m0=Deflate"},
                      Variant{"Deflate64", "-m0=Deflate64"}, Variant{"BZip2", "-m0=BZip2"},
                      Variant{"BCJ", "-mf=BCJ"}, Variant{"ARM", "-mf=ARM"}, Variant{"ARMT", "-mf=ARMT"},
                      Variant{"ARM64", "-mf=ARM64"}, Variant{"PPC", "-mf=PPC"}, Variant{"SPARC", "-mf=SPARC"},
                      Variant{"IA64", "-mf=IA64"}, Variant{"Delta", "-mf=Delta:4"},
                      Variant{"BCJ2", "-mf=BCJ2"}, Variant{"BCJ2Encrypted", "-mf=BCJ2 -ppw-7z -mhe=on"},
                      Variant{"PlainHeader", "-mhc=off"}, Variant{"Encrypted", "-ppw-7z"},
                      Variant{"EncryptedHeaders", "-ppw-7z -mhe=on"},
                      Variant{"EncryptedNonSolid", "-ppw-7z -ms=off -m0=Deflate"},
                      Variant{"PPMd", "-m0=PPMd"}, Variant{"PPMdNonSolid", "-m0=PPMd -ms=off"},
                      Variant{"PPMdEncrypted", "-m0=PPMd:o=32:mem=24m -ppw-7z -mhe=on"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SevenZip, PasswordsAreToldApartFromDamage) {
    TempDir dir;
    sample_tree(dir);
    // The same tree is packed twice with one password: in data.7z only the contents are encrypted,
    // in hidden.7z the header as well. That decides whether the password is missed at opening or
    // at reading.
    ASSERT_EQ(run("cd '" + dir.path().string() + "' && 7zz a -t7z -pright data.7z in"), 0);
    ASSERT_EQ(run("cd '" + dir.path().string() + "' && 7zz a -t7z -pright -mhe=on hidden.7z in"), 0);

    auto hidden = open_7z(dir / "hidden.7z");
    ASSERT_TRUE(hidden->error);
    EXPECT_EQ(hidden->error->code(), ErrorCode::NoPasswordCandidate);
    hidden = open_7z(dir / "hidden.7z", "wrong");
    ASSERT_TRUE(hidden->error);
    EXPECT_EQ(hidden->error->code(), ErrorCode::WrongPassword);

    // Headers in the clear: the names are there, the data needs the password.
    auto data = open_7z(dir / "data.7z");
    ASSERT_TRUE(data->archive);
    EXPECT_TRUE(data->archive->encrypted());
    auto none = read_all(*data->archive);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code(), ErrorCode::NoPasswordCandidate);
    // Opening works with any password here, since the header is in the clear. 7z stores no check
    // value for the key: a wrong one decrypts to garbage, which only the decoder or a CRC rejects,
    // so the code is the same as for damage.
    data = open_7z(dir / "data.7z", "wrong");
    auto wrong = read_all(*data->archive);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().code(), ErrorCode::CorruptArchive); // the source takes this as a wrong password
}

TEST(SevenZip, EntriesCarryTheirFields) {
    TempDir dir;
    sample_tree(dir);
    ASSERT_EQ(run("cd '" + dir.path().string() + "' && 7zz a -t7z a.7z in"), 0);
    auto o = open_7z(dir / "a.7z");
    ASSERT_TRUE(o->archive);
    std::map<std::string, sevenz::Entry> by_name;
    for (const auto& e : o->archive->entries()) by_name[e.name] = e;
    EXPECT_TRUE(by_name.at("in/empty-folder").is_dir);
    EXPECT_FALSE(by_name.at("in/sub/empty.txt").is_dir);
    // An empty file has no packed stream, as an empty folder has none, so `is_dir` is what tells
    // the two apart.
    EXPECT_FALSE(by_name.at("in/sub/empty.txt").has_stream);
    EXPECT_EQ(by_name.at("in/noise.bin").size, 300000u);
    EXPECT_TRUE(by_name.at("in/noise.bin").mtime.has_value());
    EXPECT_TRUE(by_name.at("in/noise.bin").attributes.has_value());
    // In order: 20000 letters plus the 8 bytes of "the end\n", the noise, 20000 times 7 bytes of
    // code, and 7 bytes for two three-byte characters and a newline. The empty file and the
    // folders add nothing.
    EXPECT_EQ(o->archive->total_size(), 20008u + 300000u + 140000u + 7u + std::filesystem::file_size("/bin/ls"));
}

// A 7z of our own making: the signature header, `packed` data and then `header`, both CRCs right.
std::string handmade_7z(const std::string& header, const std::string& packed = "") {
    std::string next(20, '\0');
    // Writes the low `bytes` bytes of `v`, least significant first, over bytes that must already
    // exist: the string isn't grown.
    const auto put = [](std::string& s, std::size_t at, std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    };
    // The header's position is counted from the end of the 32-byte signature header, so it equals
    // the packed size: 5 when `packed` is "hello".
    put(next, 0, packed.size(), 8);
    put(next, 8, header.size(), 8);
    put(next, 16, crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size())), 4);
    // The explicit length keeps the zero byte, at which a plain literal would end.
    std::string sig = std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8);
    std::string crc(4, '\0');
    // This CRC covers all 20 bytes of `next`, so it must be computed after the three fields above
    // are filled in.
    put(crc, 0, crc32(0, reinterpret_cast<const Bytef*>(next.data()), 20), 4);
    return sig + crc + next + packed + header;
}

// One file "a" of `size` bytes in one folder of one coder with `coder` as its id and properties.
std::string one_coder_7z(const std::string& coder, const std::string& packed, char size) {
    // The sizes go in as single bytes, which a 7z number allows only below 128, so `packed` and
    // `size` must stay under that. Explicit lengths keep the zero bytes in the literals, and "a"
    // stands in a literal of its own because \x00a would be read as one hex escape.
    const std::string header = std::string("\x01\x04\x06\x00\x01\x09", 6) + static_cast<char>(packed.size()) +
                               std::string("\x00\x07\x0B\x01\x00\x01", 6) + coder + std::string("\x0C", 1) + size +
                               std::string("\x00\x00\x05\x01\x11\x05\x00" "a\x00\x00\x00\x00\x00", 14);
    return handmade_7z(header, packed);
}

TEST(SevenZip, AMethodWeDoNotDecodeIsNamed) {
    TempDir dir;
    test::spit(dir / "u.7z", one_coder_7z(std::string("\x01\x7F", 2), "hello", 5));
    auto o = open_7z(dir / "u.7z");
    // An unknown coder doesn't stop the opening; the entry can still be listed, and the refusal
    // comes when its data is read.
    ASSERT_TRUE(o->archive) << o->error->message();
    auto r = read_all(*o->archive);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), ErrorCode::UnsupportedArchive);
    EXPECT_NE(r.error().message().find("7z compression method 7F is not supported"), std::string::npos);
}

// Text of made-up words and binary data of several kinds, about `kib` KiB, the same every run.
std::map<std::string, std::string> ppmd_tree(const TempDir& dir, std::size_t kib) {
    std::minstd_rand gen(11);
    std::vector<std::string> words;
    for (int i = 0; i < 3000; ++i) {
        std::string w;
        // Words have 2 to 10 letters. Taking the smaller of two draws favours letters early in the
        // alphabet, so the text is skewed rather than uniform and gives the model something to
        // predict.
        for (auto n = 2 + gen() % 9; n != 0; --n) w += static_cast<char>('a' + std::min(gen() % 26, gen() % 26));
        words.push_back(w);
    }
    std::string text;
    while (text.size() < kib * 600) text += words[gen() % words.size()] + (gen() % 12 == 0 ? ".\n" : " ");
    std::string records;
    for (std::uint32_t i = 0; records.size() < kib * 150; ++i) {
        // Each 12-byte record mixes a counter, a product that wraps at 32 bits and a value below
        // 1000. With `kib` at 100 the loop stops after 1250 records, at 15000 bytes.
        const std::uint32_t v[3] = {i, i * 2654435761u, static_cast<std::uint32_t>(gen() % 1000)};
        records.append(reinterpret_cast<const char*>(v), sizeof v);
    }
    std::map<std::string, std::string> files = {
        {"p/words.txt", text},
        {"p/records.bin", records},
        {"p/noise.bin", test::random_bytes(kib * 50, 5)},
        {"p/ls", test::slurp("/bin/ls")},
        {"p/all-bytes.bin", [] {
             // 64 runs through all 256 byte values, falling in even rounds and rising in odd ones,
             // 16384 bytes in all.
             std::string s;
             for (int r = 0; r < 64; ++r)
                 for (int b = 0; b < 256; ++b) s += static_cast<char>(r % 2 ? b : 255 - b);
             return s;
         }()},
        {"p/one.txt", "x"},
        {"p/empty.txt", ""},
    };
    for (const auto& [name, content] : files) test::spit(dir / name, content);
    return files;
}

// PPMd's model is rebuilt from scratch whenever its memory fills up, and where each block went
// decides when that happens: small memories over megabytes of data restart it many times and
// glue its free blocks, so any slip shows as wrong bytes. Orders from the least to the most.
TEST(SevenZipPpmd, OrdersAndMemorySizesDecodeAs7zzDoes) {
    TempDir dir;
    const auto files = ppmd_tree(dir, 1000);
    for (const char* method : {"PPMd:o=2:mem=64k", "PPMd:o=6:mem=512k", "PPMd:o=16:mem=256k", "PPMd:o=32:mem=1m",
                               "PPMd:o=8:mem=64m", "PPMd:o=24:mem=100000b"}) {
        SCOPED_TRACE(method);
        // `7zz a` adds to an archive that is already there, so the one from the previous round has
        // to go first.
        std::filesystem::remove(dir / "p.7z");
        ASSERT_EQ(run("cd '" + dir.path().string() + "' && 7zz a -t7z -m0=" + method + " p.7z p"), 0);
        auto o = open_7z(dir / "p.7z");
        ASSERT_TRUE(o->archive) << o->error->message();
        auto got = read_all(*o->archive);
        ASSERT_TRUE(got) << got.error().message();
        for (const auto& [name, content] : files) {
            ASSERT_TRUE(got->count(name)) << name;
            EXPECT_TRUE(got->at(name) == content) << name; // no dump of megabytes
        }
    }
}

TEST(SevenZipPpmd, DamageFailsCleanly) {
    TempDir dir;
    ppmd_tree(dir, 100);
    ASSERT_EQ(run("cd '" + dir.path().string() + "' && 7zz a -t7z -m0=PPMd:o=6:mem=64k -mhc=off p.7z p"), 0);
    const std::string whole = test::slurp(dir / "p.7z");
    // The header lies at the end of the file, so each cut loses at least part of it. An error from
    // opening or from reading is accepted.
    for (std::size_t cut : {std::size_t{40}, std::size_t{5000}, whole.size() / 3, whole.size() - 200}) {
        test::spit(dir / "cut.7z", whole.substr(0, cut));
        auto o = open_7z(dir / "cut.7z");
        EXPECT_TRUE(o->error.has_value() || !read_all(*o->archive)) << "cut at " << cut;
    }
    // Flips in the coded data: the CRCs, the model's own checks or the end of the coded data
    // catch every one; none crashes or hangs.
    std::minstd_rand gen(3);
    for (int i = 0; i < 40; ++i) {
        std::string bad = whole;
        // Skips the 32-byte signature header and stays near the first half of the file, well
        // before the header at the end. The archive must therefore still open, and the damage
        // shows only on reading.
        const std::size_t at = 32 + gen() % (whole.size() / 2);
        // Flips exactly one bit, so the copy always differs from the original.
        bad[at] = static_cast<char>(bad[at] ^ (1 << (gen() % 8)));
        test::spit(dir / "bad.7z", bad);
        auto o = open_7z(dir / "bad.7z");
        ASSERT_TRUE(o->archive);
        auto r = read_all(*o->archive);
        EXPECT_FALSE(r) << "flip at " << at;
        if (!r) {
            EXPECT_EQ(r.error().code(), ErrorCode::CorruptArchive);
        }
    }
}

TEST(SevenZipPpmd, PropertiesAndTheModelSizeAreCheckedBeforeAllocating) {
    TempDir dir;
    // Builds the coder entry with 5 property bytes: the order, then the memory size, least
    // significant byte first. A size of 1u << 20 goes in as 00 00 10 00.
    const auto ppmd = [](unsigned char order, std::uint32_t mem) {
        std::string c = std::string("\x23\x03\x04\x01\x05", 5) + static_cast<char>(order);
        for (int i = 0; i < 4; ++i) c += static_cast<char>(mem >> (8 * i));
        return c;
    };
    // 0xF0000000 is a size the format permits but the reader won't allocate, hence unsupported;
    // 0xFFFFFFF0 and 1000 lie outside the format's range, as do orders 1 and 65, hence corrupt.
    // The entry written out by hand has 4 property bytes instead of 5. The last one has good
    // properties, so it gets as far as the data.
    const struct {
        std::string coder;
        ErrorCode want;
        const char* says;
    } cases[] = {
        {ppmd(6, 0xF0000000u), ErrorCode::UnsupportedArchive, "7z PPMd model needs more memory than allowed"},
        {ppmd(1, 1u << 20), ErrorCode::CorruptArchive, "7z PPMd properties are damaged"},
        {ppmd(6, 0xFFFFFFF0u), ErrorCode::CorruptArchive, "7z PPMd properties are damaged"},
        {ppmd(65, 1u << 20), ErrorCode::CorruptArchive, "7z PPMd properties are damaged"},
        {ppmd(6, 1000), ErrorCode::CorruptArchive, "7z PPMd properties are damaged"},
        {std::string("\x23\x03\x04\x01\x04\x06\x00\x00\x10", 9), ErrorCode::CorruptArchive,
         "7z PPMd properties are damaged"},
        // Coded data must start with a zero byte.
        {ppmd(6, 1u << 20), ErrorCode::CorruptArchive, "7z PPMd data is damaged"},
    };
    for (const auto& c : cases) {
        test::spit(dir / "h.7z", one_coder_7z(c.coder, "\x01\x02\x03\x04\x05", 5));
        auto o = open_7z(dir / "h.7z");
        // Opening doesn't judge the coder's properties; each of these errors appears on reading.
        ASSERT_TRUE(o->archive) << o->error->message();
        auto r = read_all(*o->archive);
        ASSERT_FALSE(r) << c.says;
        EXPECT_EQ(r.error().code(), c.want) << c.says;
        EXPECT_NE(r.error().message().find(c.says), std::string::npos) << r.error().message();
    }
}

TEST(SevenZip, HostileHeadersFailWithoutAllocatingWhatTheyDeclare) {
    TempDir dir;
    const std::string huge = "\xFF\x00\x00\x00\x00\x00\x01\x00\x00"; // 2^40 as a 7z number
    const std::string cases[] = {
        std::string("\x01\x05", 2) + huge + std::string("\x00\x00", 2),              // 2^40 files
        std::string("\x01\x04\x06\x00", 4) + huge + std::string("\x00\x00\x00", 3),  // 2^40 pack streams
        std::string("\x01\x04\x07\x0B", 4) + huge + std::string("\x00", 1),          // 2^40 folders
        std::string("\x01\x04\x07\x0B\x01\x00\x41", 7) + huge,                        // a coder id of 2^40 bytes... cut
        std::string("\x17\x06\x00\x01\x09\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00", 15), // pack past the end
        std::string("\x01", 1),                                                       // cut short
    };
    for (const auto& header : cases) {
        // handmade_7z computes both CRCs over whatever it is given, so no checksum mismatch can
        // hide the header parser's own verdict.
        test::spit(dir / "h.7z", handmade_7z(header));
        auto o = open_7z(dir / "h.7z");
        ASSERT_TRUE(o->error) << ::testing::PrintToString(header);
        EXPECT_EQ(o->error->code(), ErrorCode::CorruptArchive);
    }
}

TEST(SevenZip, TruncatedOrFlippedArchivesFailCleanly) {
    TempDir dir;
    sample_tree(dir);
    ASSERT_EQ(run("cd '" + dir.path().string() + "' && 7zz a -t7z -mhc=off a.7z in"), 0);
    const std::string whole = test::slurp(dir / "a.7z");
    int failures = 0;
    // Cuts at 0, 10 and 31 end inside the 32-byte signature header, the one at 32 leaves nothing
    // after it, and the last two lose the end of the file, where the header is.
    for (std::size_t cut : {std::size_t{0}, std::size_t{10}, std::size_t{31}, std::size_t{32}, whole.size() / 2,
                            whole.size() - 1}) {
        test::spit(dir / "cut.7z", whole.substr(0, cut));
        auto o = open_7z(dir / "cut.7z");
        // Adds 1 for each failure, and reads only if opening gave no error. The expected total
        // below is the number of cuts, so the two change together.
        failures += o->error.has_value() || !read_all(*o->archive);
    }
    EXPECT_EQ(failures, 6);
    // Flipped bytes in the packed data are caught by the CRCs; in the header by its CRC.
    for (std::size_t at : {std::size_t{40}, std::size_t{5000}, std::size_t{200000}, whole.size() - 20}) {
        std::string bad = whole;
        bad[at] = static_cast<char>(bad[at] ^ 0x55);
        test::spit(dir / "bad.7z", bad);
        auto o = open_7z(dir / "bad.7z");
        // A flip near the end hits the header and may already stop the opening, which counts as
        // caught; only an archive that opens must then fail on reading.
        if (o->archive) {
            auto r = read_all(*o->archive);
            EXPECT_FALSE(r) << "flip at " << at;
        }
    }
}

TEST(SevenZip, PasswordIsKeyedAsUtf16le) {
    const auto b = sevenz::password_utf16le("a\xC3\xA9\xF0\x9F\x98\x80\xFF");
    // Two bytes per unit, low byte first: é is U+00E9, so E9 00. U+1F600 needs a surrogate pair:
    // less 0x10000 it is 0xF600, whose upper ten bits give D83D and lower ten DE00. The stray byte
    // FF isn't valid UTF-8 and becomes U+FFFD. No terminator follows.
    const std::vector<std::uint8_t> want = {'a', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0xFD, 0xFF};
    EXPECT_EQ(std::vector<std::uint8_t>(b.bytes().begin(), b.bytes().end()), want);
}

} // namespace
} // namespace kesra
