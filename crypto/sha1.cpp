// SHA-1, HMAC-SHA1 over it, and PBKDF2-HMAC-SHA1: the key derivation and
// the authentication code of AES-encrypted ZIP entries.
#include "crypto/crypto.h"

static DWORD rotate_left(DWORD x, int n) { return (x << n) | (x >> (32 - n)); }

static DWORD big_endian(const BYTE *p) {
    return ((DWORD)p[0] << 24) | ((DWORD)p[1] << 16) | ((DWORD)p[2] << 8) | p[3];
}

static void put_big_endian(BYTE *p, DWORD value) {
    for (int i = 3; i >= 0; --i, value >>= 8) p[i] = (BYTE)value;
}

// One 64-byte block into the hash; the message schedule is kept as a ring
// of 16 words.
static void compress(Sha1 *s) {
    DWORD w[16];
    for (int i = 0; i < 16; ++i) w[i] = big_endian(s->block + 4 * i);
    DWORD a = s->h[0], b = s->h[1], c = s->h[2], d = s->h[3], e = s->h[4];
    for (int i = 0; i < 80; ++i) {
        if (i >= 16) {
            DWORD x = w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15];
            w[i & 15] = rotate_left(x, 1);
        }
        DWORD f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        DWORD t = rotate_left(a, 5) + f + e + k + w[i & 15];
        e = d;
        d = c;
        c = rotate_left(b, 30);
        b = a;
        a = t;
    }
    s->h[0] += a;
    s->h[1] += b;
    s->h[2] += c;
    s->h[3] += d;
    s->h[4] += e;
}

void sha1_init(Sha1 *s) {
    s->h[0] = 0x67452301;
    s->h[1] = 0xEFCDAB89;
    s->h[2] = 0x98BADCFE;
    s->h[3] = 0x10325476;
    s->h[4] = 0xC3D2E1F0;
    s->length_low = s->length_high = 0;
}

void sha1_update(Sha1 *s, const BYTE *data, DWORD count) {
    for (DWORD i = 0; i < count; ++i) {
        DWORD at = s->length_low & (SHA1_BLOCK - 1);
        s->block[at] = data[i];
        if (++s->length_low == 0) ++s->length_high;
        if (at == SHA1_BLOCK - 1) compress(s);
    }
}

// The padding: a 1 bit, zeros up to 8 bytes before a block's end, then the
// message's length in bits, big-endian.
void sha1_final(Sha1 *s, BYTE *digest) {
    BYTE length[8];
    put_big_endian(length, (s->length_high << 3) | (s->length_low >> 29));
    put_big_endian(length + 4, s->length_low << 3);
    BYTE pad = 0x80;
    sha1_update(s, &pad, 1);
    pad = 0;
    while ((s->length_low & (SHA1_BLOCK - 1)) != SHA1_BLOCK - 8) sha1_update(s, &pad, 1);
    sha1_update(s, length, 8);
    for (int i = 0; i < 5; ++i) put_big_endian(digest + 4 * i, s->h[i]);
}

// A key longer than a block is hashed first; the inner hash starts with the
// key XOR 0x36 bytes, the outer with the key XOR 0x5C bytes.
void hmac_sha1_init(HmacSha1 *h, const BYTE *key, DWORD key_length) {
    BYTE padded[SHA1_BLOCK];
    for (int i = 0; i < SHA1_BLOCK; ++i) padded[i] = 0;
    if (key_length > SHA1_BLOCK) {
        sha1_init(&h->inner);
        sha1_update(&h->inner, key, key_length);
        sha1_final(&h->inner, padded);
    } else {
        for (DWORD i = 0; i < key_length; ++i) padded[i] = key[i];
    }
    for (int i = 0; i < SHA1_BLOCK; ++i) padded[i] ^= 0x36;
    sha1_init(&h->inner);
    sha1_update(&h->inner, padded, SHA1_BLOCK);
    for (int i = 0; i < SHA1_BLOCK; ++i) padded[i] ^= 0x36 ^ 0x5C;
    sha1_init(&h->outer);
    sha1_update(&h->outer, padded, SHA1_BLOCK);
}

void hmac_sha1_update(HmacSha1 *h, const BYTE *data, DWORD count) { sha1_update(&h->inner, data, count); }

void hmac_sha1_final(HmacSha1 *h, BYTE *mac) {
    BYTE inner[SHA1_DIGEST];
    sha1_final(&h->inner, inner);
    sha1_update(&h->outer, inner, SHA1_DIGEST);
    sha1_final(&h->outer, mac);
}

// Block i (from 1) of the output is U1 ^ U2 ^ ... ^ Un, with U1 the HMAC of
// the salt and i (big-endian), each next U the HMAC of the one before.  The
// keyed HMAC is made once and copied for every HMAC.
void pbkdf2_sha1(const BYTE *password, DWORD password_length, const BYTE *salt, DWORD salt_length,
                 DWORD iterations, BYTE *out, DWORD length) {
    HmacSha1 keyed, h;
    hmac_sha1_init(&keyed, password, password_length);
    for (DWORD block = 1; length != 0; ++block) {
        BYTE index[4], u[SHA1_DIGEST], sum[SHA1_DIGEST];
        put_big_endian(index, block);
        h = keyed;
        hmac_sha1_update(&h, salt, salt_length);
        hmac_sha1_update(&h, index, 4);
        hmac_sha1_final(&h, u);
        for (int i = 0; i < SHA1_DIGEST; ++i) sum[i] = u[i];
        for (DWORD n = 1; n < iterations; ++n) {
            h = keyed;
            hmac_sha1_update(&h, u, SHA1_DIGEST);
            hmac_sha1_final(&h, u);
            for (int i = 0; i < SHA1_DIGEST; ++i) sum[i] ^= u[i];
        }
        DWORD take = length < (DWORD)SHA1_DIGEST ? length : (DWORD)SHA1_DIGEST;
        for (DWORD i = 0; i < take; ++i) out[i] = sum[i];
        out += take;
        length -= take;
    }
}
