/*
 * Parses the tables of a cabinet itself and leaves unpacking the folder data to libmspack.
 * Cabinet::open fills folders and members and sets a work budget, select checks that a member can
 * be read, and read drives State::extract, which hands libmspack a file entry built on the spot.
 * libmspack calls back through the sys_ functions, which read the ByteSource and write into the
 * caller's buffer. State remembers the folder and offset libmspack stands at, so consecutive reads
 * go on instead of starting over. select must succeed before read, and source and cancel flag must
 * outlive the cabinet.
 */
#include "archive/cab/reader.hpp"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <sys/stat.h>

#include <fmt/format.h>
#include <mspack.h>

#include "kesra/utf8.hpp"
#include "util/archive_magic.hpp"
#include "util/byte_order.hpp"
#include "util/fd.hpp"
#include "util/fuzz_costs.hpp"

namespace kesra::cab {
namespace {

// The fixed parts of the tables as they lie in the file. read_tables sizes its buffers by these,
// so each field offset it decodes has to stay below them.
constexpr std::size_t kHeaderSize = 36;
constexpr std::size_t kFolderEntrySize = 8;
constexpr std::size_t kFileEntrySize = 16;
constexpr std::size_t kMaxString = 256; // with its NUL
constexpr std::size_t kBufferSize = 8192;
// The most one data block unpacks to. Cabinet::open uses it to bound a folder: 3 blocks hold at
// most 98304 bytes.
constexpr std::uint32_t kBlockSize = 32768;
// Data in front of a member is skipped in pieces of 1 MiB, so that the cancel flag is looked at in
// between.
constexpr std::uint64_t kSkipChunk = 1 << 20;
constexpr std::uint16_t kFlagPrevCabinet = 0x1, kFlagNextCabinet = 0x2, kFlagReservePresent = 0x4;
constexpr std::uint16_t kAttributeUtf8 = 0x80;
// Values in a file entry's folder index that stand for a neighbouring cabinet instead of a folder
// number. read_tables tests them before the range check, which would refuse them.
constexpr std::uint16_t kContinuedFromPrev = 0xFFFD, kContinuedToNext = 0xFFFE, kContinuedPrevAndNext = 0xFFFF;
// The names our mspack_system answers to; it opens nothing else.
constexpr const char* kInputName = "cabinet";
constexpr const char* kOutputName = "member";

CoreError damaged(std::string message) {
    return CoreError::corrupt_archive(ArchiveIssue{IssueReason::damaged, std::nullopt, std::move(message), nullptr});
}

// libmspack's error codes, in the words the damage is reported with.
constexpr std::array<std::pair<int, std::string_view>, 7> kMspackErrors{{
    {MSPACK_ERR_READ, "Unexpected end of cabinet data"},
    {MSPACK_ERR_SEEK, "Unexpected end of cabinet data"},
    {MSPACK_ERR_SIGNATURE, "Not a cabinet file (invalid file signature)"},
    {MSPACK_ERR_DATAFORMAT, "Invalid cabinet data"},
    {MSPACK_ERR_CHECKSUM, "Cabinet data block checksum mismatch"},
    {MSPACK_ERR_DECRUNCH, "Cabinet data could not be decompressed"},
    {MSPACK_ERR_NOMEMORY, "Not enough memory to decompress the cabinet"},
}};

using util::le16;
using util::le32;

// Borrows the descriptor and does not close it: whoever passed it keeps it open as long as the
// source is used.
class FdSource final : public ByteSource {
public:
    explicit FdSource(int fd) : fd_(fd) {}
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        return util::pread_full(fd_, out, offset);
    }
    Result<std::uint64_t> size() override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0)
            return CoreError::io_errno(errno);
        return static_cast<std::uint64_t>(st.st_size);
    }

private:
    int fd_;
};

// Reads the tables in order through one buffer, as a cursor over the source.
class TableReader {
public:
    explicit TableReader(ByteSource& source) : source_(source) {}

    // Not checked against the file size. A position past the end shows up as a read of 0 bytes,
    // which read and string report as damage.
    void seek(std::uint64_t pos) { pos_ = pos; }
    std::uint64_t pos() const { return pos_; }

    // Up to out.size() bytes; fewer only at the end.
    Result<std::size_t> read_some(std::span<std::uint8_t> out) { return fill(out); }

    // Exactly out.size() bytes, or "Unexpected end of cabinet file".
    Status read(std::span<std::uint8_t> out) {
        KESRA_TRY_ASSIGN(n, fill(out));
        if (n != out.size())
            return damaged("Unexpected end of cabinet file");
        return ok_status();
    }

    // A NUL-terminated string of at most 255 bytes.
    Result<std::string> string() {
        std::uint8_t buf[kMaxString];
        // The length is not known beforehand, so up to 256 bytes are taken and those after the NUL
        // are given back below.
        KESRA_TRY_ASSIGN(n, fill(buf));
        const auto* end = std::find(buf, buf + n, 0);
        // Without a NUL, fewer than 256 bytes mean that the file ended inside the string; a full
        // buffer means that the string is too long.
        if (end == buf + n)
            return n < kMaxString ? damaged("Unexpected end of cabinet file")
                                  : damaged("String in cabinet is longer than 255 bytes");
        const auto len = static_cast<std::size_t>(end - buf);
        // Puts the cursor just behind the NUL. For "abc" with 256 bytes read, len is 3 and the
        // cursor goes back by 252, which leaves it 4 bytes after the start.
        pos_ -= n - len - 1;
        return std::string(reinterpret_cast<const char*>(buf), len);
    }

private:
    Result<std::size_t> fill(std::span<std::uint8_t> out) {
        std::size_t done = 0;
        while (done < out.size()) {
            // The buffer serves every position inside it, so the step back in string usually costs
            // no new read. A position before or behind it loads a new buffer from there.
            if (pos_ < buf_start_ || pos_ >= buf_start_ + buf_len_) {
                buf_start_ = pos_;
                KESRA_TRY_ASSIGN(n, source_.read_at(pos_, buf_));
                buf_len_ = n;
                // The end of the source: the caller gets the shorter count and decides whether
                // that is damage.
                if (n == 0)
                    break;
            }
            const std::size_t at = static_cast<std::size_t>(pos_ - buf_start_);
            const std::size_t take = std::min(out.size() - done, buf_len_ - at);
            std::memcpy(out.data() + done, buf_.data() + at, take);
            done += take;
            pos_ += take;
        }
        return done;
    }

    ByteSource& source_;
    std::vector<std::uint8_t> buf_ = std::vector<std::uint8_t>(kBufferSize);
    std::uint64_t buf_start_ = 0;
    std::size_t buf_len_ = 0;
    std::uint64_t pos_ = 0;
};

// The result is valid UTF-8 in every case. With the flag set, broken sequences are replaced;
// without it, a name that happens to be valid UTF-8 is kept, and otherwise each byte counts as one
// Latin-1 character.
std::string member_name(std::string raw, std::uint16_t attributes) {
    if ((attributes & kAttributeUtf8) != 0)
        return utf8_valid(raw) ? raw : utf8_lossy(raw);
    if (utf8_valid(raw))
        return raw;
    std::string out;
    for (const char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            // A byte from 0x80 up becomes two: 0xE9 gives 0xC0 | 3 = 0xC3 and then 0x80 | 0x29 =
            // 0xA9.
            out += static_cast<char>(0xC0 | b >> 6);
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

} // namespace

// Closing the descriptor stays with the caller, who must not do so before the returned source is
// done with.
std::unique_ptr<ByteSource> fd_source(int fd) {
    return std::make_unique<FdSource>(fd);
}

// The mspack_system our decompressor runs on and the handles it hands out: the cabinet for
// reading, each time libmspack asks, and the one output handle over the caller's buffer.
struct Handle {
    // Has to stay the first member: the callbacks get a pointer to it and cast that back to the
    // Handle.
    mspack_file base{}; // what libmspack sees
    Cabinet::State* owner = nullptr;
    bool output = false;
    // reading
    std::uint64_t pos = 0;
    std::vector<std::uint8_t> buf;
    std::uint64_t buf_start = 0;
    std::size_t buf_len = 0;
    // writing
    std::span<std::uint8_t> target; // empty: the bytes are passed over
    // Also counts bytes that are passed over, so extract can compare it with the length it asked
    // for.
    std::size_t written = 0;
};

struct OurSystem {
    // First member for the same reason as in Handle: sys_open casts the mspack_system pointer back
    // to find the owner.
    mspack_system base{};
    Cabinet::State* owner = nullptr;
};

// Must stay at one address: out and system point back to it, and the decompressor keeps a pointer
// to system. Cabinet therefore holds it on the heap.
struct Cabinet::State {
    ByteSource& source;
    const CancelFlag& cancel;
    std::vector<Folder> folders;
    std::vector<Member> members;
    std::uint64_t total = 0;
    std::uint64_t work_left = 0; // bytes we decompress before refusing the cabinet as unreadable

    OurSystem system;
    mscab_decompressor* decompressor = nullptr;
    mscabd_cabinet* opened = nullptr;
    Handle out;
    std::optional<CoreError> source_error; // what the ByteSource said when a read or seek failed
    std::string message;                   // libmspack's last message during the current call

    std::optional<std::size_t> selected;
    // Bytes of the selected member already returned by read. The member's offset plus this is the
    // next place to read in the folder's data.
    std::uint64_t delivered = 0;
    std::optional<std::uint16_t> position_folder; // the folder libmspack stands in, at `position`
    std::uint64_t position = 0;

    State(ByteSource& s, const CancelFlag& c) : source(s), cancel(c) {
        out.owner = this;
        out.output = true;
    }
    ~State() {
        // The opened cabinet belongs to the decompressor and has to be closed first. Both calls go
        // through the callbacks in system, which is still alive while this body runs.
        if (decompressor) {
            if (opened)
                decompressor->close(decompressor, opened);
            mspack_destroy_cab_decompressor(decompressor);
        }
    }

    Status open_decompressor();
    Status extract(const Member& member, std::uint64_t offset, std::span<std::uint8_t> target, std::size_t length);
    CoreError decompressor_error(int code);
};

namespace {

// Each opening for reading gets its own handle with its own position and buffer, so several can be
// open on the one source. For writing there is just the handle inside State.
mspack_file* sys_open(mspack_system* self, const char* filename, int mode) {
    auto* state = reinterpret_cast<OurSystem*>(self)->owner;
    if (mode == MSPACK_SYS_OPEN_READ && std::strcmp(filename, kInputName) == 0) {
        auto* h = new (std::nothrow) Handle;
        if (!h)
            return nullptr;
        h->owner = state;
        h->buf.resize(kBufferSize);
        return &h->base;
    }
    if (mode == MSPACK_SYS_OPEN_WRITE && std::strcmp(filename, kOutputName) == 0)
        return &state->out.base;
    return nullptr;
}

void sys_close(mspack_file* file) {
    if (!file)
        return;
    auto* h = reinterpret_cast<Handle*>(file);
    // The output handle is a member of State and is used again by the next extract; only reading
    // handles came from new.
    if (!h->output)
        delete h;
}

int sys_read(mspack_file* file, void* buffer, int bytes) {
    auto* h = reinterpret_cast<Handle*>(file);
    if (!h || h->output || bytes < 0)
        return -1;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    const auto want = static_cast<std::size_t>(bytes);
    while (done < want) {
        if (h->pos < h->buf_start || h->pos >= h->buf_start + h->buf_len) {
            h->buf_start = h->pos;
            auto n = h->owner->source.read_at(h->pos, h->buf);
            if (!n.ok()) {
                // libmspack passes on only an error code, so the source's own error is kept for
                // decompressor_error, which prefers it.
                h->owner->source_error = std::move(n).error();
                return -1;
            }
            h->buf_len = *n;
            // End of the source: the count so far is returned, which is 0 when nothing was left.
            if (*n == 0)
                break;
        }
        const auto at = static_cast<std::size_t>(h->pos - h->buf_start);
        const std::size_t take = std::min(want - done, h->buf_len - at);
        std::memcpy(out + done, h->buf.data() + at, take);
        done += take;
        h->pos += take;
    }
    return static_cast<int>(done);
}

int sys_write(mspack_file* file, void* buffer, int bytes) {
    auto* h = reinterpret_cast<Handle*>(file);
    if (!h || !h->output || bytes < 0)
        return -1;
    const auto n = static_cast<std::size_t>(bytes);
    if (!h->target.empty()) {
        // written never passes the size of the target, so the subtraction cannot wrap. More data
        // than asked for is refused instead of written past the caller's buffer.
        if (n > h->target.size() - h->written)
            return -1;
        std::memcpy(h->target.data() + h->written, buffer, n);
    }
    h->written += n;
    return bytes;
}

int sys_seek(mspack_file* file, off_t offset, int mode) {
    auto* h = reinterpret_cast<Handle*>(file);
    if (!h || h->output)
        return -1;
    std::int64_t base = 0;
    switch (mode) {
    case MSPACK_SYS_SEEK_START:
        break;
    case MSPACK_SYS_SEEK_CUR:
        base = static_cast<std::int64_t>(h->pos);
        break;
    case MSPACK_SYS_SEEK_END: {
        auto size = h->owner->source.size();
        // As in sys_read, the real cause is kept, since the return value can only say that the
        // seek failed.
        if (!size.ok()) {
            h->owner->source_error = std::move(size).error();
            return -1;
        }
        base = static_cast<std::int64_t>(*size);
        break;
    }
    default:
        return -1;
    }
    const std::int64_t to = base + static_cast<std::int64_t>(offset);
    // Only positions before the start are refused. One past the end is accepted, and the next
    // sys_read there returns 0.
    if (to < 0)
        return -1;
    h->pos = static_cast<std::uint64_t>(to);
    return 0;
}

off_t sys_tell(mspack_file* file) {
    auto* h = reinterpret_cast<Handle*>(file);
    return !h || h->output ? -1 : static_cast<off_t>(h->pos);
}

// The state whose libmspack call runs on this thread: messages come without a usable handle.
thread_local Cabinet::State* t_calling = nullptr;

// The handle is ignored, and the state is found through t_calling; a message outside a Calling
// scope is dropped.
__attribute__((format(printf, 2, 3))) void sys_message(mspack_file*, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Cuts the text to 511 characters plus the NUL; a negative result means it could not be
    // formatted.
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0 || !t_calling)
        return;
    std::string_view msg(text);
    for (std::string_view prefix : {"ERROR; ", "WARNING; "})
        if (msg.starts_with(prefix))
            msg.remove_prefix(prefix.size());
    // Each message replaces the one before, so the last one of a call is what decompressor_error
    // reports.
    t_calling->message.assign(msg);
}

void* sys_alloc(mspack_system*, size_t bytes) {
    return std::malloc(bytes);
}
void sys_free(void* p) {
    std::free(p);
}
// libmspack names the source first, memmove the destination, hence the swapped arguments.
void sys_copy(void* src, void* dest, size_t bytes) {
    std::memmove(dest, src, bytes);
}

// Runs one libmspack call with its messages collected for this state.
class Calling {
public:
    // Clears the message so that an earlier call's text cannot be blamed for a new failure. The
    // previous state is put back at the end, so nested calls on one thread work.
    explicit Calling(Cabinet::State* state) : before_(std::exchange(t_calling, state)) { state->message.clear(); }
    ~Calling() { t_calling = before_; }
    Calling(const Calling&) = delete;
    Calling& operator=(const Calling&) = delete;

private:
    Cabinet::State* before_;
};

// Only the low four bits choose the method; for LZX, higher bits hold the window size. An empty
// result means that select refuses the folder.
std::string_view method_name(std::uint16_t comp_type) {
    switch (comp_type & 0x0F) {
    case MSCAB_COMP_NONE:
        return "stored";
    case MSCAB_COMP_MSZIP:
        return "MSZIP";
    case MSCAB_COMP_LZX:
        return "LZX";
    default:
        return {};
    }
}

// The header, the folder table and the file table.
Status read_tables(TableReader& in, std::vector<Folder>& folders, std::vector<Member>& members) {
    std::uint8_t head[kHeaderSize];
    // Read with read_some so that a short file can be told apart: a wrong signature is not a
    // cabinet, a right one with too few bytes is a cut-off cabinet.
    KESRA_TRY_ASSIGN(got, in.read_some(head));
    if (got < 4 || std::memcmp(head, util::kCabMagic.data(), util::kCabMagic.size()) != 0)
        return damaged("Not a cabinet file (invalid file signature)");
    if (got < sizeof head)
        return damaged("Unexpected end of cabinet file");
    const unsigned minor = head[24], major = head[25];
    // Accepts everything up to version 1.3: 1.4 and 2.0 are refused.
    if (major > 1 || (major == 1 && minor > 3))
        return damaged(fmt::format("Version {}.{} cabinet files are not supported", major, minor));
    const std::uint32_t total = le32(head + 8);
    // The declared size is only held against the limit; it is not compared with the real length of
    // the source.
    if (total > kMaxCabinetSize)
        return damaged(
            fmt::format("Cabinet total size field is too large ({} bytes; max is {} bytes)", total, kMaxCabinetSize));
    const std::uint32_t files_at = le32(head + 16);
    const std::uint16_t folder_count = le16(head + 26), file_count = le16(head + 28), flags = le16(head + 30);

    std::size_t folder_reserve = 0;
    if (flags & kFlagReservePresent) {
        std::uint8_t sizes[4];
        KESRA_TRY(in.read(sizes));
        // The header's reserved area is skipped at once, the one of each folder entry in the loop
        // below. The bytes 06 00 04 00 skip 6 here and then 4 after every 8-byte folder entry.
        in.seek(in.pos() + le16(sizes));
        folder_reserve = sizes[2];
    }
    if (flags & kFlagPrevCabinet) {
        // Two strings for each neighbouring cabinet. Their text is not used, but they have to be
        // read because the folder table starts right behind them.
        KESRA_TRY(in.string());
        KESRA_TRY(in.string());
    }
    if (flags & kFlagNextCabinet) {
        KESRA_TRY(in.string());
        KESRA_TRY(in.string());
    }
    // The counts are the header's word: a fuzz run, with many small inputs declaring the most,
    // reserves less and lets the tables grow as they are read.
    const auto reserve = [](std::size_t count) { return fuzz_costs::pick(count, std::min<std::size_t>(count, 64)); };
    folders.reserve(reserve(folder_count));
    for (unsigned i = 0; i < folder_count; ++i) {
        std::uint8_t e[kFolderEntrySize];
        KESRA_TRY(in.read(e));
        in.seek(in.pos() + folder_reserve);
        folders.push_back(Folder{le32(e), le16(e + 4), le16(e + 6)});
    }

    // The file table has its own position in the header, so it need not follow the folder table
    // directly.
    in.seek(files_at);
    std::vector<Member> read;
    read.reserve(reserve(file_count));
    bool first_folder_continued = false;
    for (unsigned i = 0; i < file_count; ++i) {
        std::uint8_t e[kFileEntrySize];
        KESRA_TRY(in.read(e));
        Member m;
        m.size = le32(e);
        m.offset = le32(e + 4);
        const std::uint16_t index = le16(e + 8);
        m.attributes = le16(e + 14);
        m.time = codecs::dos_time(le16(e + 10), le16(e + 12));
        if (index == kContinuedFromPrev || index == kContinuedPrevAndNext) {
            // Without a folder there is nothing to assign the member to: index 0 would be out of
            // range, and folder_count - 1 below would wrap to 65535.
            if (folder_count == 0)
                return damaged("File entry folder index out of bounds");
            m.folder = 0;
            m.in_other_cabinet = true;
            first_folder_continued = true;
        } else if (index == kContinuedToNext) {
            if (folder_count == 0)
                return damaged("File entry folder index out of bounds");
            m.folder = static_cast<std::uint16_t>(folder_count - 1);
            // The member is still listed with its name and size; only select refuses it.
            m.in_other_cabinet = true;
        } else if (index >= folder_count) {
            return damaged("File entry folder index out of bounds");
        } else {
            m.folder = index;
        }
        KESRA_TRY_ASSIGN(name, in.string());
        m.name = member_name(std::move(name), m.attributes);
        read.push_back(std::move(m));
    }
    // The offsets in a folder that a previous cabinet began count from its start there.
    if (first_folder_continued)
        for (Member& m : read)
            m.in_other_cabinet = m.in_other_cabinet || m.folder == 0;
    // Lets a caller that goes through the members in order finish one folder before the next. The
    // sort is stable, so the order of the file table is kept within a folder.
    std::stable_sort(read.begin(), read.end(), [](const Member& a, const Member& b) { return a.folder < b.folder; });
    members = std::move(read);
    return ok_status();
}

} // namespace

Cabinet::Cabinet() = default;
Cabinet::~Cabinet() = default;

// Reads the tables only; libmspack is not started before the first read that needs data, so
// listing members costs no decompression.
Result<std::unique_ptr<Cabinet>> Cabinet::open(ByteSource& source, const CancelFlag& cancel) {
    std::unique_ptr<Cabinet> cab(new Cabinet);
    cab->state_ = std::make_unique<State>(source, cancel);
    State& st = *cab->state_;
    TableReader in(source);
    KESRA_TRY(read_tables(in, st.folders, st.members));
    // Members in folder order cost one pass over each folder's data; a cabinet whose members
    // send us back to a folder's start much more often than that is refused, not decompressed
    // again and again.
    std::vector<std::uint64_t> extent(st.folders.size(), 0);
    for (const Member& m : st.members) {
        st.total += m.size;
        // The far end of the data the members of a folder use, added in 64 bits because two 32-bit
        // fields can exceed 32 bits. read_tables has made sure that m.folder is in range.
        extent[m.folder] = std::max(extent[m.folder], std::uint64_t{m.offset} + m.size);
    }
    // The budget is the size of all members plus 64 MiB, and for each folder the smaller of its
    // extent and its block capacity. An extent of 100000 in a folder of 2 blocks adds 65536.
    st.work_left = st.total + (64u << 20);
    for (std::size_t i = 0; i < extent.size(); ++i)
        st.work_left += std::min<std::uint64_t>(extent[i], std::uint64_t{st.folders[i].blocks} * kBlockSize);
    return cab;
}

const std::vector<Member>& Cabinet::members() const {
    return state_->members;
}
const std::vector<Folder>& Cabinet::folders() const {
    return state_->folders;
}
std::uint64_t Cabinet::total_size() const {
    return state_->total;
}

CoreError Cabinet::State::decompressor_error(int code) {
    // The most precise cause comes first: the source's error, then libmspack's message, then the
    // table of codes. Taking the source's error also clears it, so a later failure does not report
    // it again.
    if (source_error)
        return *std::exchange(source_error, std::nullopt);
    if (!message.empty())
        return damaged(message);
    for (const auto& [known, text] : kMspackErrors)
        if (known == code)
            return damaged(std::string(text));
    return damaged(fmt::format("Cabinet reader failed (error {})", code));
}

Status Cabinet::State::open_decompressor() {
    // read calls this every time. After a fault extract has set opened to null, and the cabinet is
    // opened again here with the same decompressor.
    if (opened)
        return ok_status();
    Calling calling(this);
    if (!decompressor) {
        system.owner = this;
        system.base.open = &sys_open;
        system.base.close = &sys_close;
        system.base.read = &sys_read;
        system.base.write = &sys_write;
        system.base.seek = &sys_seek;
        system.base.tell = &sys_tell;
        system.base.message = &sys_message;
        system.base.alloc = &sys_alloc;
        system.base.free = &sys_free;
        system.base.copy = &sys_copy;
        system.base.null_ptr = nullptr;
        decompressor = mspack_create_cab_decompressor(&system.base);
        if (!decompressor)
            return damaged("Not enough memory to decompress the cabinet");
    }
    // Comes back into sys_open under kInputName; libmspack reads the headers a second time for its
    // own folder list.
    opened = decompressor->open(decompressor, kInputName);
    if (!opened)
        return decompressor_error(decompressor->last_error(decompressor));
    return ok_status();
}

// Asks libmspack for `length` bytes at `offset` of a folder's data, into `target` (empty: passed
// over). libmspack goes on from where it stands when offset is that place, and starts the folder
// again when offset is 0 and it stands further on.
Status Cabinet::State::extract(const Member& member, std::uint64_t offset, std::span<std::uint8_t> target,
                               std::size_t length) {
    const std::uint16_t folder = member.folder;
    mscabd_folder* f = opened->folders;
    // libmspack keeps its folders as a linked list in table order. The walk ends early when it has
    // fewer than the index asks for.
    for (unsigned i = 0; f && i < folder; ++i)
        f = f->next;
    if (!f)
        return damaged(fmt::format("Folder index {} is out of range (cabinet has {} folders)", folder, folders.size()));
    if (length > work_left)
        return damaged("Cabinet members overlap or are out of order too often to be read");
    // Charged before the call and also for skipped bytes, so repeated returns to a folder's start
    // use up the budget even though nothing is delivered.
    work_left -= length;
    // This entry is not in libmspack's own file list. It lets read ask for any stretch of a
    // folder, such as a part of a member or the gap in front of it.
    mscabd_file request{};
    request.filename = const_cast<char*>(member.name.c_str()); // for libmspack's messages
    request.length = static_cast<unsigned int>(length);
    request.offset = static_cast<unsigned int>(offset);
    request.folder = f;
    out.target = target;
    out.written = 0;
    Calling calling(this);
    const int rc = decompressor->extract(decompressor, &request, kOutputName);
    // The caller's buffer is valid only for this call, so no view of it is kept.
    out.target = {};
    // A return of OK with fewer bytes than asked for counts as a fault too, or read would report
    // bytes that were never written.
    if (rc != MSPACK_ERR_OK || out.written != length) {
        // libmspack's folder state is not to be trusted after a fault: start afresh next time.
        CoreError e = rc != MSPACK_ERR_OK ? decompressor_error(rc) : damaged("Cabinet data could not be decompressed");
        decompressor->close(decompressor, opened);
        opened = nullptr;
        position_folder.reset();
        return e;
    }
    // Recorded only on success; the next read compares it with the place it wants.
    position_folder = folder;
    position = offset + length;
    return ok_status();
}

Status Cabinet::select(std::size_t index) {
    State& st = *state_;
    // Dropped first, so after a failed select, read refuses instead of going on with the previous
    // member.
    st.selected.reset();
    if (index >= st.members.size())
        return CoreError::internal("no such cabinet member");
    const Member& m = st.members[index];
    if (m.folder >= st.folders.size())
        return damaged(
            fmt::format("Folder index {} is out of range (cabinet has {} folders)", m.folder, st.folders.size()));
    // Part of the data lies elsewhere, so this is refused before any decompression starts.
    if (m.in_other_cabinet)
        return damaged(fmt::format("{} lies partly in another cabinet of a set; cabinets split across files are not "
                                   "supported",
                                   m.name));
    const std::uint16_t type = st.folders[m.folder].comp_type;
    if ((type & 0x0F) == MSCAB_COMP_QUANTUM)
        return damaged("Quantum decompression is not yet supported.");
    if (method_name(type).empty())
        return damaged(fmt::format("Compression type {} is not supported", type & 0x0F));
    if ((type & 0x0F) == MSCAB_COMP_LZX) {
        // The window is given as a power of two: comp_type 0x1503 is LZX with 0x15 = 21, a window
        // of 2 MiB, the largest accepted.
        const unsigned window = (type >> 8) & 0x1F;
        if (window < 15 || window > 21)
            return damaged(fmt::format("LZX window of 2^{} bytes is not supported", window));
    }
    st.selected = index;
    st.delivered = 0;
    return ok_status();
}

Result<std::size_t> Cabinet::read(std::span<std::uint8_t> out) {
    State& st = *state_;
    if (!st.selected)
        return CoreError::internal("no cabinet member selected");
    const Member& m = st.members[*st.selected];
    const std::uint64_t left = m.size - st.delivered;
    // 0 marks the end of the member. An empty member gets here at once, without libmspack being
    // opened.
    if (left == 0 || out.empty())
        return std::size_t{0};
    KESRA_TRY(st.open_decompressor());
    const std::uint64_t want = std::uint64_t{m.offset} + st.delivered;
    // Also true when no folder is recorded, as on the first read and after a fault.
    if (st.position_folder != m.folder) {
        // libmspack starts a folder it does not stand in from its beginning.
        st.position_folder.reset();
        st.position = 0;
    } else if (st.position > want) {
        // Asks for 0 bytes at offset 0, which only sends libmspack back to the folder's start.
        // Standing at 9000 and wanting 4000, it goes to 0 and the loop below skips 4000 bytes.
        KESRA_TRY(st.extract(m, 0, {}, 0));
    }
    if (!st.position_folder)
        st.position = 0;
    // Folder data can only be unpacked from front to back, so what lies before the wanted place is
    // decompressed and passed over. A member that starts where the last one ended skips nothing.
    while (st.position < want) {
        if (st.cancel.load())
            return CoreError::cancelled();
        const std::uint64_t gap = std::min<std::uint64_t>(want - st.position, kSkipChunk);
        KESRA_TRY(st.extract(m, st.position, {}, static_cast<std::size_t>(gap)));
    }
    // At most the rest of the member, so bytes of the next member in the folder are not handed
    // out.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, out.size()));
    KESRA_TRY(st.extract(m, want, out.first(n), n));
    // Advanced only after success: after a failed read the same place is asked for again, from the
    // start of the folder.
    st.delivered += n;
    return n;
}

} // namespace kesra::cab
