// A finished job's report with every field set, for the tests of its wire forms.
#pragma once

#include <string>

#include "kesra/compress_request.hpp"
#include "kesra/uuid.hpp"

namespace kesra::test {

// Three entries of /home/u/Photos in an encrypted, verified archive; one link was passed over.
inline CompressReport sample_compress_report() {
    CompressReport r;
    r.id = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    r.output = "/home/u/Photos.zip";
    r.entries = 3;
    r.bytes_in = 1200;
    r.bytes_out = 900;
    r.password_generated = true;
    r.encrypted = true;
    r.verified = true;
    r.sha256 = std::string(64, 'a');
    r.warnings = {"skipped symbolic link or junction: /home/u/Photos/link"};
    return r;
}

} // namespace kesra::test
