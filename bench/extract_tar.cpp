// The tar and compressed-stream source against `bsdtar -xf` and GNU `tar -xf` on the two benchmark
// corpora, each packed once by GNU tar and compressed as .tar.gz (gzip -6), .tar.xz (xz -6, one
// thread over each 64 MiB, so blocks that nobody can decode in parallel) and .tar.zst (zstd -3),
// and kept. Ours runs through extract_run on a ledger opened as the programs open it; all three
// run in children of their own, interleaved over two rounds on the large files (each run seconds
// to tens of seconds) and three on the small ones, so that wait4's peak is theirs alone and the
// page cache treats them alike. Prints the best wall times, the ratio to the faster peer and our
// peak memory while extracting (the key store's Argon2 before it is left out). GNU tar
// decompresses in a child process of its own, so on small files it overlaps decoding with
// writing; ours decodes on a thread of its own, reads the tar on the job's thread and writes the
// small files on the pool. The aims: on the large files at most 1.0x the faster peer, and on
// .tar.gz 0.8x bsdtar (igzip decodes), on the small ones 0.6x. Before them, the decoding alone,
// igzip against zlib; beside .tar.xz, `xz -dc` alone, the floor of decoding one block in order.
// KESRA_BENCH_SCALE (default 1.0) scales both corpora down for a quick run.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/codecs/decoders.hpp"
#include "archive/codecs/inflate.hpp"
#include "bench_support.hpp"
#include "kesra/archive_detect.hpp"
#include "kesra/extract.hpp"
#include "kesra/job_reporter.hpp"
#include "kesra/ledger_recovery.hpp"

namespace {

using namespace kesra;
using namespace kesra::bench;
namespace fs = std::filesystem;

constexpr int kLargeRounds = 2;
constexpr int kSmallRounds = 3;

struct Codec {
    const char* suffix;
    const char* compress; // a shell filter from standard input to standard output
    ArchiveFormat format;
    int chunk_mib = 0; // when not 0, the filter runs over each piece of this size side by side
};
constexpr Codec kCodecs[] = {
    {".tar.gz", "gzip -6", ArchiveFormat::gzip},
    // One thread writes one block without its sizes in the header, which no decoder can hand to
    // threads of its own (ours runs on one); the pieces' streams, one after the other, are one
    // .xz file all the same, and are made side by side.
    {".tar.xz", "xz -6 -T1", ArchiveFormat::xz, 64},
    // zstd's threads make one frame all the same.
    {".tar.zst", "zstd -3 -T0 -q", ArchiveFormat::zstd},
};

// Compressors running in children: their pids, then the pieces to join, in order, into each file.
struct Compressing {
    std::vector<pid_t> pids;
    std::vector<std::pair<std::vector<fs::path>, fs::path>> joins;
};

// Waits for every compressor, then joins the pieces.
void finish(const Compressing& c) {
    for (const pid_t pid : c.pids)
        reap(pid, "a compressor");
    for (const auto& [pieces, whole] : c.joins) {
        std::ofstream out(whole, std::ios::binary);
        for (const fs::path& piece : pieces) {
            std::ifstream in(piece, std::ios::binary);
            out << in.rdbuf();
            fs::remove(piece);
        }
        if (!out.flush())
            die("cannot write " + whole.string());
    }
}

// Ours in a child; the job's own time and peak (the ledger opening and the key store's Argon2 left
// out) come back with its entries.
Run run_ours(const fs::path& data, const fs::path& archive, ArchiveFormat format, const fs::path& dest) {
    return run_ours_in_child(data, "extract_run", [&](LedgerContext& context) -> std::optional<std::uint64_t> {
        ExtractOptions o;
        o.archive = archive;
        o.dest = dest;
        o.flat = true;
        o.save_password = PasswordSaveMode::never;
        NullJobReporter reporter;
        const CancelFlag cancel{false};
        auto report = extract_run(context.ledger, std::move(o), format, self_extractor_start, reporter, cancel);
        if (!report.ok()) {
            std::fprintf(stderr, "extract: %s\n", report.error().message().c_str());
            return std::nullopt;
        }
        return report->entries;
    });
}

void fresh(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
}

// The sizes an archive set was made of ("corpusN.sizes": the tree's bytes and the tar's).
struct Made {
    std::uint64_t tree_bytes = 0;
    std::uint64_t tar_bytes = 0;
};

Made read_made(const fs::path& kept, int index) {
    std::ifstream in(kept / ("corpus" + std::to_string(index) + ".sizes"));
    Made m;
    if (!(in >> m.tree_bytes >> m.tar_bytes))
        die("no sizes in " + kept.string());
    return m;
}

// Packs the corpus with GNU tar and starts its compressors side by side, each a child reading the
// tar (or a piece of it); the tar goes once they are done.
void start_archives(Compressing& c, const fs::path& kept, const fs::path& corpus, std::uint64_t bytes_in, int index,
                    const fs::path& tar) {
    const std::string stem = "corpus" + std::to_string(index);
    reap(spawn_tool({"tar", "-C", corpus.parent_path().string(), "-cf", tar.string(), corpus.filename().string()}),
         "tar -cf");
    const std::uint64_t tar_bytes = fs::file_size(tar);
    std::ofstream(kept / (stem + ".sizes")) << bytes_in << ' ' << tar_bytes << '\n';
    for (const Codec& codec : kCodecs) {
        const fs::path archive = kept / (stem + codec.suffix);
        if (codec.chunk_mib == 0) {
            c.pids.push_back(spawn_tool(
                {"sh", "-c", std::string(codec.compress) + " < \"$0\" > \"$1\"", tar.string(), archive.string()}));
            continue;
        }
        const std::uint64_t chunk = static_cast<std::uint64_t>(codec.chunk_mib) << 20;
        std::vector<fs::path> pieces;
        for (std::uint64_t i = 0; i == 0 || i * chunk < tar_bytes; ++i) {
            fs::path piece = archive;
            piece += "." + std::to_string(i);
            pieces.push_back(piece);
            c.pids.push_back(spawn_tool(
                {"sh", "-c",
                 "dd if=\"$0\" bs=1M skip=$2 count=$3 status=none | " + std::string(codec.compress) + " > \"$1\"",
                 tar.string(), piece.string(), std::to_string(i * codec.chunk_mib), std::to_string(codec.chunk_mib)}));
        }
        c.joins.emplace_back(std::move(pieces), archive);
    }
}

// What the archives are made of, all of it: a change makes them again.
std::string recipe(double scale, std::uint64_t seed) {
    std::string r = corpus_recipe(seed, scale) + "; GNU tar -cf, then";
    for (const Codec& codec : kCodecs) {
        r += std::string(" ") + codec.suffix + ": " + codec.compress;
        if (codec.chunk_mib != 0)
            r += " over each " + std::to_string(codec.chunk_mib) + " MiB, joined";
    }
    return r;
}

// `aim`: the most time of ours against the faster peer; `gzip_bsdtar_aim`, when not 0, the most
// against bsdtar on .tar.gz.
void bench_corpus(const char* name, const fs::path& tmp, const fs::path& kept, const Made& made, int index, int rounds,
                  double aim, double gzip_bsdtar_aim) {
    const fs::path data = tmp / ("data" + std::to_string(index));
    setup_data_dir(data);
    std::printf("\n%s: %.1f MiB in the tree, tar %.1f MiB\n", name, static_cast<double>(made.tree_bytes) / (1 << 20),
                static_cast<double>(made.tar_bytes) / (1 << 20));
    for (const Codec& codec : kCodecs) {
        const fs::path archive = kept / ("corpus" + std::to_string(index) + codec.suffix);
        Run best_ours, best_bsd, best_gnu, best_decode;
        best_ours.seconds = best_bsd.seconds = best_gnu.seconds = best_decode.seconds = 1e30;
        long peak = 0;
        const fs::path out = tmp / "out";
        for (int round = 0; round < rounds; ++round) {
            fresh(out);
            const Run ours = run_ours(data, archive, codec.format, out);
            fresh(out);
            const Run bsd = run_tool({"bsdtar", "-xf", archive.string(), "-C", out.string()}, "bsdtar");
            fresh(out);
            const Run gnu = run_tool({"tar", "-xf", archive.string(), "-C", out.string()}, "tar");
            // The decoding alone, by the decompressor GNU tar runs: where one thread's decoding is
            // most of the work, the floor of any extraction that decodes the stream in order.
            if (codec.format == ArchiveFormat::xz) {
                const Run decoded = run_tool({"sh", "-c", "xz -dc \"$0\" > /dev/null", archive.string()}, "xz -dc");
                if (decoded.seconds < best_decode.seconds)
                    best_decode = decoded;
            }
            peak = std::max(peak, ours.job_peak_kib);
            if (ours.seconds < best_ours.seconds)
                best_ours = ours;
            if (bsd.seconds < best_bsd.seconds)
                best_bsd = bsd;
            if (gnu.seconds < best_gnu.seconds)
                best_gnu = gnu;
        }
        fs::remove_all(out);
        const double faster = std::min(best_bsd.seconds, best_gnu.seconds);
        const double ratio = best_ours.seconds / faster;
        std::printf("  %-8s archive %7.1f MiB: ours %6.2f s, bsdtar %6.2f s, GNU tar %6.2f s; ours/bsdtar %.2fx, "
                    "ours/tar %.2fx; ours/faster %.2fx (aim <= %.2fx: %s); our peak %.1f MiB (%llu "
                    "entries)\n",
                    codec.suffix, static_cast<double>(fs::file_size(archive)) / (1 << 20), best_ours.seconds,
                    best_bsd.seconds, best_gnu.seconds, best_ours.seconds / best_bsd.seconds,
                    best_ours.seconds / best_gnu.seconds, ratio, aim, ratio <= aim ? "met" : "MISSED",
                    static_cast<double>(peak) / 1024, static_cast<unsigned long long>(best_ours.bytes));
        if (codec.format == ArchiveFormat::xz)
            std::printf("  %-8s decoding alone (xz -dc) %.2f s: %.2fx the faster peer's whole extraction, ours %.2fx "
                        "the decoding\n",
                        codec.suffix, best_decode.seconds, best_decode.seconds / faster,
                        best_ours.seconds / best_decode.seconds);
        std::printf("aim: extract %s, %s: %.2fx the faster of bsdtar and GNU tar (aim <= %.2fx) %s\n", codec.suffix,
                    name, ratio, aim, ratio <= aim ? "met" : "MISSED");
        if (gzip_bsdtar_aim > 0 && codec.format == ArchiveFormat::gzip) {
            const double to_bsd = best_ours.seconds / best_bsd.seconds;
            std::printf("aim: extract %s, %s: %.2fx bsdtar (aim <= %.2fx) %s\n", codec.suffix, name, to_bsd,
                        gzip_bsdtar_aim, to_bsd <= gzip_bsdtar_aim ? "met" : "MISSED");
        }
        std::fflush(stdout);
    }
}

// The compressed file behind a ByteSource, a megabyte at a time, from `offset` on.
class FileBytes final : public codecs::ByteSource {
public:
    FileBytes(const fs::path& path, std::uint64_t offset) : in_(path, std::ios::binary), buf_(1 << 20) {
        in_.seekg(static_cast<std::streamoff>(offset));
    }
    Result<std::span<const std::uint8_t>> peek() override {
        if (at_ == len_) {
            in_.read(reinterpret_cast<char*>(buf_.data()), static_cast<std::streamsize>(buf_.size()));
            len_ = static_cast<std::size_t>(in_.gcount());
            at_ = 0;
        }
        return std::span<const std::uint8_t>(buf_.data() + at_, len_ - at_);
    }
    void consume(std::size_t n) override { at_ += n; }

private:
    std::ifstream in_;
    std::vector<std::uint8_t> buf_;
    std::size_t at_ = 0, len_ = 0;
};

// Decoding alone, igzip against zlib, over the large set's .tar.gz (gzip -6, one member): the whole
// gzip member as the stream source reads it, and its raw Deflate as ZIP entries and the read-back
// decode it. Best of two, interleaved; the aim: zlib's time at least 1.5x igzip's.
void bench_inflate(const fs::path& archive) {
    using codecs::Inflater;
    std::vector<std::uint8_t> out(1 << 20);
    const auto gunzip = [&](Inflater::Engine engine) {
        FileBytes src(archive, 0);
        Inflater inflater(Inflater::Wrapper::gzip, engine);
        std::uint64_t made = 0;
        const double start = now_seconds();
        for (;;) {
            auto in = src.peek();
            const Inflater::Step step = inflater.run(*in, out);
            src.consume(step.used);
            made += step.made;
            if (step.end)
                break;
            if (step.error || step.memory || (in->empty() && step.made == 0))
                die("gzip decoding failed");
        }
        return std::make_pair(now_seconds() - start, made);
    };
    const auto inflate = [&](Inflater::Engine engine) {
        FileBytes src(archive, 10); // the header of gzip reading a pipe: no name, no extra fields
        const auto decoder = codecs::make_inflate_decoder(engine);
        std::uint64_t made = 0;
        const double start = now_seconds();
        while (!decoder->finished()) {
            auto n = decoder->decode(src, out);
            if (!n.ok())
                die("Deflate decoding failed: " + n.error().message());
            made += *n;
        }
        return std::make_pair(now_seconds() - start, made);
    };
    struct Way {
        const char* name;
        std::function<std::pair<double, std::uint64_t>(Inflater::Engine)> run;
    };
    const Way ways[] = {{"gzip member", gunzip}, {"raw Deflate", inflate}};
    std::printf("\ndecoding alone, the large set's .tar.gz (%.1f MiB)\n",
                static_cast<double>(fs::file_size(archive)) / (1 << 20));
    for (const Way& way : ways) {
        double igzip = 1e30, zlib = 1e30;
        std::uint64_t bytes = 0;
        for (int round = 0; round < 2; ++round) {
            const auto a = way.run(Inflater::Engine::igzip);
            const auto b = way.run(Inflater::Engine::zlib);
            if (a.second != b.second)
                die("igzip and zlib decoded different lengths");
            bytes = a.second;
            igzip = std::min(igzip, a.first);
            zlib = std::min(zlib, b.first);
        }
        const double gain = zlib / igzip;
        std::printf("  %-12s %.1f MiB out: igzip %.2f s, zlib %.2f s; zlib/igzip %.2fx (aim >= 1.50x: %s)\n", way.name,
                    static_cast<double>(bytes) / (1 << 20), igzip, zlib, gain, gain >= 1.5 ? "met" : "MISSED");
        std::printf("aim: decode %s, large files: zlib/igzip %.2fx (aim >= 1.50x) %s\n", way.name, gain,
                    gain >= 1.5 ? "met" : "MISSED");
        std::fflush(stdout);
    }
}

} // namespace

// The archives are kept in the folder given (the build's bench-fixtures) for the next run; without
// one they are made in the temporary folder and removed. With --fixtures-only it makes them and
// stops.
int main(int argc, char** argv) {
    const FixtureRun run = fixture_run(argc, argv, "kesra-bench-tar");
    const double scale = run.scale;
    const fs::path& tmp = run.tmp;
    const Corpora corpora = kept_corpora(run);
    const fs::path kept = kept_fixtures(run, "tar", recipe(scale, kCorpusSeed), [&](const fs::path& dir) {
        // The large set's compressors run while the small set is packed.
        Compressing compressing;
        start_archives(compressing, dir, corpora.large, corpora.large_bytes, 1, tmp / "corpus1.tar");
        start_archives(compressing, dir, corpora.small, corpora.small_bytes, 2, tmp / "corpus2.tar");
        finish(compressing);
        std::error_code ec;
        fs::remove(tmp / "corpus1.tar", ec);
        fs::remove(tmp / "corpus2.tar", ec);
    });
    std::printf("bench_extract_tar: scale %.2f, temp %s, archives in %s\n", scale, tmp.c_str(), kept.c_str());
    std::fflush(stdout);
    std::error_code ec;
    if (!run.only) {
        bench_inflate(kept / "corpus1.tar.gz");
        bench_corpus("large files (text and random)", tmp, kept, read_made(kept, 1), 1, kLargeRounds, 1.0, 0.8);
        // Small files: decoded on a thread of its own, read on the job's, written on the pool.
        bench_corpus("small files (nested)", tmp, kept, read_made(kept, 2), 2, kSmallRounds, 0.6, 0);
    }
    fs::remove_all(tmp, ec);
    return 0;
}
