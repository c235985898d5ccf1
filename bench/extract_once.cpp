// One extraction through extract_run in this process, so that a profiler sees only ours:
//   bench_extract_once ARCHIVE DEST [ROUNDS]
// DEST is made afresh for every round; the ledger lives in a temporary data folder. Prints each
// round's wall time. Not a benchmark of its own (no .sh): a tool for `perf record`.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.hpp"
#include "kesra/archive_detect.hpp"
#include "kesra/extract.hpp"
#include "kesra/job_reporter.hpp"
#include "kesra/ledger_recovery.hpp"

using namespace kesra;
using namespace kesra::bench;

int main(int argc, char** argv) {
    if (argc < 3)
        die("usage: bench_extract_once ARCHIVE DEST [ROUNDS]");
    const fs::path archive = argv[1];
    const fs::path dest = argv[2];
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    const fs::path tmp = bench_temp_dir("kesra-bench-once");
    const fs::path data = tmp / "data";
    setup_data_dir(data);
    auto format = detect_archive_file(archive);
    if (!format.ok())
        die("detect: " + format.error().message());
    auto store = std::make_shared<PortableKeyStore>(data);
    if (!portable_unlock(*store, SecretString()).ok())
        die("portable key");
    auto context = ledger_recover_interrupted(data, store);
    if (!context.ok())
        die("ledger: " + context.error().message());
    for (int round = 0; round < rounds; ++round) {
        fs::remove_all(dest);
        fs::create_directories(dest);
        ExtractOptions o;
        o.archive = archive;
        o.dest = dest;
        o.flat = true;
        o.save_password = PasswordSaveMode::never;
        if (const char* password = std::getenv("KESRA_BENCH_PASSWORD"))
            o.password = SecretString(std::string_view(password));
        NullJobReporter reporter;
        const CancelFlag cancel{false};
        const double start = now_seconds();
        auto report = extract_run(context->ledger, std::move(o), *format, self_extractor_start, reporter, cancel);
        if (!report.ok())
            die("extract: " + report.error().message());
        std::printf("round %d: %.3f s, %llu entries\n", round + 1, now_seconds() - start,
                    static_cast<unsigned long long>(report->entries));
    }
    std::error_code ec;
    fs::remove_all(tmp, ec);
    return 0;
}
