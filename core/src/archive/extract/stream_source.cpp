// The tar and compressed-stream source: archives of kind tar, gzip, bzip2, xz and zstd. The kind
// picks the decoder (gzip members, bzip2 streams, xz streams and zstd frames each decoded in turn);
// the first 512 decoded bytes decide between a tar archive and one compressed file. The archive
// is read once, front to back, through one 64 KiB buffer that reports the bytes it consumed.
#include "archive/extract/stream_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <bzlib.h>
#include <fmt/format.h>
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "archive/codecs/inflate.hpp"
#include "archive/extract/placing.hpp"
#include "archive/extract/sink.hpp"
#include "archive/extract/source.hpp"
#include "archive/extract/tar_reader.hpp"
#include "kesra/archive_framing.hpp"
#include "kesra/entry_names.hpp"
#include "kesra/space_claim.hpp"
#include "kesra/utf8.hpp"
#include "util/byte_order.hpp"
#include "util/fd.hpp"
#include "util/read_ahead.hpp"
#include "util/work_pool.hpp"

namespace kesra::extract {
namespace {

constexpr std::size_t kReadBufferSize = 65536;
constexpr std::size_t kDrainBufferSize = 8192;
constexpr std::uint64_t kMaxTrailing = 64ull << 20;
constexpr std::uint64_t kDecoderMemoryLimit = 1ull << 30; // an xz dictionary or zstd window, at most
constexpr int kZstdWindowLogMax = 30;
constexpr std::uint64_t kXzThreadingMemory = 512ull << 20; // past it, fewer xz threads
// A compressed file from this size on is decoded on a thread of its own; below it the thread would
// cost more than it saves.
constexpr std::uint64_t kDecodeAheadFrom = 64u << 10;

CoreError damaged(std::string message) {
    return CoreError::corrupt_archive(ArchiveIssue{IssueReason::damaged, std::nullopt, std::move(message), nullptr});
}

CoreError memory_refused(std::string_view what) {
    return CoreError::unsupported_archive(ArchiveIssue{IssueReason::memory, std::nullopt,
                                                       std::string(what) + " needs more memory than allowed", nullptr});
}

bool takes_stream(ArchiveFormat f) {
    return f == ArchiveFormat::tar || f == ArchiveFormat::gzip || f == ArchiveFormat::bzip2 || f == ArchiveFormat::xz ||
           f == ArchiveFormat::zstd;
}

// The archive file behind one buffer; every read from the file is reported to `advance`, or
// once deferred, tallied for the reader's thread to report.
class ProgressReader final : public tar::Input {
public:
    ProgressReader(int fd, JobReporter& reporter) : fd_(fd), reporter_(&reporter), buf_(kReadBufferSize) {}

    void defer_progress() { reporter_ = nullptr; }
    std::uint64_t take_unreported() { return std::exchange(unreported_, 0); }

    // The buffered bytes, refilled when empty; empty only at the end of the file.
    Result<std::span<const std::uint8_t>> peek() {
        if (at_ == len_) {
            KESRA_TRY_ASSIGN(n, fill(buf_));
            at_ = 0;
            len_ = n;
        }
        return std::span<const std::uint8_t>(buf_.data() + at_, len_ - at_);
    }
    void consume(std::size_t n) { at_ += n; }

    // Whether what follows begins with `magic`, or is the start of it cut short by the file's end.
    Result<bool> begins_with(std::span<const std::uint8_t> magic) {
        if (len_ - at_ < magic.size()) {
            std::memmove(buf_.data(), buf_.data() + at_, len_ - at_);
            len_ -= at_;
            at_ = 0;
            while (len_ < magic.size()) {
                KESRA_TRY_ASSIGN(n, fill(std::span<std::uint8_t>(buf_).subspan(len_)));
                if (n == 0)
                    break;
                len_ += n;
            }
        }
        const std::size_t n = std::min(len_ - at_, magic.size());
        return std::memcmp(buf_.data() + at_, magic.data(), n) == 0;
    }

    // A plain tar reads straight through: big reads skip the buffer.
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        if (at_ == len_ && out.size() >= buf_.size())
            return fill(out);
        KESRA_TRY_ASSIGN(in, peek());
        const std::size_t n = std::min(in.size(), out.size());
        std::memcpy(out.data(), in.data(), n);
        consume(n);
        return n;
    }

private:
    Result<std::size_t> fill(std::span<std::uint8_t> out) {
        for (;;) {
            const ssize_t n = ::read(fd_, out.data(), out.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return damaged(fmt::format("archive could not be read: {}", IoError::from_errno(errno).text()));
            if (reporter_)
                reporter_->advance(static_cast<std::uint64_t>(n));
            else
                unreported_ += static_cast<std::uint64_t>(n);
            return static_cast<std::size_t>(n);
        }
    }

    int fd_;
    JobReporter* reporter_;
    std::uint64_t unreported_ = 0;
    std::vector<std::uint8_t> buf_;
    std::size_t at_ = 0, len_ = 0;
};

// Tape and disk blocks pad a compressed file with zeros: after the last member, zeros to the end of
// the file are taken as its end; zeros followed by anything else are damage.
Status skip_zero_padding(ProgressReader& src, std::string_view format) {
    for (;;) {
        KESRA_TRY_ASSIGN(in, src.peek());
        if (in.empty())
            return ok_status();
        if (std::any_of(in.begin(), in.end(), [](std::uint8_t b) { return b != 0; }))
            return damaged(fmt::format("{} data is followed by something other than zero padding", format));
        src.consume(in.size());
    }
}

// After the last member or stream, gzip and bzip2 ignore what does not begin another one (with a
// warning); so do we, and the data decoded so far is the file.
constexpr std::uint8_t kGzipMagic[] = {0x1F, 0x8B};
constexpr std::uint8_t kBzip2Magic[] = {'B', 'Z', 'h'};

// gzip (RFC 1952): every member in turn.
class GzipInput final : public tar::Input {
public:
    explicit GzipInput(ProgressReader& src) : src_(src) {}

    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        if (!inflater_.ready())
            return memory_refused("gzip");
        while (!out.empty()) {
            KESRA_TRY_ASSIGN(in, src_.peek());
            if (member_done_) {
                if (in.empty())
                    return std::size_t{0};
                if (in[0] == 0) {
                    KESRA_TRY(skip_zero_padding(src_, "gzip"));
                    return std::size_t{0};
                }
                KESRA_TRY_ASSIGN(another, src_.begins_with(kGzipMagic));
                if (!another)
                    return std::size_t{0};
                KESRA_TRY_ASSIGN(again, src_.peek());
                in = again;
                if (!inflater_.reset())
                    return damaged("gzip decoder could not restart");
                member_done_ = false;
            }
            const codecs::Inflater::Step step = inflater_.run(in, out);
            src_.consume(step.used);
            if (step.end)
                member_done_ = true;
            else if (step.memory)
                return memory_refused("gzip");
            else if (step.error)
                return damaged(fmt::format("gzip data is damaged: {}", *step.error));
            if (step.made > 0)
                return step.made;
            if (in.empty() && !member_done_)
                return damaged("gzip data ends early");
        }
        return std::size_t{0};
    }

private:
    ProgressReader& src_;
    codecs::Inflater inflater_{codecs::Inflater::Wrapper::gzip};
    bool member_done_ = false;
};

// bzip2: concatenated streams, each decoded in turn.
class Bzip2Input final : public tar::Input {
public:
    explicit Bzip2Input(ProgressReader& src) : src_(src) {}
    ~Bzip2Input() override {
        if (started_)
            BZ2_bzDecompressEnd(&s_);
    }

    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        while (!out.empty()) {
            KESRA_TRY_ASSIGN(in, src_.peek());
            if (!started_) {
                if (stream_done_ && in.empty())
                    return std::size_t{0};
                if (stream_done_ && in[0] == 0) {
                    KESRA_TRY(skip_zero_padding(src_, "bzip2"));
                    return std::size_t{0};
                }
                if (stream_done_) {
                    KESRA_TRY_ASSIGN(another, src_.begins_with(kBzip2Magic));
                    if (!another)
                        return std::size_t{0};
                    KESRA_TRY_ASSIGN(again, src_.peek());
                    in = again;
                }
                s_ = bz_stream{};
                if (BZ2_bzDecompressInit(&s_, 0, 0) != BZ_OK)
                    return memory_refused("bzip2");
                started_ = true;
                stream_done_ = false;
            }
            s_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
            s_.avail_in = static_cast<unsigned>(in.size());
            s_.next_out = reinterpret_cast<char*>(out.data());
            s_.avail_out = static_cast<unsigned>(std::min<std::size_t>(out.size(), 1u << 30));
            const int r = BZ2_bzDecompress(&s_);
            src_.consume(in.size() - s_.avail_in);
            const std::size_t made =
                static_cast<std::size_t>(reinterpret_cast<std::uint8_t*>(s_.next_out) - out.data());
            if (r == BZ_STREAM_END) {
                BZ2_bzDecompressEnd(&s_);
                started_ = false;
                stream_done_ = true;
            } else if (r == BZ_MEM_ERROR) {
                return memory_refused("bzip2");
            } else if (r != BZ_OK) {
                return damaged("bzip2 data is damaged");
            }
            if (made > 0)
                return made;
            if (in.empty() && !stream_done_)
                return damaged("bzip2 data ends early");
        }
        return std::size_t{0};
    }

private:
    ProgressReader& src_;
    bz_stream s_{};
    bool started_ = false;
    bool stream_done_ = false;
};

// xz: concatenated streams with their padding, as liblzma reads them.
class XzInput final : public tar::Input {
public:
    explicit XzInput(ProgressReader& src) : src_(src) {}
    ~XzInput() override { lzma_end(&s_); }

    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        if (!started_) {
            // Blocks whose headers give their sizes (as multi-threaded xz writes them) are decoded
            // side by side; the output, its end and any error come as from one thread.
            lzma_mt mt{};
            mt.flags = LZMA_CONCATENATED;
            mt.threads = static_cast<std::uint32_t>(std::min<std::size_t>(util::WorkPool::shared().threads(), 8));
            mt.memlimit_threading = std::min<std::uint64_t>(lzma_physmem() / 8, kXzThreadingMemory);
            mt.memlimit_stop = kDecoderMemoryLimit;
            if (lzma_stream_decoder_mt(&s_, &mt) != LZMA_OK)
                return memory_refused("xz");
            started_ = true;
        }
        while (!out.empty() && !finished_) {
            KESRA_TRY_ASSIGN(in, src_.peek());
            s_.next_in = in.data();
            s_.avail_in = in.size();
            s_.next_out = out.data();
            s_.avail_out = out.size();
            const lzma_ret r = lzma_code(&s_, in.empty() ? LZMA_FINISH : LZMA_RUN);
            src_.consume(in.size() - s_.avail_in);
            const std::size_t made = out.size() - s_.avail_out;
            switch (r) {
            case LZMA_OK:
                break;
            case LZMA_STREAM_END:
                finished_ = true;
                break;
            case LZMA_MEM_ERROR:
            case LZMA_MEMLIMIT_ERROR:
                return memory_refused("xz");
            case LZMA_BUF_ERROR:
                return damaged("xz data ends early");
            case LZMA_FORMAT_ERROR:
                return damaged("xz data is damaged: not an xz stream");
            case LZMA_OPTIONS_ERROR:
                return damaged("xz data is damaged: unsupported options");
            default:
                return damaged("xz data is damaged");
            }
            if (made > 0)
                return made;
        }
        return std::size_t{0};
    }

private:
    ProgressReader& src_;
    lzma_stream s_ = LZMA_STREAM_INIT;
    bool started_ = false;
    bool finished_ = false;
};

// Zstandard: every frame of the file, skippable frames passed over by the library.
class ZstdInput final : public tar::Input {
public:
    explicit ZstdInput(ProgressReader& src) : src_(src) {}
    ~ZstdInput() override { ZSTD_freeDCtx(ctx_); }

    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        if (!ctx_) {
            ctx_ = ZSTD_createDCtx();
            if (!ctx_ || ZSTD_isError(ZSTD_DCtx_setParameter(ctx_, ZSTD_d_windowLogMax, kZstdWindowLogMax)))
                return memory_refused("zstd");
        }
        while (!out.empty()) {
            KESRA_TRY_ASSIGN(in, src_.peek());
            // A finished frame is fully flushed; without more input that is the end.
            if (in.empty() && hint_ == 0)
                return std::size_t{0};
            ZSTD_inBuffer ib{in.data(), in.size(), 0};
            ZSTD_outBuffer ob{out.data(), out.size(), 0};
            const std::size_t r = ZSTD_decompressStream(ctx_, &ob, &ib);
            src_.consume(ib.pos);
            if (ZSTD_isError(r)) {
                const ZSTD_ErrorCode code = ZSTD_getErrorCode(r);
                if (code == ZSTD_error_frameParameter_windowTooLarge || code == ZSTD_error_memory_allocation)
                    return memory_refused("zstd");
                return damaged(fmt::format("zstd data is damaged: {}", ZSTD_getErrorName(r)));
            }
            hint_ = r;
            if (ob.pos > 0)
                return ob.pos;
            if (in.empty())
                return damaged("zstd data ends early"); // a frame is open and nothing more comes
        }
        return std::size_t{0};
    }

private:
    ProgressReader& src_;
    ZSTD_DCtx* ctx_ = nullptr;
    std::size_t hint_ = 1; // 0 once a frame is complete; no frame at all is no stream
};

// The held-back first block, then the rest of the decoded data.
class PrefixInput final : public tar::Input {
public:
    PrefixInput(std::span<const std::uint8_t> head, tar::Input& rest) : head_(head), rest_(rest) {}
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        if (!head_.empty()) {
            const std::size_t n = std::min(head_.size(), out.size());
            std::memcpy(out.data(), head_.data(), n);
            head_ = head_.subspan(n);
            return n;
        }
        return rest_.read(out);
    }

private:
    std::span<const std::uint8_t> head_;
    tar::Input& rest_;
};

// The decoder and the file under it run on a thread of their own, ahead of the tar reader and the
// sink; the file's progress (deferred before this starts) is reported on the job's thread as the
// reader reaches what it gave.
class AheadInput final : public tar::Input {
public:
    AheadInput(tar::Input& decoder, ProgressReader& file, JobReporter& reporter)
        : ahead_([&decoder](std::span<std::uint8_t> out) { return decoder.read(out); },
                 util::ReadAhead::Notes{[&file] { return file.take_unreported(); },
                                        [&reporter](std::uint64_t n) {
                                            if (n > 0)
                                                reporter.advance(n);
                                        }}) {}
    Result<std::size_t> read(std::span<std::uint8_t> out) override { return ahead_.read(out); }

private:
    util::ReadAhead ahead_;
};

std::unique_ptr<tar::Input> make_decoder(ArchiveFormat kind, ProgressReader& file) {
    switch (kind) {
    case ArchiveFormat::gzip:
        return std::make_unique<GzipInput>(file);
    case ArchiveFormat::bzip2:
        return std::make_unique<Bzip2Input>(file);
    case ArchiveFormat::xz:
        return std::make_unique<XzInput>(file);
    case ArchiveFormat::zstd:
        return std::make_unique<ZstdInput>(file);
    default:
        return nullptr; // tar: the file itself
    }
}

// What the raw file tells before decoding.
struct RawFacts {
    std::optional<FileTime> gzip_time;
    Integrity integrity = Integrity::checksum;
};

using util::le32;

Result<RawFacts> raw_facts(int fd, ArchiveFormat kind) {
    RawFacts f;
    if (kind == ArchiveFormat::tar) {
        f.integrity = Integrity::none;
    } else if (kind == ArchiveFormat::gzip) {
        std::array<std::uint8_t, 10> head{};
        KESRA_TRY_ASSIGN(n, util::pread_full(fd, head, 0));
        const std::uint32_t mtime = le32(head.data() + 4);
        if (n == head.size() && head[0] == 0x1F && head[1] == 0x8B && mtime != 0)
            f.gzip_time = FileTime{mtime, 0};
    } else if (kind == ArchiveFormat::zstd) {
        // The flag of the first real frame, behind any skippable ones.
        KESRA_TRY_ASSIGN(frame, zstd_first_frame(fd));
        std::array<std::uint8_t, 5> head{};
        KESRA_TRY_ASSIGN(n, util::pread_full(fd, head, frame.value_or(0)));
        const std::uint32_t magic = le32(head.data());
        const bool checked = n == head.size() && magic == 0xFD2FB528u && (head[4] & 0x04) != 0;
        f.integrity = checked ? Integrity::checksum : Integrity::none;
    }
    return f;
}

struct SpecialKind {
    char flag;
    std::string_view name;
};
constexpr SpecialKind kSpecialKinds[] = {{'3', "Char"},          {'4', "Block"},   {'6', "Fifo"},
                                         {'g', "XGlobalHeader"}, {'x', "XHeader"}, {'L', "GNULongName"},
                                         {'K', "GNULongLink"}};

std::string special_kind(char flag) {
    for (const SpecialKind& k : kSpecialKinds)
        if (k.flag == flag)
            return std::string(k.name);
    // By the letter the header holds, as tar's own manual names the types.
    const auto byte = static_cast<unsigned char>(flag);
    if (byte > 0x20 && byte < 0x7F)
        return fmt::format("type {}", flag);
    return fmt::format("type 0x{:02X}", static_cast<unsigned>(byte));
}

enum class TarKind { file, directory, link, special };

TarKind tar_kind(char flag) {
    switch (flag) {
    case '\0':
    case '0':
    case '7':
    case 'S':
        return TarKind::file;
    case '5':
    // GNU incremental dumps: a folder whose data lists its contents at dump time, which the
    // entries that follow give anyway.
    case 'D':
        return TarKind::directory;
    case '1':
    case '2':
        return TarKind::link;
    default:
        return TarKind::special;
    }
}

// "./" and "." as a folder entry name the destination itself.
bool names_the_root(std::string_view name) {
    for (const char c : name)
        if (c != '.' && c != '/')
            return false;
    return name.find("..") == std::string_view::npos;
}

Status extract_tar_entries(ExtractSink& sink, const ExtractOptions& options, tar::Input& data,
                           const CancelFlag& cancel) {
    tar::Reader reader(data);
    for (;;) {
        // The sink looks at the flag while it writes; passing over skipped entries takes time too.
        if (cancel.load())
            return CoreError::cancelled();
        KESRA_TRY_ASSIGN(entry, reader.next());
        if (!entry)
            break;
        const std::string name = utf8_lossy(entry->path);
        TarKind kind = tar_kind(entry->type);
        // Old archives mark folders only by the name's final slash.
        if (kind == TarKind::file && entry->type != 'S' && entry->size == 0 && !name.empty() && name.back() == '/')
            kind = TarKind::directory;
        switch (kind) {
        case TarKind::link:
            sink_skip_link(sink, name);
            continue;
        case TarKind::special:
            return CoreError::unsafe_archive(entry_issue(
                IssueReason::special_file, fmt::format("special file entry ({})", special_kind(entry->type)), name));
        case TarKind::file:
        case TarKind::directory:
            break;
        }
        if (options.skip_mac_files && is_mac_metadata_name(name)) {
            sink.note_skipped_mac();
            continue;
        }
        if (kind == TarKind::directory && names_the_root(name))
            continue;
        // Tar names are Unix names: a "\" in them is a character.
        KESRA_TRY_ASSIGN(checked, safe_entry_path(name, entry->mode, options.tidy_names, Backslash::character));
        sink_begin_entry(sink, name, checked.tidied, checked.changed, checked.path);
        if (kind == TarKind::directory) {
            KESRA_TRY(sink_make_dir(sink, checked.path));
            continue;
        }
        EntryMeta meta;
        meta.declared = entry->size;
        if (entry->mtime >= 1)
            meta.modified = FileTime{entry->mtime, entry->mtime_nanoseconds};
        const EntryRead read = [&reader](std::span<std::uint8_t> out) { return reader.read(out); };
        KESRA_TRY(sink_write_file(sink, checked.path, meta, read, &sink_default_read_error));
    }
    // Up to 64 MiB of anything may follow the end: the second zero block, record padding, more.
    std::array<std::uint8_t, kDrainBufferSize> buf{};
    std::uint64_t trailing = 0;
    while (trailing <= kMaxTrailing) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), kMaxTrailing + 1 - trailing));
        KESRA_TRY_ASSIGN(n, data.read(std::span<std::uint8_t>(buf).first(want)));
        if (n == 0)
            break;
        trailing += n;
    }
    if (trailing > kMaxTrailing)
        return CoreError::unsafe_archive(ArchiveIssue{IssueReason::trailing_data, std::nullopt,
                                                      "unexpected data after the end of the tar archive", nullptr});
    return ok_status();
}

Result<std::string> extract_single(ExtractSink& sink, const ExtractOptions& options, tar::Input& data,
                                   const std::string& output_name, const std::optional<FileTime>& time) {
    KESRA_TRY_ASSIGN(checked, safe_entry_path(output_name, std::nullopt, options.tidy_names, Backslash::character));
    sink_begin_entry(sink, output_name, checked.tidied, checked.changed, checked.path);
    EntryMeta meta;
    meta.modified = time;
    const EntryRead read = [&data](std::span<std::uint8_t> out) { return data.read(out); };
    KESRA_TRY(sink_write_file(sink, checked.path, meta, read, &sink_default_read_error));
    return checked.path;
}

Result<ExtractReport> extract_stream_body(SourceCall& call) {
    const ExtractOptions& options = call.options;
    const ArchiveFormat kind = call.format;
    util::UniqueFd fd(::open(options.archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return CoreError::io_errno(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return CoreError::io_errno(errno);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    KESRA_TRY_ASSIGN(facts, raw_facts(fd.get(), kind));
    const std::string output_name = stream_output_name(options.archive);

    space_claim_register(call.destination, size);
    if (size > options.size_limit()) {
        return CoreError::unsafe_archive(ArchiveIssue{
            IssueReason::size_limit, std::nullopt,
            fmt::format("archive expands to {} bytes, above the {}-byte limit", size, options.size_limit()), nullptr});
    }
    KESRA_TRY_ASSIGN(staging, staging_create(call.ledger, call.destination));
    ExtractSink sink(staging.fd.get(), SinkSetup{options, call.reporter, call.cancel, size, true, false, true});
    call.reporter.set_total(size);

    ProgressReader file(fd.get(), call.reporter);
    const std::unique_ptr<tar::Input> decoder = make_decoder(kind, file);
    // Declared after what it reads, so that its thread stops before they go.
    std::unique_ptr<AheadInput> ahead;
    if (decoder && size >= kDecodeAheadFrom) {
        file.defer_progress();
        ahead = std::make_unique<AheadInput>(*decoder, file, call.reporter);
    }
    tar::Input* decoded_from = &file;
    if (ahead)
        decoded_from = ahead.get();
    else if (decoder)
        decoded_from = decoder.get();
    tar::Input& decoded = *decoded_from;
    std::array<std::uint8_t, tar::kBlockSize> first{};
    std::size_t first_len = 0;
    while (first_len < first.size()) {
        auto n = decoded.read(std::span<std::uint8_t>(first).subspan(first_len));
        if (!n.ok()) {
            staging.remove();
            return std::move(n).error();
        }
        if (*n == 0)
            break;
        first_len += *n;
    }
    const std::span<const std::uint8_t> head(first.data(), first_len);
    const bool is_tar = kind == ArchiveFormat::tar || tar::looks_like_tar(head);
    PrefixInput data(head, decoded);

    StagedOutput output;
    output.base_name = stream_base_name(output_name);
    if (is_tar) {
        Status done = sink_settle(sink, extract_tar_entries(sink, options, data, call.cancel));
        if (!done.ok()) {
            staging.remove();
            return std::move(done).error();
        }
    } else {
        auto path = extract_single(sink, options, data, output_name, facts.gzip_time);
        Status written = sink_settle(sink, path.ok() ? ok_status() : Status(std::move(path).error()));
        if (!written.ok()) {
            staging.remove();
            return std::move(written).error();
        }
        // A name the check split into folders stays a tree.
        if (!options.dest && path->find('/') == std::string::npos)
            output.single_file = *path;
    }
    SourceFacts source;
    source.encrypted = false;
    source.matched = LedgerSource::manual;
    source.integrity = facts.integrity;
    source.format = kind;
    return extract_finish(call.ledger, options, staging, sink.take_results(), output, source, call.reporter,
                          call.cancel);
}

Result<ExtractReport> extract_stream(SourceCall& call) {
    return extract_guarded(call, &extract_stream_body);
}

bool ends_with_ascii_nocase(std::string_view s, std::string_view suffix) {
    if (s.size() <= suffix.size())
        return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = s[s.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

struct StreamSuffix {
    std::string_view suffix;
    std::string_view replacement;
};
constexpr StreamSuffix kStreamSuffixes[] = {{".tgz", ".tar"}, {".tbz2", ".tar"}, {".tbz", ".tar"},
                                            {".txz", ".tar"}, {".tzst", ".tar"}, {".gz", ""},
                                            {".bz2", ""},     {".xz", ""},       {".zst", ""}};

} // namespace

std::string stream_output_name(const std::filesystem::path& archive) {
    const std::string name = utf8_lossy(archive.filename().native());
    for (const StreamSuffix& s : kStreamSuffixes)
        if (ends_with_ascii_nocase(name, s.suffix))
            return name.substr(0, name.size() - s.suffix.size()) + std::string(s.replacement);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return "extracted";
    return name.substr(0, dot);
}

std::string stream_base_name(const std::string& output_name) {
    if (ends_with_ascii_nocase(output_name, ".tar") && output_name.size() > 4)
        return output_name.substr(0, output_name.size() - 4);
    return output_name;
}

const ExtractSource kStreamSource{"tar and compressed streams", &takes_stream, &extract_stream};

} // namespace kesra::extract
