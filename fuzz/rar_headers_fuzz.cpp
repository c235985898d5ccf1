// libFuzzer target: the RAR header scanner over arbitrary bytes, without a password and with one,
// every block's plain header rebuilt, and the decrypted view read to its end as libarchive would
// read it. Any outcome but an error value or the view's bytes is a bug.
// The view reads every block through the scanner, so the scan of its own runs only where the
// view stopped at a member the scanner had given: only then are there blocks left to scan. And
// the password is tried only where the archive showed encryption: elsewhere nothing reads it,
// and its pass would repeat the first.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "archive/rar/headers.hpp"
#include "archive/rar/keys.hpp"
#include "archive/rar/plain_view.hpp"

namespace {

using namespace kesra;

void scan(int fd, std::uint64_t size, rar::Keys* keys) {
    auto scanner = rar::HeaderScanner::open(fd, 0, size, keys);
    if (!scanner.ok())
        return;
    for (int blocks = 0; blocks < 4096; ++blocks) {
        auto block = (*scanner)->next();
        if (!block.ok() || !*block)
            break;
        (void)(*block)->plain_header((*block)->data_size);
    }
}

struct Viewed {
    bool refused = false;   // the view refused a member the scanner had given: more blocks may follow
    bool encrypted = false; // an encrypted member, or headers that need a password
};

Viewed view(int fd, std::uint64_t size, rar::Keys* keys) {
    Viewed out;
    auto scanner = rar::HeaderScanner::open(fd, 0, size, keys);
    if (!scanner.ok())
        return out;
    rar::PlainView v(std::move(*scanner), keys);
    std::uint64_t total = 0, queued = 0;
    while (total < (64u << 20)) {
        auto got = v.read();
        for (const rar::QueuedMember& q : v.queue())
            out.encrypted = out.encrypted || q.member.encryption.has_value();
        queued += v.queue().size();
        v.queue().clear();
        if (!got.ok()) {
            // Without a password, what is encrypted ends the view so.
            out.encrypted = out.encrypted || got.error().code() == ErrorCode::NoPasswordCandidate;
            break;
        }
        if (got->empty())
            break;
        total += got->size();
    }
    // A member is counted when the scanner gives it and queued once the view has started on it.
    out.refused = v.members_seen() > queued;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One memory file, rewritten for every input and cut to its length: making a file per input
    // cost more than reading most inputs.
    static const int fd = ::memfd_create("rar", MFD_CLOEXEC);
    if (fd < 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size) ||
        ::ftruncate(fd, static_cast<off_t>(size)) != 0)
        return 0;
    const Viewed plain = view(fd, size, nullptr);
    if (plain.refused)
        scan(fd, size, nullptr);
    if (!plain.encrypted)
        return 0;
    static const SecretString password(std::string_view("password")); // the seeds' password
    CancelFlag cancel{false};
    rar::Keys keys(password, cancel);
    if (view(fd, size, &keys).refused)
        scan(fd, size, &keys);
    return 0;
}
