/*
 * Reads the tables and streams of an installer package by putting questions to a reader that holds
 * libmsi, normally a forked child at the other end of a socket pair. Opening forks the child and
 * waits for its greeting; after that each question is one message and one reply, in strict turn,
 * written with Writer and taken apart with Reader. An opened stream is just a number the child
 * gave out, which StreamSource sends back with every read, so a source must not outlive its
 * Package. Once a reply is late, cut short or malformed, the handle drops its reader and later
 * questions fail as a damaged package.
 */
#include "archive/msi/package.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <libmsi.h>

#include "kesra/utf8.hpp"
#include "util/fd.hpp"

namespace kesra::msi {
namespace {

// A compound file's directory entry has room for 32 UTF-16 units, the last of them the terminator.
constexpr std::size_t kMaxStreamNameUnits = 31;

CoreError damaged(std::string message) {
    return CoreError::corrupt_archive(ArchiveIssue{IssueReason::damaged, std::nullopt, std::move(message), nullptr});
}

// Owns one GObject reference.
template <class T> struct Ref {
    T* p = nullptr;
    Ref() = default;
    // Takes over the caller's reference without adding one, so the same raw pointer must not be
    // unreferenced elsewhere.
    explicit Ref(T* raw) : p(raw) {}
    Ref(Ref&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
    // Swapping hands the old object to the source, whose destructor releases it; moving onto
    // itself changes nothing.
    Ref& operator=(Ref&& o) noexcept {
        std::swap(p, o.p);
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p)
            g_object_unref(p);
    }
    T* get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Takes a GError and its text, or `fallback` without one.
std::string take_error(GError*& err, std::string_view fallback) {
    std::string text = err && err->message && *err->message ? utf8_lossy(err->message) : std::string(fallback);
    // Clearing also sets the caller's pointer back to null, which GLib requires before the same
    // variable is passed to another call.
    g_clear_error(&err);
    return text;
}

// Takes ownership of the GLib string and frees it; null becomes an empty text.
std::string take_string(gchar* s) {
    std::string out = s ? utf8_lossy(s) : std::string();
    g_free(s);
    return out;
}

// These are 10 + 26 + 26 + 2 = 64 characters, so each fits in six bits and two of them go into one
// 16-bit unit.
bool packable(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_';
}

} // namespace

// Null when the cell is empty or holds an integer; otherwise the pointer leads into the cell and
// lasts no longer than its value.
const std::string* cell_text(const Cell& cell) {
    return std::get_if<std::string>(&cell);
}
const std::int32_t* cell_integer(const Cell& cell) {
    return std::get_if<std::int32_t>(&cell);
}

bool valid_stream_name(std::string_view name) {
    if (name.empty() || !utf8_valid(name))
        return false;
    std::vector<char32_t> chars;
    // The loop has no step of its own, since utf8_next moves i past the character it reads.
    for (std::size_t i = 0; i < name.size();) {
        const auto c = utf8_next(name, i);
        if (!c)
            return false;
        if (*c == '/' || *c == '\\' || *c == ':' || *c == '!')
            return false;
        chars.push_back(*c);
    }
    // Two packable characters share one unit, a lone one takes one, others take their UTF-16 units.
    std::size_t units = 0;
    // Pairs are taken greedily from the left: "abc" counts as "ab" and "c", 2 units, while "a-b"
    // has no neighbouring pair and counts 3. So 62 packable characters just fit with 31 units, and
    // 63 need 32 and are refused.
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (packable(chars[i]) && i + 1 < chars.size() && packable(chars[i + 1]))
            ++i;
        units += chars[i] > 0xFFFF && !packable(chars[i]) ? 2 : 1;
    }
    return units <= kMaxStreamNameUnits;
}

// libmsi and libgsf do not survive every damaged package, so they run in a child process of
// their own, forked for each package and asked over a socket: a crash, a hang or a runaway
// allocation there ends as a damaged package here. The child only reads the package.
namespace {

// Bounds each wait for bytes, not a whole reply, so a large reply that keeps arriving is not cut
// off.
constexpr int kReplyTimeoutMs = 60'000;
// 256 MiB. The receiver refuses a longer message by its length field, so serve_rows has to stay
// below this.
constexpr std::uint32_t kMaxMessage = 256u << 20;
constexpr rlim_t kChildMemory = rlim_t{2} << 30;

// Fields after the letter: rows has the table, a column count and the column names; stream has the
// name; data has a 32-bit id, a 64-bit offset and a 32-bit length; size has the id. Writers and
// readers of a request must keep the same order, because nothing in the message names its fields.
enum class Op : std::uint8_t { rows = 'R', stream = 'S', data = 'D', size = 'Z' };

// Messages: a 32-bit length, then fields written one after the other.
struct Writer {
    std::string bytes;
    Writer& u8(std::uint8_t v) {
        bytes += static_cast<char>(v);
        return *this;
    }
    Writer& u32(std::uint32_t v) {
        bytes.append(4, '\0');
        return u32_at(bytes.size() - 4, v);
    }
    // Over the four bytes at `at`, written before.
    Writer& u32_at(std::size_t at, std::uint32_t v) {
        // Lowest byte first, whatever the machine's own order: 0x0102 is written as 02 01 00 00,
        // and Reader::take puts it together the same way.
        for (std::size_t i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return *this;
    }
    Writer& u64(std::uint64_t v) {
        // The low half goes first, so that the eight bytes read back as one little-endian number.
        u32(static_cast<std::uint32_t>(v));
        return u32(static_cast<std::uint32_t>(v >> 32));
    }
    Writer& str(std::string_view s) {
        u32(static_cast<std::uint32_t>(s.size()));
        bytes.append(s);
        return *this;
    }
};

struct Reader {
    std::string_view bytes;
    bool bad = false;
    // Takes at most 8 bytes. A short message sets bad and empties the rest, so every later read
    // fails too and gives zero; callers can therefore parse a whole message and test bad once at
    // the end.
    std::uint64_t take(int n) {
        if (bytes.size() < static_cast<std::size_t>(n)) {
            bad = true;
            bytes = {};
            return 0;
        }
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= std::uint64_t{static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)])} << (8 * i);
        bytes.remove_prefix(static_cast<std::size_t>(n));
        return v;
    }
    std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
    std::uint64_t u64() { return take(8); }
    // A field's bytes, still in the message.
    std::string_view view() {
        const std::uint32_t n = u32();
        // The claimed length is compared with what is left, so a field never reaches past its
        // message. When the length itself was cut off, n is 0 and bad is already set.
        if (bytes.size() < n) {
            bad = true;
            bytes = {};
            return {};
        }
        const std::string_view out = bytes.substr(0, n);
        bytes.remove_prefix(n);
        return out;
    }
    // Copies the bytes, for values that must outlive the message.
    std::string str() { return std::string(view()); }
};

bool send_message(int fd, const std::string& payload) {
    Writer w;
    w.u32(static_cast<std::uint32_t>(payload.size()));
    w.bytes += payload;
    std::size_t done = 0;
    while (done < w.bytes.size()) {
        // A stream socket may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a
        // write to a reader that has died into an error here instead of a SIGPIPE that would end
        // the program.
        const ssize_t n = ::send(fd, w.bytes.data() + done, w.bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads exactly `n` bytes; with a timeout, each wait is bounded by it. False on end, error or timeout.
bool recv_exact(int fd, char* out, std::size_t n, int timeout_ms) {
    std::size_t done = 0;
    while (done < n) {
        // A negative timeout skips the poll and blocks in recv; the child waits for its next
        // request that way.
        if (timeout_ms >= 0) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, timeout_ms);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false;
        }
        const ssize_t got = ::recv(fd, out + done, n - done, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the other end has closed, which in the middle of a message is as much a
        // failure as an error.
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::optional<std::string> recv_message(int fd, int timeout_ms) {
    char head[4];
    if (!recv_exact(fd, head, sizeof head, timeout_ms))
        return std::nullopt;
    Reader r{std::string_view(head, sizeof head)};
    const std::uint32_t n = r.u32();
    if (n > kMaxMessage)
        return std::nullopt;
    // Memory follows what has arrived, not what the length claims.
    std::string body;
    char chunk[65536];
    while (body.size() < n) {
        // A body of 100000 bytes is read as 65536 and then 34464. A length of 0 skips the loop and
        // gives an empty message, which callers have to test for before looking at a first byte.
        const std::size_t want = std::min<std::size_t>(n - body.size(), sizeof chunk);
        if (!recv_exact(fd, chunk, want, timeout_ms))
            return std::nullopt;
        body.append(chunk, want);
    }
    return body;
}

std::string error_reply(std::string_view message) {
    return Writer().u8('E').str(message).bytes;
}

// ---- the child: libmsi in process ----

// One query run to its end: every row, each cell typed by its column.
struct QueryRows {
    std::vector<std::string> names;
    std::vector<bool> integer; // the column's type, by position
    std::vector<Ref<LibmsiRecord>> records;
};

// Any failure becomes a damaged error with libmsi's text. A null params means the statement has no
// placeholders.
Result<QueryRows> run_query(LibmsiDatabase* db, const std::string& sql, LibmsiRecord* params) {
    GError* err = nullptr;
    Ref<LibmsiQuery> query(libmsi_query_new(db, sql.c_str(), &err));
    if (!query)
        return damaged(take_error(err, "package table cannot be read"));
    if (!libmsi_query_execute(query.get(), params, &err))
        return damaged(take_error(err, "package table cannot be read"));
    QueryRows out;
    Ref<LibmsiRecord> names(libmsi_query_get_column_info(query.get(), LIBMSI_COL_INFO_NAMES, &err));
    // Failing to get the column names or types is not an error of the query: both lists stay
    // empty, and serve_rows then finds none of its columns and sends empty cells. The error is
    // cleared because the fetch loop below reads err to tell its own outcome.
    g_clear_error(&err);
    Ref<LibmsiRecord> types(libmsi_query_get_column_info(query.get(), LIBMSI_COL_INFO_TYPES, &err));
    g_clear_error(&err);
    if (names && types) {
        const guint n = libmsi_record_get_field_count(names.get());
        // Record fields count from 1 while the vectors count from 0, so field i lands at position
        // i - 1.
        for (guint i = 1; i <= n; ++i) {
            out.names.push_back(take_string(libmsi_record_get_string(names.get(), i)));
            const std::string type = take_string(libmsi_record_get_string(types.get(), i));
            // Types such as "i2" or "I2" mark integers; any other letter, or an empty type, is
            // read as text.
            out.integer.push_back(!type.empty() && (type[0] == 'i' || type[0] == 'I'));
        }
    }
    // The fetch gives null both after the last row and on failure, and only err tells them apart.
    // Rows read before a failure are discarded with it.
    for (;;) {
        Ref<LibmsiRecord> rec(libmsi_query_fetch(query.get(), &err));
        if (!rec)
            break;
        out.records.push_back(std::move(rec));
    }
    if (err)
        return damaged(take_error(err, "package table cannot be read"));
    libmsi_query_close(query.get(), nullptr);
    return out;
}

// The state behind all answers. Streams are only ever added, so an id keeps its meaning as long as
// the reader lives. Members are destroyed in reverse order, which releases the streams before the
// database.
struct Local {
    Ref<LibmsiDatabase> db;
    std::unordered_set<std::string> tables;
    std::vector<Ref<GInputStream>> streams;
};

std::string serve_rows(Local& pkg, Reader& req) {
    const std::string table = req.str();
    std::vector<std::string> columns(req.u32());
    for (std::string& c : columns)
        c = req.str();
    Writer w;
    w.u8('K');
    // A table the package does not list is answered with zero rows instead of an SQL error. The
    // test also means that only names from `_Tables` are put into the statement below.
    if (pkg.tables.count(table) == 0)
        return w.u32(0).bytes;
    auto q = run_query(pkg.db.get(), fmt::format("SELECT * FROM `{}`", table), nullptr);
    // The text alone crosses the socket, and the parent wraps it in a damaged error again.
    if (!q.ok())
        return error_reply(q.error().archive_issue() ? q.error().archive_issue()->message : q.error().message());
    // Position of each requested column in the query, or -1 when the table lacks it. Matching by
    // name keeps the reply in the order asked for, whatever the table's own order is.
    std::vector<int> field(columns.size(), -1);
    for (std::size_t c = 0; c < columns.size(); ++c)
        for (std::size_t i = 0; i < q->names.size(); ++i)
            if (q->names[i] == columns[c])
                field[c] = static_cast<int>(i);
    w.u32(static_cast<std::uint32_t>(q->records.size()));
    for (const auto& rec : q->records) {
        const guint count = libmsi_record_get_field_count(rec.get());
        for (std::size_t c = 0; c < columns.size(); ++c) {
            // The position becomes a 1-based field number: 0 gives field 1. A missing column gives
            // 0, which the next test rules out before the record is asked.
            const auto f = static_cast<guint>(field[c] + 1);
            if (field[c] < 0 || f > count || libmsi_record_is_null(rec.get(), f))
                w.u8(0);
            else if (q->integer[static_cast<std::size_t>(field[c])])
                w.u8(2).u32(static_cast<std::uint32_t>(libmsi_record_get_int(rec.get(), f)));
            else
                w.u8(1).str(take_string(libmsi_record_get_string(rec.get(), f)));
        }
        // Tested after each row, so a reply that is sent stays within what recv_message accepts
        // and an oversized table ends with a message of its own.
        if (w.bytes.size() > kMaxMessage - 1024)
            return error_reply("package table is too large");
    }
    return w.bytes;
}

std::string serve_stream(Local& pkg, Reader& req) {
    const std::string name = req.str();
    Ref<LibmsiRecord> params(libmsi_record_new(1));
    // The name is bound to the placeholder, so it needs no quoting in the statement.
    libmsi_record_set_string(params.get(), 1, name.c_str());
    auto q = run_query(pkg.db.get(), "SELECT `Data` FROM `_Streams` WHERE `Name` = ?", params.get());
    if (!q.ok())
        return error_reply(q.error().archive_issue() ? q.error().archive_issue()->message : q.error().message());
    GInputStream* in = q->records.empty() ? nullptr : libmsi_record_get_stream(q->records.front().get(), 1);
    // The stream arrives with a reference of its own, to be released here when it is refused.
    // serve_data moves around in the stream, so one that cannot seek is answered like one that
    // does not exist.
    if (!in || !G_IS_SEEKABLE(in)) {
        if (in)
            g_object_unref(in);
        return Writer().u8('N').bytes;
    }
    pkg.streams.emplace_back(in);
    return Writer().u8('K').u32(static_cast<std::uint32_t>(pkg.streams.size() - 1)).bytes;
}

std::string serve_data(Local& pkg, Reader& req, bool size_only) {
    const std::uint32_t id = req.u32();
    const std::uint64_t offset = size_only ? 0 : req.u64();
    // The 1 MiB cap must not be lower than the one in StreamSource::read_at: a reply shorter than
    // requested means the end of the stream there, so a smaller cap would cut streams short.
    const std::uint32_t length = size_only ? 0 : std::min<std::uint32_t>(req.u32(), 1u << 20);
    if (id >= pkg.streams.size())
        return error_reply("no such package stream");
    GSeekable* seekable = G_SEEKABLE(pkg.streams[id].get());
    GError* err = nullptr;
    if (size_only) {
        // The size is the position after seeking to the end. The stream is left there, which does
        // no harm because each data request seeks to its own offset first.
        if (!g_seekable_seek(seekable, 0, G_SEEK_END, nullptr, &err))
            return error_reply(take_error(err, "package stream cannot be read"));
        const goffset end = g_seekable_tell(seekable);
        return Writer().u8('K').u64(static_cast<std::uint64_t>(end < 0 ? 0 : end)).bytes;
    }
    if (!g_seekable_seek(seekable, static_cast<goffset>(offset), G_SEEK_SET, nullptr, &err))
        return error_reply(take_error(err, "package stream cannot be read"));
    // Read straight into the reply, after its field's length, which is written once it is known.
    Writer w;
    w.u8('K').u32(length);
    // This is 5: the 'K' and the four length bytes. If 4096 bytes are requested and 100 are left,
    // the reply is made 4101 bytes long, cut to 105, and the length at index 1 is overwritten with
    // 100.
    const std::size_t at = w.bytes.size();
    w.bytes.resize(at + length);
    gsize got = 0;
    // Reads until the length is reached or the stream ends, so a smaller count can only mean the
    // end.
    if (!g_input_stream_read_all(G_INPUT_STREAM(seekable), w.bytes.data() + at, length, &got, nullptr, &err))
        return error_reply(take_error(err, "package stream cannot be read"));
    w.bytes.resize(at + got);
    return std::move(w.u32_at(1, static_cast<std::uint32_t>(got)).bytes);
}

// Room for the child to allocate beyond what it inherits, so a damaged package that makes the
// reader ask for ever more memory ends it instead of the machine.
void limit_child_memory() {
#if defined(__SANITIZE_ADDRESS__)
    return; // the sanitizer's shadow memory does not fit a limit
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return;
#endif
#endif
    // The first number in statm is the process's whole address space in pages. The limit counts
    // what was inherited from the parent as well, so it is added: 5000 pages of 4096 bytes make
    // 20480000 bytes on top of the 2 GiB. If the file cannot be read, the 2 GiB alone apply.
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    const rlimit mem{now + kChildMemory, now + kChildMemory};
    (void)::setrlimit(RLIMIT_AS, &mem);
}

// The reader's first answer: 'K' once the package's tables are listed, else its error.
std::string open_local(Local& pkg, const char* path) {
    GError* err = nullptr;
    pkg.db = Ref<LibmsiDatabase>(libmsi_database_new(path, LIBMSI_DB_FLAGS_READONLY, nullptr, &err));
    if (!pkg.db)
        return error_reply(take_error(err, "not a readable installer package"));
    g_clear_error(&err);
    auto tables = run_query(pkg.db.get(), "SELECT `Name` FROM `_Tables`", nullptr);
    if (!tables.ok())
        return error_reply(tables.error().archive_issue() ? tables.error().archive_issue()->message
                                                          : tables.error().message());
    // Listed once here, since the package is opened read-only; serve_rows looks names up in this
    // set.
    for (const auto& rec : tables->records)
        pkg.tables.insert(take_string(libmsi_record_get_string(rec.get(), 1)));
    return "K";
}

std::string answer(Local& pkg, std::string_view request) {
    Reader r{request};
    // Any byte may be cast, as the enum has a fixed underlying type; an unknown one reaches the
    // default case.
    const auto op = static_cast<Op>(r.u8());
    std::string reply;
    switch (op) {
    case Op::rows:
        reply = serve_rows(pkg, r);
        break;
    case Op::stream:
        reply = serve_stream(pkg, r);
        break;
    case Op::data:
    case Op::size:
        reply = serve_data(pkg, r, op == Op::size);
        break;
    default:
        reply = error_reply("unknown request");
    }
    // Handlers do not test bad themselves. A cut-off field reads as zero or empty, they run on
    // with that, and their reply is replaced here.
    if (r.bad)
        reply = error_reply("malformed request");
    return reply;
}

// The reader's end of `Package::attach`: libmsi over the package at `path`, answering on `sock`
// until it closes, then the process ends; a process of its own, which a damaged package may crash.
[[noreturn]] void serve_package(int sock, const char* path) {
    // A fault in the reader ends the child plainly, whatever handlers the program set up.
    for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        std::signal(sig, SIG_DFL);
    limit_child_memory();
    Local pkg;
    // A greeting that is not "K" carries the error; it is sent, and then the child ends. The child
    // leaves through _exit so that exit handlers and buffered output copied from the parent do not
    // run a second time.
    const std::string hello = open_local(pkg, path);
    if (!send_message(sock, hello) || hello != "K")
        ::_exit(0);
    for (;;) {
        // No timeout: the child sits here between requests, and the closing of the parent's socket
        // is what wakes it to end.
        auto req = recv_message(sock, -1);
        if (!req || req->empty() || !send_message(sock, answer(pkg, *req)))
            ::_exit(0);
    }
}

} // namespace

// ---- the parent ----

struct Package::Handle {
    pid_t child = -1;
    util::UniqueFd sock;
    std::unique_ptr<Local> local; // the reader in this process, asked without a socket
    // Null with a child process; then guarded simply runs its work.
    bool (*guard)(void (*)(void*), void*) = nullptr;

    ~Handle() {
        (void)guarded([this] { local.reset(); }); // libmsi's freeing of a damaged package, under the guard too
        sock.reset();
        if (child > 0) {
            ::kill(child, SIGKILL);
            // SIGKILL cannot be ignored, so even a hung reader ends and this wait returns. Without
            // the wait the child would stay behind as a zombie.
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    // The reader's first answer: 'K', or 'E' with a message.
    Status greeted(const std::optional<std::string>& hello) {
        if (!hello || hello->empty())
            return stopped();
        if ((*hello)[0] == 'E') {
            Reader r{std::string_view(*hello).substr(1)};
            return damaged(r.str());
        }
        return ok_status();
    }

    // One request and its reply, whose first byte is 'K' or 'N', or 'E' with a message.
    Result<std::string> ask(const std::string& request) {
        std::optional<std::string> reply;
        if (local) {
            if (!guarded([&] { reply = answer(*local, request); }))
                return stopped();
        } else {
            if (!sock || !send_message(sock.get(), request))
                return stopped();
            reply = recv_message(sock.get(), kReplyTimeoutMs);
        }
        // Without a first byte there is no verdict to read, so an empty reply counts as a stopped
        // reader. Callers can rely on at least one byte when they skip it with substr(1).
        if (!reply || reply->empty())
            return stopped();
        if ((*reply)[0] == 'E') {
            Reader r{std::string_view(*reply).substr(1)};
            return damaged(r.str());
        }
        return std::move(*reply);
    }

    // Giving up the socket keeps question and answer paired: after a timeout, the late reply would
    // otherwise be taken for the answer to the next request.
    CoreError stopped() {
        sock.reset(); // the child is ended with the handle
        local.reset();
        return damaged("the package is damaged: its reader stopped");
    }

    // `work` under the guard. A reader in process that faulted is freed under the guard too, and
    // dropped unfreed when that faults as well.
    template <class F> bool guarded(F&& work) {
        if (guard == nullptr) {
            work();
            return true;
        }
        // The guard accepts a plain function pointer and a context, so the callable's address
        // travels as the context and a lambda without captures calls it.
        const auto run = [this](auto& f) {
            return guard([](void* p) { (*static_cast<std::remove_reference_t<decltype(f)>*>(p))(); }, &f);
        };
        if (run(work))
            return true;
        auto free_reader = [this] { local.reset(); };
        if (!run(free_reader))
            (void)local.release();
        return false;
    }
};

class StreamSource final : public cab::ByteSource {
public:
    // Keeps a reference to the handle, which the Package holds by pointer and destroys with
    // itself.
    StreamSource(Package::Handle& h, std::uint32_t id) : h_(h), id_(id) {}

    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        std::size_t done = 0;
        // Fills the buffer in requests of up to 1 MiB; 2.5 MiB take three of them. A result
        // smaller than the buffer means the stream ended: with 1.5 MiB left, the second reply
        // brings half of what it was asked for and the loop stops. An empty buffer sends no
        // request.
        while (done < out.size()) {
            const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(out.size() - done, 1u << 20));
            KESRA_TRY_ASSIGN(
                reply,
                h_.ask(Writer().u8(static_cast<std::uint8_t>(Op::data)).u32(id_).u64(offset + done).u32(want).bytes));
            Reader r{std::string_view(reply).substr(1)};
            const std::string_view data = r.view();
            // More data than requested would make the copy below run past the end of out.
            if (r.bad || data.size() > want)
                return h_.stopped();
            std::memcpy(out.data() + done, data.data(), data.size());
            done += data.size();
            if (data.size() < want)
                break;
        }
        return done;
    }

    Result<std::uint64_t> size() override {
        KESRA_TRY_ASSIGN(reply, h_.ask(Writer().u8(static_cast<std::uint8_t>(Op::size)).u32(id_).bytes));
        Reader r{std::string_view(reply).substr(1)};
        const std::uint64_t n = r.u64();
        if (r.bad)
            return h_.stopped();
        return n;
    }

private:
    Package::Handle& h_;
    std::uint32_t id_;
};

// Defined here, where Handle is a complete type, as the unique_ptr to it needs.
Package::Package() = default;
Package::~Package() = default;

namespace {

// Opens the file once just for its errno, so that a missing or forbidden file is reported as an
// I/O error. The child can send back only a text, which would be reported as a damaged package.
Status readable(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return CoreError::io_errno(errno);
    ::close(fd);
    return ok_status();
}

} // namespace

Result<std::unique_ptr<Package>> Package::open(const std::filesystem::path& path) {
    KESRA_TRY(readable(path));
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return CoreError::io_errno(errno);
    util::UniqueFd ours(pair[0]), theirs(pair[1]);
    const std::string file = path.string();
    const pid_t pid = ::fork();
    if (pid < 0)
        return CoreError::io_errno(errno);
    // Descriptor 3 may already be the parent's end; dup2 then replaces it. This branch does not
    // return, because serve_package ends the process.
    if (pid == 0) {
        // Nothing of the parent's stays open in the child but the socket and the standard streams.
        if (::dup2(theirs.get(), 3) < 0)
            ::_exit(0);
        ::close_range(4, ~0u, 0);
        serve_package(3, file.c_str());
    }
    // If the parent kept this end open, the death of the child would not show as end of file, and
    // each receive would wait for its full timeout.
    theirs.reset();
    return attach(std::move(ours), pid);
}

Result<std::unique_ptr<Package>> Package::attach(util::UniqueFd sock, pid_t child) {
    std::unique_ptr<Package> pkg(new Package);
    pkg->handle_ = std::make_unique<Handle>();
    // Set before the greeting is awaited, so that on failure the handle's destructor kills and
    // reaps the child.
    pkg->handle_->child = child;
    pkg->handle_->sock = std::move(sock);
    KESRA_TRY(pkg->handle_->greeted(recv_message(pkg->handle_->sock.get(), kReplyTimeoutMs)));
    return pkg;
}

#ifdef KESRA_FUZZ_COSTS
Result<std::unique_ptr<Package>> Package::open_in_process(const std::filesystem::path& path, Guard guard) {
    KESRA_TRY(readable(path));
    std::unique_ptr<Package> pkg(new Package);
    Handle& h = *(pkg->handle_ = std::make_unique<Handle>());
    h.local = std::make_unique<Local>();
    // Set before libmsi is first called, so that opening the package already runs under the guard.
    h.guard = guard;
    std::optional<std::string> hello;
    if (!h.guarded([&] { hello = open_local(*h.local, path.c_str()); }))
        return h.stopped();
    KESRA_TRY(h.greeted(hello));
    return pkg;
}
#endif

Result<std::vector<Row>> Package::rows(std::string_view table, std::span<const std::string_view> columns) {
    Writer w;
    w.u8(static_cast<std::uint8_t>(Op::rows)).str(table).u32(static_cast<std::uint32_t>(columns.size()));
    for (const std::string_view c : columns)
        w.str(c);
    KESRA_TRY_ASSIGN(reply, handle_->ask(w.bytes));
    Reader r{std::string_view(reply).substr(1)};
    const std::uint32_t count = r.u32();
    std::vector<Row> out;
    // The count is the reader's claim, so no memory is reserved by it; a reply that ends early
    // sets bad and stops the loop.
    for (std::uint32_t i = 0; i < count && !r.bad; ++i) {
        Row row(columns.size());
        for (Cell& cell : row) {
            switch (r.u8()) {
            // The cell was created empty and stays so. The tags 0, 1 and 2 must match those
            // written in serve_rows.
            case 0:
                break;
            case 1:
                cell = r.str();
                break;
            case 2:
                // The integer travelled as its unsigned bit pattern, so 0xFFFFFFFF turns back into
                // -1.
                cell = static_cast<std::int32_t>(r.u32());
                break;
            default:
                r.bad = true;
            }
        }
        out.push_back(std::move(row));
    }
    // A malformed reply gives no rows at all, not even those parsed before the fault.
    if (r.bad)
        return handle_->stopped();
    return out;
}

Result<std::unique_ptr<cab::ByteSource>> Package::stream(std::string_view name) {
    if (!valid_stream_name(name))
        return damaged(fmt::format("{} is not a valid stream name", name));
    KESRA_TRY_ASSIGN(reply, handle_->ask(Writer().u8(static_cast<std::uint8_t>(Op::stream)).str(name).bytes));
    // Only this name failed: unlike a malformed reply, this leaves the reader running for further
    // requests.
    if (reply[0] == 'N')
        return damaged(fmt::format("Stream {} does not exist", name));
    Reader r{std::string_view(reply).substr(1)};
    const std::uint32_t id = r.u32();
    if (r.bad)
        return handle_->stopped();
    return std::unique_ptr<cab::ByteSource>(std::make_unique<StreamSource>(*handle_, id));
}

} // namespace kesra::msi
