/*
 * Lists the built-in extraction sources and holds the steps they share: opening the archive,
 * guarding a run against exceptions, trying passwords and stating the facts of the result.
 * Failures travel as Result values, and extract_guarded turns a reader's standard exceptions into
 * one as well. The password loop takes the typed password out of the call's options before its
 * first attempt, so an attempt sees a password only through the candidate pointer it is given.
 */
#include "archive/extract/source.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

namespace kesra::extract {

// The span points into a static array, so it stays valid after the return.
std::span<const ExtractSource* const> extract_sources() {
    static const ExtractSource* const kSources[] = {&kZipSource,    &kSevenZipSource, &kRarSource,
                                                    &kCabMsiSource, &kStreamSource,   &kExternalSource};
    return kSources;
}

Result<OpenedArchive> open_archive_data(const SourceCall& call, ArchiveFormat sfx,
                                        std::span<const std::uint8_t> signature) {
    const int raw = ::open(call.options.archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw < 0)
        return CoreError::io_errno(errno);
    // Owned from here on, so every later return closes the descriptor.
    OpenedArchive opened{util::UniqueFd(raw)};
    struct stat st {};
    if (::fstat(opened.fd.get(), &st) != 0)
        return CoreError::io_errno(errno);
    opened.file_size = static_cast<std::uint64_t>(st.st_size);
    // Any other format starts at offset 0, and its signature is not compared here.
    if (call.format != sfx)
        return opened;
    if (!call.overlay)
        return CoreError::unsupported_format(call.format);
    KESRA_TRY_ASSIGN(start, call.overlay(opened.fd.get(), call.format));
    if (!start)
        return CoreError::unsupported_format(call.format);
    std::vector<std::uint8_t> head(signature.size());
    KESRA_TRY_ASSIGN(n, util::pread_full(opened.fd.get(), head, *start));
    // The length is tested first: if the file ends 4 bytes into a 6-byte signature, the last 2
    // bytes of `head` are still zero filler, not file data.
    if (n != head.size() || std::memcmp(head.data(), signature.data(), signature.size()) != 0)
        return CoreError::unsupported_format(call.format);
    opened.start = *start;
    return opened;
}

Result<ExtractReport> extract_guarded(SourceCall& call, Result<ExtractReport> (*body)(SourceCall&)) {
    Result<ExtractReport> result = CoreError::internal("not run");
    try {
        result = body(call);
    } catch (const std::exception& e) {
        const std::string_view what = e.what();
        result = CoreError::corrupt_archive(
            ArchiveIssue{IssueReason::damaged, std::nullopt,
                         what.empty() ? "reader stopped unexpectedly" : std::string(what), nullptr});
    }
    call.options.password.reset();
    return result;
}

Result<ExtractReport> extract_with_candidates(SourceCall& call,
                                              const std::function<Result<ExtractReport>(const Candidate*)>& attempt) {
    ExtractOptions& options = call.options;
    // The typed password is not a candidate here: it gets the last attempt of its own.
    std::optional<SecretString> typed = std::move(options.password);
    // A moved-from optional still counts as holding a value; the reset makes the options truly
    // empty.
    options.password.reset();
    std::vector<Candidate> candidates;
    if (options.ledger_gate != LedgerGate::off) {
        auto found = collect_password_candidates(call.ledger, options, options.archive, std::nullopt);
        // Finding no candidate is not a failure here: the list stays empty and the final attempt
        // still runs. Any other error ends the extraction before an attempt.
        if (!found.ok() && found.error().code() != ErrorCode::NoPasswordCandidate)
            return std::move(found).error();
        if (found.ok())
            candidates = std::move(found).value();
    }
    const auto candidate_failure = [](const CoreError& e) {
        return e.code() == ErrorCode::WrongPassword || e.code() == ErrorCode::NoPasswordCandidate;
    };
    // Progress counts only ledger_search candidates: with 5 candidates, 3 of them from the search,
    // it reports 1, 2 and 3 of 3.
    std::uint64_t search_total = 0, search_done = 0;
    for (const Candidate& c : candidates)
        search_total += c.source == LedgerSource::ledger_search;
    for (Candidate& c : candidates) {
        if (call.cancel.load())
            return CoreError::cancelled();
        if (c.source == LedgerSource::ledger_search)
            call.reporter.candidate(++search_done, search_total);
        auto report = attempt(&c);
        if (report.ok() || !candidate_failure(report.error()))
            return report;
        c.password = SecretString();
    }
    // The loop checks before each candidate, so this covers a cancel during the last one, or an
    // empty list.
    if (call.cancel.load())
        return CoreError::cancelled();
    // The typed password's answer is final, even when it is wrong; the attempt without a password
    // runs only when none was typed.
    if (typed) {
        const Candidate last{std::move(*typed), std::nullopt, LedgerSource::manual};
        return attempt(&last);
    }
    return attempt(nullptr);
}

SourceFacts candidate_facts(const SourceCall& call, bool encrypted, const Candidate* candidate) {
    SourceFacts facts;
    facts.encrypted = encrypted;
    facts.matched = LedgerSource::manual;
    facts.integrity = Integrity::checksum;
    facts.format = call.format;
    // A ledger candidate tried on an unencrypted archive opened nothing, so the match stays manual
    // and no record is named.
    if (encrypted && candidate && candidate->source != LedgerSource::manual) {
        facts.matched = candidate->source;
        facts.record_id = candidate->record_id;
    }
    return facts;
}

} // namespace kesra::extract
