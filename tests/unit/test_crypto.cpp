// The primitives of AES-encrypted entries against the published vectors:
// the AES block cipher, SHA-1, HMAC-SHA1 and PBKDF2-HMAC-SHA1, and the
// counter mode's little-endian counter.
#include "tests/unit/support.h"

#include <string.h>

namespace {

std::string unhex(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    return out;
}

std::string hex(const BYTE *data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

const BYTE *bytes(const std::string &s) { return (const BYTE *)s.data(); }

std::string sha1_of(const std::string &data, int repeat = 1) {
    Sha1 s;
    sha1_init(&s);
    for (int i = 0; i < repeat; ++i) sha1_update(&s, bytes(data), (DWORD)data.size());
    BYTE digest[SHA1_DIGEST];
    sha1_final(&s, digest);
    return hex(digest, sizeof digest);
}

}  // namespace

// FIPS-197's example vectors: plaintext 00112233...ff under the keys
// 000102... of 16, 24 and 32 bytes.
TEST(Crypto, AesBlockVectors) {
    struct {
        int key_length;
        const char *cipher;
    } cases[] = {{16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
                 {24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
                 {32, "8ea2b7ca516745bfeafc49904b496089"}};
    std::string plain = unhex("00112233445566778899aabbccddeeff");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key_length);
        BYTE key[32], out[16];
        for (int i = 0; i < 32; ++i) key[i] = (BYTE)i;
        AesCtr aes = {};
        aes_set_key(&aes, key, c.key_length);
        EXPECT_EQ(aes.rounds, c.key_length / 4 + 6);
        aes_encrypt_block(&aes, bytes(plain), out);
        EXPECT_EQ(hex(out, 16), c.cipher);
    }
}

// The key stream is the cipher of the counter 1, 2, ... as 16-byte
// little-endian numbers; the carry runs into the second byte after 255,
// and a stream cut into pieces of any size is the same stream.
TEST(Crypto, CounterModeCountsLittleEndian) {
    BYTE key[16];
    for (int i = 0; i < 16; ++i) key[i] = (BYTE)(0xA0 + i);
    AesCtr aes = {};
    aes_set_key(&aes, key, 16);
    const int blocks = 300;
    std::string expected;
    for (int n = 1; n <= blocks; ++n) {
        BYTE counter[16] = {(BYTE)(n & 0xFF), (BYTE)(n >> 8)}, out[16];
        aes_encrypt_block(&aes, counter, out);
        expected.append((const char *)out, 16);
    }
    for (DWORD piece : {1u, 7u, 16u, 2048u, (DWORD)(16 * blocks)}) {
        SCOPED_TRACE(piece);
        aes_set_key(&aes, key, 16);
        std::string stream(16 * blocks, '\0');
        for (DWORD at = 0; at < stream.size(); at += piece) {
            DWORD n = std::min<DWORD>(piece, (DWORD)stream.size() - at);
            aes_ctr_crypt(&aes, (BYTE *)&stream[at], n);
        }
        EXPECT_EQ(hex(bytes(stream), stream.size()), hex(bytes(expected), expected.size()));
    }
}

// The four tests of the SHA-1 reference, and the lengths around the
// padding's block boundary, checked through splitting.
TEST(Crypto, Sha1Vectors) {
    EXPECT_EQ(sha1_of("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(sha1_of("a", 1000000), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(sha1_of("01234567012345670123456701234567", 20), "dea356a2cddd90c7a7ecedc5ebb563934f460452");
    EXPECT_EQ(sha1_of(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Crypto, HmacSha1Vectors) {
    struct {
        std::string key, data;
        const char *mac;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.data);
        HmacSha1 h;
        hmac_sha1_init(&h, bytes(c.key), (DWORD)c.key.size());
        hmac_sha1_update(&h, bytes(c.data), (DWORD)c.data.size());
        BYTE mac[SHA1_DIGEST];
        hmac_sha1_final(&h, mac);
        EXPECT_EQ(hex(mac, sizeof mac), c.mac);
    }
}

// The published PBKDF2-HMAC-SHA1 vectors, but for the one of 16,777,216
// iterations; lengths that end inside a block and NUL bytes included.
TEST(Crypto, Pbkdf2Sha1Vectors) {
    struct {
        std::string password, salt;
        DWORD iterations;
        const char *derived;
    } cases[] = {
        {"password", "salt", 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
        {"password", "salt", 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
        {"password", "salt", 4096, "4b007901b765489abead49d926f721d065a429c1"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.password);
        BYTE out[32];
        DWORD length = (DWORD)strlen(c.derived) / 2;
        pbkdf2_sha1(bytes(c.password), (DWORD)c.password.size(), bytes(c.salt), (DWORD)c.salt.size(), c.iterations,
                    out, length);
        EXPECT_EQ(hex(out, length), c.derived);
    }
}
