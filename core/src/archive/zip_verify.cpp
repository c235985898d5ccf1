// The read-back of a fresh archive on every core: runs of consecutive entries are opened and read
// to their ends from the file by workers of the process-wide pool (one task for many small entries,
// so that handing them over costs less than checking them), while the job's thread hashes the file
// front to back, takes the entries' results strictly in order and reports them as the
// single-threaded reading did: the same errors first, content progress entry after entry,
// cancellation seen before each entry, then the closing hash pass over what the hashing has not
// reached.
#include "kesra/zip_verify.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "archive/archive_hash_reader.hpp"
#include "kesra/crypto.hpp"
#include "kesra/entry_names.hpp"
#include "kesra/zip.hpp"
#include "kesra/cp437.hpp"
#include "util/work_pool.hpp"

namespace kesra {
namespace {

constexpr std::size_t kBufferSize = 1048576;     // the closing pass, and the job thread's hashing
constexpr std::size_t kEntryBuffer = 256 * 1024; // a task's reads of content, at most
constexpr std::size_t kSmallBuffer = 16 * 1024;  // ... at least
constexpr std::size_t kRunEntries = 64;          // entries of one task at most
constexpr std::uint64_t kRunBytes = 1 << 20;     // stored bytes of one task, beyond its first entry
constexpr std::size_t kMaxAhead = 64;            // tasks in the pool at most, besides the one taken
constexpr auto kProgressEvery = std::chrono::milliseconds(50);

// One entry's check, made by a worker and taken by the job's thread.
struct EntryCheck {
    std::size_t index = 0;
    std::string name;  // as text; empty for a folder
    bool read = false; // a file entry of the written list: read to its end
    std::atomic<std::uint64_t> progress{0};
    std::atomic<bool> done{false};
    std::optional<CoreError> open_error; // of opening the entry
    std::optional<CoreError> read_error; // of reading its content
    std::uint64_t count = 0;
    std::optional<std::array<std::uint8_t, 32>> digest;
};

// Consecutive entries checked by one task, in order.
struct EntryRun {
    std::deque<EntryCheck> checks;
    std::size_t largest = 0; // declared content size, for the task's buffer
    bool heavy = false;      // its one entry's decoder may need a large dictionary
};

bool heavy_in_flight(const std::deque<std::shared_ptr<EntryRun>>& ahead) {
    return std::any_of(ahead.begin(), ahead.end(), [](const auto& r) { return r->heavy; });
}

void check_entry(zip::Reader& reader, EntryCheck& c, const SecretString* password, const zip::DerivedKeyCache* keys,
                 bool want_digest, std::vector<std::uint8_t>& buffer, const std::atomic<bool>& abandoned) {
    auto entry = reader.open_entry(c.index, password, keys);
    if (!entry.ok()) {
        c.open_error = zip_error_to_core(std::move(entry).error());
        return;
    }
    if (!c.read)
        return;
    std::optional<crypto::Sha256> digest;
    if (want_digest)
        digest.emplace();
    for (;;) {
        // Only an entry the job no longer takes stops early; the one it takes is read to its end.
        if (abandoned.load(std::memory_order_relaxed))
            return;
        auto got = (*entry)->read(buffer);
        if (!got.ok()) {
            c.read_error = zip_error_to_core(std::move(got).error());
            return;
        }
        if (*got == 0)
            break;
        c.count += *got;
        if (digest)
            digest->update({buffer.data(), *got});
        c.progress.fetch_add(*got, std::memory_order_relaxed);
    }
    if (digest) {
        auto sum = digest->finish();
        if (!sum.ok()) {
            c.read_error = std::move(sum).error();
            return;
        }
        c.digest = *sum;
    }
}

// The entries of a run in order, each published as it is done; the run stops early only when the
// job takes no more.
void check_run(zip::Reader& reader, EntryRun& run, const SecretString* password, const zip::DerivedKeyCache* keys,
               bool want_digest, const std::atomic<bool>& abandoned) {
    // Zero-filled once, sized for the run's entries: small entries need no large buffer cleared.
    std::vector<std::uint8_t> buffer;
    try {
        buffer.assign(std::clamp(run.largest, kSmallBuffer, kEntryBuffer), 0);
    } catch (const std::exception& ex) {
        for (EntryCheck& c : run.checks) {
            if (!c.done.load(std::memory_order_relaxed))
                c.open_error = CoreError::internal(std::string("verification stopped: ") + ex.what());
            c.done.store(true, std::memory_order_release);
        }
        return;
    }
    for (EntryCheck& c : run.checks) {
        if (abandoned.load(std::memory_order_relaxed))
            return;
        if (c.done.load(std::memory_order_relaxed))
            continue; // its local header failed already
        try {
            check_entry(reader, c, password, keys, want_digest, buffer, abandoned);
        } catch (const std::exception& ex) {
            c.read_error = CoreError::internal(std::string("verification stopped: ") + ex.what());
        }
        c.done.store(true, std::memory_order_release);
    }
}

// Reports progress of the entry being taken in chunks of at most 1 MiB, as reads of that size did.
void report_up_to(JobReporter& reporter, std::uint64_t& reported, std::uint64_t now) {
    while (reported < now) {
        const std::uint64_t n = std::min<std::uint64_t>(now - reported, kBufferSize);
        reporter.advance(n);
        reported += n;
    }
}

} // namespace

CoreError zip_error_to_core(CoreError error) {
    if (zip::is_data_error(error))
        return CoreError::authentication_failed();
    return error;
}

Result<VerifiedArchive> zip_verify(const std::filesystem::path& path, const SecretString* password,
                                   std::uint64_t expected_entries, const WrittenFiles& written, EntryDigests* digests,
                                   JobReporter& reporter, const CancelFlag& cancel, const zip::DerivedKeyCache* keys) {
    KESRA_TRY_ASSIGN(hasher, archive::ArchiveHashReader::open(path));
    KESRA_TRY_ASSIGN(input, zip::open_file_input(path));
    auto opened = zip::Reader::open(input);
    if (!opened.ok())
        return zip_error_to_core(std::move(opened).error());
    zip::Reader& reader = *opened;

    const std::size_t found = reader.entries().size();
    if (found != expected_entries)
        return CoreError::internal(fmt::format("verification found {} entries, expected {}", found, expected_entries));
    // Every local header read once here, so that the workers only read what they open.
    std::vector<std::optional<CoreError>> header_errors(found);
    for (std::size_t i = 0; i < found; ++i)
        if (auto start = reader.data_start(i); !start.ok())
            header_errors[i] = std::move(start).error();

    std::vector<std::uint8_t> buffer(kBufferSize, 0);
    const std::uint64_t hash_before = reader.central_directory_offset();
    // Hashes the next stretch of the entries' bytes; false when they are all hashed.
    const auto hash_some = [&]() -> Result<bool> {
        const std::uint64_t at = hasher->hashed_upto();
        if (at >= hash_before)
            return false;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), hash_before - at));
        KESRA_TRY_ASSIGN(got, hasher->read_at(at, std::span(buffer.data(), n)));
        return got > 0;
    };

    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    util::TaskGroup tasks;
    // On every way out the workers stop what the job will not take; the group then waits for them.
    struct Abandon {
        std::atomic<bool>& flag;
        ~Abandon() { flag.store(true); }
    } abandon{*abandoned};

    std::deque<std::shared_ptr<EntryRun>> ahead;
    std::size_t next = 0;
    // Entries differ in size: while a long one at the front is checked, the workers go on with
    // several of theirs each behind it.
    const std::size_t max_ahead = std::clamp<std::size_t>(4 * tasks.pool().threads(), 2, kMaxAhead);
    const auto dispatch = [&] {
        while (next < found && ahead.size() < max_ahead) {
            // A decoder that may need a large dictionary runs alone, with no other of its kind.
            const bool heavy = !zip::decodes_in_little_memory(reader.entries()[next]);
            if (heavy && heavy_in_flight(ahead))
                break;
            auto run = std::make_shared<EntryRun>();
            run->heavy = heavy;
            std::uint64_t bytes = 0;
            while (next < found && run->checks.size() < kRunEntries && (run->checks.empty() || bytes < kRunBytes)) {
                const zip::Entry& e = reader.entries()[next];
                if (!run->checks.empty() && (heavy || !zip::decodes_in_little_memory(e)))
                    break;
                EntryCheck& c = run->checks.emplace_back();
                c.index = next++;
                bytes += e.compressed_size;
                if (header_errors[c.index]) {
                    c.open_error = zip_error_to_core(*header_errors[c.index]);
                    c.done.store(true);
                } else if (!e.is_directory()) {
                    c.name = zip_name_text(e.name);
                    c.read = written.find(c.name) != written.end();
                    if (c.read)
                        run->largest = static_cast<std::size_t>(std::max<std::uint64_t>(
                            run->largest, std::min<std::uint64_t>(e.uncompressed_size, kEntryBuffer)));
                }
            }
            tasks.run([&reader, run, password, keys, want = digests != nullptr, abandoned] {
                check_run(reader, *run, password, keys, want, *abandoned);
            });
            ahead.push_back(std::move(run));
        }
    };

    VerifiedArchive result;
    for (std::size_t i = 0; i < found; ++i) {
        if (cancel.load(std::memory_order_relaxed))
            return CoreError::cancelled();
        dispatch();
        // A run is taken off only once its last entry is done with, so that it still counts as in flight.
        const std::shared_ptr<EntryRun> run = ahead.front();
        EntryCheck* const c = &run->checks[i - run->checks.front().index];
        struct TakeOff {
            std::deque<std::shared_ptr<EntryRun>>& ahead;
            bool last;
            ~TakeOff() {
                if (last)
                    ahead.pop_front();
            }
        } take_off{ahead, c == &run->checks.back()};
        // While the entry is checked: hash the file, then report its progress now and then.
        std::uint64_t reported = 0;
        while (!c->done.load(std::memory_order_acquire)) {
            KESRA_TRY_ASSIGN(hashed, hash_some());
            if (!hashed)
                tasks.wait_for(kProgressEvery, [c] { return c->done.load(std::memory_order_acquire); });
            report_up_to(reporter, reported, c->progress.load(std::memory_order_relaxed));
        }
        if (c->open_error)
            return *c->open_error;
        if (c->name.empty())
            continue; // a folder: compared with nothing
        const auto expected = written.find(c->name);
        if (expected == written.end())
            return CoreError::internal("unexpected entry during verification: " + names_display_escape(c->name));
        report_up_to(reporter, reported, c->progress.load(std::memory_order_relaxed));
        if (c->read_error)
            return *c->read_error;
        if (digests && c->digest)
            (*digests)[c->name] = *c->digest;
        if (c->count != expected->second)
            return CoreError::internal("verification size mismatch: " + names_display_escape(c->name));
        result.total_bytes += c->count;
    }
    for (;;) {
        KESRA_TRY_ASSIGN(hashed, hash_some());
        if (!hashed)
            break;
    }

    KESRA_TRY_ASSIGN(sha, hasher->finish(buffer, reporter, cancel));
    result.archive_sha256 = crypto::hex_lower(sha);
    return result;
}

} // namespace kesra
