// libFuzzer target: an installer package read from arbitrary bytes through the package reader,
// which runs libmsi in a child process that sees the bytes through a file of their own (it keeps no
// descriptor of ours): the layout's tables, then every embedded cabinet opened and its members
// read. Any outcome but an error value or the content is a bug; the child's crashes are outcomes.
// The layout walk itself has its own, faster target (msi_layout_fuzz).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "archive/extract/msi_layout.hpp"
#include "msi_cabinets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesra;
    static const std::string path = [] {
        static std::string p = "/tmp/msi_package_fuzz." + std::to_string(::getpid()) + ".msi";
        std::atexit([] { ::unlink(p.c_str()); });
        return p;
    }();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
    ::close(fd);
    if (!written)
        return 0;
    NullJobReporter reporter;
    auto layout = extract::msi_read_layout(path, 100000, true, reporter);
    if (!layout.ok())
        return 0;
    fuzz::read_cabinets(*layout, false, 1u << 20);
    return 0;
}
