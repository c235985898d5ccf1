// The decoders ZIP entries and 7z coders share, and the DOS date and time fields: each decoder over
// streams made by an independent encoder (the codec libraries themselves, 7zz for Deflate64 and
// ZIP's LZMA framing), fed and drained in pieces of every size, and refusing damaged streams.
#include "archive/codecs/decoders.hpp"

#include <gtest/gtest.h>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/codecs/dos_time.hpp"
#include "archive/codecs/inflate.hpp"
#include "kesra/zip.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"
#include "util/byte_order.hpp"

using namespace kesra;
using kesra::codecs::DosTime;

namespace {

// Text with matches longer than 258 bytes and further back than 32 KiB, which Deflate64 codes
// differently from Deflate.
std::string sample_text() {
    std::string block;
    // The numbers run 0, 7919, 15838 and so on, wrapping at 100003: i = 13 gives 102947 - 100003 =
    // 2944. Both constants are prime, so no line repeats inside a block and the long matches come
    // only from the repeated blocks.
    for (unsigned i = 0; block.size() < 48 * 1024; ++i)
        block += "record " + std::to_string(i * 7919 % 100003) + " of a compressible run\n";
    // The second copy starts block.size() + 8 bytes after the first, a little over 49152: beyond
    // Deflate's 32 KiB window but within the 64 KiB of Deflate64. The whole text is over 100000
    // bytes, so even a 65536-byte output buffer has to be filled more than once.
    return block + "between\n" + block + block.substr(0, 5000);
}

// Hands out at most `step` bytes per peek, as a file read in small pieces would.
class PieceSource final : public codecs::ByteSource {
public:
    // Keeps only a view, so the string behind `data` must outlive the source. A `step` of 0 would
    // look like the end of the input from the start.
    PieceSource(std::string_view data, std::size_t step) : data_(data), step_(step) {}
    // Does not advance: the same bytes come back until consume is called. Ten bytes with a step of
    // 4 come as 4, 4 and 2, and after that an empty span marks the end.
    Result<std::span<const std::uint8_t>> peek() override {
        const std::size_t n = std::min(step_, data_.size() - pos_);
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data_.data()) + pos_, n);
    }
    // `n` must not exceed the size of the last peek, because the subtraction in peek is unsigned
    // and would wrap.
    void consume(std::size_t n) override { pos_ += n; }

private:
    std::string_view data_;
    std::size_t step_;
    std::size_t pos_ = 0;
};

// Everything the decoder gives, in pieces of `out_step`; the error when it fails.
Result<std::string> decode_all(codecs::Decoder& d, codecs::ByteSource& src, std::size_t out_step) {
    std::string out;
    std::vector<std::uint8_t> buf(out_step);
    while (!d.finished()) {
        // An error returns at once and drops the bytes gathered so far, so callers see either the
        // full text or the error.
        KESRA_TRY_ASSIGN(n, d.decode(src, buf));
        out.append(reinterpret_cast<const char*>(buf.data()), n);
        // A decoder may finish without giving bytes, as for an empty stream. Giving none while
        // unfinished would keep this loop running forever, so it becomes an error of its own kind,
        // which the tests for damaged streams do not accept.
        if (n == 0 && !d.finished())
            return CoreError::internal("decoder gave nothing and did not finish");
    }
    return out;
}

// Raw Deflate (window_bits -15) or a gzip member (15 + 16) of `plain`, as zlib writes it, with a
// preset dictionary when one is given.
std::string deflated(const std::string& plain, int level = 9, int strategy = Z_DEFAULT_STRATEGY, int window_bits = -15,
                     std::string_view dictionary = {}) {
    // Zeroing also clears zalloc, zfree and opaque, which makes zlib use its default allocator.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, strategy), Z_OK);
    // The dictionary has to be set after the init and before the first deflate call.
    if (!dictionary.empty()) {
        EXPECT_EQ(deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                                       static_cast<uInt>(dictionary.size())),
                  Z_OK);
    }
    // The bound depends on the settings given to deflateInit2, so it is asked for after that call.
    // With this much room a single Z_FINISH call completes the stream and returns Z_STREAM_END.
    std::string out(deflateBound(&z, plain.size()), '\0');
    // The cast is needed where zlib declares next_in without const. deflate only reads from it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string bzipped(const std::string& plain) {
    // Room for the worst case, in which bzip2 output is slightly larger than its input: 100000
    // bytes get 100000 + 1000 + 600 = 101600.
    std::string out(plain.size() + plain.size() / 100 + 600, '\0');
    // Goes in as the capacity of the buffer and comes back as the length written.
    auto n = static_cast<unsigned>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(plain.data()),
                                       static_cast<unsigned>(plain.size()), 9, 0, 0),
              BZ_OK);
    out.resize(n);
    return out;
}

std::string xz_packed(const std::string& plain) {
    std::string out(lzma_stream_buffer_bound(plain.size()), '\0');
    // The write position in `out`: it must start at 0, and it ends as the length of the stream.
    std::size_t n = 0;
    EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(plain.data()),
                                      plain.size(), reinterpret_cast<std::uint8_t*>(out.data()), &n, out.size()),
              LZMA_OK);
    out.resize(n);
    return out;
}

std::string zstd_packed(const std::string& plain) {
    std::string out(ZSTD_compressBound(plain.size()), '\0');
    // The return value is either a size or an error code in the same size_t, and only ZSTD_isError
    // tells them apart.
    const std::size_t n = ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), 9);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(n);
    return out;
}

// The data of the one entry of a ZIP that 7zz writes with `method`, and its general-purpose flags.
struct SevenZipEntry {
    // The entry's bytes still compressed, without its header. Empty when the archive could not be
    // read.
    std::string data;
    std::uint16_t flags = 0;
};
// Needs a POSIX shell and 7zz on the PATH. The local header is read by hand, so the test does not
// lean on the project's own ZIP reader.
SevenZipEntry seven_zip_entry(const std::string& plain, const std::string& method) {
    test::TempDir dir;
    test::spit(dir.path() / "in.txt", plain);
    // Changing directory first keeps the names in the command short and relative. With standard
    // input from /dev/null, 7zz cannot sit waiting for an answer.
    const std::string cmd =
        "cd '" + dir.path().string() + "' && 7zz a -tzip -mm=" + method + " out.zip in.txt </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string zip = test::slurp(dir.path() / "out.zip");
    // 30 bytes is the fixed part of a local file header, so the reads below stay within the data.
    if (zip.size() < 30)
        return {};
    const auto* p = reinterpret_cast<const std::uint8_t*>(zip.data());
    // The name and the extra field follow the fixed part, and their lengths stand at offsets 26
    // and 28. For "in.txt" with no extra field, the data starts at 30 + 6 + 0 = 36.
    const std::size_t start = 30 + util::le16(p + 26) + util::le16(p + 28);
    // The compressed size from the local header. This relies on the writer having filled it in
    // there and not only in a descriptor after the data.
    const std::size_t size = util::le32(p + 18);
    if (start + size > zip.size())
        return {};
    return {zip.substr(start, size), util::le16(p + 6)};
}

struct Codec {
    const char* name;
    // Makes a new decoder on each call, because a decoder carries the state of one stream and
    // cannot be shared between runs.
    std::function<std::unique_ptr<codecs::Decoder>()> make;
    std::string packed;
};

std::vector<Codec> codecs_over(const std::string& plain) {
    const SevenZipEntry lzma = seven_zip_entry(plain, "LZMA");
    // For ZIP's LZMA method, flag bit 1 says that the stream closes with an end marker. Without
    // the marker the decoder has to know the plain size to tell where to stop, so both values are
    // passed to it.
    const bool end_marker = (lzma.flags & 0x0002) != 0;
    // The LZMA lambda captures by value, since it is called after this function has returned and
    // its locals are gone.
    const std::uint64_t size = plain.size();
    return {
        {"Store", [] { return codecs::make_store_decoder(); }, plain},
        {"Deflate", [] { return codecs::make_inflate_decoder(); }, deflated(plain)},
        {"Deflate (zlib)", [] { return codecs::make_inflate_decoder(codecs::Inflater::Engine::zlib); },
         deflated(plain)},
        {"Deflate64", [] { return codecs::make_deflate64_decoder(); }, seven_zip_entry(plain, "Deflate64").data},
        {"BZip2", [] { return codecs::make_bzip2_decoder(); }, bzipped(plain)},
        {"LZMA", [=] { return codecs::make_lzma_decoder(end_marker, size); }, lzma.data},
        {"xz", [] { return codecs::make_xz_decoder(); }, xz_packed(plain)},
        {"Zstandard", [] { return codecs::make_zstd_decoder(); }, zstd_packed(plain)},
    };
}

// One-byte input makes a decoder keep its state in the middle of a symbol or header, and one-byte
// output makes it hold back bytes it has already decoded. The larger sizes cover the ordinary
// paths.
TEST(ArchiveCodecs, EveryDecoderGivesThePlainBytesWhateverThePieces) {
    const std::string plain = sample_text();
    for (const Codec& c : codecs_over(plain)) {
        // Fails here, with the codec's name, when 7zz gave no entry, and not later with a puzzling
        // decoder error.
        ASSERT_FALSE(c.packed.empty()) << c.name;
        for (const std::size_t in_step : {std::size_t{1}, std::size_t{777}, c.packed.size()}) {
            for (const std::size_t out_step : {std::size_t{1}, std::size_t{65536}}) {
                // Store is one that skips this pair: its packed form is the plain text itself,
                // over 100000 bytes.
                if (in_step == 1 && out_step == 1 && c.packed.size() > 4096)
                    continue; // byte by byte both ways takes long and shows nothing more
                SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(in_step) + " out " +
                             std::to_string(out_step));
                auto d = c.make();
                PieceSource src(c.packed, in_step);
                auto out = decode_all(*d, src, out_step);
                // Must stop the test on failure, since the next line reads the value.
                ASSERT_TRUE(out.ok()) << out.error().message();
                EXPECT_EQ(*out, plain);
            }
        }
    }
}

// A stream cut short or one that is not the codec's gives CORRUPT_ARCHIVE without an entry name
// (the format's reader adds it), never output past the damage in silence.
TEST(ArchiveCodecs, CutAndForeignStreamsAreDamaged) {
    const std::string plain = sample_text();
    for (const Codec& c : codecs_over(plain)) {
        // Half of a stored text is itself a valid stored text, and so is a run of 0xFF.
        if (std::string_view(c.name) == "Store")
            continue; // stored bytes have no form to break
        // The first stream begins correctly and ends too soon, the second is wrong from its first
        // bytes. In raw Deflate, for instance, 0xFF opens with the reserved block type 3. The size
        // in the trace tells the two apart.
        for (const std::string& bad : {c.packed.substr(0, c.packed.size() / 2), std::string(4096, '\xFF')}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(bad.size()));
            auto d = c.make();
            PieceSource src(bad, 4096);
            auto out = decode_all(*d, src, 65536);
            ASSERT_FALSE(out.ok());
            EXPECT_EQ(out.error().code(), ErrorCode::CorruptArchive) << out.error().message();
            // The pointer is checked before the lines below read through it.
            ASSERT_NE(out.error().archive_issue(), nullptr);
            EXPECT_EQ(out.error().archive_issue()->reason, IssueReason::damaged);
            EXPECT_FALSE(out.error().archive_issue()->entry.has_value());
        }
    }
}

// igzip stands in for zlib as the Deflate decoder: over streams of every block kind, cut or
// damaged, both give the same bytes, or fail with the same error.
TEST(ArchiveCodecs, IgzipAndZlibAgreeOnEveryDeflateStream) {
    const std::string plain = sample_text();
    std::string flipped = deflated(plain);
    // Changes one bit about a third of the way in, well past the start of the stream. Where a
    // decoder notices it depends on the data, so this case asks only for agreement and not for a
    // given message.
    flipped[flipped.size() / 3] ^= 0x10;
    // Matches into a preset dictionary the decoder does not have: a reference back before the start.
    const std::string dictionary = "a dictionary of words that the stream refers to";
    // The text is the dictionary itself, so it is coded as a match into it. Raw Deflate carries no
    // dictionary id, so the decoder learns of the problem only when a distance reaches back before
    // its first output byte.
    const std::string too_far = deflated(dictionary, 9, Z_DEFAULT_STRATEGY, -15, dictionary);
    struct Case {
        const char* name;
        std::string stream;
        bool same_text; // the libraries name this fault alike
    };
    // "cut stored" goes past one whole block: a stored block holds at most 65535 bytes and takes 5
    // more for its header, and 65540 is less than 70000. In "reserved block type", 0x07 is a
    // final-block bit followed by type 3. Its length is given explicitly because the second byte
    // is NUL, which would otherwise end the string.
    const Case cases[] = {
        {"stored", deflated(plain, 0), true},
        {"fixed", deflated(plain, 6, Z_FIXED), true},
        {"dynamic", deflated(plain), true},
        {"empty", deflated(""), true},
        {"huffman only", deflated(plain, 6, Z_HUFFMAN_ONLY), true},
        {"cut", deflated(plain).substr(0, 3000), true},
        {"cut stored", deflated(plain, 0).substr(0, 70000), true},
        {"reserved block type", std::string("\x07\x00", 2), true},
        {"distance too far back", too_far, true},
        {"flipped bit", flipped, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison used as an index below gives 0 for igzip and 1 for zlib. The optionals
        // stay empty until each engine has run.
        std::optional<Result<std::string>> outcome[2];
        for (const auto engine : {codecs::Inflater::Engine::igzip, codecs::Inflater::Engine::zlib}) {
            auto d = codecs::make_inflate_decoder(engine);
            PieceSource src(c.stream, 4096);
            outcome[engine == codecs::Inflater::Engine::zlib].emplace(decode_all(*d, src, 65536));
        }
        const Result<std::string>& igzip = *outcome[0];
        const Result<std::string>& zlib = *outcome[1];
        // When this fails, exactly one of the two holds an error, and the conditional picks that
        // one for the message.
        ASSERT_EQ(igzip.ok(), zlib.ok()) << (igzip.ok() ? zlib : igzip).error().message();
        if (zlib.ok()) {
            EXPECT_EQ(*igzip, *zlib);
            continue;
        }
        // Both results are errors from here on, as the equal ok() values and the `continue` above
        // ensure.
        EXPECT_EQ(igzip.error().code(), zlib.error().code());
        ASSERT_NE(igzip.error().archive_issue(), nullptr);
        EXPECT_EQ(igzip.error().archive_issue()->reason, zlib.error().archive_issue()->reason);
        // rfind with position 0 tests for a prefix. Where the wording may differ, only igzip's
        // message is checked, and only for its opening words.
        if (c.same_text)
            EXPECT_EQ(igzip.error().message(), zlib.error().message());
        else
            EXPECT_EQ(igzip.error().message().rfind("bad Deflate data: ", 0), 0u) << igzip.error().message();
    }
}

// Every gzip member in turn, as the stream source reads them: {true, the bytes} or {false, what
// was wrong}.
std::pair<bool, std::string> gunzip(codecs::Inflater::Engine engine, std::string_view gz) {
    // One inflater serves all the members, so the test also covers reset between them.
    codecs::Inflater inflater(codecs::Inflater::Wrapper::gzip, engine);
    std::string out;
    std::vector<std::uint8_t> buf(65536);
    auto in = std::span(reinterpret_cast<const std::uint8_t*>(gz.data()), gz.size());
    bool done = false;
    for (;;) {
        // After a member ends, only the magic bytes 1F 8B start another. Anything else, including
        // no input at all, ends the reading with success, which is why "member and garbage" gives
        // the member's text.
        if (done) {
            if (in.size() < 2 || in[0] != 0x1F || in[1] != 0x8B)
                return {true, out};
            EXPECT_TRUE(inflater.reset());
            done = false;
        }
        // Pieces of at most 1000 bytes make a longer member span several calls. The input moves on
        // by what was used and not by what was offered, so unread bytes are offered again.
        const codecs::Inflater::Step step = inflater.run(in.first(std::min<std::size_t>(in.size(), 1000)), buf);
        in = in.subspan(step.used);
        out.append(reinterpret_cast<const char*>(buf.data()), step.made);
        if (step.error)
            return {false, *step.error};
        done = step.end;
        // Neither reading nor writing before the member's end means that the input has run out.
        // Without this test a cut stream would loop forever.
        if (!done && step.used == 0 && step.made == 0)
            return {false, "ends early"};
    }
}

TEST(ArchiveCodecs, IgzipAndZlibAgreeOnGzipMembers) {
    const std::string plain = sample_text();
    const std::string member = deflated(plain, 6, Z_DEFAULT_STRATEGY, 15 + 16);
    std::string bad_crc = member;
    // The trailer is 8 bytes, four of CRC and then four of length. The sixth byte from the end is
    // therefore the third CRC byte, and the length stays correct.
    bad_crc[bad_crc.size() - 6] ^= 0x01;
    std::string bad_method = member;
    // Byte 2 of the header is the compression method, and gzip defines only 8, Deflate.
    bad_method[2] = 7;
    struct Case {
        const char* name;
        std::string gz;
    };
    const Case cases[] = {
        {"one member", member},
        {"two members", deflated("ab", 6, Z_DEFAULT_STRATEGY, 31) + deflated("cd", 6, Z_DEFAULT_STRATEGY, 31)},
        {"three members, one empty", member + deflated("", 6, Z_DEFAULT_STRATEGY, 31) + member},
        {"member and garbage", member + "trailing words"},
        {"cut", member.substr(0, member.size() / 2)},
        {"cut trailer", member.substr(0, member.size() - 3)},
        {"crc", bad_crc},
        {"method", bad_method},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the whole pair, so for failing members the two engines must give the same error
        // text as well.
        EXPECT_EQ(gunzip(codecs::Inflater::Engine::igzip, c.gz), gunzip(codecs::Inflater::Engine::zlib, c.gz));
    }
    // A wrong length in the trailer: both refuse it.
    std::string bad_length = member;
    // The last byte is the highest of the little-endian length, so this bit changes it by
    // 16777216. The case stands outside the table because only the refusal is compared, not the
    // wording.
    bad_length[bad_length.size() - 1] ^= 0x01;
    EXPECT_FALSE(gunzip(codecs::Inflater::Engine::igzip, bad_length).first);
    EXPECT_FALSE(gunzip(codecs::Inflater::Engine::zlib, bad_length).first);
}

// Year from 1980 in the top 7 bits, month in 4, day in 5: 2024-02-29 gives 22528 + 64 + 29 =
// 22621. Nothing is checked, so the tests can build impossible dates. Month 15 and day 0 still fit
// their fields and leave the others intact.
constexpr std::uint16_t date_of(unsigned year, unsigned month, unsigned day) {
    return static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
}
// Hour in 5 bits, minute in 6, half the seconds in 5: 13:45:31 gives 26624 + 1440 + 15 = 28079.
// Hour 24, minute 60 and second 62 fit too, so each bad value stays in its own field.
constexpr std::uint16_t time_of(unsigned hour, unsigned minute, unsigned second) {
    return static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
}

TEST(DosTime, FieldsNameAValidMomentOrNothing) {
    struct Case {
        const char* what;
        std::uint16_t date, time;
        std::optional<DosTime> expected;
    };
    // Year 2107 is 1980 + 127, the most that 7 bits hold. Second 31 is stored as 15 and comes back
    // as 30. Seconds 60 and 62 are stored as 30 and 31, which fit the field but name no valid
    // second.
    const Case cases[] = {
        {"the first moment", date_of(1980, 1, 1), 0, DosTime{1980, 1, 1, 0, 0, 0}},
        {"the last moment", date_of(2107, 12, 31), time_of(23, 59, 58), DosTime{2107, 12, 31, 23, 59, 58}},
        {"seconds in two-second steps", date_of(2023, 7, 14), time_of(13, 45, 31), DosTime{2023, 7, 14, 13, 45, 30}},
        {"leap day of a leap year", date_of(2024, 2, 29), 0, DosTime{2024, 2, 29, 0, 0, 0}},
        {"leap day of a year divisible by 400", date_of(2000, 2, 29), 0, DosTime{2000, 2, 29, 0, 0, 0}},
        {"leap day of a year divisible by 100 only", date_of(2100, 2, 29), 0, std::nullopt},
        {"leap day of a common year", date_of(2023, 2, 29), 0, std::nullopt},
        {"30 February", date_of(2024, 2, 30), 0, std::nullopt},
        {"31 April", date_of(2024, 4, 31), 0, std::nullopt},
        {"31 December", date_of(2024, 12, 31), 0, DosTime{2024, 12, 31, 0, 0, 0}},
        {"all zero: month 0, day 0", 0, 0, std::nullopt},
        {"day 0", date_of(2024, 5, 0), 0, std::nullopt},
        {"month 13", date_of(2024, 13, 1), 0, std::nullopt},
        {"month 15", date_of(2024, 15, 1), 0, std::nullopt},
        {"hour 24", date_of(2024, 5, 1), time_of(24, 0, 0), std::nullopt},
        {"minute 60", date_of(2024, 5, 1), time_of(23, 60, 0), std::nullopt},
        {"second 60", date_of(2024, 5, 1), time_of(23, 59, 60), std::nullopt},
        {"second 62", date_of(2024, 5, 1), time_of(0, 0, 62), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(codecs::dos_time(c.date, c.time), c.expected) << c.what;
    }
}

// The ZIP writer's encoder and this decoder agree on every field.
TEST(DosTime, ReadsWhatTheZipWriterWrites) {
    // All the seconds are even, because an odd one would be stored halved and come back one lower.
    const DosTime moments[] = {
        {1980, 1, 1, 0, 0, 0}, {1999, 12, 31, 23, 59, 58}, {2024, 2, 29, 12, 30, 44}, {2107, 12, 31, 23, 59, 58}};
    for (const DosTime& m : moments) {
        const auto dt = zip::dos_from_civil(m.year, m.month, m.day, m.hour, m.minute, m.second);
        // Checked first because the next line reads the date and time through `dt`.
        ASSERT_TRUE(dt.has_value()) << m.year;
        EXPECT_EQ(codecs::dos_time(dt->date, dt->time), m) << m.year;
    }
}

} // namespace
