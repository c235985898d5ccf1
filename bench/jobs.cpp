// The job system's cost: four compress jobs at once over the large corpus, run by the desktop
// program's job system with their JobEvents while the test page listens to every event, against the
// same four jobs on plain threads with NullJobReporter, in the same program and one run. Prints the
// median wall times of three rounds each, their ratio (aim: at most 1.02) and how long progress
// events took from the report to the page, at the median and the 99th percentile.
//
// Runs the test build of Kesra-ZIP (argument 1) in portable mode with a ledger key sealed with an
// empty passphrase; jobs.sh gives it a private X display and session bus. KESRA_BENCH_SCALE
// (default 0.25, about 256 MiB per job) scales the corpus.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.hpp"

namespace {

using namespace kesra::bench;
using nlohmann::json;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<json> reports(const fs::path& file) {
    std::vector<json> out;
    std::istringstream in(slurp(file));
    for (std::string line; std::getline(in, line);)
        out.push_back(json::parse(line, nullptr, false));
    return out;
}

json wait_report(const fs::path& file, const std::function<bool(const json&)>& match, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        for (auto& r : reports(file)) {
            if (r.is_object() && match(r))
                return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        die("usage: bench_jobs PROBE");
    const char* scale_env = std::getenv("KESRA_BENCH_SCALE");
    const double scale = scale_env ? std::atof(scale_env) : 0.25;
    char tmpl[] = "/tmp/kesra-bench-jobs-XXXXXX";
    if (!mkdtemp(tmpl))
        die("mkdtemp");
    const fs::path tmp = tmpl;
    Rng rng{42};
    const auto words = make_words(rng);
    const fs::path corpus = tmp / "corpus";
    const std::uint64_t bytes = make_large_corpus(corpus, scale, rng, words);

    // Portable mode beside a fake AppImage: the data folder with its key, four jobs at once.
    std::ofstream(tmp / "portable.ini").flush();
    const fs::path data = tmp / "KesraZipData";
    setup_data_dir(data);
    std::ofstream(data / "settings.json") << R"({"jobs":{"mode":"parallel","max_parallel":4}})";
    const fs::path report = tmp / "report.jsonl";
    const fs::path control = tmp / "control.jsonl";
    const std::string appimage = "APPIMAGE=" + (tmp / "Kesra-ZIP.AppImage").string();
    const std::string report_env = "KESRA_TEST_REPORT=" + report.string();
    const std::string control_env = "KESRA_TEST_CONTROL=" + control.string();
    const std::string home_env = "HOME=" + (tmp / "home").string();
    const pid_t probe = fork();
    if (probe == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int log = open((tmp / "app.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(log, 1);
        dup2(log, 2);
        putenv(const_cast<char*>("KESRA_TEST_SCENARIO=driver"));
        putenv(const_cast<char*>(appimage.c_str()));
        putenv(const_cast<char*>(report_env.c_str()));
        putenv(const_cast<char*>(control_env.c_str()));
        putenv(const_cast<char*>(home_env.c_str()));
        unsetenv("KESRAZIP_DATA_DIR");
        execl(argv[1], argv[1], nullptr);
        _exit(127);
    }
    const auto cleanup = [&] {
        kill(probe, SIGTERM);
        waitpid(probe, nullptr, 0);
        std::error_code ec;
        fs::remove_all(tmp, ec);
    };
    if (wait_report(
            report, [](const json& r) { return r.value("scenario", "") == "driver-ready"; }, 60)
            .is_null()) {
        std::fprintf(stderr, "%s", slurp(tmp / "app.log").c_str());
        cleanup();
        die("the program did not come up");
    }

    int n = 0;
    std::vector<double> plain;
    std::vector<double> through;
    for (int round = 0; round < 6; ++round) {
        const bool events = round % 2 == 1;
        const fs::path out = tmp / "out";
        fs::remove_all(out);
        for (int j = 0; j < 4; ++j)
            fs::create_directories(out / std::to_string(j));
        const json line{
            {"n", ++n},
            {"via", "direct"},
            {"cmd", "test_bench"},
            {"args",
             {{"paths", {corpus.string()}}, {"outDir", out.string()}, {"reporter", events ? "events" : "null"}}}};
        std::ofstream(control, std::ios::app) << line.dump() << '\n';
        const json reply = wait_report(
            report, [&](const json& r) { return r.value("scenario", "") == "reply" && r["data"].value("n", 0) == n; },
            3600);
        if (reply.is_null() || !reply["data"].value("ok", false)) {
            std::fprintf(stderr, "%s\n%s", reply.dump().c_str(), slurp(tmp / "app.log").c_str());
            cleanup();
            die("a round failed");
        }
        (events ? through : plain).push_back(reply["data"]["value"]["seconds"].get<double>());
    }
    // Let the page hand in its last events.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> delays;
    for (const auto& r : reports(report)) {
        if (!r.is_object() || r.value("scenario", "") != "events" || r.value("label", "") != "main")
            continue;
        for (const auto& e : r["data"]) {
            if (e["event"] != "job://progress")
                continue;
            const std::string stamp = e["payload"].value("current", "");
            if (stamp.empty() || stamp.find_first_not_of("0123456789") != std::string::npos)
                continue;
            delays.push_back(e["t"].get<double>() - static_cast<double>(std::stoll(stamp)) / 1000.0);
        }
    }
    cleanup();

    const double ours = median(through);
    const double bare = median(plain);
    std::printf("job system: 4 compress jobs at once over %.0f MiB each, median of 3 rounds\n",
                static_cast<double>(bytes) / (1 << 20));
    std::printf(
        "  through JobEvents, page listening: %.2f s   with NullJobReporter: %.2f s   ratio %.3f (aim <= 1.02)\n", ours,
        bare, bare > 0 ? ours / bare : 0);
    const double jobs_ratio = bare > 0 ? ours / bare : 0;
    std::printf("aim: job system, 4 compress jobs through the job events %.3fx without (aim <= 1.02x) %s\n", jobs_ratio,
                jobs_ratio > 0 && jobs_ratio <= 1.02 ? "met" : "MISSED");
    std::printf("  rounds (s):");
    for (std::size_t i = 0; i < plain.size(); ++i)
        std::printf(" %.2f/%.2f", i < through.size() ? through[i] : 0.0, plain[i]);
    std::printf("  (JobEvents/NullJobReporter)\n");
    std::printf("  progress event to the page (%zu events): p50 %.1f ms  p99 %.1f ms\n", delays.size(),
                percentile(delays, 0.5), percentile(delays, 0.99));
    return 0;
}
