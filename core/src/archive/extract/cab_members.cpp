/*
 * Walks a cabinet's members in their stored order and passes each to the sink as a path, metadata
 * and a read callback. The first error ends the walk, after earlier members have already gone to
 * the sink.
 */
#include "archive/extract/cab_members.hpp"

#include "kesra/entry_names.hpp"

namespace kesra::extract {
namespace {

std::optional<FileTime> member_time(const cab::Member& m) {
    return m.time ? local_file_time(*m.time) : std::nullopt;
}

} // namespace

Result<std::uint64_t> cab_extract_members(cab::ByteSource& source, const MsiFiles* msi_files, ExtractSink& sink,
                                          bool tidy, const CancelFlag& cancel) {
    KESRA_TRY_ASSIGN(cabinet, cab::Cabinet::open(source, cancel));
    std::uint64_t written = 0;
    const auto& members = cabinet->members();
    for (std::size_t i = 0; i < members.size(); ++i) {
        const cab::Member& m = members[i];
        std::string path;
        if (msi_files) {
            const auto found = msi_files->find(m.name);
            // Passed over before select, so it is neither read nor counted.
            if (found == msi_files->end())
                continue;
            path = found->second;
        } else {
            KESRA_TRY_ASSIGN(safe, safe_entry_path(m.name, std::nullopt, tidy));
            // Needs safe.path, so it comes before the move below.
            sink_begin_entry(sink, m.name, safe.tidied, safe.changed, safe.path);
            path = std::move(safe.path);
        }
        // Selected by index, since names may repeat; the callback then reads from whichever member
        // is selected.
        KESRA_TRY(cabinet->select(i));
        const EntryRead read = [&cabinet](std::span<std::uint8_t> out) { return cabinet->read(out); };
        KESRA_TRY(sink_write_file(sink, path, EntryMeta{m.size, std::nullopt, member_time(m)}, read,
                                  &sink_default_read_error));
        ++written;
    }
    return written;
}

} // namespace kesra::extract
