// libFuzzer target: one ZIP extracted through the extract job into a fresh destination inside a
// sandbox folder, with a ledger opened once. Any crash, and anything written beside the
// destination or any link inside it, is a bug; errors are expected outcomes.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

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
        fs::create_directories(root / "box");
    }
};

Sandbox& sandbox() {
    static Sandbox s;
    return s;
}

void check_tree(const fs::path& dir) {
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::end(it); ++it)
        if (it->is_symlink())
            std::abort(); // the extraction never creates links
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Sandbox& s = sandbox();
    const fs::path box = s.root / "box";
    const fs::path archive = box / "in.zip";
    const fs::path dest = box / "dest";
    std::error_code ec;
    fs::remove_all(dest, ec);
    fs::create_directories(dest);
    std::ofstream(archive, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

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
    check_tree(dest);
    return 0;
}
