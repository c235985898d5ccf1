// Our cabinet reader: the header, folder and file tables read by ourselves with every field
// checked, and each member's data decompressed by libmspack (stored, MSZIP, LZX) through an
// mspack_system of our own that reads from a ByteSource and writes only into the caller's buffer,
// so libmspack never opens a path. Quantum folders are refused. Every fault of the cabinet is
// CORRUPT_ARCHIVE (damaged) with a message for the user. Not for: naming or writing members.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/codecs/dos_time.hpp"
#include "kesra/job_reporter.hpp"
#include "kesra/result.hpp"

namespace kesra::cab {

inline constexpr std::uint64_t kMaxCabinetSize = 0x7FFF8000; // 65,535 blocks of 32 KiB

// A seekable run of bytes that holds one cabinet: a file or a stream inside a package.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Fills `out` from `offset` on; fewer bytes only at the end. I/O errors as IO_ERROR.
    virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    virtual Result<std::uint64_t> size() = 0;
};

// A source over an open file descriptor, which must outlive it.
std::unique_ptr<ByteSource> fd_source(int fd);

struct Folder {
    std::uint32_t data_offset = 0;
    std::uint16_t blocks = 0;
    std::uint16_t comp_type = 0;
};

struct Member {
    std::string name; // UTF-8: as stored with the UTF-8 attribute or when valid, else read as Latin-1
    std::uint32_t size = 0;
    std::uint32_t offset = 0; // in the folder's uncompressed data
    std::uint16_t folder = 0;
    std::uint16_t attributes = 0;
    std::optional<codecs::DosTime> time; // none when the date and time fields hold no valid moment
    bool in_other_cabinet = false;        // its data begins or goes on in another cabinet of a set
};

class Cabinet {
public:
    // Reads the tables from `source`, which must outlive the Cabinet. `cancel` is read while
    // data is decompressed only to be passed over.
    static Result<std::unique_ptr<Cabinet>> open(ByteSource& source, const CancelFlag& cancel);
    ~Cabinet();
    Cabinet(const Cabinet&) = delete;
    Cabinet& operator=(const Cabinet&) = delete;

    // Folder by folder in folder order, in file-table order within a folder.
    const std::vector<Member>& members() const;
    const std::vector<Folder>& folders() const;
    // The declared sizes of all members added up.
    std::uint64_t total_size() const;

    // Makes member `index` the one read() serves, from its first byte. Fails for a folder that
    // is out of range or compressed with a method we do not decode.
    Status select(std::size_t index);
    // The selected member's next bytes; 0 at its end.
    Result<std::size_t> read(std::span<std::uint8_t> out);

    struct State;

private:
    Cabinet();
    std::unique_ptr<State> state_;
};

} // namespace kesra::cab
