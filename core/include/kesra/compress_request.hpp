// The records a compress job is asked with and answers with: CompressOptions (how the password is
// chosen, where the archive goes, stamp, verification, purge, level) and CompressReport (its JSON form is
// the wire module's). The walked inputs travel beside the request
// as an InputSet (archive_source.hpp). Not the job itself and not the policy rules it applies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kesra/compress_output_name.hpp"
#include "kesra/i18n.hpp"
#include "kesra/password.hpp"
#include "kesra/purge.hpp"
#include "kesra/secret.hpp"
#include "kesra/settings_types.hpp"
#include "kesra/uuid.hpp"

namespace kesra {

// store, fast, normal, max: the same levels the settings offer.
using CompressLevel = Compression;

// One compress request; move-only, since it may hold the manual password.
struct CompressOptions {
    PasswordChoice password = GeneratePassword{};
    std::string source; // stored as the record's source_path; empty: the inputs' own description
    std::string note;   // the user's note; may be empty
    OutputPlace output = OutputExact{};
    bool stamp = true;  // write the ID stamp into the ZIP comment
    bool verify = true; // read the archive back and check it before it is placed
    bool purge = false; // move the originals to the Trash afterwards; requires verify
    CompressLevel level = CompressLevel::fast;
    Language language = Language::En; // of the name a template gives several inputs ("N items")
};

// The result of a compress job. It never holds the password.
struct CompressReport {
    Uuid id;                           // the record id, equal to the ID in the stamp
    std::filesystem::path output;      // the archive's final path
    std::uint64_t entries = 0;         // entries written, folders included
    std::uint64_t bytes_in = 0;        // bytes of file content written into the archive
    std::uint64_t bytes_out = 0;       // size of the archive file
    bool password_generated = false;   // the job generated the password
    bool encrypted = false;            // the archive has a password
    bool verified = false;             // read back and checked (the request's verify)
    std::string sha256;                // of the archive file, 64 lower-case hexadecimal digits
    std::vector<std::string> warnings; // the walk's, then the build's, in the order they arose
    std::optional<PurgeReport> purge;  // present when the request asked for the purge
};

} // namespace kesra
