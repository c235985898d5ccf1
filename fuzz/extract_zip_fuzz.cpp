// libFuzzer target: one ZIP extracted through the extract job into a fresh destination inside a
// sandbox folder, with a ledger opened once. Any crash, and anything written beside the
// destination or any link inside it, is a bug; errors are expected outcomes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kesra/archive_detect.hpp"
#include "kesra/extract.hpp"
#include "kesra/ledger.hpp"
#include "kesra/secret_store.hpp"
#include "support/memory_secret_store.hpp"

namespace fs = std::filesystem;
using namespace kesra;

namespace {

struct Sandbox {
    fs::path root;
    fs::path box;     // the archive and the destination, nothing else
    fs::path archive; // rewritten for every input through `archive_fd`
    fs::path dest;
    int box_fd = -1;
    int archive_fd = -1;
    pid_t owner = ::getpid();
    test::MemorySecretStore store; // the ledger key lives only for the run
    std::optional<Ledger> ledger;

    Sandbox() {
        // In memory where the machine has it: every run writes and removes a tree of files.
        std::error_code ec;
        const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string tmpl = (base / "kesra-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        root = tmpl;
        auto opened = ledger_open(root / "data", store);
        if (!opened.ok())
            std::abort();
        ledger.emplace(std::move(opened).value());
        box = root / "box";
        archive = box / "in.zip";
        dest = box / "dest";
        fs::create_directories(dest);
        box_fd = ::open(box.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        archive_fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (box_fd < 0 || archive_fd < 0)
            std::abort();
    }

    // At the run's end (libFuzzer exits normally after its time or runs, and after a merge): the
    // folder is in memory, and its ledger grows with every input. A crash leaves it to look at.
    ~Sandbox() {
        if (::getpid() != owner)
            return;
        ledger.reset();
        ::close(box_fd);
        ::close(archive_fd);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Sandbox& sandbox() {
    static Sandbox s;
    return s;
}

// One walk over what the extraction left: a link is a bug (the extraction never creates one);
// everything else is removed, deepest first, so that the next run starts from an empty folder.
int clear_entry(const char* path, const struct stat*, int type, struct FTW* at) {
    if (type == FTW_SL || type == FTW_SLN)
        std::abort();
    if (at->level > 0 && ::remove(path) != 0)
        std::abort();
    return 0;
}

// Whether the open folder holds only the entries named, read with the system's own directory
// reads: most inputs leave nothing, and a library's directory walk cost more than their extraction.
bool holds_only(int dir_fd, std::initializer_list<std::string_view> names) {
    if (::lseek(dir_fd, 0, SEEK_SET) != 0)
        std::abort();
    alignas(dirent64) char buf[4096];
    for (;;) {
        const ssize_t n = ::getdents64(dir_fd, buf, sizeof buf);
        if (n < 0)
            std::abort();
        if (n == 0)
            return true;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const dirent64*>(buf + at);
            const std::string_view name(e->d_name);
            if (name != "." && name != ".." && std::find(names.begin(), names.end(), name) == names.end())
                return false;
            at += e->d_reclen;
        }
    }
}

void check_and_clear(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool empty = fd >= 0 && holds_only(fd, {});
    if (fd >= 0)
        ::close(fd);
    if (empty)
        return;
    std::error_code ec;
    if (!fs::is_directory(dir, ec) && !fs::create_directories(dir, ec))
        std::abort();
    if (::nftw(dir.c_str(), &clear_entry, 16, FTW_DEPTH | FTW_PHYS) != 0)
        std::abort();
}

// The input as the archive's bytes, in the file every run reads.
void write_input(int fd, const std::uint8_t* data, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0)
            std::abort();
        done += static_cast<std::size_t>(n);
    }
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Sandbox& s = sandbox();
    write_input(s.archive_fd, data, size);

    ExtractOptions o;
    o.archive = s.archive;
    o.dest = s.dest;
    o.flat = true;
    o.tidy_names = size % 2 == 0;
    o.skip_mac_files = size % 3 == 0;
    o.max_bytes = 64u << 20; // bounded disk and time per input
    o.password = SecretString(std::string_view("pw"));
    o.on_conflict = ConflictRule::rename_new;
    NullJobReporter reporter;
    const CancelFlag cancel{false};
    (void)extract_run(*s.ledger, std::move(o), ArchiveFormat::unknown, self_extractor_start, reporter, cancel);

    if (!holds_only(s.box_fd, {"in.zip", "dest"}))
        std::abort(); // something was written beside the destination
    check_and_clear(s.dest);
    return 0;
}
