// libFuzzer target: the installer package reader's side of its talk with the child process that
// runs libmsi, over anything a child could send back (one a hostile package took over may send
// anything). The input is the child's whole byte stream: its answers one after the other, then
// its end. Over them run the layout walk and every embedded cabinet's first member, as the
// program's extraction does. Any outcome but an error value or the content is a bug. The child's
// own code is run by msi_package_fuzz, in the fuzzer's process.
#include <fcntl.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "archive/extract/msi_layout.hpp"
#include "archive/msi/package.hpp"
#include "msi_cabinets.hpp"
#include "util/fd.hpp"

namespace {

using namespace kesra;

// Ends with the package, which closes `sock`.
void read_package(util::UniqueFd sock) {
    auto pkg = msi::Package::attach(std::move(sock), -1);
    if (!pkg.ok())
        return;
    NullJobReporter reporter;
    auto layout = extract::msi_layout_of(std::move(*pkg), {}, 100000, true, reporter);
    if (!layout.ok())
        return;
    fuzz::read_cabinets(*layout, false, 1u << 20);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The whole stream is written before the first request, so it must fit the socket's buffer.
    if (size > (64u << 10))
        return 0;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    util::UniqueFd ours(pair[0]), child(pair[1]);
    if (!util::write_full(child.get(), std::span<const std::uint8_t>(data, size)).ok())
        return 0;
    ::shutdown(child.get(), SHUT_WR);
    // Nobody reads the requests: once they fill the child's buffer, a send fails at once and the
    // package takes its reader for stopped, as when the answers run out.
    if (::fcntl(ours.get(), F_SETFL, O_NONBLOCK) != 0)
        return 0;
    read_package(std::move(ours));
    return 0;
}
