// The standard-input secret reader over real pipes: line endings, what stays in a secret, the
// failures, and successive lines from one buffered input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "main/stdin_secret.hpp"

namespace {

using kesra::ErrorCode;
using kesra::cli::SecretLineReader;

// A pipe whose write end gets `input` from a thread (so inputs larger than the pipe fit) and is
// then closed; the read end belongs to the reader.
class PipeInput {
public:
    // The writer thread owns the write end and closes it after the last byte, which is what the
    // reader sees as the end of input. The constructor returns at once, so the test can read while
    // a large input is still being written.
    explicit PipeInput(std::string input) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            std::abort();
        read_fd_ = fds[0];
        writer_ = std::thread([fd = fds[1], input = std::move(input)] {
            std::string_view rest = input;
            while (!rest.empty()) {
                // A write may take only part of the rest, so each pass drops just the bytes that
                // were taken.
                const ssize_t put = ::write(fd, rest.data(), rest.size());
                if (put <= 0)
                    break;
                rest.remove_prefix(static_cast<std::size_t>(put));
            }
            ::close(fd);
        });
    }
    // The read end closes before the join: a writer still blocked on a full pipe would otherwise
    // never return, and the join would wait forever.
    ~PipeInput() {
        ::close(read_fd_);
        writer_.join();
    }
    PipeInput(const PipeInput&) = delete;
    PipeInput& operator=(const PipeInput&) = delete;
    int fd() const { return read_fd_; }

private:
    int read_fd_ = -1;
    std::thread writer_;
};

// Both texts are std::string so that they can hold NUL bytes; the name only labels a failed check.
struct LineCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(StdinSecret, StripsOnlyTrailingLineEndsAndKeepsEverythingElse) {
    // The NUL case passes its lengths, 9 bytes in and 8 expected, because a plain literal would
    // end at its first NUL.
    const LineCase cases[] = {
        {"line feed", "secret\n", "secret"},
        {"carriage return and line feed", "secret\r\n", "secret"},
        {"two carriage returns at the end of input", "secret\r\r", "secret"},
        {"no line feed at the end of input", "secret", "secret"},
        {"leading and trailing spaces and tabs", " \tsecret \t\n", " \tsecret \t"},
        {"a carriage return inside the line", "se\rcret\n", "se\rcret"},
        {"NUL bytes are characters", std::string("se\0c\0ret\n", 9), std::string("se\0c\0ret", 8)},
        {"non-ASCII UTF-8", "\xe3\x83\x91\xe3\x82\xb9\n", "\xe3\x83\x91\xe3\x82\xb9"},
    };
    for (const auto& c : cases) {
        PipeInput in(c.input);
        SecretLineReader reader(in.fd());
        auto secret = reader.read_secret("a password");
        ASSERT_TRUE(secret.ok()) << c.name;
        EXPECT_EQ(secret->view(), c.expected) << c.name;
        EXPECT_EQ(secret->size(), c.expected.size()) << c.name;
    }
}

TEST(StdinSecret, EmptyLinesAndTheEndOfInputAreInvalidArguments) {
    // Nothing is left of "\r\r\r\n" once its line ends are stripped, so it must fail just as input
    // with no bytes does.
    for (const std::string input : {"", "\n", "\r\n", "\r\r\r\n", "\r"}) {
        PipeInput in(input);
        SecretLineReader reader(in.fd());
        auto secret = reader.read_secret("the backup passphrase");
        ASSERT_FALSE(secret.ok());
        EXPECT_EQ(secret.error().code(), ErrorCode::InvalidArgument);
        EXPECT_EQ(secret.error().message(), "invalid argument: expected the backup passphrase on stdin");
    }
}

TEST(StdinSecret, AClosedDescriptorCountsAsTheEndOfInput) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    ::close(fds[1]);
    // Nothing may open a descriptor between the closes and the read, or the number could be reused
    // and the read would reach something else.
    SecretLineReader reader(fds[0]);
    auto secret = reader.read_secret("a password");
    ASSERT_FALSE(secret.ok());
    EXPECT_EQ(secret.error().message(), "invalid argument: expected a password on stdin");
}

// The refused line must be consumed up to its line feed, so that the second call starts at "next"
// and not at the rest of the bad bytes.
TEST(StdinSecret, BytesThatAreNotUtf8AreAnIoErrorAndTheNextLineStillReads) {
    PipeInput in("ab\xff\xfe\nnext\n");
    SecretLineReader reader(in.fd());
    auto bad = reader.read_secret("a password");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().code(), ErrorCode::Io);
    EXPECT_EQ(bad.error().code().exit_status(), 13);
    EXPECT_EQ(bad.error().message().find("\xff"), std::string::npos) << "the input is not echoed";
    auto next = reader.read_secret("a password");
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next->view(), "next");
}

// One read may bring in several lines, so the reader has to keep what follows a line feed for the
// next call. "third" is ended by the end of input alone, and the fourth call finds nothing.
TEST(StdinSecret, SuccessiveCallsReturnSuccessiveLinesOfOneWrite) {
    PipeInput in("first\r\nsecond\nthird");
    SecretLineReader reader(in.fd());
    for (const char* expected : {"first", "second", "third"}) {
        auto secret = reader.read_secret("a password");
        ASSERT_TRUE(secret.ok());
        EXPECT_EQ(secret->view(), expected);
    }
    EXPECT_FALSE(reader.read_secret("a password").ok());
}

// A line of 64 KiB with its line feed is read whole, longer than any one read, and the next line
// after it; a longer line is refused with no more than 64 KiB read, so endless input ends at once.
TEST(StdinSecret, ALineIsReadUpTo64KibAndALongerOneIsRefusedWithoutReadingOn) {
    // One byte is left for the line feed, which counts toward the limit: 65535 characters and the
    // line feed make 65536.
    const std::string longest(kesra::cli::kMaxSecretLine - 1, 'x');
    {
        PipeInput in(longest + "\nshort\n");
        SecretLineReader reader(in.fd());
        auto first = reader.read_secret("a password");
        ASSERT_TRUE(first.ok()) << first.error().message();
        EXPECT_EQ(first->view(), longest);
        auto second = reader.read_secret("a password");
        ASSERT_TRUE(second.ok());
        EXPECT_EQ(second->view(), "short");
    }
    // The input is 3145728 + 17 characters and 7 more bytes, 3145752 in all.
    const std::string input = std::string(3 * 1024 * 1024 + 17, 'x') + "\nshort\n";
    PipeInput in(input);
    SecretLineReader reader(in.fd());
    auto refused = reader.read_secret("a password");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), ErrorCode::Io);
    EXPECT_EQ(refused.error().message(), "I/O error: a line on standard input is longer than 65536 bytes");
    // Draining the pipe until the writer closes it counts what the reader left: 3145752 - 65536 =
    // 3080216 bytes. One byte read past the limit would make the count too small.
    std::size_t unread = 0;
    char buf[1 << 16];
    for (ssize_t got; (got = ::read(in.fd(), buf, sizeof buf)) > 0;)
        unread += static_cast<std::size_t>(got);
    EXPECT_EQ(unread, input.size() - kesra::cli::kMaxSecretLine);
}

} // namespace
