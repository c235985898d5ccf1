// libFuzzer target: a backup file over arbitrary bytes, read as the import reads it: its size and
// header checked before the rest is read and before any key would be derived; and the same bytes
// as a decrypted payload, split into the database key and the ledger's snapshot. Any outcome but
// the file, the parts or an error is a bug.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backup/backup_read.hpp"
#include "kesra/sealed_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesra;
    const int fd = ::memfd_create("backup", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (::write(fd, data, size) == static_cast<ssize_t>(size)) {
        const auto file = backup::read_backup_file("/proc/self/fd/" + std::to_string(fd));
        if (file.ok() && (file->size() != size || size < kSealedOverhead))
            std::abort();
    }
    ::close(fd);
    const SecretBytes payload(std::span<const std::uint8_t>(data, size));
    if (const auto parts = backup_payload_split(payload); parts.ok() && parts->key.size() != kBackupKeySize)
        std::abort();
    return 0;
}
