// The 7z source: archives of kind seven_zip and seven_zip_sfx. It finds where the archive starts
// (after the executable of a self-extractor), collects the ledger's password candidates, and runs
// one whole attempt per candidate into its own staging folder until one succeeds, then one last
// attempt with the typed password or none.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "archive/extract/candidates.hpp"
#include "archive/extract/placing.hpp"
#include "archive/extract/sink.hpp"
#include "archive/extract/source.hpp"
#include "archive/sevenz/reader.hpp"
#include "kesra/entry_names.hpp"
#include "kesra/space_claim.hpp"
#include "util/fd.hpp"

namespace kesra::extract {
namespace {

constexpr std::size_t kDrainBufferSize = 8192;

bool takes_7z(ArchiveFormat f) {
    return f == ArchiveFormat::seven_zip || f == ArchiveFormat::seven_zip_sfx;
}

std::optional<FileTime> entry_time(const sevenz::Entry& e) {
    constexpr std::uint64_t kUnixEpoch = 116444736000000000ull; // 1970-01-01 as a Windows file time
    if (!e.mtime || *e.mtime < kUnixEpoch)
        return std::nullopt;
    const std::uint64_t since = *e.mtime - kUnixEpoch;
    return FileTime{static_cast<std::int64_t>(since / 10000000), static_cast<std::uint32_t>(since % 10000000 * 100)};
}

Status drain(sevenz::EntryData& data) {
    std::vector<std::uint8_t> buf(kDrainBufferSize);
    for (;;) {
        KESRA_TRY_ASSIGN(n, data.read(buf));
        if (n == 0)
            return ok_status();
    }
}

// One entry as the walk hands it out: written, skipped as a link or Mac metadata, or ignored.
Result<bool> sevenzip_entry_step(ExtractSink& sink, const ExtractOptions& options, const sevenz::Entry& e,
                                 sevenz::EntryData& data) {
    if (e.is_anti)
        return true;
    std::optional<std::uint32_t> mode;
    if (e.attributes) {
        const std::uint32_t a = *e.attributes;
        const bool reparse = (a & 0x400) != 0;
        const bool unix_ext = (a & 0x8000) != 0;
        const bool unix_link = unix_ext && ((a >> 28) & 0xF) == 0xA;
        if (reparse || unix_link) {
            if (!e.is_dir)
                KESRA_TRY(drain(data));
            sink_skip_link(sink, e.name);
            return true;
        }
        if (unix_ext)
            mode = a >> 16;
    }
    if (options.skip_mac_files && is_mac_metadata_name(e.name)) {
        sink.note_skipped_mac();
        if (!e.is_dir)
            KESRA_TRY(drain(data));
        return true;
    }
    // A mode is given only by archives written on Unix.
    KESRA_TRY_ASSIGN(checked, safe_entry_path(e.name, mode, options.tidy_names,
                                              mode ? Backslash::character : Backslash::separator));
    sink_begin_entry(sink, e.name, checked.tidied, checked.changed, checked.path);
    if (e.is_dir) {
        KESRA_TRY(sink_make_dir(sink, checked.path));
        return true;
    }
    const EntryRead read = [&data](std::span<std::uint8_t> out) { return data.read(out); };
    KESRA_TRY(sink_write_file(sink, checked.path, EntryMeta{e.size, std::nullopt, entry_time(e)}, read,
                              &sink_default_read_error));
    return true;
}

struct Attempt {
    int fd;
    std::uint64_t start;
    std::uint64_t length;
};

Result<ExtractReport> extract_7z_attempt(SourceCall& call, const Attempt& at, const Candidate* candidate) {
    const ExtractOptions& options = call.options;
    std::optional<SecretBytes> key;
    if (candidate)
        key = sevenz::password_utf16le(candidate->password.view());
    auto opened = sevenz::Archive::open(at.fd, at.start, at.length, key ? &*key : nullptr);
    if (!opened.ok()) {
        CoreError e = std::move(opened).error();
        // A password the headers asked for: wrong when one was given.
        if (e.code() == ErrorCode::NoPasswordCandidate && candidate)
            return CoreError::wrong_password();
        return e;
    }
    sevenz::Archive& archive = **opened;
    const std::uint64_t count = archive.entries().size();
    if (count > options.max_entries && !call.reporter.confirm_many(count, true)) {
        return CoreError::too_many_entries(count, true);
    }
    const bool encrypted = archive.encrypted();
    if (encrypted && !candidate)
        return CoreError::no_password_candidate();
    const std::uint64_t total = archive.total_size();
    space_claim_register(call.destination, total);
    KESRA_TRY(check_declared_size(options, total));
    KESRA_TRY(check_declared_ratio(options, total, at.length));
    KESRA_TRY_ASSIGN(staging, staging_create(call.ledger, call.destination));
    // 7z packs many entries into one stream, so only the archive-wide ratio can apply.
    ExtractSink sink(staging.fd.get(), SinkSetup{options, call.reporter, call.cancel, at.length, false, true, true});
    call.reporter.set_total(total);
    Status walked = sink_settle(sink, archive.walk(
                                          [&](const sevenz::Entry& e, sevenz::EntryData& data) -> Result<bool> {
                                              return sevenzip_entry_step(sink, options, e, data);
                                          },
                                          call.cancel));
    if (!walked.ok()) {
        staging.remove();
        CoreError e = std::move(walked).error();
        // Damaged data in an encrypted archive is the sign of a wrong password.
        if (e.code() == ErrorCode::CorruptArchive && encrypted)
            return CoreError::wrong_password();
        return e;
    }
    SinkResults results = sink.take_results();
    // Anti-items mark deletions of an update archive: nothing was extracted for them.
    const auto& all = archive.entries();
    const auto anti = static_cast<std::uint64_t>(
        std::count_if(all.begin(), all.end(), [](const sevenz::Entry& e) { return e.is_anti; }));
    results.entries = count - anti - results.skipped_mac;
    const SourceFacts facts = candidate_facts(call, encrypted, candidate);
    return extract_finish(call.ledger, options, staging, std::move(results),
                          StagedOutput{std::nullopt, archive_file_stem(options.archive)}, facts, call.reporter,
                          call.cancel);
}

Result<ExtractReport> extract_7z_body(SourceCall& call) {
    KESRA_TRY_ASSIGN(opened, open_archive_data(call, ArchiveFormat::seven_zip_sfx, sevenz::kSignature));
    // The 7z reader's offsets count from the archive's start, a self-extractor's stub left out.
    const Attempt at{opened.fd.get(), opened.start, opened.file_size - opened.start};

    return extract_with_candidates(call, [&](const Candidate* c) { return extract_7z_attempt(call, at, c); });
}

Result<ExtractReport> extract_7z(SourceCall& call) {
    return extract_guarded(call, &extract_7z_body);
}

} // namespace

const ExtractSource kSevenZipSource{"7z", &takes_7z, &extract_7z};

} // namespace kesra::extract
