/*
 * Recognizes tar and zstd data by their framing alone, without unpacking anything. The tar check
 * works on a header block the caller has already read, while the zstd search reads the descriptor
 * itself, eight bytes at a time, hopping over skippable frames until a real one or something
 * foreign turns up.
 */
#include "kesra/archive_framing.hpp"

#include <array>

#include "kesra/utf8.hpp"
#include "util/fd.hpp"

namespace kesra {

bool tar_header_checksum_valid(std::string_view block) {
    constexpr std::size_t kBlock = 512, kChecksum = 148, kChecksumLen = 8;
    if (block.size() < kBlock || block[0] == 0)
        return false;
    std::string_view field = block.substr(kChecksum, kChecksumLen);
    if (!utf8_valid(field))
        return false;
    // Padding may stand on either side: "001750", a NUL and a space trim to "001750", which is
    // 1000. A space or NUL between digits still fails below.
    while (!field.empty() && (field.front() == 0 || field.front() == ' '))
        field.remove_prefix(1);
    while (!field.empty() && (field.back() == 0 || field.back() == ' '))
        field.remove_suffix(1);
    if (!field.empty() && field.front() == '+')
        field.remove_prefix(1);
    if (field.empty())
        return false;
    std::uint64_t stored = 0;
    for (const char c : field) {
        if (c < '0' || c > '7')
            return false;
        stored = stored * 8 + static_cast<std::uint64_t>(c - '0');
        if (stored > 0xFFFF'FFFFu)
            return false;
    }
    // The sum of all bytes with the checksum field counted as spaces.
    std::uint64_t sum = ' ' * kChecksumLen;
    // The cast keeps bytes from 0x80 up positive where char is signed; otherwise non-ASCII names
    // would lower the sum.
    for (std::size_t i = 0; i < kBlock; ++i)
        if (i < kChecksum || i >= kChecksum + kChecksumLen)
            sum += static_cast<std::uint8_t>(block[i]);
    return stored == sum;
}

// The low four bits of the first byte are free, so 0x50 to 0x5F all match.
bool zstd_skippable_magic(std::string_view head) {
    return head.size() >= 4 && (static_cast<std::uint8_t>(head[0]) & 0xF0) == 0x50 &&
           head.substr(1, 3) == "\x2A\x4D\x18";
}

// An empty optional means no frame was found; an error means only that reading failed.
Result<std::optional<std::uint64_t>> zstd_first_frame(int fd) {
    constexpr int kMaxSkippable = 64;
    std::uint64_t at = 0;
    // Runs 65 times, so a real frame behind 64 skippable ones is still found.
    for (int i = 0; i <= kMaxSkippable; ++i) {
        std::array<std::uint8_t, 8> head{};
        KESRA_TRY_ASSIGN(n, util::pread_full(fd, head, at));
        const std::string_view h(reinterpret_cast<const char*>(head.data()), n);
        if (h.substr(0, 4) == "\x28\xB5\x2F\xFD")
            return std::optional<std::uint64_t>{at};
        if (n < 8 || !zstd_skippable_magic(h))
            break;
        const std::uint32_t size = static_cast<std::uint32_t>(head[4]) | static_cast<std::uint32_t>(head[5]) << 8 |
                                   static_cast<std::uint32_t>(head[6]) << 16 |
                                   static_cast<std::uint32_t>(head[7]) << 24;
        // Added in 64 bits so a size near 4 GiB cannot wrap; size 16 at offset 0 leads to 24.
        at += 8 + std::uint64_t{size};
    }
    return std::optional<std::uint64_t>{};
}

} // namespace kesra
