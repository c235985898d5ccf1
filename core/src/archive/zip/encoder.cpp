// Entry content encoded apart from the writer: Deflate blocks as parallel gzip makes them, and the
// WinZip AES-256 encryption of one entry. Nothing here touches a file or shared state, so any
// thread may run it.
#include <zlib.h>

#include <array>
#include <cmath>
#include <limits>

#include "archive/zip/format.hpp"
#include "archive/zip/zip_crypto.hpp"
#include "kesra/crypto.hpp"
#include "kesra/zip.hpp"

namespace kesra::zip {

using namespace detail;

namespace {

constexpr std::size_t kWindow = 32 * 1024; // what Deflate can refer back to
constexpr std::uint8_t kAesStrength = 3;
constexpr std::size_t kAesSalt = 16;
constexpr std::size_t kMaxBlock = 64 << 20;
// Content is deflated or stored a piece at a time, as a sample at its start shows it worth it: a
// sample of bytes of few kinds is, and otherwise one that level 1 cannot bring under 31/32 of its
// size marks the piece as incompressible.
constexpr std::size_t kPiece = 64 * 1024;
constexpr std::size_t kSample = 4 * 1024;
// Below this order-0 entropy a sample surely shrinks, with no trial compression.
constexpr double kSureBitsPerByte = 7.0;
constexpr std::size_t kTestFrom = 16 * 1024; // smaller content is always deflated
constexpr std::size_t kGainNumerator = 31;
constexpr std::size_t kGainDenominator = 32;

// A raw Deflate stream, one per thread and reset between blocks: starting a stream afresh (a
// quarter MiB allocated and its hash table cleared) costs more than compressing a small file.
class DeflateStream {
public:
    DeflateStream() = default;
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;
    ~DeflateStream() { end(); }

    // A stream at `level` in its initial state.
    Status start(int level) {
        if (live_ && deflateReset(&z_) == Z_OK && (level_ == level || set_level(level) == Z_OK))
            return ok_status();
        end();
        z_ = {};
        if (deflateInit2(&z_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return CoreError::internal("zlib could not start");
        live_ = true;
        level_ = level;
        return ok_status();
    }
    // After a failure the stream is started afresh next time.
    void end() {
        if (live_)
            deflateEnd(&z_);
        live_ = false;
    }
    z_stream& z() { return z_; }
    int level() const { return level_; }
    // Goes on at another level (0 stores); what came before is ended as a block at the old one.
    // Z_BUF_ERROR: no room for all of that block, to be called again with more.
    int set_level(int level) {
        const int r = deflateParams(&z_, level, Z_DEFAULT_STRATEGY);
        if (r == Z_OK)
            level_ = level;
        return r;
    }

private:
    z_stream z_{};
    bool live_ = false;
    int level_ = 0;
};

// Ends the thread's stream unless the block was encoded to its end.
struct EndUnlessDone {
    DeflateStream& stream;
    bool done = false;
    ~EndUnlessDone() {
        if (!done)
            stream.end();
    }
};

// Whether Deflate is worth its time on a piece of content, judged by a fast compression of a sample
// of it: random and already compressed data cost as much time to deflate as text and come out no
// smaller, so such pieces are stored inside the Deflate stream instead (its stored blocks).
Result<bool> deflate_gains(std::span<const std::uint8_t> sample) {
    // Bytes of a few kinds only (text, tables) need no trial: Huffman coding alone shrinks them.
    std::array<std::uint32_t, 256> counts{};
    for (const std::uint8_t b : sample)
        ++counts[b];
    double bits = 0;
    for (const std::uint32_t c : counts)
        if (c != 0)
            bits -= static_cast<double>(c) * std::log2(static_cast<double>(c) / static_cast<double>(sample.size()));
    if (bits < kSureBitsPerByte * static_cast<double>(sample.size()))
        return true;
    thread_local DeflateStream tester;
    thread_local std::vector<std::uint8_t> scratch;
    KESRA_TRY(tester.start(1));
    EndUnlessDone guard{tester};
    z_stream& z = tester.z();
    scratch.resize(deflateBound(&z, static_cast<uLong>(sample.size())) + 16);
    z.next_in = const_cast<Bytef*>(sample.data());
    z.avail_in = static_cast<uInt>(sample.size());
    z.next_out = scratch.data();
    z.avail_out = static_cast<uInt>(scratch.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        return CoreError::internal("zlib deflate failed");
    guard.done = true;
    return z.total_out * kGainDenominator < sample.size() * kGainNumerator;
}

Status deflate_block(int level, std::span<const std::uint8_t> content, std::span<const std::uint8_t> primer, bool last,
                     std::vector<std::uint8_t>& out) {
    if (content.size() > kMaxBlock)
        return CoreError::invalid_argument("a block of at most 64 MiB is encoded at once");
    thread_local DeflateStream stream;
    KESRA_TRY(stream.start(level));
    EndUnlessDone guard{stream};
    z_stream& z = stream.z();
    if (!primer.empty()) {
        const std::span<const std::uint8_t> window = primer.size() > kWindow ? primer.last(kWindow) : primer;
        if (deflateSetDictionary(&z, window.data(), static_cast<uInt>(window.size())) != Z_OK)
            return CoreError::internal("zlib refused the block's primer");
    }
    // The bound of the whole block, the few bytes a sync flush ends it with, and the ends of the
    // blocks that changes of level close.
    const std::size_t pieces = content.size() / kPiece + 1;
    const std::size_t bound = deflateBound(&z, static_cast<uLong>(content.size())) + 16 + 8 * pieces;
    if (out.size() < bound)
        out.resize(bound);
    std::size_t made = 0;
    // One call of zlib into the room left in `out`, made larger first when little is left.
    const auto into_out = [&](auto&& call) {
        if (out.size() - made < 64)
            out.resize(out.size() * 2);
        z.next_out = out.data() + made;
        z.avail_out = static_cast<uInt>(out.size() - made);
        const uInt room = z.avail_out;
        const int r = call();
        made += room - z.avail_out;
        return r;
    };
    // Content too small to be worth a test is deflated whole, as the request says.
    const bool test = content.size() >= kTestFrom;
    for (std::size_t at = 0; at < content.size() || at == 0; at += kPiece) {
        const std::span<const std::uint8_t> piece = content.subspan(at, std::min(kPiece, content.size() - at));
        const bool final_piece = at + piece.size() == content.size();
        if (test && piece.size() >= kSample) {
            KESRA_TRY_ASSIGN(gains, deflate_gains(piece.first(kSample)));
            const int want = gains ? level : 0;
            for (int r = want == stream.level() ? Z_OK : Z_BUF_ERROR; r != Z_OK;) {
                r = into_out([&] { return stream.set_level(want); });
                if (r != Z_OK && r != Z_BUF_ERROR)
                    return CoreError::internal("zlib could not change the level");
                // Short of room it fills what it has and is asked again; with room left it keeps
                // the level it has, which only costs time.
                if (r == Z_BUF_ERROR && z.avail_out != 0)
                    break;
            }
        }
        z.next_in = const_cast<Bytef*>(piece.data());
        z.avail_in = static_cast<uInt>(piece.size());
        const int flush = !final_piece ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            const int r = into_out([&] { return deflate(&z, flush); });
            if (r == Z_STREAM_END)
                break;
            if (r != Z_OK && r != Z_BUF_ERROR)
                return CoreError::internal("zlib deflate failed");
            // All input is in once deflate leaves room unused; a flush is then done too.
            if (flush != Z_FINISH && z.avail_in == 0 && z.avail_out != 0)
                break;
        }
    }
    out.resize(made);
    guard.done = true;
    return ok_status();
}

} // namespace

Status encode_block(std::uint16_t method, int level, std::span<const std::uint8_t> content,
                    std::span<const std::uint8_t> primer, bool last, EncodedBlock& out, bool with_crc) {
    if (method != method::store && method != method::deflate)
        return CoreError::invalid_argument("the ZIP writer stores or deflates");
    if (method == method::deflate && (level < 1 || level > 9))
        return CoreError::invalid_argument("Deflate levels are 1 to 9");
    out.size = content.size();
    out.crc32 = with_crc ? static_cast<std::uint32_t>(::crc32_z(0, content.data(), content.size())) : 0;
    if (method == method::store) {
        out.data.assign(content.begin(), content.end());
        return ok_status();
    }
    return deflate_block(level, content, primer, last, out.data);
}

std::uint32_t crc32_join(std::uint32_t first, std::uint32_t second, std::uint64_t second_size) {
    // zlib's combine takes the length as z_off64_t; content of one entry never comes near 2^63.
    return static_cast<std::uint32_t>(::crc32_combine64(first, second, static_cast<z_off64_t>(second_size)));
}

struct EntryEncryption::State {
    std::array<std::uint8_t, kAesSalt + kAesVerifierSize> header{};
    SecretBytes material;
    std::optional<WinZipAes> aes;
};

EntryEncryption::EntryEncryption(std::unique_ptr<State> s) : s_(std::move(s)) {}
EntryEncryption::EntryEncryption(EntryEncryption&&) noexcept = default;
EntryEncryption& EntryEncryption::operator=(EntryEncryption&&) noexcept = default;
EntryEncryption::~EntryEncryption() = default;

Result<EntryEncryption> EntryEncryption::create(const SecretString& password) {
    auto s = std::make_unique<State>();
    KESRA_TRY(crypto::random_bytes(std::span(s->header.data(), kAesSalt)));
    const std::span<const std::uint8_t> salt(s->header.data(), kAesSalt);
    KESRA_TRY_ASSIGN(material, WinZipAes::derive_material(password.view(), salt, kAesStrength));
    std::array<std::uint8_t, 2> verifier{};
    KESRA_TRY_ASSIGN(keys, WinZipAes::from_material(material.bytes(), kAesStrength, verifier));
    s->header[kAesSalt] = verifier[0];
    s->header[kAesSalt + 1] = verifier[1];
    s->material = std::move(material);
    s->aes.emplace(std::move(keys));
    return EntryEncryption(std::move(s));
}

std::span<const std::uint8_t> EntryEncryption::header() const {
    return s_->header;
}

const SecretBytes& EntryEncryption::material() const {
    return s_->material;
}

Status EntryEncryption::encrypt(std::span<std::uint8_t> data) {
    return s_->aes->encrypt(data);
}

Result<std::array<std::uint8_t, 10>> EntryEncryption::finish() {
    return s_->aes->finish_mac();
}

} // namespace kesra::zip
