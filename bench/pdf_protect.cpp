// Protecting one PDF of about 100 MiB that the bench writes itself (pages whose content streams are
// incompressible, plus small objects), ours with full verification (digests of the source, the
// /ID, AES-256 encryption, the write, three re-reads and the object comparison) against
// `qpdf --encrypt u o 256 --`. Each runs in its own child so wait4's ru_maxrss is its peak alone.
// Prints our phases, wall times, the ratio (aim: at most 1.5x) and peak memory. KESRA_BENCH_SCALE scales the
// file for a quick run.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kesra/crypto.hpp"
#include "kesra/pdf_encrypt.hpp"
#include "kesra/pdf_stamp.hpp"
#include "kesra/pdf_verify.hpp"

#include "bench_support.hpp"

namespace {

using namespace kesra;
using namespace kesra::bench;

// `pages` pages, each with one content stream of `stream_bytes` random bytes and a small resource
// dictionary; a classic cross-reference table.
std::uint64_t write_source(const fs::path& path, int pages, std::size_t stream_bytes) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 rng(42);
    std::map<int, std::uint64_t> offsets;
    std::uint64_t at = 0;
    auto put = [&](const std::string& s) {
        out << s;
        at += s.size();
    };
    auto begin = [&](int num) {
        offsets[num] = at;
        put(std::to_string(num) + " 0 obj\n");
    };
    put("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
    begin(1);
    put("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    begin(2);
    std::string kids;
    for (int i = 0; i < pages; ++i)
        kids += std::to_string(3 + 3 * i) + " 0 R ";
    put("<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>\nendobj\n");
    std::string data(stream_bytes, '\0');
    for (int i = 0; i < pages; ++i) {
        const int page = 3 + 3 * i;
        begin(page);
        put("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(page + 1) +
            " 0 R /Resources " + std::to_string(page + 2) + " 0 R >>\nendobj\n");
        for (auto& c : data)
            c = static_cast<char>(rng());
        begin(page + 1);
        put("<< /Length " + std::to_string(data.size()) + " >>\nstream\n");
        put(data);
        put("\nendstream\nendobj\n");
        begin(page + 2);
        put("<< /ProcSet [/PDF /Text] /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
            "/Note (page " +
            std::to_string(i) + ") >>\nendobj\n");
    }
    const std::uint64_t xref = at;
    put("xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n");
    for (const auto& [num, off] : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010llu 00000 n \n", static_cast<unsigned long long>(off));
        put(line);
    }
    put("trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
        std::to_string(xref) + "\n%%EOF\n");
    return at;
}

// Ours, as the protect job runs it with verification on.
int protect_ours(const fs::path& in, const fs::path& out) {
    const SecretBytes user(crypto::as_bytes("user-password"));
    const SecretBytes owner(crypto::as_bytes("owner-password"));
    double t = now_seconds();
    auto lap = [&](const char* what) {
        const double n = now_seconds();
        std::fprintf(stderr, "  %-10s %.2f s\n", what, n - t);
        t = n;
    };
    auto loaded = pdf_inspect_header(in, kPdfSizeLimit);
    lap("load");
    if (!loaded.ok())
        return std::fprintf(stderr, "load: %s\n", loaded.error().message().c_str()), 1;
    const std::uint64_t pages = pdf_inspect_document(*loaded, loaded->size()).pages;
    auto digests = pdf_object_digests(*loaded);
    if (!digests.ok())
        return 1;
    lap("digests");
    std::array<std::uint8_t, 16> stamp{1, 2, 3};
    if (!pdf_set_id(*loaded, stamp).ok())
        return 1;
    auto enc = pdf_encrypt(*loaded, user, owner, {true, false, false});
    if (!enc.ok())
        return 1;
    if (auto st = pdf_write_file(*loaded, &*enc, out); !st.ok())
        return std::fprintf(stderr, "write: %s\n", st.error().message().c_str()), 1;
    lap("write");
    loaded = Result<LoadedPdf>(CoreError::cancelled()); // the document is released after writing
    auto verified = pdf_verify_protected(out, *digests, {user, owner, stamp, {true, false, false}, pages});
    if (!verified.ok())
        return std::fprintf(stderr, "verify: %s\n", verified.error().message().c_str()), 1;
    lap("verify");
    return 0;
}


Run run_child(const char* what, const std::function<int()>& body) {
    const double start = now_seconds();
    const pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0)
        _exit(body());
    Run r;
    r.maxrss_kib = reap(pid, what);
    r.seconds = now_seconds() - start;
    return r;
}

} // namespace

int main() {
    const char* scale_env = std::getenv("KESRA_BENCH_SCALE");
    const double scale = scale_env ? std::atof(scale_env) : 1.0;
    char tmpl[] = "/tmp/kesra-bench-pdf-XXXXXX";
    if (!mkdtemp(tmpl))
        die("mkdtemp");
    const fs::path dir = tmpl;
    const fs::path source = dir / "source.pdf";
    const int pages = std::max(1, static_cast<int>(200 * scale));
    const std::uint64_t size = write_source(source, pages, 512 * 1024);

    const Run ours = run_child("ours", [&] { return protect_ours(source, dir / "ours.pdf"); });
    const Run qpdf = run_child("qpdf --encrypt", [&] {
        const std::string in = source.string();
        const std::string out = (dir / "qpdf.pdf").string();
        execlp("qpdf", "qpdf", "--encrypt", "u", "o", "256", "--", in.c_str(), out.c_str(),
               static_cast<char*>(nullptr));
        return 127;
    });

    std::printf("\npdf protect: %.1f MiB in, %d pages\n", static_cast<double>(size) / (1 << 20), pages);
    std::printf("  %-32s %9s %10s\n", "", "wall s", "peak MiB");
    std::printf("  %-32s %9.2f %10.1f\n", "ours, verified", ours.seconds, static_cast<double>(ours.maxrss_kib) / 1024);
    std::printf("  %-32s %9.2f %10.1f\n", "qpdf --encrypt u o 256", qpdf.seconds,
                static_cast<double>(qpdf.maxrss_kib) / 1024);
    const double ratio = ours.seconds / qpdf.seconds;
    std::printf("  time ours/qpdf %.2fx (aim <= 1.5x: %s)\n", ratio, ratio <= 1.5 ? "met" : "MISSED");
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
