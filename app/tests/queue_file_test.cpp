// The work queue file: the strict reader over a table of texts, the writer byte for byte, and what
// each outcome does to the file on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "jobs/queue_file.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

namespace kesra::app {
namespace {

using test::TempDir;

// Adds the members one by one in the order listed, which matters where the written text is
// compared byte for byte. A name listed twice ends with the later value.
OrderedJson object(std::initializer_list<std::pair<const char*, OrderedJson>> members) {
    OrderedJson out = OrderedJson::object();
    for (const auto& [k, v] : members)
        out[k] = v;
    return out;
}

// One complete record that the tests wrap in brackets to make a file. Its accepted_at is just "t":
// the reader asks for a string there, not for a date.
const std::string kCompress = R"({"v":1,"replay":{"kind":"compress","paths":["/a"],"opts":{}},"accepted_at":"t"})";

// Parsing is all or nothing: one bad record empties the result, even when good ones stand before
// it. The state tells the two refusals apart, because loading deletes a damaged file but keeps a
// newer one.
TEST(QueueFileReader, EveryRecordOrNothing) {
    using R = QueueFileRead;
    // Rows worth knowing before changing the reader: a member given twice is damage even when both
    // values are equal, kinds are case-sensitive, opts may be null but not absent, and a null
    // out_dir is accepted while false is not. Whitespace around the array is fine, but a byte
    // order mark or a second value is not.
    struct Case {
        std::string text;
        R state;
        std::size_t records;
    };
    // A version above 1 outranks damage elsewhere in the array: [5,{"v":2}] is newer although 5 is
    // no record. 4294967296 is 2^32, which would wrap to 0 in 32 bits and pass as an old version,
    // so the number must be compared at full width. The forms 1.0, "1" and -1 are damaged, since a
    // version has to be a non-negative integer.
    const std::vector<Case> cases = {
        {"[" + kCompress + "]", R::read, 1},
        {"[]", R::read, 0},
        {" \n[" + kCompress + "," + kCompress + "]\t\n", R::read, 2},
        {"", R::damaged, 0},
        {"  \n", R::damaged, 0},
        {"{}", R::damaged, 0},
        {"[" + kCompress + "] x", R::damaged, 0},
        {"[" + kCompress + "][]", R::damaged, 0},
        // The version: absent is 1, 0 and 1 are read, a newer one keeps the file for its version.
        {R"([{"replay":{"kind":"extract","path":"/a.zip"},"accepted_at":"t"}])", R::read, 1},
        {R"([{"v":0,"replay":{"kind":"extract","path":"/a.zip"},"accepted_at":"t"}])", R::read, 1},
        {"[" + kCompress + R"(,{"v":2,"anything":true}])", R::newer, 0},
        {R"([5,{"v":2}])", R::newer, 0},
        {R"([{"v":1.0,"replay":{"kind":"extract","path":"/a.zip"},"accepted_at":"t"}])", R::damaged, 0},
        {R"([{"v":"1","replay":{"kind":"extract","path":"/a.zip"},"accepted_at":"t"}])", R::damaged, 0},
        {R"([{"v":-1,"replay":{"kind":"extract","path":"/a.zip"},"accepted_at":"t"}])", R::damaged, 0},
        {R"([{"v":4294967296,"replay":{"kind":"extract","path":"/a.zip"},"accepted_at":"t"}])", R::newer, 0},
        {R"([{"v":1,"v":1,"replay":{"kind":"extract","path":"/a.zip"},"accepted_at":"t"}])", R::damaged, 0},
        // Required members with their types; other members are ignored.
        {R"([{"replay":{"kind":"extract","path":"/a.zip"}}])", R::damaged, 0},
        {R"([{"replay":{"kind":"extract","path":"/a.zip"},"accepted_at":5}])", R::damaged, 0},
        {R"([{"accepted_at":"t"}])", R::damaged, 0},
        {R"([{"replay":{"kind":"extract","path":"/a.zip"},"accepted_at":"any text","later":[1]}])", R::read, 1},
        {R"([{"replay":{"kind":"Extract","path":"/a.zip"},"accepted_at":"t"}])", R::damaged, 0},
        {R"([{"replay":{"kind":"extract","kind":"extract","path":"/a.zip"},"accepted_at":"t"}])", R::damaged, 0},
        {R"([{"replay":{"path":"/a.zip"},"accepted_at":"t"}])", R::damaged, 0},
        {R"([{"replay":{"kind":"extract","path":"/a.zip","path":"/b.zip"},"accepted_at":"t"}])", R::damaged, 0},
        {R"([{"replay":{"kind":"extract","path":"/a.zip","flat":"yes"},"accepted_at":"t"}])", R::damaged, 0},
        {R"([{"replay":{"kind":"extract","path":"/a.zip","dest_dir":3},"accepted_at":"t"}])", R::damaged, 0},
        {R"([{"replay":{"kind":"compress","paths":["/a",2],"opts":{}},"accepted_at":"t"}])", R::damaged, 0},
        {R"([{"replay":{"kind":"compress","paths":["/a"]},"accepted_at":"t"}])", R::damaged, 0},
        {R"([{"replay":{"kind":"compress_each","paths":[],"opts":null},"accepted_at":"t"}])", R::read, 1},
        {R"([{"replay":{"kind":"pdf_unprotect","path":"/a.pdf","out_dir":null},"accepted_at":"t"}])", R::read, 1},
        {R"([{"replay":{"kind":"pdf_unprotect","path":"/a.pdf","out_dir":false},"accepted_at":"t"}])", R::damaged, 0},
        {"\xef\xbb\xbf[]", R::damaged, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = queue_file_parse(c.text);
        EXPECT_EQ(got.state, c.state);
        EXPECT_EQ(got.records.size(), c.records);
    }
}

TEST(QueueFileReader, ReadsEachKindWithItsOptionalMembers) {
    const auto got = queue_file_parse(
        R"([{"replay":{"kind":"extract","path":"/a.zip"},"accepted_at":"2026-01-02T03:04:05.000006Z"},)"
        R"({"v":1,"replay":{"kind":"extract","path":"/b.zip","dest_dir":"/out","flat":true},"accepted_at":"x"},)"
        R"({"v":1,"replay":{"kind":"pdf_protect","paths":["/c.pdf"],"opts":{"mode":"random","length":20}},"accepted_at":"y"}])");
    ASSERT_EQ(got.state, QueueFileRead::read);
    // An ASSERT, because the lines below index the records and must not run on a shorter list.
    ASSERT_EQ(got.records.size(), 3u);
    // The text of this record has no version and comes back as 1. The absent dest_dir and flat
    // stay nullopt instead of becoming an empty string or false, so "not given" remains distinct
    // from a given value.
    EXPECT_EQ(got.records[0],
              (Waiting{1, ReplayExtract{"/a.zip", std::nullopt, std::nullopt}, "2026-01-02T03:04:05.000006Z"}));
    EXPECT_EQ(got.records[1], (Waiting{1, ReplayExtract{"/b.zip", "/out", true}, "x"}));
    EXPECT_EQ(got.records[2].replay,
              (Replay{ReplayPdfProtect{{"/c.pdf"}, object({{"mode", "random"}, {"length", 20}})}}));
}

TEST(QueueFileWriter, OneCompactArrayInQueueOrderWithNullForAbsentMembers) {
    // The records cover the awkward values: a space, a non-ASCII letter and a newline in paths, an
    // absent flag beside an explicit false, null options, and a byte that is not valid UTF-8.
    const std::vector<Waiting> records = {
        {1,
         ReplayCompress{{"/home/u/a b", "/home/u/caf\xc3\xa9\n"},
                        object({{"exclude_lookalikes", nullptr}, {"length", 20}, {"level", "max"}})},
         "2026-03-14T09:15:02.123456Z"},
        {1, ReplayExtract{"/x.zip", std::nullopt, false}, "t2"},
        {1, ReplayPdfUnprotect{"/y.pdf", "/out"}, "t3"},
        {1, ReplayCompressEach{{"/bad\xff"}, nullptr}, "t4"},
    };
    const std::string text = queue_file_text(records);
    // The file's exact bytes are fixed here, member order included. The newline in a path is
    // written as an escape, while é stays as plain UTF-8. Absent members appear as null instead of
    // being left out. The last piece is an ordinary literal because a raw string cannot hold the
    // \x escapes.
    EXPECT_EQ(
        text,
        R"([{"v":1,"replay":{"kind":"compress","paths":["/home/u/a b","/home/u/café\n"],)"
        R"("opts":{"exclude_lookalikes":null,"length":20,"level":"max"}},"accepted_at":"2026-03-14T09:15:02.123456Z"},)"
        R"({"v":1,"replay":{"kind":"extract","path":"/x.zip","dest_dir":null,"flat":false},"accepted_at":"t2"},)"
        R"({"v":1,"replay":{"kind":"pdf_unprotect","path":"/y.pdf","out_dir":"/out"},"accepted_at":"t3"},)"
        "{\"v\":1,\"replay\":{\"kind\":\"compress_each\",\"paths\":[\"/"
        "bad\xef\xbf\xbd\"],\"opts\":null},\"accepted_at\":\"t4\"}]");
    // What the writer writes, the reader reads back (invalid UTF-8 already replaced).
    const auto back = queue_file_parse(text);
    ASSERT_EQ(back.state, QueueFileRead::read);
    ASSERT_EQ(back.records.size(), 4u);
    EXPECT_EQ(back.records[0], records[0]);
    EXPECT_EQ(back.records[2], records[2]);
    // The byte 0xff cannot occur in UTF-8, so it was written as the replacement character U+FFFD.
    // This record therefore does not equal its original and is compared with the replaced text.
    EXPECT_EQ(std::get<ReplayCompressEach>(back.records[3].replay).paths[0], "/bad\xef\xbf\xbd");
    // As text, an empty queue is still a valid array, although queue_file_write leaves no file for
    // it.
    EXPECT_EQ(queue_file_text({}), "[]");
}

TEST(QueueFile, WrittenPrivateAndWholeReadAndKeptOrDeletedAsItsStateSays) {
    TempDir dir;
    const auto file = queue_file_path(dir.path());
    const std::vector<Waiting> one = {{1, ReplayExtract{"/a.zip", std::nullopt, std::nullopt}, "t"}};
    ::umask(022);
    queue_file_write(dir.path(), one);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The umask of 022 would let group and others read a file created with the usual 0666, giving
    // 0644, so 0600 shows that the writer asks for the private mode itself. The mask 0777 drops
    // the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The temporary name must be gone after a successful write.
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
    EXPECT_EQ(test::slurp(file), queue_file_text(one));

    // Reading leaves a good file for the caller, which deletes it once its records are counted.
    const auto read = queue_file_load(dir.path());
    EXPECT_EQ(read.state, QueueFileRead::read);
    EXPECT_EQ(read.records, one);
    EXPECT_TRUE(std::filesystem::exists(file));

    // A temporary file left by a failed write is truncated and reused, mode and all.
    dir.write("work/queue.json.tmp", std::string(5000, 'x'));
    // Opening an existing file keeps its mode, so without an explicit change this 0644 would end
    // up on the queue file. The 5000 bytes are longer than the new text, so a missing truncation
    // would leave x's behind it.
    std::filesystem::permissions(file.string() + ".tmp", std::filesystem::perms(0644));
    // Two equal records are both kept; the queue does not merge duplicates.
    const std::vector<Waiting> two = {one[0], one[0]};
    queue_file_write(dir.path(), two);
    EXPECT_EQ(test::slurp(file), queue_file_text(two));
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // No records: no file.
    queue_file_write(dir.path(), {});
    // Writing an empty list removes the earlier file, so the next load reports missing, not an
    // empty read.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(queue_file_load(dir.path()).state, QueueFileRead::missing);

    // A newer version's file stays; a damaged one goes; neither gives records.
    dir.write("work/queue.json", R"([{"v":2}])");
    // This record also lacks replay and accepted_at, yet it is newer, not damaged: the version is
    // judged before the required members. The same record with version 1, further down, is
    // damaged.
    EXPECT_EQ(queue_file_load(dir.path()).state, QueueFileRead::newer);
    EXPECT_TRUE(std::filesystem::exists(file));
    dir.write("work/queue.json", R"([{"v":1}])");
    EXPECT_EQ(queue_file_load(dir.path()).state, QueueFileRead::damaged);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// What another program may leave as work/queue.json: a FIFO must not hold the start, a link is not
// followed, and a file above the cap is set aside as damaged without being read.
TEST(QueueFile, AFifoALinkOrAHugeFileIsNeverReadAsTheQueue) {
    TempDir outside;
    const std::string one_record = "[" + kCompress + "]";
    // The victim holds a valid record, so a reader that followed a link to it would report read
    // instead of missing.
    outside.write("victim.json", one_record);
    {
        TempDir dir;
        std::filesystem::create_directories(dir / "work");
        // No process writes to this FIFO, so a blocking open for reading would wait forever.
        ASSERT_EQ(::mkfifo(queue_file_path(dir.path()).c_str(), 0600), 0);
        EXPECT_EQ(queue_file_load(dir.path()).state, QueueFileRead::missing);
    }
    {
        TempDir dir;
        std::filesystem::create_directories(dir / "work");
        std::filesystem::create_symlink(outside / "victim.json", queue_file_path(dir.path()));
        EXPECT_EQ(queue_file_load(dir.path()).state, QueueFileRead::missing);
        // The writer replaces the link, never the file it names.
        queue_file_write(dir.path(), {{1, ReplayExtract{"/a.zip", std::nullopt, std::nullopt}, "t"}});
        EXPECT_FALSE(std::filesystem::is_symlink(queue_file_path(dir.path())));
        EXPECT_EQ(test::slurp(outside / "victim.json"), one_record);
    }
    {
        // A link as work/ itself: the queue is neither read from nor written into the folder it names.
        TempDir dir;
        outside.write("folder/queue.json", one_record);
        std::filesystem::create_symlink(outside / "folder", dir / "work");
        EXPECT_EQ(queue_file_load(dir.path()).state, QueueFileRead::missing);
        queue_file_write(dir.path(), {{1, ReplayExtract{"/a.zip", std::nullopt, std::nullopt}, "t"}});
        // An empty list takes the deleting path, which through a followed link would remove the
        // outside folder's queue.json. The write before it covers the creating path.
        queue_file_write(dir.path(), {});
        EXPECT_EQ(test::slurp(outside / "folder" / "queue.json"), one_record);
        EXPECT_FALSE(std::filesystem::exists(outside / "folder" / "queue.json.tmp"));
    }
    // A good array padded with spaces to the cap and one byte past it, and a sparse file of 1 GB.
    struct Case {
        std::uint64_t size;
        bool sparse;
        QueueFileRead state;
    };
    for (const Case c : {Case{kQueueFileMaxBytes, false, QueueFileRead::read},
                         Case{kQueueFileMaxBytes + 1, false, QueueFileRead::damaged},
                         Case{std::uint64_t{1} << 30, true, QueueFileRead::damaged}}) {
        SCOPED_TRACE(c.size);
        TempDir dir;
        const auto file = queue_file_path(dir.path());
        // Trailing spaces are legal for the reader, so the first two rows differ in nothing but
        // one byte of size: the cap itself is still read, and one more byte is damaged.
        dir.write("work/queue.json", c.sparse ? one_record : one_record + std::string(c.size - one_record.size(), ' '));
        if (c.sparse) {
            // Extending with truncate leaves a hole, so the file reports 1073741824 bytes without
            // that much data being written.
            ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(c.size)), 0);
        }
        EXPECT_EQ(queue_file_load(dir.path()).state, c.state);
        // Loading keeps the file just for the row that was read; the two oversized ones are
        // removed from the queue's path.
        EXPECT_EQ(std::filesystem::exists(file), c.state == QueueFileRead::read);
    }
    EXPECT_EQ(test::slurp(outside / "victim.json"), one_record);
}

} // namespace
} // namespace kesra::app
