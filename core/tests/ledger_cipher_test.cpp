// The ledger's page codec against real files: the SQLCipher 4 reference file, our own files read
// back by an independent decoder written from the format description, WAL and journal contents,
// crashes mid-transaction (forked children), tampering and VACUUM INTO.
#include "kesra/ledger_cipher.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kesra/crypto.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace kesra;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char kFixtureKeyHex[] = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
constexpr char kSecret[] = "hunter2-Kesra-secret-password";
constexpr std::size_t kPage = 4096;

std::string raw_key_pragma(std::string_view hex) {
    return "PRAGMA key = \"x'" + std::string(hex) + "'\";";
}

Bytes unhex(std::string_view h) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
}

Bytes read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_all(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

bool contains(const Bytes& hay, std::string_view needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

bool starts_with_sqlite_header(const Bytes& b) {
    return b.size() >= 16 && std::memcmp(b.data(), "SQLite format 3", 16) == 0;
}

// One connection through the codec, or through plain SQLite.
class Conn {
public:
    static Conn cipher(const fs::path& p, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
        auto db = ledger::cipher_open_connection(p.string(), flags | SQLITE_OPEN_NOMUTEX);
        EXPECT_TRUE(db.ok());
        return Conn(db.ok() ? *db : nullptr);
    }
    static Conn plain(const fs::path& p) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        return Conn(db);
    }
    explicit Conn(sqlite3* db) : db_(db) {}
    Conn(Conn&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
    ~Conn() { sqlite3_close(db_); }

    // The ledger's opening steps: log level, raw key.
    Conn& key_raw(std::string_view hex) {
        EXPECT_EQ(exec("PRAGMA cipher_log_level = NONE;"), SQLITE_OK);
        EXPECT_EQ(exec(raw_key_pragma(hex)), SQLITE_OK);
        return *this;
    }
    int exec(const std::string& sql) {
        last_error_.clear();
        char* err = nullptr;
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
        if (err)
            last_error_ = err;
        sqlite3_free(err);
        return sqlite3_extended_errcode(db_) == SQLITE_OK ? rc : (rc == SQLITE_OK ? rc : sqlite3_errcode(db_));
    }
    // First column of every row, as text; rc gets the outcome.
    std::vector<std::string> rows(const std::string& sql, int* rc_out = nullptr) {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
        while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
            const auto* t = sqlite3_column_text(st, 0);
            out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
            rc = SQLITE_OK;
        }
        if (rc == SQLITE_DONE)
            rc = SQLITE_OK;
        sqlite3_finalize(st);
        if (rc_out)
            *rc_out = rc;
        else
            EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << sqlite3_errmsg(db_);
        return out;
    }
    std::string one(const std::string& sql) {
        const auto r = rows(sql);
        return r.empty() ? std::string("<no row>") : r.front();
    }
    // The ledger's key probe.
    int probe() {
        int rc = SQLITE_OK;
        rows("SELECT count(*) FROM sqlite_master", &rc);
        return rc;
    }
    sqlite3* get() { return db_; }

private:
    sqlite3* db_;
    std::string last_error_;
};

fs::path copy_fixture(const test::TempDir& dir) {
    const fs::path to = dir / "kesra.db";
    fs::copy_file(fs::path(KESRA_TEST_DATA) / "sqlcipher4" / "ledger-raw-key.db", to);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
    return to;
}

// ---- An independent reader of the format, written from its description, not from the codec.

struct Keys {
    Bytes enc, mac;
};

Keys keys_for(const Bytes& key, bool passphrase, const std::uint8_t* salt) {
    Keys k{Bytes(32), Bytes(32)};
    if (passphrase)
        EXPECT_TRUE(crypto::pbkdf2(crypto::Hash::sha512, key, {salt, 16}, 256000, k.enc).ok());
    else
        k.enc = key;
    Bytes mac_salt(salt, salt + 16);
    for (auto& b : mac_salt)
        b ^= 0x3a;
    EXPECT_TRUE(crypto::pbkdf2(crypto::Hash::sha512, k.enc, mac_salt, 2, k.mac).ok());
    return k;
}

// Checks the tag of one stored page and decrypts it; nullopt when the tag fails.
std::optional<Bytes> decode_page(const Keys& k, std::uint32_t pgno, const std::uint8_t* stored) {
    const std::size_t start = pgno == 1 ? 16 : 0, end = kPage - 80;
    Bytes signed_part(stored + start, stored + end + 16);
    for (int i = 0; i < 4; ++i)
        signed_part.push_back(static_cast<std::uint8_t>(pgno >> (8 * i)));
    const Bytes tag = crypto::hmac(crypto::Hash::sha512, k.mac, signed_part).value();
    if (!std::equal(tag.begin(), tag.end(), stored + end + 16))
        return std::nullopt;
    Bytes plain(kPage, 0);
    EXPECT_TRUE(crypto::aes256_cbc_decrypt(k.enc, {stored + end, 16}, {stored + start, end - start},
                                           {plain.data() + start, end - start})
                    .ok());
    if (pgno == 1)
        std::memcpy(plain.data(), "SQLite format 3", 16);
    return plain;
}

// Decodes a whole database file into a plain SQLite file image; fails on any bad page.
Bytes decode_database(const Bytes& file, const Bytes& key, bool passphrase = false) {
    EXPECT_EQ(file.size() % kPage, 0u);
    EXPECT_GE(file.size(), kPage);
    if (file.size() < kPage)
        return {};
    const Keys k = keys_for(key, passphrase, file.data());
    Bytes out;
    for (std::size_t off = 0; off < file.size(); off += kPage) {
        const auto pgno = static_cast<std::uint32_t>(off / kPage + 1);
        auto page = decode_page(k, pgno, file.data() + off);
        EXPECT_TRUE(page.has_value()) << "page " << pgno << " fails its tag";
        if (!page)
            return {};
        out.insert(out.end(), page->begin(), page->end());
    }
    EXPECT_EQ(out[16], 0x10); // page size 4096
    EXPECT_EQ(out[17], 0x00);
    EXPECT_EQ(out[20], 80); // reserved bytes per page
    return out;
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// SQLite's WAL checksum as the file format documents it.
void wal_checksum(bool big_endian, const std::uint8_t* p, std::size_t n, std::uint32_t s[2]) {
    for (std::size_t i = 0; i < n; i += 8) {
        std::uint32_t w[2];
        for (int j = 0; j < 2; ++j) {
            const std::uint8_t* q = p + i + 4 * j;
            w[j] = big_endian ? be32(q)
                              : (std::uint32_t{q[0]} | std::uint32_t{q[1]} << 8 | std::uint32_t{q[2]} << 16 |
                                 std::uint32_t{q[3]} << 24);
        }
        s[0] += w[0] + s[1];
        s[1] += w[1] + s[0];
    }
}

struct WalFrame {
    std::uint32_t pgno;
    Bytes plain;
};

// The frames of a WAL whose checksums (over the stored, encrypted pages) chain from the header,
// each page checked and decrypted.
std::vector<WalFrame> decode_wal(const Bytes& wal, const Keys& k) {
    std::vector<WalFrame> frames;
    if (wal.size() < 32)
        return frames;
    const bool big = (wal[3] & 1) != 0;
    std::uint32_t s[2] = {be32(&wal[24]), be32(&wal[28])};
    for (std::size_t off = 32; off + 24 + kPage <= wal.size(); off += 24 + kPage) {
        const std::uint8_t* h = &wal[off];
        if (std::memcmp(h + 8, &wal[16], 8) != 0)
            break;
        std::uint32_t t[2] = {s[0], s[1]};
        wal_checksum(big, h, 8, t);
        wal_checksum(big, h + 24, kPage, t);
        if (t[0] != be32(h + 16) || t[1] != be32(h + 20))
            break;
        s[0] = t[0];
        s[1] = t[1];
        auto page = decode_page(k, be32(h), h + 24);
        EXPECT_TRUE(page.has_value()) << "WAL frame page fails its tag";
        if (!page)
            break;
        frames.push_back({be32(h), std::move(*page)});
    }
    return frames;
}

void fill_ledger(Conn& c, int rows = 200) {
    ASSERT_EQ(c.exec("CREATE TABLE IF NOT EXISTS r(id INTEGER PRIMARY KEY, name TEXT, password TEXT);"
                     "CREATE INDEX IF NOT EXISTS r_name ON r(name);"
                     "CREATE VIRTUAL TABLE IF NOT EXISTS r_fts USING fts5(name, content='r', content_rowid='id',"
                     " tokenize='trigram');"),
              SQLITE_OK);
    ASSERT_EQ(c.exec("BEGIN"), SQLITE_OK);
    for (int i = 0; i < rows; ++i) {
        const std::string name = "archive-" + std::to_string(i) + ".zip";
        ASSERT_EQ(c.exec("INSERT INTO r(name, password) VALUES('" + name + "', '" + kSecret +
                         "');"
                         "INSERT INTO r_fts(rowid, name) VALUES(last_insert_rowid(), '" +
                         name + "');"),
                  SQLITE_OK);
    }
    ASSERT_EQ(c.exec("COMMIT"), SQLITE_OK);
}

// Runs `body` in a child process that dies without closing anything (as a crash would).
void in_child_that_dies(const std::function<void()>& body) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child's work failed";
}

const std::string kKeyHex = "8E1F05A6C3D2B1A09F8E7D6C5B4A39281706F5E4D3C2B1A0FFEEDDCCBBAA9988";
const std::string kOtherKeyHex = "0000000000000000000000000000000000000000000000000000000000000001";

// A new file under kKeyHex in the given journal mode ("wal", "delete") with `rows` rows, closed again.
// Reads every row, the full-text index and every page of a fill_ledger() database; the result code
// of the first read that fails, or SQLITE_OK.
int read_everything(Conn& c) {
    int rc = SQLITE_OK;
    c.rows("SELECT count(*), sum(length(password)) FROM r", &rc);
    if (rc == SQLITE_OK)
        c.rows("SELECT count(*) FROM r_fts WHERE r_fts MATCH 'chive'", &rc);
    if (rc == SQLITE_OK)
        c.rows("PRAGMA integrity_check", &rc);
    return rc;
}

// A ledger of `rows` rows under kKeyHex, in the journal mode SQLite starts in.
void new_ledger(const fs::path& db, int rows) {
    Conn c = Conn::cipher(db);
    c.key_raw(kKeyHex);
    fill_ledger(c, rows);
}

void new_ledger(const fs::path& db, const std::string& journal_mode, int rows) {
    Conn c = Conn::cipher(db);
    c.key_raw(kKeyHex);
    ASSERT_EQ(c.one("PRAGMA journal_mode = " + journal_mode), journal_mode);
    fill_ledger(c, rows);
}

// In a child: a connection to `db` under kKeyHex; the child ends with status 3 when the file does
// not open.
Conn child_connection(const fs::path& db) {
    auto opened = ledger::cipher_open_connection(db.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (!opened.ok())
        ::_exit(3);
    Conn c(*opened);
    c.key_raw(kKeyHex);
    return c;
}

// Runs `body` on a connection to `db` under kKeyHex in a child that dies without closing it.
void in_child_that_dies_on(const fs::path& db, const std::function<void(Conn&)>& body) {
    in_child_that_dies([&] {
        Conn c = child_connection(db);
        body(c);
        ::_exit(0); // before c closes, as a crash would
    });
}

} // namespace

TEST(LedgerCipher, ReadsTheReferenceFileAndRefusesOtherKeys) {
    test::TempDir dir;
    const fs::path db = copy_fixture(dir);
    const Bytes before = read_all(db);
    {
        Conn c = Conn::cipher(db);
        c.key_raw(kFixtureKeyHex);
        ASSERT_EQ(c.probe(), SQLITE_OK);
        EXPECT_EQ(c.one("PRAGMA user_version"), "8");
        EXPECT_EQ(c.one("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(c.rows("SELECT label FROM t ORDER BY id"),
                  (std::vector<std::string>{"report-2026.zip", "写真アルバム.zip", "big.bin"}));
        EXPECT_EQ(c.one("SELECT note FROM t WHERE id = 2"), "家族の旅行");
        EXPECT_EQ(c.one("SELECT length(note) FROM t WHERE id = 3"), "4000");
        EXPECT_EQ(c.one("SELECT rowid FROM t_fts WHERE t_fts MATCH 'terly'"), "1");
    }
    EXPECT_EQ(read_all(db), before) << "reading must not change the file";

    // The key in lower case is the same key.
    std::string lower(kFixtureKeyHex);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    for (const std::string& hex : {lower, kOtherKeyHex}) {
        Conn c = Conn::cipher(db);
        c.key_raw(hex);
        EXPECT_EQ(c.probe(), hex == lower ? SQLITE_OK : SQLITE_NOTADB);
    }
    {
        Conn c = Conn::cipher(db);
        EXPECT_EQ(c.probe(), SQLITE_NOTADB) << "no key";
        ASSERT_EQ(c.exec("PRAGMA key = 'a passphrase';"), SQLITE_OK);
        EXPECT_EQ(c.probe(), SQLITE_NOTADB) << "a passphrase is not the raw key";
    }
    EXPECT_EQ(read_all(db), before);
}

// What we write to the reference file must stay in its format: SQLCipher reads it after a
// checkpoint. The independent decoder stands in for SQLCipher here.
TEST(LedgerCipher, WritesIntoTheReferenceFileInItsFormat) {
    test::TempDir dir;
    const fs::path db = copy_fixture(dir);
    const Bytes original = read_all(db);
    const Bytes salt_before(original.begin(), original.begin() + 16);
    {
        Conn c = Conn::cipher(db);
        c.key_raw(kFixtureKeyHex);
        ASSERT_EQ(c.one("PRAGMA journal_mode = WAL"), "wal");
        ASSERT_EQ(c.exec("INSERT INTO t(label, note) VALUES('new.zip', 'added by kesra');"
                         "INSERT INTO t_fts(rowid, label, note) VALUES(last_insert_rowid(), 'new.zip', "
                         "'added by kesra');"),
                  SQLITE_OK);
        ASSERT_EQ(c.exec("PRAGMA wal_checkpoint(TRUNCATE);"), SQLITE_OK);
    }
    const Bytes file = read_all(db);
    EXPECT_TRUE(std::equal(salt_before.begin(), salt_before.end(), file.begin())) << "the salt stays";
    const Bytes plain = decode_database(file, unhex(kFixtureKeyHex));
    ASSERT_FALSE(plain.empty());
    const fs::path decoded = dir / "decoded.db";
    write_all(decoded, plain);
    Conn p = Conn::plain(decoded);
    EXPECT_EQ(p.one("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(p.one("SELECT count(*) FROM t"), "4");
    EXPECT_EQ(p.one("SELECT label FROM t WHERE id = 4"), "new.zip");
    EXPECT_EQ(p.one("PRAGMA user_version"), "8");
}

// A new ledger: every page is the format's, nothing readable is on disk, and the plain image holds
// what was written (FTS5 trigram included).
TEST(LedgerCipher, NewFileDecodesPageByPageAndHoldsNothingInTheClear) {
    struct Case {
        const char* name;
        std::string pragma;
        Bytes key;
        bool passphrase;
    };
    const std::vector<Case> cases = {
        {"raw key", raw_key_pragma(kKeyHex), unhex(kKeyHex), false},
        {"passphrase", "PRAGMA key = 'correct horse battery staple';",
         Bytes(crypto::as_bytes("correct horse battery staple").begin(),
               crypto::as_bytes("correct horse battery staple").end()),
         true},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        test::TempDir dir;
        const fs::path db = dir / "kesra.db";
        {
            Conn c = Conn::cipher(db);
            ASSERT_EQ(c.exec("PRAGMA cipher_log_level = NONE;"), SQLITE_OK);
            ASSERT_EQ(c.exec(tc.pragma), SQLITE_OK);
            ASSERT_EQ(c.probe(), SQLITE_OK);
            ASSERT_EQ(c.one("PRAGMA journal_mode = WAL"), "wal");
            fill_ledger(c);
            EXPECT_EQ(c.one("SELECT name FROM r_fts WHERE r_fts MATCH '\"ive-17.z\"'"), "archive-17.zip");
            EXPECT_EQ(c.one("SELECT count(*) FROM r WHERE name LIKE 'archive-1%'"), "111");
            ASSERT_EQ(c.exec("PRAGMA user_version = 8; PRAGMA wal_checkpoint(TRUNCATE);"), SQLITE_OK);
        }
        const Bytes file = read_all(db);
        EXPECT_FALSE(starts_with_sqlite_header(file));
        EXPECT_FALSE(contains(file, kSecret));
        EXPECT_FALSE(contains(file, "archive-17.zip"));
        const Bytes plain = decode_database(file, tc.key, tc.passphrase);
        ASSERT_FALSE(plain.empty());
        EXPECT_TRUE(contains(plain, kSecret));
        const fs::path decoded = dir / "decoded.db";
        write_all(decoded, plain);
        Conn p = Conn::plain(decoded);
        EXPECT_EQ(p.one("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(p.one("SELECT count(*) FROM r WHERE password = '" + std::string(kSecret) + "'"), "200");
        EXPECT_EQ(p.one("PRAGMA user_version"), "8");

        Conn again = Conn::cipher(db);
        ASSERT_EQ(again.exec(tc.pragma), SQLITE_OK);
        EXPECT_EQ(again.one("SELECT count(*) FROM r"), "200");
    }
}

TEST(LedgerCipher, WithoutTheKeyNothingIsReadOrWritten) {
    test::TempDir dir;
    const fs::path db = dir / "kesra.db";
    {
        // No key at all: a new database cannot even be started.
        Conn c = Conn::cipher(db);
        EXPECT_NE(c.exec("CREATE TABLE x(a); INSERT INTO x VALUES('" + std::string(kSecret) + "');"), SQLITE_OK);
    }
    EXPECT_FALSE(starts_with_sqlite_header(read_all(db)));
    EXPECT_FALSE(contains(read_all(db), kSecret));
    fs::remove(db);
    new_ledger(db, 20);
    const Bytes before = read_all(db);
    for (const std::optional<std::string>& key : {std::optional<std::string>{}, std::optional(kOtherKeyHex)}) {
        Conn c = Conn::cipher(db);
        if (key)
            c.key_raw(*key);
        EXPECT_EQ(c.probe(), SQLITE_NOTADB);
        EXPECT_NE(c.exec("INSERT INTO r(name) VALUES('x')"), SQLITE_OK);
        EXPECT_NE(c.exec("PRAGMA journal_mode = WAL"), SQLITE_OK);
    }
    EXPECT_EQ(read_all(db), before);
    {
        Conn c = Conn::cipher(db);
        EXPECT_NE(c.exec("PRAGMA key = '';"), SQLITE_OK) << "an empty key would mean no encryption";
        EXPECT_NE(c.exec("PRAGMA cipher_page_size = 1024;"), SQLITE_OK) << "settings are SQLCipher's defaults";
        EXPECT_NE(c.exec("PRAGMA cipher_log_level = LOUD;"), SQLITE_OK);
        EXPECT_EQ(c.one("PRAGMA cipher_log_level = ERROR"), "ERROR");
    }
}

// A byte changed anywhere in a page is an error, never other data.
TEST(LedgerCipher, TamperedPagesAreErrors) {
    test::TempDir dir;
    const fs::path db = dir / "kesra.db";
    new_ledger(db, 300);
    const Bytes good = read_all(db);
    ASSERT_GE(good.size(), 4 * kPage);
    struct Case {
        const char* what;
        std::size_t offset;
        int expected;
    };
    const Case cases[] = {
        {"salt", 3, SQLITE_NOTADB},
        // The key opens the other pages, so a changed first page is damage, not a wrong key.
        {"page 1 ciphertext", 100, SQLITE_CORRUPT},
        {"page 1 IV", kPage - 80 + 2, SQLITE_CORRUPT},
        {"page 1 tag", kPage - 1, SQLITE_CORRUPT},
        {"page 2 ciphertext", kPage + 2000, SQLITE_CORRUPT},
        {"last page tag", good.size() - 10, SQLITE_CORRUPT},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        Bytes bad = good;
        bad[tc.offset] ^= 0x01;
        write_all(db, bad);
        Conn c = Conn::cipher(db);
        c.key_raw(kKeyHex);
        EXPECT_EQ(read_everything(c) & 0xff, tc.expected);
    }
}

TEST(LedgerCipher, WalFramesAreEncryptedInSqlcipherForm) {
    test::TempDir dir;
    const fs::path db = dir / "kesra.db";
    Conn c = Conn::cipher(db);
    c.key_raw(kKeyHex);
    ASSERT_EQ(c.one("PRAGMA journal_mode = WAL"), "wal");
    ASSERT_EQ(c.exec("PRAGMA wal_autocheckpoint = 0;"), SQLITE_OK);
    fill_ledger(c, 300);
    ASSERT_EQ(c.exec("UPDATE r SET name = name || '-renamed' WHERE id % 7 = 0;"), SQLITE_OK);

    const Bytes wal = read_all(dir / "kesra.db-wal");
    ASSERT_GT(wal.size(), 32 + 24 + kPage);
    EXPECT_FALSE(contains(wal, kSecret));
    EXPECT_FALSE(contains(wal, "SQLite format 3"));
    EXPECT_FALSE(contains(wal, "archive-17.zip"));
    const Bytes main = read_all(db);
    const Keys k = keys_for(unhex(kKeyHex), false, main.data());
    const auto frames = decode_wal(wal, k);
    EXPECT_EQ(frames.size(), (wal.size() - 32) / (24 + kPage)) << "every frame chains over its ciphertext";
    bool secret_inside = false;
    for (const auto& f : frames)
        secret_inside = secret_inside || contains(f.plain, kSecret);
    EXPECT_TRUE(secret_inside);
    EXPECT_EQ(c.one("SELECT count(*) FROM r WHERE name LIKE '%-renamed'"), "42");
}

// A checkpoint moves each page from the WAL into the database file as it is stored, as SQLCipher
// copies it (same IV, same tag): nothing is decrypted or encrypted again, and what the connection
// reads afterwards, the pages now in the file, is the data it wrote.
TEST(LedgerCipher, ACheckpointCopiesEachStoredPageAsItIs) {
    test::TempDir dir;
    const fs::path db = dir / "kesra.db";
    Conn c = Conn::cipher(db);
    c.key_raw(kKeyHex);
    ASSERT_EQ(c.one("PRAGMA journal_mode = WAL"), "wal");
    ASSERT_EQ(c.exec("PRAGMA wal_autocheckpoint = 0;"), SQLITE_OK);
    fill_ledger(c, 300);
    ASSERT_EQ(c.exec("UPDATE r SET name = name || '-renamed' WHERE id % 7 = 0;"), SQLITE_OK);

    // The last frame of each page holds what the checkpoint must copy.
    const Bytes wal = read_all(dir / "kesra.db-wal");
    std::map<std::uint32_t, Bytes> latest;
    for (std::size_t off = 32; off + 24 + kPage <= wal.size(); off += 24 + kPage)
        latest[be32(&wal[off])] = Bytes(wal.begin() + static_cast<std::ptrdiff_t>(off + 24),
                                        wal.begin() + static_cast<std::ptrdiff_t>(off + 24 + kPage));
    ASSERT_GT(latest.size(), 5u);
    ASSERT_EQ(c.exec("PRAGMA wal_checkpoint(TRUNCATE);"), SQLITE_OK);
    const Bytes main = read_all(db);
    for (const auto& [pgno, stored] : latest) {
        ASSERT_GE(main.size(), pgno * kPage);
        EXPECT_TRUE(
            std::equal(stored.begin(), stored.end(), main.begin() + static_cast<std::ptrdiff_t>((pgno - 1) * kPage)))
            << "page " << pgno;
    }
    // Reads now come from the file, through the codec again.
    ASSERT_EQ(c.exec("PRAGMA cache_size = 0;"), SQLITE_OK);
    EXPECT_EQ(c.one("SELECT count(*) FROM r WHERE name LIKE '%-renamed'"), "42");
    EXPECT_EQ(c.one("PRAGMA integrity_check"), "ok");
    ASSERT_EQ(c.exec("UPDATE r SET password = 'after' WHERE id = 1;"), SQLITE_OK);
    EXPECT_EQ(c.one("SELECT password FROM r WHERE id = 1"), "after");
}

// A process that dies with committed frames in the WAL: the next opener recovers them through the
// codec (with the wal-index left behind, and rebuilt from the WAL alone when it is gone); with a
// wrong key it learns that the key is wrong, not that the file is damaged.
TEST(LedgerCipher, HotWalIsRecoveredAfterACrash) {
    for (const bool drop_index : {false, true}) {
        SCOPED_TRACE(drop_index ? "wal-index removed" : "wal-index kept");
        test::TempDir dir;
        const fs::path db = dir / "kesra.db";
        ASSERT_NO_FATAL_FAILURE(new_ledger(db, "wal", 10));
        in_child_that_dies_on(db, [&](Conn& c) {
            c.exec("PRAGMA wal_autocheckpoint = 0;");
            fill_ledger(c, 150);
            c.exec("UPDATE r SET password = 'changed' WHERE id <= 5;");
            ::_exit(::testing::Test::HasFailure() ? 6 : 0); // no close, no checkpoint
        });
        ASSERT_GT(fs::file_size(dir / "kesra.db-wal"), 0u);
        if (drop_index)
            fs::remove(dir / "kesra.db-shm");
        {
            Conn wrong = Conn::cipher(db);
            wrong.key_raw(kOtherKeyHex);
            EXPECT_EQ(wrong.probe(), SQLITE_NOTADB);
        }
        Conn c = Conn::cipher(db);
        c.key_raw(kKeyHex);
        EXPECT_EQ(c.one("SELECT count(*) FROM r"), "160");
        EXPECT_EQ(c.one("SELECT count(*) FROM r WHERE password = 'changed'"), "5");
        EXPECT_EQ(c.one("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(c.one("SELECT count(*) FROM r_fts WHERE r_fts MATCH '\"ive-149\"'"), "1");
    }
}

// A transaction larger than the page cache writes frames before COMMIT and then rewrites some of
// them in place, and reads them again; SQLite then recomputes the checksums of those frames, which this layer must turn
// into checksums over the new ciphertext. A savepoint rolled back in between makes SQLite write
// over frames it had written already, with their headers.
TEST(LedgerCipher, FramesRewrittenInsideATransactionKeepAValidChain) {
    struct Case {
        const char* what;
        std::vector<std::string> steps;
    };
    const auto round = [](int n) { return "UPDATE r SET password = 'round-" + std::to_string(n) + "-' || id;"; };
    const Case cases[] = {
        {"three rounds", {round(0), round(1), round(2)}},
        {"a savepoint rolled back", {round(0), "SAVEPOINT s;", round(1), "ROLLBACK TO s;", "RELEASE s;", round(2)}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        test::TempDir dir;
        const fs::path db = dir / "kesra.db";
        ASSERT_NO_FATAL_FAILURE(new_ledger(db, "wal", 300));
        in_child_that_dies_on(db, [&](Conn& c) {
            c.exec("PRAGMA wal_autocheckpoint = 0; PRAGMA cache_size = 2;");
            c.exec("BEGIN;");
            for (const std::string& step : tc.steps)
                if (c.exec(step) != SQLITE_OK)
                    ::_exit(4);
            // Read back inside the transaction: pages this layer holds before they reach the file.
            if (c.one("SELECT count(*) FROM r WHERE password = 'round-2-' || id") != "300")
                ::_exit(6);
            ::_exit(c.exec("COMMIT;") == SQLITE_OK ? 0 : 5);
        });
        fs::remove(dir / "kesra.db-shm");
        const Bytes wal = read_all(dir / "kesra.db-wal");
        const Bytes main = read_all(db);
        const auto frames = decode_wal(wal, keys_for(unhex(kKeyHex), false, main.data()));
        EXPECT_EQ(frames.size(), (wal.size() - 32) / (24 + kPage));
        Conn c = Conn::cipher(db);
        c.key_raw(kKeyHex);
        EXPECT_EQ(c.one("SELECT count(*) FROM r WHERE password = 'round-2-' || id"), "300");
        EXPECT_EQ(c.one("PRAGMA integrity_check"), "ok");
    }
}

// Writes that start failing part way through a transaction larger than the page cache (frames
// spilled, pages rewritten in place, the commit frame, the checksums redone): whatever reached the
// WAL, the database opens afterwards whole, with the transaction in full when COMMIT said so and
// not at all when it failed.
TEST(LedgerCipher, WritesFailingInsideATransactionLeaveItWholeOrNotThere) {
    constexpr int kRows = 2000;
    const auto attempt = [](const fs::path& dir, rlim_t limit) {
        const fs::path db = dir / "kesra.db";
        int pipe_fds[2];
        EXPECT_EQ(::pipe(pipe_fds), 0);
        in_child_that_dies_on(db, [&](Conn& c) {
            c.exec("PRAGMA wal_autocheckpoint = 0; PRAGMA cache_size = 2;");
            ::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
            const rlimit lim{limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &lim) != 0)
                ::_exit(8);
            bool done = c.exec("BEGIN;") == SQLITE_OK;
            for (int n = 0; n < 3 && done; ++n)
                done = c.exec("UPDATE r SET password = 'round-" + std::to_string(n) + "-' || id;") == SQLITE_OK;
            done = done && c.exec("COMMIT;") == SQLITE_OK;
            const char outcome = done ? 'c' : 'f';
            if (::write(pipe_fds[1], &outcome, 1) != 1)
                ::_exit(9);
        });
        char outcome = 0;
        EXPECT_EQ(::read(pipe_fds[0], &outcome, 1), 1);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return outcome;
    };
    // The WAL one whole transaction makes, then limits that cut it at points along the way.
    std::uintmax_t whole = 0;
    {
        test::TempDir dir;
        ASSERT_NO_FATAL_FAILURE(new_ledger(dir / "kesra.db", "wal", kRows));
        ASSERT_EQ(attempt(dir.path(), RLIM_INFINITY), 'c');
        whole = fs::file_size(dir / "kesra.db-wal");
    }
    ASSERT_GT(whole, 16 * static_cast<std::uintmax_t>(kPage));
    std::set<char> seen;
    for (int tenth = 1; tenth <= 10; ++tenth) {
        // Not below the wal-index, which must grow to 32 KiB; the main file is not written.
        const auto limit = std::max<std::uintmax_t>(32768, whole * static_cast<std::uintmax_t>(tenth) / 10 - 1);
        SCOPED_TRACE("limit " + std::to_string(limit) + " of " + std::to_string(whole));
        test::TempDir dir;
        const fs::path db = dir / "kesra.db";
        ASSERT_NO_FATAL_FAILURE(new_ledger(db, "wal", kRows));
        const char outcome = attempt(dir.path(), static_cast<rlim_t>(limit));
        ASSERT_TRUE(outcome == 'c' || outcome == 'f');
        seen.insert(outcome);
        fs::remove(dir / "kesra.db-shm");
        Conn c = Conn::cipher(db);
        c.key_raw(kKeyHex);
        EXPECT_EQ(c.one("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(c.one("SELECT count(*) FROM r"), std::to_string(kRows));
        EXPECT_EQ(c.one("SELECT count(*) FROM r WHERE password = 'round-2-' || id"),
                  outcome == 'c' ? std::to_string(kRows) : "0");
    }
    EXPECT_TRUE(seen.count('f')) << "no limit stopped the transaction";
}

// The codec remembers the stored pages it has checked, so that a page read again needs no second
// tag check; a page changed on disk after it was read must still fail, in the database file and
// in the WAL alike.
TEST(LedgerCipher, APageChangedAfterItWasReadIsStillAnError) {
    struct Case {
        const char* what;
        const char* journal_mode;
        bool in_wal;
    };
    for (const Case& tc : {Case{"database file", "delete", false}, Case{"WAL frame", "wal", true}}) {
        SCOPED_TRACE(tc.what);
        test::TempDir dir;
        const fs::path db = dir / "kesra.db";
        Conn c = Conn::cipher(db);
        c.key_raw(kKeyHex);
        ASSERT_EQ(c.one(std::string("PRAGMA journal_mode = ") + tc.journal_mode), tc.journal_mode);
        ASSERT_EQ(c.exec("PRAGMA wal_autocheckpoint = 0;"), SQLITE_OK);
        fill_ledger(c, 300);
        ASSERT_EQ(c.one("PRAGMA integrity_check"), "ok");
        sqlite3_db_release_memory(c.get());
        ASSERT_EQ(c.one("PRAGMA integrity_check"), "ok") << "every page read again, from what the codec kept";

        // One byte of the page SQLite reads next: page 2 of the file, or the page of the WAL's last
        // frame (the newest copy of its page).
        const fs::path file = tc.in_wal ? dir / "kesra.db-wal" : db;
        const auto size = fs::file_size(file);
        ASSERT_GT(size, 2 * kPage);
        const std::uint64_t at = tc.in_wal ? size - kPage + 700 : kPage + 700;
        {
            std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
            f.seekg(static_cast<std::streamoff>(at));
            char b = 0;
            f.read(&b, 1);
            b = static_cast<char>(b ^ 0x20);
            f.seekp(static_cast<std::streamoff>(at));
            f.write(&b, 1);
            ASSERT_TRUE(f.flush());
        }
        sqlite3_db_release_memory(c.get());
        EXPECT_EQ(read_everything(c) & 0xff, SQLITE_CORRUPT);
    }
}

// A frame whose page was changed and whose checksum was then recomputed (which needs no key)
// passes SQLite's own check; the tag still stops it.
TEST(LedgerCipher, ForgedWalFrameIsAnError) {
    test::TempDir dir;
    const fs::path db = dir / "kesra.db";
    ASSERT_NO_FATAL_FAILURE(new_ledger(db, "wal", 10));
    in_child_that_dies_on(db, [&](Conn& c) {
        c.exec("PRAGMA wal_autocheckpoint = 0;");
        ::_exit(c.exec("UPDATE r SET password = 'in the wal' WHERE id = 3;") == SQLITE_OK ? 0 : 4);
    });
    Bytes wal = read_all(dir / "kesra.db-wal");
    ASSERT_GE(wal.size(), 32 + 24 + kPage);
    const bool big = (wal[3] & 1) != 0;
    std::uint32_t s[2] = {be32(&wal[24]), be32(&wal[28])};
    bool changed = false;
    for (std::size_t off = 32; off + 24 + kPage <= wal.size(); off += 24 + kPage) {
        if (!changed) {
            wal[off + 24 + 500] ^= 0x40;
            changed = true;
        }
        wal_checksum(big, &wal[off], 8, s);
        wal_checksum(big, &wal[off + 24], kPage, s);
        for (int i = 0; i < 4; ++i) {
            wal[off + 16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(s[0] >> (24 - 8 * i));
            wal[off + 20 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(s[1] >> (24 - 8 * i));
        }
    }
    write_all(dir / "kesra.db-wal", wal);
    Conn c = Conn::cipher(db);
    c.key_raw(kKeyHex);
    int rc = SQLITE_OK;
    c.rows("SELECT password FROM r WHERE id = 3", &rc);
    if (rc == SQLITE_OK)
        c.rows("PRAGMA integrity_check", &rc);
    EXPECT_EQ(rc & 0xff, SQLITE_CORRUPT);
}

// A process that dies in the middle of a large transaction in rollback-journal mode, after pages
// already went to the database file: the journal holds the old pages encrypted, and the next
// opener rolls them back through the codec.
TEST(LedgerCipher, HotRollbackJournalIsEncryptedAndRolledBack) {
    test::TempDir dir;
    const fs::path db = dir / "kesra.db";
    ASSERT_NO_FATAL_FAILURE(new_ledger(db, "delete", 400));
    const fs::path journal = dir / "kesra.db-journal";
    Bytes journal_bytes;
    in_child_that_dies_on(db, [&](Conn& c) {
        c.exec("PRAGMA cache_size = 2;"); // spill changed pages into the file before COMMIT
        const bool done = c.exec("BEGIN;") == SQLITE_OK &&
                          c.exec("UPDATE r SET password = 'overwritten', name = name || '-x';") == SQLITE_OK &&
                          c.exec("DELETE FROM r WHERE id > 300;") == SQLITE_OK;
        ::_exit(done ? 0 : 4);
    });
    ASSERT_TRUE(fs::exists(journal));
    journal_bytes = read_all(journal);
    ASSERT_GT(journal_bytes.size(), 2 * kPage);
    EXPECT_FALSE(contains(journal_bytes, "SQLite format 3"));
    EXPECT_FALSE(contains(journal_bytes, kSecret)) << "old page images are encrypted";
    EXPECT_FALSE(contains(journal_bytes, "archive-17.zip"));
    // The crash left changed pages in the database file itself, so the journal must be played back.
    EXPECT_TRUE(contains(decode_database(read_all(db), unhex(kKeyHex)), "overwritten"));

    Conn c = Conn::cipher(db);
    c.key_raw(kKeyHex);
    EXPECT_EQ(c.one("SELECT count(*) FROM r"), "400");
    EXPECT_EQ(c.one("SELECT count(*) FROM r WHERE password = '" + std::string(kSecret) + "'"), "400");
    EXPECT_EQ(c.one("PRAGMA integrity_check"), "ok");
    EXPECT_FALSE(fs::exists(journal));
}

TEST(LedgerCipher, VacuumIntoWritesTheTargetUnderTheSameKey) {
    test::TempDir dir;
    const fs::path db = dir / "kesra.db";
    const fs::path snap = dir / "snapshot.db";
    Conn c = Conn::cipher(db);
    c.key_raw(kKeyHex);
    ASSERT_EQ(c.one("PRAGMA journal_mode = WAL"), "wal");
    fill_ledger(c, 250);
    ASSERT_EQ(c.exec("PRAGMA user_version = 8;"), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(c.get(), "VACUUM INTO ?1", -1, &st, nullptr), SQLITE_OK);
    sqlite3_bind_text(st, 1, snap.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(c.get());
    sqlite3_finalize(st);

    const Bytes file = read_all(snap);
    EXPECT_FALSE(starts_with_sqlite_header(file));
    EXPECT_FALSE(contains(file, kSecret));
    const Bytes source = read_all(db);
    EXPECT_FALSE(std::equal(file.begin(), file.begin() + 16, source.begin())) << "a salt of its own";
    const Bytes plain = decode_database(file, unhex(kKeyHex));
    ASSERT_FALSE(plain.empty());
    EXPECT_TRUE(contains(plain, kSecret));
    EXPECT_FALSE(fs::exists(dir / "snapshot.db-journal"));

    Conn s = Conn::cipher(snap);
    s.key_raw(kKeyHex);
    EXPECT_EQ(s.one("SELECT count(*) FROM r"), "250");
    EXPECT_EQ(s.one("PRAGMA user_version"), "8");
    EXPECT_EQ(s.one("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(s.one("SELECT name FROM r_fts WHERE r_fts MATCH '\"ive-249\"'"), "archive-249.zip");
    Conn wrong = Conn::cipher(snap);
    wrong.key_raw(kOtherKeyHex);
    EXPECT_EQ(wrong.probe(), SQLITE_NOTADB);

    // The ledger's connection keeps working after the copy.
    EXPECT_EQ(c.one("SELECT count(*) FROM r"), "250");
}

// A connection opened on the VFS without the codec's opener cannot hand its key on: the copy fails
// and leaves nothing readable behind.
TEST(LedgerCipher, VacuumIntoWithoutInheritanceFailsClosed) {
    test::TempDir dir;
    const fs::path db = dir / "kesra.db";
    new_ledger(db, 50);
    ASSERT_TRUE(ledger::cipher_vfs_register().ok());
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READWRITE, ledger::kCipherVfsName), SQLITE_OK);
    Conn c(raw);
    ASSERT_EQ(c.exec(raw_key_pragma(kKeyHex)), SQLITE_OK);
    EXPECT_EQ(c.one("SELECT count(*) FROM r"), "50");
    const fs::path snap = dir / "snapshot.db";
    EXPECT_NE(c.exec("VACUUM INTO '" + snap.string() + "'"), SQLITE_OK);
    if (fs::exists(snap)) {
        EXPECT_FALSE(starts_with_sqlite_header(read_all(snap)));
        EXPECT_FALSE(contains(read_all(snap), kSecret));
    }
}

// The codec sends the frames of a transaction in batches. Whatever the size of a commit, next to
// the batch size or past it, what COMMIT returned is on disk whole: a process that dies right
// after it leaves a WAL that the next opener recovers alone (its wal-index gone), every frame
// chained over its stored page and tagged under its own page number.
TEST(LedgerCipher, CommitsOfEverySizeReachTheDiskWhole) {
    // One row per page, or nearly.
    for (const int rows : {1, 22, 23, 24, 25, 47, 48, 49, 130}) {
        SCOPED_TRACE(testing::Message() << rows << " rows of a page each");
        test::TempDir dir;
        const fs::path db = dir / "kesra.db";
        ASSERT_NO_FATAL_FAILURE(new_ledger(db, "wal", 1));
        in_child_that_dies_on(db, [&](Conn& c) {
            c.exec("PRAGMA wal_autocheckpoint = 0;");
            const bool done =
                c.exec("CREATE TABLE big(id INTEGER PRIMARY KEY, body BLOB);") == SQLITE_OK &&
                c.exec("BEGIN;") == SQLITE_OK &&
                c.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(rows) + ") INSERT INTO big(body) SELECT randomblob(3600) FROM n;") == SQLITE_OK &&
                c.exec("COMMIT;") == SQLITE_OK;
            ::_exit(done ? 0 : 4);
        });
        fs::remove(dir / "kesra.db-shm");
        const Bytes wal = read_all(dir / "kesra.db-wal");
        const auto frames = decode_wal(wal, keys_for(unhex(kKeyHex), false, read_all(db).data()));
        EXPECT_EQ(frames.size(), (wal.size() - 32) / (24 + kPage));
        EXPECT_GE(frames.size(), static_cast<std::size_t>(rows));
        Conn c = Conn::cipher(db);
        c.key_raw(kKeyHex);
        EXPECT_EQ(c.one("SELECT count(*) FROM big WHERE length(body) = 3600"), std::to_string(rows));
        EXPECT_EQ(c.one("PRAGMA integrity_check"), "ok");
    }
}

// Frames a transaction spilled and then rolled back, some perhaps still queued in the codec, must
// never land over what another connection commits at the same place of the WAL afterwards; and
// each connection sees the other's commit at once. Checked after a crash, from the WAL alone.
TEST(LedgerCipher, RolledBackFramesNeverOverwriteAnotherConnectionsCommit) {
    test::TempDir dir;
    const fs::path db = dir / "kesra.db";
    ASSERT_NO_FATAL_FAILURE(new_ledger(db, "wal", 300));
    constexpr int kRounds = 6;
    in_child_that_dies_on(db, [&](Conn& a) {
        Conn b = child_connection(db);
        a.exec("PRAGMA wal_autocheckpoint = 0; PRAGMA cache_size = 2;");
        b.exec("PRAGMA wal_autocheckpoint = 0;");
        for (int round = 0; round < kRounds; ++round) {
            const std::string mark = "-b" + std::to_string(round);
            // A changes every row (its pages spill into the WAL) and gives it all up.
            if (a.exec("BEGIN;") != SQLITE_OK ||
                a.exec("UPDATE r SET password = 'rolled back', name = name || '-a';") != SQLITE_OK ||
                a.exec("ROLLBACK;") != SQLITE_OK)
                ::_exit(4);
            // B writes where A's frames were.
            if (b.exec("UPDATE r SET name = name || '" + mark + "' WHERE id % 6 = " + std::to_string(round) + ";") !=
                SQLITE_OK)
                ::_exit(5);
            // A reads the WAL again, and writes after B.
            if (a.one("SELECT count(*) FROM r WHERE name LIKE '%" + mark + "'") != "50" ||
                a.exec("UPDATE r SET password = 'a" + std::to_string(round) + "' WHERE id = 1;") != SQLITE_OK)
                ::_exit(6);
            if (b.one("SELECT password FROM r WHERE id = 1") != "a" + std::to_string(round))
                ::_exit(7);
        }
        ::_exit(0); // neither connection closes
    });
    fs::remove(dir / "kesra.db-shm");
    Conn c = Conn::cipher(db);
    c.key_raw(kKeyHex);
    EXPECT_EQ(c.one("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(c.one("SELECT count(*) FROM r WHERE password = 'rolled back' OR name LIKE '%-a%'"), "0");
    for (int round = 0; round < kRounds; ++round)
        EXPECT_EQ(c.one("SELECT count(*) FROM r WHERE name LIKE '%-b" + std::to_string(round) + "'"), "50") << round;
    EXPECT_EQ(c.one("SELECT password FROM r WHERE id = 1"), "a" + std::to_string(kRounds - 1));
}

// Another process reading while this one commits transactions larger than the codec's batch: every
// read succeeds and sees whole transactions only.
TEST(LedgerCipher, AReaderInAnotherProcessSeesWholeCommitsOnly) {
    test::TempDir dir;
    const fs::path db = dir / "kesra.db";
    ASSERT_NO_FATAL_FAILURE(new_ledger(db, "wal", 1));
    {
        Conn c = Conn::cipher(db);
        c.key_raw(kKeyHex);
        ASSERT_EQ(c.exec("CREATE TABLE big(id INTEGER PRIMARY KEY, body BLOB);"), SQLITE_OK);
    }
    constexpr int kCommits = 30, kRowsEach = 40;
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        Conn w = child_connection(db);
        w.exec("PRAGMA busy_timeout = 20000;");
        for (int i = 0; i < kCommits; ++i)
            if (w.exec("BEGIN IMMEDIATE; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(kRowsEach) + ") INSERT INTO big(body) SELECT randomblob(3600) FROM n; COMMIT;") !=
                SQLITE_OK)
                ::_exit(4);
        ::_exit(0);
    }
    Conn r = Conn::cipher(db);
    r.key_raw(kKeyHex);
    ASSERT_EQ(r.exec("PRAGMA busy_timeout = 20000;"), SQLITE_OK);
    int status = 0, reads = 0;
    bool done = false;
    while (!done) {
        done = ::waitpid(writer, &status, WNOHANG) == writer;
        int rc = SQLITE_OK;
        const auto got = r.rows("SELECT count(*), sum(length(body)) FROM big", &rc);
        ASSERT_EQ(rc, SQLITE_OK) << "read " << reads;
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(std::stoi(got[0]) % kRowsEach, 0) << "read " << reads << " saw part of a transaction";
        ++reads;
    }
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the writer's work failed";
    EXPECT_EQ(r.one("SELECT count(*) FROM big"), std::to_string(kCommits * kRowsEach));
    EXPECT_EQ(r.one("PRAGMA integrity_check"), "ok");
}
