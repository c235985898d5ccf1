// Protecting one PDF of about 100 MiB that the bench writes itself (pages whose content streams are
// incompressible, plus small objects): ours as the protect job runs it with verification on (load
// and inspection, digests of the source, the /ID, AES-256 encryption, the write and fsync, three
// re-reads and the object comparison, the hash of the written file, its final name) against
// `qpdf --encrypt u o 256 --`. Each runs in its own child so wait4's ru_maxrss is its peak alone;
// the two take turns, KESRA_BENCH_RUNS times (default 3), and the medians are compared. Prints
// each run's phases, wall and CPU times and peaks, then the aims: at most 0.7x qpdf's time and a
// peak of at most 64 MiB. KESRA_BENCH_SCALE scales the file for a quick run.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kesra/crypto.hpp"
#include "kesra/job_reporter.hpp"
#include "kesra/output_names.hpp"
#include "kesra/pdf_document.hpp"
#include "kesra/pdf_protect.hpp"
#include "kesra/uuid.hpp"

#include "bench_support.hpp"

namespace {

using namespace kesra;
namespace fs = std::filesystem;

using bench::cpu_seconds;
using bench::die;
using bench::now_seconds;
using bench::reap_usage;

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

// Times the phases the protect step reports.
class PhaseClock final : public NullJobReporter {
public:
    explicit PhaseClock(double start) : t_(start) {}
    void lap(const char* what) {
        const double n = now_seconds();
        std::printf("       %-10s %.2f s\n", what, n - t_);
        t_ = n;
    }
    void set_phase(JobPhase phase) override {
        // Each phase begins where the one before ended.
        if (phase == JobPhase::compress)
            lap("digests");
        else if (phase == JobPhase::verify)
            lap("write");
        else if (phase == JobPhase::hash)
            lap("verify");
    }

private:
    double t_;
};

// Ours, as the protect job runs it with verification on (without its ledger record).
int protect_ours(const fs::path& in, const fs::path& out_dir) {
    PhaseClock clock(now_seconds());
    auto loaded = pdf_inspect_header(in, kPdfSizeLimit);
    if (!loaded.ok())
        return std::fprintf(stderr, "load: %s\n", loaded.error().message().c_str()), 1;
    (void)pdf_inspect_document(*loaded, loaded->size());
    const std::optional<std::uint64_t> pages = pdf_page_count(*loaded);
    auto id = Uuid::new_v4();
    if (!pages || !id.ok())
        return 1;
    clock.lap("load");
    PdfProtectRequest request;
    request.stem = "source";
    request.parent = "bench";
    request.when = naming_local_now();
    request.dir = out_dir;
    request.file = out_dir / "ours.pdf";
    request.pages = *pages;
    request.record_id = *id;
    request.restrictions = {true, false, false};
    request.stamp = true;
    request.verify = true;
    request.user_password = SecretBytes(crypto::as_bytes("user-password"));
    request.owner_password = SecretBytes(crypto::as_bytes("owner-password"));
    request.input_size = loaded->size();
    const CancelFlag never{false};
    auto done = pdf_protect_file(request, std::move(*loaded), clock, never, nullptr);
    if (!done.ok())
        return std::fprintf(stderr, "protect: %s\n", done.error().message().c_str()), 1;
    clock.lap("hash+name");
    return 0;
}

struct Run {
    double seconds = 0;
    double cpu_seconds = 0; // user and system
    long maxrss_kib = 0;
};

Run run_child(const char* what, const std::function<int()>& body) {
    std::fflush(stdout); // the child must not print what the parent has not yet
    const double start = now_seconds();
    const pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        const int status = body();
        std::fflush(stdout);
        _exit(status);
    }
    Run r;
    const rusage usage = reap_usage(pid, what);
    r.seconds = now_seconds() - start;
    r.cpu_seconds = cpu_seconds(usage);
    r.maxrss_kib = usage.ru_maxrss;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main() {
    const char* scale_env = std::getenv("KESRA_BENCH_SCALE");
    const double scale = scale_env ? std::atof(scale_env) : 1.0;
    const char* runs_env = std::getenv("KESRA_BENCH_RUNS");
    const int runs = std::max(1, runs_env ? std::atoi(runs_env) : 3);
    char tmpl[] = "/tmp/kesra-bench-pdf-XXXXXX";
    if (!mkdtemp(tmpl))
        die("mkdtemp");
    const fs::path dir = tmpl;
    const fs::path source = dir / "source.pdf";
    const int pages = std::max(1, static_cast<int>(200 * scale));
    const std::uint64_t size = write_source(source, pages, 512 * 1024);
    const double mib = static_cast<double>(size) / (1 << 20);

    std::printf("\npdf protect: %.1f MiB in, %d pages, %d runs taking turns\n", mib, pages, runs);
    std::printf("  %-4s %-28s %9s %9s %10s\n", "run", "", "wall s", "cpu s", "peak MiB");
    std::vector<double> ours_s, qpdf_s;
    double ours_peak = 0;
    double qpdf_peak = 0;
    for (int i = 1; i <= runs; ++i) {
        std::error_code ec;
        fs::remove(dir / "ours.pdf", ec);
        fs::remove(dir / "qpdf.pdf", ec);
        const Run ours = run_child("ours", [&] { return protect_ours(source, dir); });
        const Run qpdf = run_child("qpdf --encrypt", [&] {
            const std::string in = source.string();
            const std::string out = (dir / "qpdf.pdf").string();
            execlp("qpdf", "qpdf", "--encrypt", "u", "o", "256", "--", in.c_str(), out.c_str(),
                   static_cast<char*>(nullptr));
            return 127;
        });
        const double op = static_cast<double>(ours.maxrss_kib) / 1024;
        const double qp = static_cast<double>(qpdf.maxrss_kib) / 1024;
        std::printf("  %-4d %-28s %9.2f %9.2f %10.1f\n", i, "ours, verified", ours.seconds, ours.cpu_seconds, op);
        std::printf("  %-4d %-28s %9.2f %9.2f %10.1f\n", i, "qpdf --encrypt u o 256", qpdf.seconds, qpdf.cpu_seconds,
                    qp);
        ours_s.push_back(ours.seconds);
        qpdf_s.push_back(qpdf.seconds);
        ours_peak = std::max(ours_peak, op);
        qpdf_peak = std::max(qpdf_peak, qp);
    }
    const double ours_median = median(ours_s);
    const double qpdf_median = median(qpdf_s);
    const double ratio = ours_median / qpdf_median;
    std::printf("  median: ours %.2f s, qpdf %.2f s; highest peak: ours %.1f MiB, qpdf %.1f MiB\n", ours_median,
                qpdf_median, ours_peak, qpdf_peak);
    std::printf("aim: PDF protect %.0f MiB time %.2fx qpdf --encrypt (aim <= 0.70x) %s\n", mib, ratio,
                ratio <= 0.70 ? "met" : "MISSED");
    std::printf("aim: PDF protect %.0f MiB peak %.0f MiB (aim <= 64 MiB) %s\n", mib, ours_peak,
                ours_peak <= 64 ? "met" : "MISSED");
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
