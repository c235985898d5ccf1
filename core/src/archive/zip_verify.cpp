#include "kesra/zip_verify.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <vector>

#include "archive/archive_hash_reader.hpp"
#include "kesra/crypto.hpp"
#include "kesra/entry_names.hpp"
#include "kesra/zip.hpp"
#include "util/cp437.hpp"

namespace kesra {
namespace {

constexpr std::size_t kBufferSize = 1048576;

// Reads one file entry's content to its end; returns its byte count.
Result<std::uint64_t> read_entry(zip::EntryReader& entry, std::span<std::uint8_t> buffer, crypto::Sha256* digest,
                                 JobReporter& reporter) {
    std::uint64_t count = 0;
    for (;;) {
        auto got = entry.read(buffer);
        if (!got.ok())
            return zip_error_to_core(std::move(got).error());
        if (*got == 0)
            return count;
        count += *got;
        reporter.advance(*got);
        if (digest)
            digest->update({buffer.data(), *got});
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
                                   JobReporter& reporter, const CancelFlag& cancel,
                                   const zip::DerivedKeyCache* keys) {
    KESRA_TRY_ASSIGN(input, archive::ArchiveHashReader::open(path));
    auto opened = zip::Reader::open(input);
    if (!opened.ok())
        return zip_error_to_core(std::move(opened).error());
    zip::Reader& reader = *opened;

    const std::size_t found = reader.entries().size();
    if (found != expected_entries)
        return CoreError::internal(fmt::format("verification found {} entries, expected {}", found, expected_entries));

    std::vector<std::uint8_t> buffer(kBufferSize, 0);
    VerifiedArchive result;
    for (std::size_t i = 0; i < found; ++i) {
        if (cancel.load(std::memory_order_relaxed))
            return CoreError::cancelled();
        auto entry = reader.open_entry(i, password, keys);
        if (!entry.ok())
            return zip_error_to_core(std::move(entry).error());
        if (reader.entries()[i].is_directory())
            continue;

        const std::string name = util::zip_name_text(reader.entries()[i].name);
        const auto expected = written.find(name);
        if (expected == written.end())
            return CoreError::internal("unexpected entry during verification: " + names_display_escape(name));

        std::optional<crypto::Sha256> digest;
        if (digests)
            digest.emplace();
        KESRA_TRY_ASSIGN(count, read_entry(**entry, buffer, digest ? &*digest : nullptr, reporter));
        if (digest) {
            KESRA_TRY_ASSIGN(sum, digest->finish());
            (*digests)[name] = sum;
        }
        if (count != expected->second)
            return CoreError::internal("verification size mismatch: " + names_display_escape(name));
        result.total_bytes += count;
    }

    KESRA_TRY_ASSIGN(sha, input->finish(buffer, reporter, cancel));
    result.archive_sha256 = crypto::hex_lower(sha);
    return result;
}

} // namespace kesra
