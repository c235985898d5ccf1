// libFuzzer target: one ZIP extracted through the extract job into a fresh destination inside a
// sandbox folder, with a ledger opened once. Any crash, and anything written beside the
// destination or any link inside it, is a bug; errors are expected outcomes.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kesra/archive_detect.hpp"
#include "kesra/extract.hpp"
#include "kesra/ledger.hpp"
#include "kesra/secret_store.hpp"

namespace fs = std::filesystem;
using namespace kesra;

namespace {

// The ledger key lives only for the run.
class RunStore final : public SecretStore {
public:
    Result<std::optional<SecretBytes>> get(std::string_view name) override {
        auto it = entries_.find(std::string(name));
        if (it == entries_.end())
            return std::optional<SecretBytes>();
        return std::optional<SecretBytes>(it->second.clone());
    }
    Status set(std::string_view name, std::span<const std::uint8_t> bytes) override {
        entries_.insert_or_assign(std::string(name), SecretBytes(bytes));
        return ok_status();
    }
    Status remove(std::string_view name) override {
        entries_.erase(std::string(name));
        return ok_status();
    }

private:
    std::map<std::string, SecretBytes> entries_;
};

struct Sandbox {
    fs::path root;
    RunStore store;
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
        fs::create_directories(root / "box" / "dest");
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

void check_and_clear(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec) && !fs::create_directories(dir, ec))
        std::abort();
    if (::nftw(dir.c_str(), &clear_entry, 16, FTW_DEPTH | FTW_PHYS) != 0)
        std::abort();
}

// The input as a file, without a stream's buffer and locale.
void write_file(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        std::abort();
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            std::abort();
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Sandbox& s = sandbox();
    const fs::path box = s.root / "box";
    const fs::path archive = box / "in.zip";
    const fs::path dest = box / "dest";
    write_file(archive, data, size);

    ExtractOptions o;
    o.archive = archive;
    o.dest = dest;
    o.flat = true;
    o.tidy_names = size % 2 == 0;
    o.skip_mac_files = size % 3 == 0;
    o.max_bytes = 64u << 20; // bounded disk and time per input
    o.password = SecretString(std::string_view("pw"));
    o.on_conflict = ConflictRule::rename_new;
    NullJobReporter reporter;
    const CancelFlag cancel{false};
    (void)extract_run(*s.ledger, std::move(o), ArchiveFormat::unknown, self_extractor_start, reporter, cancel);

    for (const auto& e : fs::directory_iterator(box)) {
        const fs::path name = e.path().filename();
        if (name != "in.zip" && name != "dest")
            std::abort(); // something was written beside the destination
    }
    check_and_clear(dest);
    return 0;
}
