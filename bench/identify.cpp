// File identification against libmagic's `file --mime-type` on 10,000 generated files of mixed
// kinds (text, JSON, HTML, images, PDFs, executables, archives, compound files, audio, random
// bytes), all in the page cache. Prints files per second for both and the ratio ours / file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kesra/archive_detect.hpp"
#include "kesra/classify.hpp"
#include "kesra/file_signature.hpp"

namespace {

constexpr int kFiles = 10'000;

std::string random_bytes(std::mt19937& gen, std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

std::string words(std::mt19937& gen, std::size_t n) {
    static const char* kWords[] = {"archive", "ledger", "password", "the", "of", "file", "format", "zip", "and", "to"};
    std::string s;
    while (s.size() < n) {
        s += kWords[gen() % 10];
        s += (gen() % 12 == 0) ? "\n" : " ";
    }
    return s;
}

std::string pe(std::mt19937& gen) {
    std::string s = "MZ";
    s.resize(64, '\0');
    s[60] = 64;
    s += std::string("PE\0\0\x4C\x01\x01\0", 8);
    s.resize(88, '\0');
    std::string section(".text\0\0\0", 8);
    section.resize(40, '\0');
    section[17] = 0x10; // raw size 0x1000
    section[21] = 0x02; // raw offset 0x200
    s += section;
    s.resize(0x200, '\0');
    return s + random_bytes(gen, 0x1000);
}

std::string make_file(std::mt19937& gen, int i) {
    switch (i % 12) {
    case 0: return words(gen, 2000 + gen() % 6000);
    case 1: return "{\"name\": \"x\", \"items\": [1, 2, 3], \"text\": \"" + words(gen, 500) + "\"}\n";
    case 2: return "<!DOCTYPE html>\n<html><body>" + words(gen, 3000) + "</body></html>\n";
    case 3: return std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16) + random_bytes(gen, 4000 + gen() % 20000);
    case 4: return std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) + random_bytes(gen, 8000);
    case 5: return "%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\n" + words(gen, 4000) + "\n%%EOF\n";
    case 6: return pe(gen);
    case 7: return std::string("PK\x03\x04\x14\0\0\0\x08\0", 10) + random_bytes(gen, 6000);
    case 8: return std::string("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10) + random_bytes(gen, 6000);
    case 9: return std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(1528, '\0') + random_bytes(gen, 4096);
    case 10: {
        std::string frame("\xFF\xFB\x90\x00", 4);
        frame.resize(417, '\0');
        std::string s;
        for (int k = 0; k < 20; ++k)
            s += frame;
        return s;
    }
    default: return random_bytes(gen, 1000 + gen() % 30000);
    }
}

// What identification does per file before containers and guides: open it, the magic table, and
// the classification or, for archives, the detector over the head.
bool identify_one(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        const auto format = kesra::detect_archive_kind(fd, std::nullopt);
        ok = format.ok();
        if (ok && (*format == kesra::ArchiveFormat::executable || *format == kesra::ArchiveFormat::ole_document ||
                   *format == kesra::ArchiveFormat::unknown)) {
            ok = kesra::classify_file(fd, std::nullopt).ok();
        } else if (ok) {
            const auto head = kesra::read_head_64k(fd, 0, 65'536);
            ok = head.ok() && !kesra::detect_signature(*head).id.empty();
        }
    }
    ::close(fd);
    return ok;
}

} // namespace

int main() {
    using clock = std::chrono::steady_clock;
    std::string tmpl = (std::filesystem::temp_directory_path() / "kesra-bench-identify-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        return 1;
    const std::filesystem::path dir = tmpl;
    std::mt19937 gen(42);
    std::vector<std::string> paths;
    {
        std::ofstream list(dir / "list");
        for (int i = 0; i < kFiles; ++i) {
            paths.push_back((dir / ("f" + std::to_string(i))).string());
            std::ofstream(paths.back(), std::ios::binary) << make_file(gen, i);
            list << paths.back() << '\n';
        }
    }

    const auto t0 = clock::now();
    int failed = 0;
    for (const std::string& p : paths)
        failed += identify_one(p) ? 0 : 1;
    const double ours = std::chrono::duration<double>(clock::now() - t0).count();

    const std::string command = "file --mime-type -b -f '" + (dir / "list").string() + "' > /dev/null";
    const auto t1 = clock::now();
    const int rc = std::system(command.c_str());
    const double theirs = std::chrono::duration<double>(clock::now() - t1).count();

    std::filesystem::remove_all(dir);
    if (failed != 0 || rc != 0) {
        std::fprintf(stderr, "identify bench: %d files failed, file exited with %d\n", failed, rc);
        return 1;
    }
    std::printf("identify %d files: ours %.0f files/s, file --mime-type %.0f files/s, ratio %.2fx (goal >= 2x)\n",
                kFiles, kFiles / ours, kFiles / theirs, theirs / ours);
    return 0;
}
