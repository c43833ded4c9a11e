// The primitives of AES encryption of ZIP entries: the AES block cipher in
// counter mode, SHA-1, HMAC-SHA1 and PBKDF2-HMAC-SHA1.  Plain structures
// and free functions that need nothing but the Win32 base types, so that
// sfxbuild builds the same code natively.
#pragma once

#include "platform/win.h"

// AES with a 128-, 192- or 256-bit key, encryption direction only (counter
// mode needs no other), and the counter-mode state of an entry: a 16-byte
// little-endian counter that starts at 1 for the first block of key stream.
struct AesCtr {
    BYTE sbox[256];          // computed at the first key set-up, kept after
    BYTE round_keys[240];    // (rounds + 1) round keys of 16 bytes
    int rounds;              // 10, 12 or 14
    BYTE counter[16];
    BYTE stream[16];         // the key stream of the current counter value
    int stream_used;         // bytes of it already used (16: none left)
};
// key_length is 16, 24 or 32 bytes; the counter starts again.
void aes_set_key(AesCtr *aes, const BYTE *key, int key_length);
void aes_encrypt_block(const AesCtr *aes, const BYTE *in, BYTE *out);
// XORs `count` bytes in place with the key stream, carrying on where the
// last call stopped.
void aes_ctr_crypt(AesCtr *aes, BYTE *data, DWORD count);

enum { SHA1_DIGEST = 20, SHA1_BLOCK = 64 };
struct Sha1 {
    DWORD h[5];
    BYTE block[SHA1_BLOCK];
    DWORD length_low, length_high;  // bytes hashed so far
};
void sha1_init(Sha1 *s);
void sha1_update(Sha1 *s, const BYTE *data, DWORD count);
void sha1_final(Sha1 *s, BYTE *digest);

// HMAC-SHA1: the inner and outer hashes after their padded keys.
struct HmacSha1 {
    Sha1 inner, outer;
};
void hmac_sha1_init(HmacSha1 *h, const BYTE *key, DWORD key_length);
void hmac_sha1_update(HmacSha1 *h, const BYTE *data, DWORD count);
void hmac_sha1_final(HmacSha1 *h, BYTE *mac);

// PBKDF2 with HMAC-SHA1: `length` bytes derived from the password and salt.
void pbkdf2_sha1(const BYTE *password, DWORD password_length, const BYTE *salt, DWORD salt_length,
                 DWORD iterations, BYTE *out, DWORD length);
