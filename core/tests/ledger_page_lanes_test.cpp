// The side-by-side AES-256-CBC and HMAC-SHA512 lanes the codec encrypts pages with, against OpenSSL's
// one-page-at-a-time forms, and batches of pages against the codec's own single-page reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kesra/aes_lanes.hpp"
#include "kesra/crypto.hpp"
#include "kesra/sha512_lanes.hpp"
#include "ledger/cipher/page_codec.hpp"

using namespace kesra;
using namespace kesra::ledger::cipher;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes random(std::size_t n) {
    Bytes b(n);
    EXPECT_TRUE(crypto::random_bytes(b).ok());
    return b;
}

// Lane counts from one to the most, with the lengths a batch mixes: page 1's part (after the
// salt) and every other page's.
struct LaneCase {
    std::size_t lanes;
    bool with_page_one;
};

const LaneCase kLaneCases[] = {{1, false}, {1, true}, {2, true},  {3, false}, {4, true},
                               {5, false}, {7, true}, {8, false}, {8, true}};

// A random AES key and HMAC key, and their lane keys.
struct RandomKeys {
    // Lane keys stay unset where the processor lacks the instructions. The encryption and tag
    // tests make the same queries and skip before they use them.
    Bytes aes = random(32), mac = random(32);
    lanes::AesKeys aes_keys;
    lanes::MacKeys mac_keys;
    RandomKeys() {
        if (lanes::aes_available())
            aes_keys.set(aes.data());
        if (lanes::mac_available())
            mac_keys.set(mac.data());
    }
};

} // namespace

TEST(LedgerPageLanes, CbcEncryptionIsOpenSslsForEveryLaneCount) {
    if (!lanes::aes_available())
        GTEST_SKIP() << "this processor lacks AES-NI: the codec uses OpenSSL page by page";
    const RandomKeys k;
    for (const LaneCase& tc : kLaneCases) {
        SCOPED_TRACE(testing::Message() << tc.lanes << " lanes" << (tc.with_page_one ? ", page 1 among them" : ""));
        std::vector<Bytes> in, iv, out;
        std::vector<lanes::CbcJob> jobs;
        for (std::size_t i = 0; i < tc.lanes; ++i) {
            // Page 1 is shorter by its salt, 4000 bytes against 4016. It sits in the middle lane,
            // lane 3 of 7 for example, so lanes with more data run on beside it after it has
            // ended.
            const std::size_t len =
                tc.with_page_one && i == tc.lanes / 2 ? kPageSize - kReserve - kSaltSize : kPageSize - kReserve;
            in.push_back(random(len));
            iv.push_back(random(16));
            out.emplace_back(len);
        }
        for (std::size_t i = 0; i < tc.lanes; ++i)
            jobs.push_back({in[i].data(), out[i].data(), iv[i].data(), in[i].size()});
        // The jobs hold raw pointers into in, out and iv, so those buffers must keep their size
        // and outlive the call.
        ASSERT_TRUE(lanes::cbc_encrypt(k.aes_keys, jobs.data(), jobs.size()));
        for (std::size_t i = 0; i < tc.lanes; ++i) {
            Bytes expected(in[i].size());
            ASSERT_TRUE(crypto::aes256_cbc_encrypt(k.aes, iv[i], in[i], expected).ok());
            EXPECT_EQ(out[i], expected) << "lane " << i;
        }
        // In place, as the codec may call it.
        Bytes again = in[0];
        lanes::CbcJob self{again.data(), again.data(), iv[0].data(), again.size()};
        ASSERT_TRUE(lanes::cbc_encrypt(k.aes_keys, &self, 1));
        EXPECT_EQ(again, out[0]);
    }
}

// Lengths around the sixteen blocks the decryption takes at a time, and both page bodies.
TEST(LedgerPageLanes, CbcDecryptionIsOpenSslsInPlaceOrNot) {
    if (!lanes::aes_decrypt_available())
        GTEST_SKIP() << "this processor lacks VAES or AVX2: the codec decrypts with OpenSSL";
    const RandomKeys k;
    // In blocks of 16 bytes these are 1, 15, 16, 17, 32, 250 and 251. Both page bodies therefore
    // end with a partial group, of 10 and 11 blocks.
    for (const std::size_t len : {16u, 240u, 256u, 272u, 512u, 4000u, 4016u}) {
        SCOPED_TRACE(testing::Message() << len << " bytes");
        const Bytes plain = random(len), iv = random(16);
        Bytes cipher(len);
        ASSERT_TRUE(crypto::aes256_cbc_encrypt(k.aes, iv, plain, cipher).ok());
        Bytes out(len);
        lanes::cbc_decrypt(k.aes_keys, iv.data(), cipher.data(), out.data(), len);
        EXPECT_EQ(out, plain);
        // CBC needs each ciphertext block again to decrypt the next one, so decrypting in place
        // fails if a block is overwritten before it has been used.
        lanes::cbc_decrypt(k.aes_keys, iv.data(), cipher.data(), cipher.data(), len);
        EXPECT_EQ(cipher, plain) << "in place";
    }
}

TEST(LedgerPageLanes, PageTagsAreOpenSslsHmacForEveryLaneCount) {
    if (!lanes::mac_available())
        GTEST_SKIP() << "this processor lacks AVX2: the codec tags pages with OpenSSL one by one";
    const RandomKeys k;
    // One number for each lane, so kMacLanes must not exceed this array. The four bytes of
    // 0x01020304 all differ, which exposes a wrong byte order.
    const std::uint32_t pgnos[] = {1, 2, 0x01020304, 0xffffffff};
    for (const LaneCase& tc : kLaneCases) {
        if (tc.lanes > lanes::kMacLanes)
            continue;
        SCOPED_TRACE(testing::Message() << tc.lanes << " lanes" << (tc.with_page_one ? ", page 1 among them" : ""));
        std::vector<Bytes> in, tag;
        std::vector<lanes::TagJob> jobs;
        for (std::size_t i = 0; i < tc.lanes; ++i) {
            // The length comes from the job and not from the page number: without page 1's part,
            // lane 0 still has number 1 but the full length.
            const std::size_t len =
                tc.with_page_one && i == 0 ? kPageSize - kTagSize - kSaltSize : kPageSize - kTagSize;
            in.push_back(random(len));
            tag.emplace_back(kTagSize);
        }
        for (std::size_t i = 0; i < tc.lanes; ++i)
            jobs.push_back({in[i].data(), tag[i].data(), in[i].size(), pgnos[i]});
        ASSERT_TRUE(lanes::page_tags(k.mac_keys, jobs.data(), jobs.size()));
        for (std::size_t i = 0; i < tc.lanes; ++i) {
            Bytes signed_part = in[i];
            // The tag covers the page's bytes followed by its number, lowest byte first, so
            // 0x01020304 is appended as 04 03 02 01.
            for (int b = 0; b < 4; ++b)
                signed_part.push_back(static_cast<std::uint8_t>(pgnos[i] >> (8 * b)));
            EXPECT_EQ(tag[i], crypto::hmac(crypto::Hash::sha512, k.mac, signed_part).value()) << "lane " << i;
        }
    }
}

// Whatever the processor: a batch of pages comes out as the format's pages, each under its own
// page number and a fresh IV, readable by a codec that has never seen them.
TEST(LedgerPageLanes, BatchesOfPagesReadBackPageByPage) {
    KeyMaterial key{true, SecretBytes(random(32))};
    Salt salt{};
    ASSERT_TRUE(crypto::random_bytes(salt).ok());
    auto writer = PageCodec::derive(key, salt);
    ASSERT_TRUE(writer.ok());
    // Eight is the most pages the lanes encrypt at once, so 9 leaves a single page over and 24
    // makes three full groups.
    for (const std::size_t count : {1u, 4u, 8u, 9u, 24u}) {
        SCOPED_TRACE(testing::Message() << count << " pages");
        constexpr std::size_t kStride = kPageSize + 24; // as in a WAL frame
        std::vector<std::uint32_t> pgnos;
        // Every fifth page is page 1, which puts the shorter body at changing places within the
        // groups. The others get scattered numbers: 9, 16, 23 and 30 for i from 1 to 4.
        for (std::size_t i = 0; i < count; ++i)
            pgnos.push_back(i % 5 == 0 ? 1 : static_cast<std::uint32_t>(7 * i + 2));
        const Bytes plain = random(count * kPageSize);
        // The fill value marks the gaps between pages, so a write past the end of a page shows up
        // below.
        Bytes out(count * kStride, 0xee);
        ASSERT_TRUE((*writer)->encrypt_many(pgnos, plain.data(), out.data(), kStride).ok());

        auto reader = PageCodec::derive(key, salt);
        ASSERT_TRUE(reader.ok());
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* stored = out.data() + i * kStride;
            EXPECT_TRUE(std::all_of(stored + kPageSize, stored + kStride, [](std::uint8_t b) { return b == 0xee; }))
                << "page " << i << " stays inside its own place";
            Bytes back(kPageSize);
            ASSERT_TRUE((*reader)->decrypt(pgnos[i], {stored, kPageSize}, back)) << "page " << i;
            // Page 1 stores the salt in place of its first bytes, so its plaintext there is not
            // kept and the comparison starts after it. The reserved bytes at the end are left out
            // for every page.
            const std::size_t start = pgnos[i] == 1 ? kSaltSize : 0;
            EXPECT_EQ(
                0, std::memcmp(back.data() + start, plain.data() + i * kPageSize + start, kPageSize - kReserve - start))
                << "page " << i;
            if (pgnos[i] == 1) {
                EXPECT_EQ(0, std::memcmp(stored, salt.data(), kSaltSize));
            }
            // The tag binds the page number: the same bytes are no other page.
            EXPECT_FALSE((*reader)->authentic(pgnos[i] + 1, {stored, kPageSize}));
            // The IV opens the reserved area. Each page is compared with all earlier ones, which
            // covers every pair in the batch.
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_NE(0, std::memcmp(stored + kPageSize - kReserve, out.data() + j * kStride + kPageSize - kReserve,
                                         kIvSize))
                    << "pages " << j << " and " << i << " share an IV";
        }
    }
}

// Counts and lengths outside what the lanes are made for are refused, never half done.
TEST(LedgerPageLanes, BatchesOutsideTheirBoundsAreRefused) {
    if (!lanes_available() || !lanes::mac_available())
        GTEST_SKIP() << "this processor lacks AES-NI or AVX2: the codec uses OpenSSL page by page";
    const RandomKeys k;
    Bytes in(4096, 0x11), out(4096, 0x22), iv(16, 0x33);
    const Bytes untouched = out;
    // All nine jobs share the same buffers, which does no harm as none of them may be carried out.
    std::vector<lanes::CbcJob> nine(9, lanes::CbcJob{in.data(), out.data(), iv.data(), 4016});
    std::vector<lanes::TagJob> nine_tags(9, lanes::TagJob{in.data(), out.data(), 4016, 2});
    struct Case {
        const char* what;
        bool cbc;
        std::size_t count, len;
    };
    // Each row breaks one bound. 4016 bytes are 251 whole blocks while 4008 leave half a block
    // over; 3967 and 4076 lie on either side of the two lengths tagged above, 4016 and 4032.
    const Case cases[] = {
        {"no page to encrypt", true, 0, 4016},
        {"nine pages to encrypt", true, 9, 4016},
        {"a length not of whole blocks", true, 1, 4008},
        {"no tag", false, 0, 4032},
        {"five tags", false, 5, 4032},
        {"a tag over too little", false, 2, 3967},
        {"a tag over too much", false, 2, 4076},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        for (auto& job : nine)
            job.len = tc.len;
        for (auto& job : nine_tags)
            job.len = tc.len;
        EXPECT_FALSE(tc.cbc ? lanes::cbc_encrypt(k.aes_keys, nine.data(), tc.count)
                            : lanes::page_tags(k.mac_keys, nine_tags.data(), tc.count));
        // A refusal has to come before the first write, so the output still holds its fill value.
        EXPECT_EQ(out, untouched);
    }
}
