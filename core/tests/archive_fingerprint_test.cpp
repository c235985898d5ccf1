/*
 * Checks which parts of a file its fingerprint depends on, using real files in a temporary
 * directory. Fixed digests of an empty, a 3-byte and a 200,000-byte file pin the hashed layout;
 * the other tests compare digests with each other or expect an error.
 */
#include "kesra/archive_fingerprint.hpp"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

using namespace kesra;

namespace {

std::string fingerprint(const std::filesystem::path& p) {
    auto r = archive_fingerprint(p);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    return r.ok() ? *r : std::string();
}

} // namespace

// Expected values computed independently as SHA-256("KRFP" "1" || le64(size) || head || tail).
TEST(ArchiveFingerprint, KnownFiles) {
    test::TempDir tmp;
    EXPECT_EQ(fingerprint(tmp.write("empty", "")),
              "6e6f24f3fea32cac6db4eea6bd73feccd79a007f095e2c9e924e2e69a688fc78");
    EXPECT_EQ(fingerprint(tmp.write("abc", "abc")),
              "c01c1fff9643ca89a7197ec7cd3f51fc78edf23949d1d1586ccfc17920f4ec97");
    EXPECT_EQ(fingerprint(tmp.write("big", test::counting_bytes(200000))),
              "4b3b0b0806ea043b07fac097c88d520bd9757baf89b3e395b4b8396f0b04570a");
}

TEST(ArchiveFingerprint, CoversSizeHeadAndTailOnly) {
    test::TempDir tmp;
    std::string data = test::counting_bytes(200000);
    const auto a = fingerprint(tmp.write("a", data));
    // Byte 70,000 must lie behind the head and before the tail. The files also differ in name,
    // which does not count either.
    data[70000] = static_cast<char>(data[70000] ^ 0xFF);
    EXPECT_EQ(fingerprint(tmp.write("b", data)), a) << "a byte outside head and tail is not covered";
    data[199999] = static_cast<char>(data[199999] ^ 0xFF);
    EXPECT_NE(fingerprint(tmp.write("c", data)), a);
    // A second XOR with 0xFF restores the last byte, so d is the content of b plus one byte.
    data[199999] = static_cast<char>(data[199999] ^ 0xFF);
    EXPECT_NE(fingerprint(tmp.write("d", data + "x")), a) << "appending changes the size field";
}

TEST(ArchiveFingerprint, MissingFileIsAnIoError) {
    test::TempDir tmp;
    auto r = archive_fingerprint(tmp / "missing.zip");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::Io);
}
