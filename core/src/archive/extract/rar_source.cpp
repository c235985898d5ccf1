// The RAR source: archives of kind rar and rar_sfx, RAR 4 and RAR 5. It collects the ledger's
// password candidates and runs one whole attempt per candidate, then one with the typed password
// or none, as the 7z source does. An attempt reads the headers with our scanner and settles,
// before anything is written, split archives, the entry count, a missing password, the declared
// total and what the reader cannot handle. It then extracts through libarchive over the decrypted
// view into a staging folder of its own: links listed and never made, hard links and file copies
// written as copies of files staged before them, every stored checksum checked here.
// RAR 4 solid archives are refused: libarchive cannot decode them and the view cannot help it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "archive/extract/candidates.hpp"
#include "archive/extract/placing.hpp"
#include "archive/extract/sink.hpp"
#include "archive/extract/source.hpp"
#include "archive/rar/errors.hpp"
#include "archive/rar/headers.hpp"
#include "archive/rar/keys.hpp"
#include "archive/rar/plain_view.hpp"
#include "archive/rar/reader.hpp"
#include "kesra/entry_names.hpp"
#include "kesra/space_claim.hpp"
#include "util/fd.hpp"

namespace kesra::extract {
namespace {

bool takes_rar(ArchiveFormat f) {
    return f == ArchiveFormat::rar || f == ArchiveFormat::rar_sfx;
}

CoreError split_refusal() {
    return CoreError::unsupported_archive(ArchiveIssue{
        IssueReason::multi_volume, std::nullopt,
        "this is one part of a split RAR archive (.part1.rar, .part2.rar…); split archives are not supported",
        nullptr});
}

// What the reader cannot handle in a member, as the error it becomes.
std::optional<CoreError> member_refusal(const rar::Member& m, rar::Version version) {
    using rar::ErrorKind;
    std::optional<rar::ReaderError> e;
    if (m.unsupported_method)
        e = rar::ReaderError{ErrorKind::method, *m.unsupported_method, 0};
    else if (m.unsupported_feature)
        e = rar::ReaderError{ErrorKind::feature, *m.unsupported_feature, 0};
    else if (version == rar::Version::rar4 && m.solid)
        e = rar::ReaderError{ErrorKind::feature, "solid RAR 4 archives", 0};
    else if (m.dictionary > rar::kMaxDictionary)
        e = rar::ReaderError{ErrorKind::memory, fmt::format("a dictionary of {} MiB", m.dictionary >> 20), 0};
    if (!e)
        return std::nullopt;
    return rar::rar_error_to_core(*e, false);
}

bool is_split(const rar::Member& m) {
    return !m.is_dir && (m.split_before || m.split_after);
}

struct Attempt {
    int fd;
    std::uint64_t start;
    std::uint64_t size; // of the whole file
};

// The archive as the checks before extraction see it.
struct Survey {
    rar::ArchiveFacts facts;
    std::uint64_t count = 0;
    std::uint64_t total = 0;
    bool encrypted = false;
    bool split = false;
    std::optional<CoreError> refusal;
};

Result<Survey> survey(const Attempt& at, rar::Keys* keys) {
    KESRA_TRY_ASSIGN(scanner, rar::HeaderScanner::open(at.fd, at.start, at.size, keys));
    Survey s;
    for (;;) {
        auto block = scanner->next();
        if (!block.ok()) {
            // A split archive is refused as such even when its last part breaks off.
            if (scanner->facts().volume || s.split)
                return split_refusal();
            return std::move(block).error();
        }
        if (!*block)
            break;
        if ((*block)->kind != rar::BlockKind::member)
            continue;
        const rar::Member& m = *(*block)->member;
        ++s.count;
        if (m.size)
            s.total = *m.size > UINT64_MAX - s.total ? UINT64_MAX : s.total + *m.size;
        s.encrypted = s.encrypted || m.encryption.has_value();
        s.split = s.split || is_split(m);
        if (!s.refusal)
            s.refusal = member_refusal(m, scanner->facts().version);
        // A RAR 5 check value tells a wrong password before anything is written.
        if (keys && m.encryption && m.encryption->check && !m.unsupported_feature &&
            scanner->facts().version == rar::Version::rar5) {
            KESRA_TRY_ASSIGN(key, keys->rar5(m.encryption->salt, m.encryption->lg2_count));
            if (key->check != *m.encryption->check)
                return CoreError::wrong_password();
        }
    }
    s.facts = scanner->facts();
    s.encrypted = s.encrypted || s.facts.headers_encrypted;
    return s;
}

std::optional<FileTime> member_time(const rar::Member& m) {
    if (!m.mtime)
        return std::nullopt;
    const rar::StoredTime& t = *m.mtime;
    if (!t.dos)
        return FileTime{t.seconds, t.nanoseconds};
    const auto dos = codecs::dos_time(static_cast<std::uint16_t>(t.dos_value >> 16),
                                      static_cast<std::uint16_t>(t.dos_value & 0xFFFF));
    auto base = dos ? local_file_time(*dos) : std::nullopt;
    if (base) {
        base->seconds += t.extra_seconds;
        base->nanoseconds = t.nanoseconds;
    }
    return base;
}

// Damage in the data of an encrypted member whose password no check value confirmed is the sign
// of a wrong password.
CoreError data_error(CoreError e, const rar::QueuedMember& q) {
    if (e.code() == ErrorCode::CorruptArchive && q.member.encryption && !q.password_checked)
        return CoreError::wrong_password();
    return e;
}

CoreError link_missing(const rar::Member& m) {
    return CoreError::unsafe_archive(
        entry_issue(IssueReason::link, "link to a file that is not in the archive", m.link_target));
}

// RAR 5 separates folders with "/" whatever the system, so a "\" in its names is a character; RAR 4
// writes "\" as its separator.
Backslash backslash_of(rar::Version version) {
    return version == rar::Version::rar5 ? Backslash::character : Backslash::separator;
}

// A hard link or file copy: an independent copy of a file this extraction staged before it.
Status copy_staged(ExtractSink& sink, const ExtractOptions& options, const rar::Member& m, std::string_view path,
                   Backslash backslash) {
    auto target = safe_entry_path(m.link_target, std::nullopt, options.tidy_names, backslash);
    if (!target.ok())
        return link_missing(m);
    std::string staged = target->path;
    if (auto it = sink.redirects().find(staged); it != sink.redirects().end())
        staged = it->second;
    util::UniqueFd fd(::openat(sink.root(), staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return link_missing(m);
    const int source = fd.get();
    const EntryRead read = [source](std::span<std::uint8_t> out) { return util::read_full(source, out); };
    return sink_write_file(sink, path, EntryMeta{m.size, std::nullopt, member_time(m)}, read, &sink_default_read_error);
}

// One member in archive order; `decoded` is libarchive's entry for a member it reads.
Status rar_entry_step(ExtractSink& sink, const ExtractOptions& options, const rar::QueuedMember& q,
                      const std::optional<rar::DecodedEntry>& decoded, rar::Reader& reader, rar::Version version) {
    const rar::Member& m = q.member;
    if (is_split(m))
        return split_refusal();
    if (auto refused = member_refusal(m, version))
        return *refused;
    const bool link = m.link == rar::LinkKind::symlink || m.link == rar::LinkKind::junction;
    if (link || (decoded && decoded->symlink)) {
        sink_skip_link(sink, m.name);
        return ok_status();
    }
    if (options.skip_mac_files && is_mac_metadata_name(m.name)) {
        sink.note_skipped_mac();
        return ok_status();
    }
    KESRA_TRY_ASSIGN(checked, safe_entry_path(m.name, std::nullopt, options.tidy_names, backslash_of(version)));
    sink_begin_entry(sink, m.name, checked.tidied, checked.changed, checked.path);
    if (m.is_dir)
        return sink_make_dir(sink, checked.path);
    if (m.link == rar::LinkKind::hard_link || m.link == rar::LinkKind::file_copy)
        return copy_staged(sink, options, m, checked.path, backslash_of(version));

    auto checksum = rar::MemberChecksum::for_member(q);
    const EntryRead read = [&](std::span<std::uint8_t> out) -> Result<std::size_t> {
        auto n = reader.read(out);
        if (!n.ok())
            return data_error(std::move(n).error(), q);
        if (*n > 0 && checksum)
            checksum->update(out.first(*n));
        if (*n == 0 && checksum) {
            KESRA_TRY_ASSIGN(matches, checksum->matches());
            checksum.reset();
            if (!matches)
                return data_error(rar::damaged("checksum mismatch in " + names_display_escape(m.name)), q);
        }
        return *n;
    };
    return sink_write_file(sink, checked.path, EntryMeta{m.size, m.packed, member_time(m)}, read,
                           &sink_default_read_error);
}

// Every member in archive order. The view queues each member as libarchive reads past its header;
// the members it gives libarchive pair with libarchive's entries one for one, in order.
Status walk_members(ExtractSink& sink, const ExtractOptions& options, rar::PlainView& view, rar::Reader& reader,
                    rar::Version version, std::uint64_t count) {
    std::optional<rar::DecodedEntry> pending;
    bool at_end = false;
    for (;;) {
        if (view.queue().empty()) {
            if (at_end)
                break;
            if (pending) // an entry of libarchive's own, which the view never gave
                return rar::damaged("RAR reader and header scanner disagree");
            KESRA_TRY_ASSIGN(entry, reader.next());
            at_end = !entry;
            pending = entry;
            continue;
        }
        if (view.members_seen() > count)
            return rar::damaged("the archive changed while it was read");
        rar::QueuedMember q = std::move(view.queue().front());
        view.queue().pop_front();
        if (q.given && !pending) {
            if (at_end)
                return rar::damaged("RAR reader ended before the last member");
            KESRA_TRY_ASSIGN(entry, reader.next());
            if (!entry)
                return rar::damaged("RAR reader ended before the last member");
            pending = entry;
        }
        std::optional<rar::DecodedEntry> decoded;
        if (q.given)
            decoded = std::exchange(pending, std::nullopt);
        KESRA_TRY(rar_entry_step(sink, options, q, decoded, reader, version));
    }
    if (pending)
        return rar::damaged("RAR reader and header scanner disagree");
    if (view.members_seen() != count)
        return rar::damaged("the archive changed while it was read");
    return ok_status();
}

Result<ExtractReport> extract_rar_attempt(SourceCall& call, const Attempt& at, const Candidate* candidate) {
    const ExtractOptions& options = call.options;
    std::optional<rar::Keys> keys;
    if (candidate)
        keys.emplace(candidate->password, call.cancel);
    rar::Keys* key_ring = keys ? &*keys : nullptr;

    KESRA_TRY_ASSIGN(s, survey(at, key_ring));
    if (s.facts.volume || s.facts.volume_number >= 2 || s.facts.more_volumes || s.split)
        return split_refusal();
    if (s.count > options.max_entries && !call.reporter.confirm_many(s.count, true))
        return CoreError::too_many_entries(s.count, true);
    if (s.encrypted && !candidate)
        return CoreError::no_password_candidate();
    space_claim_register(call.destination, s.total);
    KESRA_TRY(check_declared_size(options, s.total));
    KESRA_TRY(check_declared_ratio(options, s.total, at.size));
    if (s.refusal)
        return *s.refusal;

    KESRA_TRY_ASSIGN(staging, staging_create(call.ledger, call.destination));
    ExtractSink sink(staging.fd.get(), SinkSetup{options, call.reporter, call.cancel, at.size, false, true});
    call.reporter.set_total(s.total);
    Status walked = [&]() -> Status {
        KESRA_TRY_ASSIGN(scanner, rar::HeaderScanner::open(at.fd, at.start, at.size, key_ring));
        rar::PlainView view(std::move(scanner), key_ring);
        KESRA_TRY_ASSIGN(reader, rar::Reader::open(view, s.facts.version, candidate != nullptr));
        return walk_members(sink, options, view, *reader, s.facts.version, s.count);
    }();
    if (!walked.ok()) {
        staging.remove();
        return std::move(walked).error();
    }
    SinkResults results = sink.take_results();
    results.entries = s.count - results.skipped_mac;
    const SourceFacts facts = candidate_facts(call, s.encrypted, candidate);
    return extract_finish(call.ledger, options, staging, std::move(results),
                          StagedOutput{std::nullopt, archive_file_stem(options.archive)}, facts, call.reporter,
                          call.cancel);
}

Result<ExtractReport> extract_rar_body(SourceCall& call) {
    // Both RAR signatures begin with these six bytes.
    KESRA_TRY_ASSIGN(opened, open_archive_data(call, ArchiveFormat::rar_sfx, std::span(rar::kRar4Signature, 6)));
    // The header scanner reads the file's own offsets, up to its end.
    const Attempt at{opened.fd.get(), opened.start, opened.file_size};

    return extract_with_candidates(call, [&](const Candidate* c) { return extract_rar_attempt(call, at, c); });
}

Result<ExtractReport> extract_rar(SourceCall& call) {
    return extract_guarded(call, &extract_rar_body);
}

} // namespace

const ExtractSource kRarSource{"rar", &takes_rar, &extract_rar};

} // namespace kesra::extract
