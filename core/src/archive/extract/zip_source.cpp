// The ZIP source: archives of kind zip and zip_sfx, and files of unknown kind that end like a
// ZIP. It reads through the core's ZIP reader, decides whether names that are not UTF-8 are
// legacy Japanese names, checks every name and the declared totals before any password is tried,
// tries the password candidates with the format's own check on one entry header, and extracts
// with the first that passes into a staging folder through the sink.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/extract/candidates.hpp"
#include "archive/extract/placing.hpp"
#include "archive/extract/sink.hpp"
#include "archive/extract/source.hpp"
#include "archive/legacy_names.hpp"
#include "kesra/entry_names.hpp"
#include "kesra/space_claim.hpp"
#include "kesra/utf8.hpp"
#include "kesra/zip.hpp"
#include "kesra/zip_verify.hpp"
#include "kesra/cp437.hpp"
#include "util/fuzz_costs.hpp"
#include "util/spare_buffers.hpp"
#include "util/work_pool.hpp"

namespace kesra::extract {
namespace {

constexpr std::size_t kDrainBufferSize = 8192;

struct PlanEntry {
    std::size_t index = 0;
    std::string name; // decoded
    SafeEntryName checked;
    bool link = false;
    bool directory = false;
    bool encrypted = false;
    bool aes = false;
    std::uint64_t declared = 0;
    std::uint64_t compressed = 0;
    std::optional<FileTime> modified;
};

bool takes_zip(ArchiveFormat f) {
    return f == ArchiveFormat::zip || f == ArchiveFormat::zip_sfx || f == ArchiveFormat::unknown;
}

// True when every name that is not UTF-8 is Shift_JIS holding kana or kanji (and there is one).
bool names_are_legacy_japanese(const std::vector<zip::Entry>& entries) {
    std::vector<std::string_view> names;
    names.reserve(entries.size());
    for (const zip::Entry& e : entries)
        names.push_back(e.name);
    return archive::names_look_japanese(names);
}

std::optional<FileTime> entry_time(const zip::Entry& e) {
    const zip::ExtraTime extra = zip::extra_modification_time(e.extra);
    switch (extra.kind) {
    case zip::ExtraTime::Kind::time:
        return FileTime{extra.seconds, extra.nanoseconds};
    case zip::ExtraTime::Kind::before_epoch:
        return std::nullopt;
    case zip::ExtraTime::Kind::none:
        break;
    }
    const auto dos = codecs::dos_time(e.modified.date, e.modified.time);
    return dos ? local_file_time(*dos) : std::nullopt;
}

CoreError duplicate(std::string_view name) {
    return CoreError::unsafe_archive(entry_issue(IssueReason::duplicate, "duplicate entry", name));
}

// The same raw name bytes twice; names that differ only in case pass here.
Status raw_duplicate_scan(const std::vector<zip::Entry>& entries) {
    std::unordered_set<std::string_view> seen;
    seen.reserve(entries.size());
    for (const zip::Entry& e : entries)
        if (!seen.insert(e.name).second)
            return duplicate(utf8_lossy(e.name));
    return ok_status();
}

Result<std::vector<PlanEntry>> build_plan(zip::Reader& reader, bool tidy) {
    const std::vector<zip::Entry>& entries = reader.entries();
    bool legacy = false;
    if (tidy) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            auto start = reader.data_start(i);
            if (!start.ok())
                return zip_error_to_core(std::move(start).error());
        }
        legacy = names_are_legacy_japanese(entries);
    }
    std::vector<PlanEntry> plan;
    plan.reserve(entries.size());
    std::map<std::string, bool> checked_paths; // checked path -> changed flag of its last entry
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const zip::Entry& e = entries[i];
        auto start = reader.data_start(i);
        if (!start.ok())
            return zip_error_to_core(std::move(start).error());
        PlanEntry p;
        p.index = i;
        p.encrypted = e.encrypted();
        p.aes = p.encrypted && e.encryption == zip::Encryption::winzip_aes;
        if (p.aes) {
            const std::uint64_t salt = 4u + 4u * e.aes_strength;
            if (e.compressed_size < salt + 2 + 10)
                return CoreError::unsupported_archive(ArchiveIssue{IssueReason::unrecognized, utf8_lossy(e.name),
                                                                   "entry too small for its encryption header",
                                                                   nullptr});
        }
        if (utf8_valid(e.name))
            p.name = e.name;
        else if (legacy)
            p.name = archive::decode_shift_jis(e.name).value_or(utf8_lossy(e.name));
        else
            p.name = cp437_to_utf8(e.name);
        const auto mode = e.unix_mode();
        p.link = mode && (*mode & 0xF000) == 0xA000;
        KESRA_TRY_ASSIGN(checked, safe_entry_path(p.name, p.link ? std::nullopt : mode, tidy,
                                                  e.made_on_unix() ? Backslash::character : Backslash::separator));
        p.checked = std::move(checked);
        // A Unix name ending in "\" is a file whose name was repaired, not a folder.
        p.directory = e.is_directory() && (e.name.back() == '/' || !e.made_on_unix());
        p.modified = entry_time(e);
        const auto [it, fresh] = checked_paths.try_emplace(p.checked.path, p.checked.changed);
        if (!fresh) {
            if (!it->second && !p.checked.changed)
                return duplicate(p.name);
            it->second = p.checked.changed;
        }
        p.declared = e.uncompressed_size;
        p.compressed = e.compressed_size;
        plan.push_back(std::move(p));
    }
    return plan;
}

// Damaged data in an encrypted entry is what a wrong password that passed the header check looks
// like, so it fails the candidate; in an entry without encryption it is a damaged archive.
CoreError map_encrypted_read_error(CoreError e) {
    return zip_error_to_core(std::move(e));
}
CoreError map_plain_read_error(CoreError e) {
    return e;
}
ReadErrorMapping read_error_mapping(const PlanEntry& p) {
    return p.encrypted ? &map_encrypted_read_error : &map_plain_read_error;
}

// Whether an entry of the plan is decoded at all: links are only listed, folders only made.
enum class Decode : std::uint8_t { none, content, drain };

Decode decode_of(const PlanEntry& p, const ExtractOptions& options) {
    if (p.link)
        return Decode::none;
    if (options.skip_mac_files && is_mac_metadata_name(p.name))
        return p.directory ? Decode::none : Decode::drain;
    return p.directory ? Decode::none : Decode::content;
}

// The entries ahead of the one being written, decoded on the process-wide pool: each is opened
// (PBKDF2, the password check) and decoded in steps of at most 1 MiB by workers, one step at a
// time per entry, while the job's thread takes the steps strictly in plan order and writes them
// through the sink, the only writer. A fixed number of entries is ahead, the output waiting to be
// written is bounded, and an entry whose decoder may need a large dictionary decodes only at the
// front, so memory stays bounded whatever the archive. Errors come out where
// the single-threaded loop met them: an entry's opening before it is begun, its reading after
// the content that came before the failure.
class DecodeAhead {
public:
    struct Stream {
        std::size_t plan = 0;
        Decode decode = Decode::none;
        std::uint64_t declared = 0;
        // Touched by a worker only while a step runs, by the job's thread only in between.
        std::unique_ptr<zip::EntryReader> reader;
        std::optional<CoreError> open_error;
        std::optional<CoreError> read_error; // after the content delivered before it
        bool finished = false;               // the reader returned its end
        std::uint64_t decoded = 0;
        std::vector<std::uint8_t> step;
        std::size_t step_size = 0;
        std::atomic<bool> step_done{false};
        // The job's thread's own.
        bool running = false; // a step was started and not collected
        bool opened = false;  // the first step was collected
        std::deque<std::pair<std::vector<std::uint8_t>, std::size_t>> ready;
        std::vector<std::uint8_t> current;
        std::size_t current_size = 0;
        std::size_t current_at = 0;
    };

    DecodeAhead(zip::Reader& reader, const std::vector<PlanEntry>& plan, const Candidate& candidate,
                const ExtractOptions& options)
        : reader_(reader), plan_(plan), candidate_(candidate), options_(options),
          max_ahead_(std::clamp<std::size_t>(2 * tasks_.pool().threads(), 2, kMaxAhead)) {}

    ~DecodeAhead() { abandoned_->store(true); }

    // The stream of plan entry `i`, which decodes; the entries after it start decoding too.
    // Entries are reached in plan order, each after the one before it is done.
    Stream& reach(std::size_t i) {
        fill(i);
        return *ahead_.front();
    }

    // The entry at the front, written: its memory serves the next ones.
    void done() {
        Stream& s = *ahead_.front();
        recycle(std::move(s.current));
        recycle(std::move(s.step));
        for (auto& r : s.ready) {
            held_ -= r.first.size();
            recycle(std::move(r.first));
        }
        ahead_.pop_front();
        pump();
    }

    // The error of opening the stream's entry, once its first step ended.
    Status opened(Stream& s) {
        while (!s.opened)
            collect_or_wait(s);
        if (s.open_error)
            return zip_error_to_core(*s.open_error);
        return ok_status();
    }

    // The next content of the stream for the sink; 0 at its end.
    Result<std::size_t> read(Stream& s, std::span<std::uint8_t> out) {
        while (s.current_at == s.current_size) {
            if (!s.ready.empty()) {
                recycle(std::move(s.current));
                s.current = std::move(s.ready.front().first);
                s.current_size = s.ready.front().second;
                s.current_at = 0;
                held_ -= s.current.size();
                s.ready.pop_front();
                continue;
            }
            if (!s.running) {
                if (s.read_error)
                    return *s.read_error;
                if (s.finished)
                    return std::size_t{0};
                start(s); // the front always may go on
            }
            collect_or_wait(s);
        }
        const std::size_t n = std::min(out.size(), s.current_size - s.current_at);
        std::memcpy(out.data(), s.current.data() + s.current_at, n);
        s.current_at += n;
        pump();
        return n;
    }

    // A left-out Mac file read to its end (its check still runs): the outcome.
    Status drained(Stream& s) {
        while (!s.opened)
            collect_or_wait(s);
        if (s.open_error)
            return zip_error_to_core(*s.open_error);
        if (s.read_error)
            return read_error_mapping(plan_[s.plan])(*s.read_error);
        return ok_status();
    }

private:
    static constexpr std::size_t kMaxAhead = 24;
    static constexpr std::size_t kStep = 1 << 20;
    static constexpr std::size_t kMinStep = 4096;
    static constexpr std::size_t kHeldMax = 24 << 20; // decoded output waiting, and steps under way
    // The fuzz build's steps are smaller: a declared size asks for a step buffer that is cleared
    // before each entry, and fuzzed sizes are mostly large.
    const std::size_t step_max_ = fuzz_costs::pick<std::size_t>(kStep, 64u << 10);
    const std::size_t held_max_ = fuzz_costs::pick<std::size_t>(kHeldMax, 24u * (64u << 10));

    // Takes a finished step's output, or waits for the step to finish.
    void collect_or_wait(Stream& s) {
        if (!s.step_done.load(std::memory_order_acquire))
            tasks_.wait([&s] { return s.step_done.load(std::memory_order_acquire); });
        pump();
    }

    // Collects every finished step and starts the next steps the memory bound allows, the
    // entries nearest the front first.
    void pump() {
        for (std::size_t k = 0; k < ahead_.size(); ++k) {
            Stream& s = *ahead_[k];
            if (s.running && s.step_done.load(std::memory_order_acquire))
                collect(s);
            // A decoder that may need a large dictionary waits until its entry is at the front.
            if (k > 0 && !zip::decodes_in_little_memory(reader_.entries()[plan_[s.plan].index]))
                continue;
            const bool more = !s.running && !s.finished && !s.read_error && !s.open_error;
            if (more && (s.decode == Decode::content || !s.opened) && held_ + step_max_ <= held_max_)
                start(s);
        }
    }

    void collect(Stream& s) {
        s.running = false;
        s.opened = true;
        if (s.step_size > 0) {
            s.ready.emplace_back(std::move(s.step), s.step_size);
            s.step_size = 0;
        } else {
            held_ -= s.step.size();
            recycle(std::move(s.step));
        }
    }

    void recycle(std::vector<std::uint8_t> buffer) {
        if (buffer.capacity() > 0 && spares_.size() < max_ahead_)
            spares_.push_back(std::move(buffer));
    }

    // A step's buffer: what is left of the declared size, within bounds, from the spares first.
    std::vector<std::uint8_t> buffer_for(const Stream& s) {
        const std::uint64_t left = s.declared > s.decoded ? s.declared - s.decoded : 0;
        const auto want = static_cast<std::size_t>(std::clamp<std::uint64_t>(left, kMinStep, step_max_));
        return util::take_spare(spares_, want);
    }

    void start(Stream& s) {
        if (s.decode == Decode::content) {
            s.step = buffer_for(s);
            held_ += s.step.size();
        }
        s.step_size = 0;
        s.step_done.store(false, std::memory_order_relaxed);
        s.running = true;
        const PlanEntry& p = plan_[s.plan];
        const SecretString* password = p.encrypted ? &candidate_.password : nullptr;
        tasks_.run([this, &s, index = p.index, password, abandoned = abandoned_] {
            try {
                if (!abandoned->load(std::memory_order_relaxed))
                    step(s, index, password);
            } catch (const std::exception& e) {
                s.read_error = CoreError::corrupt_archive(ArchiveIssue{
                    IssueReason::damaged, std::nullopt,
                    e.what()[0] ? std::string(e.what()) : std::string("reader stopped unexpectedly"), nullptr});
            }
            s.step_done.store(true, std::memory_order_release);
        });
    }

    // On a worker: opens the entry on the first step, then decodes one step's worth (a left-out
    // file: all of it, into nothing).
    void step(Stream& s, std::size_t index, const SecretString* password) {
        if (!s.reader) {
            auto r = reader_.open_entry(index, password);
            if (!r.ok()) {
                s.open_error = std::move(r).error();
                return;
            }
            s.reader = std::move(r).value();
        }
        if (s.decode == Decode::drain) {
            std::array<std::uint8_t, kDrainBufferSize> scratch{};
            for (;;) {
                auto n = s.reader->read(scratch);
                if (!n.ok()) {
                    s.read_error = std::move(n).error();
                    return;
                }
                if (*n == 0)
                    break;
            }
            s.finished = true;
            return;
        }
        while (s.step_size < s.step.size()) {
            auto n = s.reader->read(std::span(s.step.data() + s.step_size, s.step.size() - s.step_size));
            if (!n.ok()) {
                s.read_error = std::move(n).error();
                return;
            }
            if (*n == 0) {
                s.finished = true;
                return;
            }
            s.step_size += *n;
            s.decoded += *n;
        }
    }

    // Starts the entries that decode from plan entry `from` on, up to the number ahead.
    void fill(std::size_t from) {
        next_ = std::max(next_, from);
        while (next_ < plan_.size() && ahead_.size() < max_ahead_) {
            const PlanEntry& p = plan_[next_];
            const Decode d = decode_of(p, options_);
            if (d != Decode::none) {
                auto s = std::make_unique<Stream>();
                s->plan = next_;
                s->decode = d;
                s->declared = p.declared;
                ahead_.push_back(std::move(s));
            }
            ++next_;
        }
        pump();
    }

    zip::Reader& reader_;
    const std::vector<PlanEntry>& plan_;
    const Candidate& candidate_;
    const ExtractOptions& options_;
    std::shared_ptr<std::atomic<bool>> abandoned_ = std::make_shared<std::atomic<bool>>(false);
    std::deque<std::unique_ptr<Stream>> ahead_;
    std::vector<std::vector<std::uint8_t>> spares_;
    std::size_t next_ = 0;
    std::size_t held_ = 0; // bytes of step buffers under way and of output not written yet
    // Declared last, so that it waits for the steps before anything they use goes away.
    util::TaskGroup tasks_;
    std::size_t max_ahead_;
};

Status extract_entries(zip::Reader& reader, const std::vector<PlanEntry>& plan, const Candidate& c,
                       const ExtractOptions& options, ExtractSink& sink) {
    DecodeAhead ahead(reader, plan, c, options);
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const PlanEntry& p = plan[i];
        if (p.link) {
            sink_skip_link(sink, p.name);
            continue;
        }
        if (options.skip_mac_files && is_mac_metadata_name(p.name)) {
            sink.note_skipped_mac();
            if (!p.directory) {
                DecodeAhead::Stream& s = ahead.reach(i);
                KESRA_TRY(ahead.drained(s));
                ahead.done();
            }
            continue;
        }
        if (p.directory) {
            sink_begin_entry(sink, p.name, p.checked.tidied, p.checked.changed, p.checked.path);
            KESRA_TRY(sink_make_dir(sink, p.checked.path));
            continue;
        }
        DecodeAhead::Stream& s = ahead.reach(i);
        KESRA_TRY(ahead.opened(s));
        sink_begin_entry(sink, p.name, p.checked.tidied, p.checked.changed, p.checked.path);
        const EntryRead read = [&ahead, &s](std::span<std::uint8_t> out) { return ahead.read(s, out); };
        KESRA_TRY(sink_write_file(sink, p.checked.path, EntryMeta{p.declared, p.compressed, p.modified}, read,
                                  read_error_mapping(p)));
        ahead.done();
    }
    return ok_status();
}

bool is_candidate_failure(const CoreError& e) {
    return e.code() == ErrorCode::WrongPassword || e.code() == ErrorCode::AuthenticationFailed;
}

Result<ExtractReport> extract_zip_body(SourceCall& call) {
    ExtractOptions& options = call.options;
    struct stat st {};
    if (::stat(options.archive.c_str(), &st) != 0)
        return CoreError::io_errno(errno);
    const auto archive_size = static_cast<std::uint64_t>(st.st_size);

    auto opened = zip::Reader::open(options.archive);
    if (!opened.ok())
        return zip_error_to_core(std::move(opened).error());
    zip::Reader reader = std::move(opened).value();
    const std::vector<zip::Entry>& entries = reader.entries();

    if (entries.size() > options.max_entries && !call.reporter.confirm_many(entries.size(), true))
        return CoreError::too_many_entries(entries.size(), true);
    KESRA_TRY(raw_duplicate_scan(entries));
    KESRA_TRY_ASSIGN(plan, build_plan(reader, options.tidy_names));

    std::uint64_t total = 0;
    std::optional<std::size_t> first_encrypted;
    // Only WinZip AES authenticates data, so one entry with content outside it (one put in or
    // swapped in without the password) makes the whole archive merely checksummed.
    bool all_files_aes = true;
    for (const PlanEntry& p : plan) {
        total = p.declared > UINT64_MAX - total ? UINT64_MAX : total + p.declared;
        if (p.encrypted && !first_encrypted)
            first_encrypted = p.index;
        all_files_aes = all_files_aes && (p.directory || p.aes);
    }
    space_claim_register(call.destination, total);
    // The archive's own size bounds what all entries together may write, whatever each one
    // claims: many small entries, or entries that share one compressed stream, stop here.
    KESRA_TRY(check_declared_size(options, total));
    for (const PlanEntry& p : plan)
        if (!p.directory && !p.link)
            KESRA_TRY(check_declared_entry(options, p.checked.path, p.declared, p.compressed));
    KESRA_TRY(check_declared_ratio(options, total, archive_size));

    std::vector<Candidate> candidates;
    const bool had_manual = options.password.has_value();
    if (first_encrypted) {
        KESRA_TRY_ASSIGN(
            list, collect_password_candidates(call.ledger, options, options.archive, read_stamp(reader.comment())));
        candidates = std::move(list);
    } else {
        options.password.reset();
        candidates.push_back({SecretString(std::string_view{}), std::nullopt, LedgerSource::manual});
    }
    call.reporter.set_total(total);

    std::uint64_t search_total = 0, search_done = 0;
    for (const Candidate& c : candidates)
        search_total += c.source == LedgerSource::ledger_search;
    std::optional<CoreError> last_error;
    LedgerSource last_source = LedgerSource::manual;
    bool failed_authentication = false;

    for (Candidate& c : candidates) {
        if (call.cancel.load())
            return CoreError::cancelled();
        if (c.source == LedgerSource::ledger_search)
            call.reporter.candidate(++search_done, search_total);
        if (first_encrypted) {
            auto test = reader.open_entry(*first_encrypted, &c.password);
            if (!test.ok()) {
                CoreError e = zip_error_to_core(std::move(test).error());
                if (e.code() != ErrorCode::WrongPassword)
                    return e;
                last_error = std::move(e);
                last_source = c.source;
                c.password = SecretString();
                continue;
            }
        }
        KESRA_TRY_ASSIGN(staging, staging_create(call.ledger, call.destination));
        // The same bounds again on what is written, since declared sizes can lie.
        ExtractSink sink(staging.fd.get(), SinkSetup{options, call.reporter, call.cancel, archive_size, false, true});
        Status loop = extract_entries(reader, plan, c, options, sink);
        if (!loop.ok()) {
            staging.remove();
            CoreError e = std::move(loop).error();
            if (!is_candidate_failure(e))
                return e;
            failed_authentication = failed_authentication || e.code() == ErrorCode::AuthenticationFailed;
            last_error = std::move(e);
            last_source = c.source;
            c.password = SecretString();
            continue;
        }
        SinkResults results = sink.take_results();
        results.entries = entries.size() - results.skipped_mac;
        SourceFacts facts;
        facts.record_id = c.source == LedgerSource::manual ? std::nullopt : c.record_id;
        facts.encrypted = first_encrypted.has_value();
        facts.matched = c.source;
        facts.integrity = first_encrypted && all_files_aes ? Integrity::authenticated : Integrity::checksum;
        facts.format = call.format == ArchiveFormat::zip_sfx ? ArchiveFormat::zip_sfx : ArchiveFormat::zip;
        return extract_finish(call.ledger, options, staging, std::move(results),
                              StagedOutput{std::nullopt, archive_file_stem(options.archive)}, facts, call.reporter,
                              call.cancel);
    }
    if (had_manual && last_source == LedgerSource::manual && last_error)
        return std::move(*last_error);
    if (failed_authentication)
        return CoreError::authentication_failed();
    return CoreError::no_password_candidate();
}

Result<ExtractReport> extract_zip(SourceCall& call) {
    return extract_guarded(call, &extract_zip_body);
}

} // namespace

const ExtractSource kZipSource{"zip", &takes_zip, &extract_zip};

} // namespace kesra::extract
