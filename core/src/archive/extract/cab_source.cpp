// The CAB and MSI source: archives of kind cab and msi. A cabinet is extracted with its members'
// own names. An installer package's files live in cabinets, inside the package as streams or
// beside it as files, named by their File-table keys: each is written under the install path the
// package's tables give it. No passwords; the declared total is checked before the staging folder
// is made.
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "archive/cab/reader.hpp"
#include "archive/extract/cab_members.hpp"
#include "archive/extract/msi_layout.hpp"
#include "archive/extract/placing.hpp"
#include "archive/extract/sink.hpp"
#include "archive/extract/source.hpp"
#include "kesra/space_claim.hpp"
#include "util/fd.hpp"

namespace kesra::extract {
namespace {

bool takes_cab_msi(ArchiveFormat f) {
    return f == ArchiveFormat::cab || f == ArchiveFormat::msi;
}

CoreError no_content(std::string message) {
    return CoreError::unsupported_archive(
        ArchiveIssue{IssueReason::no_content, std::nullopt, std::move(message), nullptr});
}

Result<util::UniqueFd> open_file(const std::filesystem::path& path) {
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return CoreError::io_errno(errno);
    return fd;
}

// An external cabinet's value names a file directly in the package's folder, or nothing.
bool plain_file_name(std::string_view value) {
    return value != ".." && value.find_first_of("/\\:") == std::string_view::npos;
}

// Every cabinet of the layout in the plan's order, repeats included; the members written.
Result<std::uint64_t> extract_msi_cabinets(const MsiLayout& layout, ExtractSink& sink, bool tidy,
                                           const CancelFlag& cancel) {
    std::uint64_t written = 0;
    for (const std::string& value : layout.cabinets) {
        if (value.starts_with('#')) {
            KESRA_TRY_ASSIGN(stream, layout.package->stream(std::string_view(value).substr(1)));
            KESRA_TRY_ASSIGN(n, cab_extract_members(*stream, &layout.files, sink, tidy, cancel));
            written += n;
            continue;
        }
        if (!plain_file_name(value))
            continue;
        const std::filesystem::path path = layout.folder / value;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        KESRA_TRY_ASSIGN(fd, open_file(path));
        const auto source = cab::fd_source(fd.get());
        KESRA_TRY_ASSIGN(n, cab_extract_members(*source, &layout.files, sink, tidy, cancel));
        written += n;
    }
    return written;
}

Result<ExtractReport> extract_cab_msi_body(SourceCall& call) {
    const ExtractOptions& options = call.options;
    const std::filesystem::path archive = options.archive;
    const bool msi = call.format == ArchiveFormat::msi;
    struct stat st {};
    if (::stat(archive.c_str(), &st) != 0)
        return CoreError::io_errno(errno);
    const auto file_size = static_cast<std::uint64_t>(st.st_size);

    std::optional<MsiLayout> layout;
    std::uint64_t total = 0;
    if (msi) {
        KESRA_TRY_ASSIGN(read, msi_read_layout(archive, options.max_entries, options.tidy_names, call.reporter));
        total = read.total_size;
        layout = std::move(read);
    } else {
        KESRA_TRY_ASSIGN(fd, open_file(archive));
        const auto source = cab::fd_source(fd.get());
        KESRA_TRY_ASSIGN(cabinet, cab::Cabinet::open(*source, call.cancel));
        total = cabinet->total_size();
    }
    space_claim_register(call.destination, total);
    KESRA_TRY(check_declared_size(options, total));
    KESRA_TRY(check_declared_ratio(options, total, file_size));

    KESRA_TRY_ASSIGN(staging, staging_create(call.ledger, call.destination));
    // The package settled its count with the exact number already.
    ExtractSink sink(staging.fd.get(), SinkSetup{options, call.reporter, call.cancel, file_size, !msi, true});
    call.reporter.set_total(total);
    if (!msi) {
        KESRA_TRY_ASSIGN(fd, open_file(archive));
        const auto source = cab::fd_source(fd.get());
        KESRA_TRY(cab_extract_members(*source, nullptr, sink, options.tidy_names, call.cancel));
    } else {
        if (layout->files.empty())
            return no_content("this package installs no files of its own (a patch, transform or merge module)");
        KESRA_TRY_ASSIGN(written, extract_msi_cabinets(*layout, sink, options.tidy_names, call.cancel));
        if (written == 0)
            return no_content("the files of this installer are not inside the .msi (external cabinets are missing, "
                              "or it is an administrative image)");
    }
    SourceFacts facts;
    facts.encrypted = false;
    facts.matched = LedgerSource::manual;
    facts.integrity = Integrity::none;
    facts.format = call.format;
    return extract_finish(call.ledger, options, staging, sink.take_results(),
                          StagedOutput{std::nullopt, archive_file_stem(archive)}, facts, call.reporter, call.cancel);
}

Result<ExtractReport> extract_cab_msi(SourceCall& call) {
    return extract_guarded(call, &extract_cab_msi_body);
}

} // namespace

const ExtractSource kCabMsiSource{"cab_msi", &takes_cab_msi, &extract_cab_msi};

} // namespace kesra::extract
