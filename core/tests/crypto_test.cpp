#include "kesra/crypto.hpp"

#include <set>

#include <gtest/gtest.h>

#include "crypto/pbkdf2.hpp"
#include "support/test_seams.hpp"

using namespace kesra::crypto;

namespace {

std::vector<std::uint8_t> unhex(std::string_view h) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
}

} // namespace

// Published test vectors: FIPS 180-4, RFC 4231, RFC 6070, SP 800-38A, the SipHash paper's key.
TEST(Crypto, KnownAnswers) {
    EXPECT_EQ(sha256_hex(as_bytes("abc")).value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex({}).value(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex_lower(hmac(Hash::sha256, as_bytes("Jefe"), as_bytes("what do ya want for nothing?")).value()),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    std::uint8_t dk[20];
    ASSERT_TRUE(pbkdf2(Hash::sha1, as_bytes("password"), as_bytes("salt"), 4096, dk).ok());
    EXPECT_EQ(hex_lower(dk), "4b007901b765489abead49d926f721d065a429c1");

    const auto key = unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const auto iv = unhex("000102030405060708090a0b0c0d0e0f");
    const auto plain = unhex("6bc1bee22e409f96e93d7e117393172a");
    std::vector<std::uint8_t> out(16), back(16);
    ASSERT_TRUE(aes256_cbc_encrypt(key, iv, plain, out).ok());
    EXPECT_EQ(hex_lower(out), "f58c4c04d6e5f1ba779eabfb5f7bfbd6");
    ASSERT_TRUE(aes256_cbc_decrypt(key, iv, out, back).ok());
    EXPECT_EQ(back, plain);

    auto block = AesBlock::create(key);
    ASSERT_TRUE(block.ok());
    ASSERT_TRUE(block->encrypt_blocks(plain, out).ok());
    EXPECT_EQ(hex_lower(out), "f3eed1bdb5d2a03c064b5a7e3db181f8");
}

// PBKDF2 with HMAC-SHA1 and HMAC-SHA256 runs its own iteration loop: the published vectors (RFC
// 6070 without its 2^24-iteration case, RFC 7914's PBKDF2-HMAC-SHA256), plus the cases the WinZip
// AES keys hit (66 bytes out, so a partial last block) and HMAC keys of a block, over a block
// (hashed first), empty, and a salt longer than a block. The expectations beyond the RFCs come from
// Python's hashlib.pbkdf2_hmac.
TEST(Crypto, Pbkdf2MatchesReferenceValues) {
    struct Case {
        Hash hash;
        std::string password;
        std::string salt;
        std::uint32_t iterations;
        std::size_t length;
        const char* hex;
    };
    const Case cases[] = {
        {Hash::sha1, "password", "salt", 1, 20, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
        {Hash::sha1, "password", "salt", 2, 20, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
        {Hash::sha1, "password", "salt", 4096, 20, "4b007901b765489abead49d926f721d065a429c1"},
        {Hash::sha1, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {Hash::sha1, std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16,
         "56fa6aa75548099dcc37d7f03425e0c3"},
        {Hash::sha1, std::string(64, 'x'), std::string(16, 's'), 1000, 66,
         "86c9a2107bf8d6d06ec270cedd142a2cac6ea808f46762a477a7a1b7e141de6657be501802f1fe9593f3d24d1d4fb448cfad12f7f0ab"
         "c0ffa617db59ab2132fc5246"},
        {Hash::sha1, std::string(65, 'y'), std::string(16, 's'), 1000, 66,
         "0854b2a84579f3320c98cc48b5fb9a5772fb39b8a804dabcbacb06a9b667f36538b65420aa7045d0f12925d531b4f878950003956df6"
         "1bbe8c8c5a0262e8d647afc1"},
        {Hash::sha1, std::string(128, 'Z'), std::string(100, 't'), 3, 66,
         "0db7ba331a7931a1a84c0000d4c116032a64b39c26ee32948abcd1b71169351a5a460843a4c269a4ac228e2e4338035af0abe4f12162"
         "12fe7e275ad48e821fecd7ca"},
        {Hash::sha1, "", "salt", 2, 20, "133a4ce837b4d2521ee2bf03e11c71ca794e0797"},
        {Hash::sha256, "passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30"
         "bd509112041d3a19783"},
        {Hash::sha256, "Password", "NaCl", 80000, 64,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a272bdebba1d"
         "078478f62b397f33c8d"},
        {Hash::sha256, std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16,
         "89b69d0516f829893c696226650a8687"},
        {Hash::sha256, std::string(64, 'x'), std::string(16, 's'), 1000, 66,
         "c71ab1d8b2134db840f1b3c5a5bb9a5a289ae9f30e31c431ff656e28a61ce4a47e22567ff0603bf6ad2e17f7105afd934806d4177ddb12"
         "6b6ce7ae8300471562b0ba"},
        {Hash::sha256, std::string(65, 'y'), std::string(16, 's'), 1000, 66,
         "0d404a9dae8f6be533ec4465a5700ef6d9861af6620d1c733226d76133f0be85b2652a9acbf9425986e611d0d18c37010ff296c34183dc"
         "6f976e634639433aece96b"},
        {Hash::sha256, std::string(128, 'Z'), std::string(100, 't'), 3, 66,
         "74ba4fe8e0583703d712e93cd197e474418388432428abc30c49a24c1db4b1b3fc0eb5d52a8fc7f1f08b209f1750bde33e21fb3108fe54"
         "3717ce87d68725e4692083"},
        {Hash::sha256, "", "salt", 2, 32, "62384466264daadc4144018c6bd864648272b34da8980d31521ffcce92ae003b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        std::vector<std::uint8_t> dk(c.length);
        ASSERT_TRUE(pbkdf2(c.hash, as_bytes(c.password), as_bytes(c.salt), c.iterations, dk).ok());
        EXPECT_EQ(hex_lower(dk), c.hex);
    }
}

// Where the processor has the SHA extensions, HMAC-SHA1 iterates several blocks side by side on
// them; its values must be the portable loop's for every number of blocks (a group of four and
// the rest), password length (empty, a block, hashed first) and salt. On a processor without them
// both sides are the portable loop and the test shows nothing.
TEST(Crypto, Pbkdf2Sha1LanesMatchPortableLoop) {
    std::vector<std::uint8_t> salt(70);
    for (std::size_t i = 0; i < salt.size(); ++i)
        salt[i] = static_cast<std::uint8_t>(i * 37 + 11);
    for (const std::size_t password_len : {0u, 5u, 64u, 65u, 100u}) {
        const std::string password(password_len, 'p');
        for (const std::size_t salt_len : {0u, 16u, 70u}) {
            for (const std::uint32_t iterations : {2u, 3u, 1000u}) {
                for (const std::size_t length : {1u, 20u, 21u, 34u, 50u, 66u, 80u, 81u, 100u}) {
                    SCOPED_TRACE(::testing::Message()
                                 << password_len << " " << salt_len << " " << iterations << " " << length);
                    const auto s = Bytes(salt).first(salt_len);
                    std::vector<std::uint8_t> fast(length), portable(length);
                    ASSERT_TRUE(pbkdf2(Hash::sha1, as_bytes(password), s, iterations, fast).ok());
                    ASSERT_TRUE(detail::pbkdf2_hmac_sha1_portable(as_bytes(password), s, iterations, portable));
                    EXPECT_EQ(hex_lower(fast), hex_lower(portable));
                }
            }
        }
    }
}

TEST(Crypto, GcmRoundTripAndTamperDetection) {
    std::vector<std::uint8_t> key(32, 7), nonce(12, 9), plain{1, 2, 3, 4, 5}, cipher(5), back(5);
    std::array<std::uint8_t, 16> tag{};
    ASSERT_TRUE(aes256_gcm_encrypt(key, nonce, as_bytes("hdr"), plain, cipher, tag).ok());
    ASSERT_TRUE(aes256_gcm_decrypt(key, nonce, as_bytes("hdr"), cipher, tag, back).ok());
    EXPECT_EQ(back, plain);
    cipher[0] ^= 1;
    auto bad = aes256_gcm_decrypt(key, nonce, as_bytes("hdr"), cipher, tag, back);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().code(), kesra::ErrorCode::AuthenticationFailed);
}

TEST(Crypto, SipHashIsKeyedAndStable) {
    std::array<std::uint8_t, 16> k1{}, k2{};
    for (std::uint8_t i = 0; i < 16; ++i)
        k1[i] = i, k2[i] = static_cast<std::uint8_t>(i + 1);
    EXPECT_EQ(siphash13(k1, as_bytes("secret")).value(), siphash13(k1, as_bytes("secret")).value());
    EXPECT_NE(siphash13(k1, as_bytes("secret")).value(), siphash13(k2, as_bytes("secret")).value());
    EXPECT_NE(siphash13(k1, as_bytes("secret")).value(), siphash13(k1, as_bytes("secreT")).value());
}

// The reference implementation's own Argon2id vector (v19, m 65536, t 2, p 1, "password", "somesalt").
TEST(Crypto, Argon2idKnownAnswer) {
    std::uint8_t out[32];
    ASSERT_TRUE(argon2id(as_bytes("password"), as_bytes("somesalt"), {65536, 2, 1}, out).ok());
    EXPECT_EQ(hex_lower(out), "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7");
}

// Callers tell refused parameters from a failing run by the code; both carry the KDF's text.
TEST(Crypto, Argon2idRefusesBadParametersAsInvalidArgument) {
    struct Case {
        Argon2idParams params;
        const char* text;
    };
    const Case cases[] = {
        {{7, 1, 1}, "Memory cost is too small"},
        {{16, 1, 4}, "Memory cost is too small"}, // below 8 KiB per lane
        {{8, 0, 1}, "Time cost is too small"},
        {{8, 1, 0}, "Too few lanes"},
    };
    for (const Case& c : cases) {
        std::uint8_t out[32];
        auto st = argon2id(as_bytes("pw"), as_bytes("saltsalt"), c.params, out);
        ASSERT_FALSE(st.ok()) << c.text;
        EXPECT_EQ(st.error().code(), kesra::ErrorCode::InvalidArgument);
        EXPECT_EQ(*st.error().text(), c.text);
    }
}

TEST(Crypto, GcmEmptyTextStillAuthenticatesTheAdditionalData) {
    std::vector<std::uint8_t> key(32, 1), nonce(12, 2);
    std::array<std::uint8_t, 16> tag{};
    ASSERT_TRUE(aes256_gcm_encrypt(key, nonce, as_bytes("header"), {}, {}, tag).ok());
    EXPECT_TRUE(aes256_gcm_decrypt(key, nonce, as_bytes("header"), {}, tag, {}).ok());
    auto bad = aes256_gcm_decrypt(key, nonce, as_bytes("headeR"), {}, tag, {});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().code(), kesra::ErrorCode::AuthenticationFailed);
}

// The keyed forms must give exactly what the one-shot functions give, message after message.
TEST(Crypto, KeyedHmacAndCbcMatchOneShotForms) {
    const auto key = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    auto made_mac = HmacKey::create(Hash::sha512, key);
    ASSERT_TRUE(made_mac.ok());
    HmacKey& mac = *made_mac;
    ASSERT_EQ(mac.size(), 64u);
    auto made_cbc = Aes256Cbc::create(key);
    ASSERT_TRUE(made_cbc.ok());
    Aes256Cbc& cbc = *made_cbc;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::uint8_t> a(48, static_cast<std::uint8_t>(round)), b{1, 2, 3, 4};
        std::vector<std::uint8_t> joined(a);
        joined.insert(joined.end(), b.begin(), b.end());
        std::vector<std::uint8_t> tag(64);
        ASSERT_TRUE(mac.compute({a, b}, tag).ok());
        EXPECT_EQ(tag, hmac(Hash::sha512, key, joined).value());

        std::vector<std::uint8_t> iv(16, static_cast<std::uint8_t>(round + 7)), out(48), ref(48), back(48);
        ASSERT_TRUE(cbc.encrypt(iv, a, out).ok());
        ASSERT_TRUE(aes256_cbc_encrypt(key, iv, a, ref).ok());
        EXPECT_EQ(out, ref);
        ASSERT_TRUE(cbc.decrypt(iv, out, back).ok());
        EXPECT_EQ(back, a);
    }
    std::vector<std::uint8_t> odd(15), out(16);
    EXPECT_FALSE(cbc.encrypt(std::vector<std::uint8_t>(16), odd, out).ok());
    EXPECT_FALSE(Aes256Cbc::create(std::vector<std::uint8_t>(16)).ok());

    std::uint8_t dk[64];
    ASSERT_TRUE(pbkdf2(Hash::sha512, as_bytes("password"), as_bytes("salt"), 1, dk).ok());
    EXPECT_EQ(hex_lower(dk), "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252"
                             "c02d470a285a0501bad999bfe943c08f050235d7d68b1da55e63f73b60a57fce");
}

TEST(Crypto, RandomBytesFillLargeBuffersWithVaryingBytes) {
    std::vector<std::uint8_t> buf(1 << 20);
    ASSERT_TRUE(random_bytes(buf).ok());
    std::set<std::uint8_t> seen(buf.begin(), buf.begin() + 4096);
    EXPECT_GT(seen.size(), 200u);
    EXPECT_TRUE(random_bytes({}).ok());
}

// OpenSSL and getrandom cannot be made to fail from outside, so the test hook stands in for them.
// A failed block encryption hands back zeros, never its input, and the next call works again.
TEST(Crypto, FailuresLeaveNoInputBehind) {
    const std::vector<std::uint8_t> key(32, 7), plain(64, 0x5a);
    auto block = AesBlock::create(key);
    ASSERT_TRUE(block.ok());
    std::vector<std::uint8_t> inplace(plain);
    test_hook::fail_once(test_hook::Fault::block_encrypt);
    const auto failed = block->encrypt_blocks(inplace, inplace);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code(), kesra::ErrorCode::Internal);
    EXPECT_EQ(inplace, std::vector<std::uint8_t>(64, 0));
    ASSERT_TRUE(block->encrypt_blocks(plain, inplace).ok());
    EXPECT_NE(inplace, plain);

    std::vector<std::uint8_t> odd(15);
    EXPECT_FALSE(block->encrypt_blocks(odd, odd).ok());
    EXPECT_FALSE(AesBlock::create(std::vector<std::uint8_t>(20)).ok());

    std::array<std::uint8_t, 16> salt{};
    test_hook::fail_once(test_hook::Fault::random, 1);
    EXPECT_TRUE(random_bytes(salt).ok());
    EXPECT_FALSE(random_bytes(salt).ok());
    EXPECT_TRUE(random_bytes(salt).ok());
}

// AES-CBC decryption in pieces, each given the ciphertext block before it as its IV, equals one
// pass (SP 800-38A F.2.2 for AES-128, F.2.6 for AES-256).
TEST(Crypto, CbcDecryptionInPiecesMatchesTheStandardVectors) {
    const auto iv = unhex("000102030405060708090a0b0c0d0e0f");
    const auto plain = unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    struct Case {
        const char* key;
        const char* cipher;
    };
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"},
    };
    for (const Case& c : cases) {
        auto made = AesCbcDecrypt::create(unhex(c.key));
        ASSERT_TRUE(made.ok());
        const auto cipher = unhex(c.cipher);
        std::vector<std::uint8_t> out(32);
        ASSERT_TRUE(made->decrypt(iv, Bytes(cipher).first(16), MutBytes(out).first(16)).ok());
        ASSERT_TRUE(made->decrypt(Bytes(cipher).first(16), Bytes(cipher).subspan(16), MutBytes(out).subspan(16)).ok());
        EXPECT_EQ(out, plain) << c.key;
    }
    EXPECT_FALSE(AesCbcDecrypt::create(std::vector<std::uint8_t>(24)).ok());
}

// One run of PBKDF2-HMAC-SHA256 gives the value of every stage, equal to separate runs; the last
// case is a real RAR 5 archive's password check ("password", its salt, 2^15 iterations), whose
// eight bytes are the 32-byte value of stage 2^15 + 32 folded by XOR.
TEST(Crypto, Pbkdf2Sha256StagesMatchSeparateRuns) {
    const std::uint32_t counts[] = {1, 2, 77, 1000};
    for (const std::string& password :
         {std::string(), std::string("pw"), std::string(64, 'k'), std::string(100, 'x')}) {
        std::vector<std::uint8_t> staged(32 * std::size(counts));
        ASSERT_TRUE(pbkdf2_sha256_stages(as_bytes(password), as_bytes("NaCl salt"), counts, staged).ok());
        for (std::size_t i = 0; i < std::size(counts); ++i) {
            std::uint8_t one[32];
            ASSERT_TRUE(pbkdf2(Hash::sha256, as_bytes(password), as_bytes("NaCl salt"), counts[i], one).ok());
            EXPECT_EQ(hex_lower(Bytes(staged).subspan(32 * i, 32)), hex_lower(one)) << password.size() << " " << i;
        }
    }
    const auto salt = unhex("680bb0d0a7c8bda1de74a77132349b19");
    const std::uint32_t rar[] = {1u << 15, (1u << 15) + 16, (1u << 15) + 32};
    std::vector<std::uint8_t> out(96);
    ASSERT_TRUE(pbkdf2_sha256_stages(as_bytes("password"), salt, rar, out).ok());
    std::uint8_t check[8] = {};
    for (std::size_t i = 0; i < 32; ++i)
        check[i % 8] ^= out[64 + i];
    EXPECT_EQ(hex_lower(check), "b70a82183b27b900");
    const std::uint32_t descending[] = {5, 4};
    std::vector<std::uint8_t> two(64);
    EXPECT_FALSE(pbkdf2_sha256_stages(as_bytes("pw"), salt, descending, two).ok());
}

// The RAR 3.x derivation. The short password's key and IV decrypt a real RAR 4 archive's member
// (the RAR tests read it); the long one passes 64 bytes with its salt, where RAR's SHA-1 rewrites
// its input: its values come from a separate model of that SHA-1 and differ from plain SHA-1's
// (d6a7960d9297b83867c38c8ee68d866b).
TEST(Crypto, Rar3KeyDerivationFollowsTheArchiversSha1) {
    struct Case {
        std::u16string password;
        const char* salt;
        const char* key;
        const char* iv;
    };
    const Case cases[] = {
        {u"password", "be021b9a792a8a55", "a52c5531cd3f94c7cc75332f91aadcfc", "b45e05c74948ed33f28b0ad47ad43937"},
        {u"a long passphrase of forty characters..", "0011223344556677", "977003f7100bbb14b53e009a77112705",
         "77acc0de083c4522d29dd5f13f8b4954"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> utf16;
        for (char16_t u : c.password) {
            utf16.push_back(static_cast<std::uint8_t>(u));
            utf16.push_back(static_cast<std::uint8_t>(u >> 8));
        }
        std::array<std::uint8_t, 16> key{}, iv{};
        ASSERT_TRUE(rar3_kdf(utf16, unhex(c.salt), key, iv).ok());
        EXPECT_EQ(hex_lower(key), c.key);
        EXPECT_EQ(hex_lower(iv), c.iv);
    }
}

// BLAKE2sp, fed in uneven pieces, against a model built from Python's hashlib.blake2s with the
// tree parameters; the empty input is the BLAKE2 reference's known answer.
TEST(Crypto, Blake2spMatchesTheTreeOfBlake2s) {
    struct Case {
        std::size_t length;
        const char* digest;
    };
    const Case cases[] = {
        {0, "dd0e891776933f43c7d032b08a917e25741f8aa9a12c12e1cac8801500f2ca4f"},
        {1, "456da349adc8eaa1ee5fd8397d9c181c21a8e9173ad90f22613fd34e1d576d44"},
        {64, "e375bba69fb1c84c7f202f06e71090695f81786b7413da0cd0126e15a0f80181"},
        {65, "11a6af420901450dd27b0babec0c484c4f7710330040136a17e79df6c54106ae"},
        {512, "201135254f94f0cf5307da6ae28daf819258fd08df8249684ffbbded6c23e0e5"},
        {513, "4524c7cfa3a7cde180691ba1a3c0d4b9fc20ced214f27e65f5c76dbb0ff44c91"},
        {10000, "aa5b22f17ec8ff0e8128e2793218c78f59020ddf17046b5f8b156c6c02bf86d7"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> data(c.length);
        for (std::size_t i = 0; i < c.length; ++i)
            data[i] = static_cast<std::uint8_t>(i * 7 + 3);
        Blake2sp h;
        for (std::size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 % 200 + 1)
            h.update(Bytes(data).subspan(at, std::min(piece, data.size() - at)));
        EXPECT_EQ(hex_lower(h.finish()), c.digest) << c.length;
    }
}

// RFC 5869 A.1 and A.3 (no salt, no context).
TEST(Crypto, HkdfSha256MatchesTheRfcVectors) {
    struct Case {
        std::string_view secret, salt, info, okm;
    };
    const Case cases[] = {
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> out(c.okm.size() / 2);
        ASSERT_TRUE(hkdf_sha256(unhex(c.secret), unhex(c.salt), unhex(c.info), out).ok());
        EXPECT_EQ(hex_lower(out), c.okm);
    }
}

// Both sides of a P-256 exchange reach one secret; every pair of keys is fresh; a peer key that is
// no uncompressed point of the curve is refused.
TEST(Crypto, P256AgreementMeetsInOneSecretAndRefusesForeignPoints) {
    auto a = EcdhP256::generate();
    auto b = EcdhP256::generate();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a->public_key(), b->public_key());
    auto ab = a->shared_secret(b->public_key());
    auto ba = b->shared_secret(a->public_key());
    ASSERT_TRUE(ab.ok() && ba.ok());
    EXPECT_EQ(ab->size(), 32u);
    EXPECT_TRUE(*ab == *ba);

    std::vector<std::uint8_t> off_curve(b->public_key().begin(), b->public_key().end());
    off_curve.back() ^= 1;
    std::vector<std::uint8_t> compressed(b->public_key().begin(), b->public_key().begin() + 33);
    compressed[0] = 0x02;
    std::vector<std::uint8_t> zero(EcdhP256::kPublicSize, 0);
    zero[0] = 0x04;
    const std::vector<std::vector<std::uint8_t>> foreign = {off_curve, compressed, zero, {}, std::vector<std::uint8_t>(65, 0)};
    for (const auto& key : foreign) {
        const auto refused = a->shared_secret(key);
        ASSERT_FALSE(refused.ok()) << hex_lower(key);
        EXPECT_EQ(refused.error().code(), kesra::ErrorCode::InvalidArgument);
    }
}
