// The AES block cipher (encryption only) and the counter mode in which ZIP
// entries are encrypted.  Byte-oriented and small: the S-box is computed
// at the first key set-up from the field's arithmetic instead of being
// carried as a table, and the round functions work on a 16-byte state
// laid out column by column.
#include "crypto/crypto.h"

static BYTE rotate_left(BYTE x, int n) { return (BYTE)((x << n) | (x >> (8 - n))); }

// Multiplication by x (that is, 2) in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
static BYTE times_two(BYTE x) { return (BYTE)((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Walks the field's non-zero elements as powers of the generator 3 (p),
// keeping q as p's inverse (q is multiplied by 3's inverse each step), and
// puts each inverse through the S-box's affine map; 0 has no inverse and
// maps to 0x63.
static void compute_sbox(BYTE *sbox) {
    BYTE p = 1, q = 1;
    do {
        p = (BYTE)(p ^ times_two(p));
        q ^= (BYTE)(q << 1);
        q ^= (BYTE)(q << 2);
        q ^= (BYTE)(q << 4);
        if (q & 0x80) q ^= 0x09;
        sbox[p] = (BYTE)(q ^ rotate_left(q, 1) ^ rotate_left(q, 2) ^ rotate_left(q, 3) ^ rotate_left(q, 4) ^ 0x63);
    } while (p != 1);
    sbox[0] = 0x63;
}

void aes_set_key(AesCtr *aes, const BYTE *key, int key_length) {
    if (aes->sbox[0] != 0x63) compute_sbox(aes->sbox);
    int words = key_length / 4;
    aes->rounds = words + 6;
    int total = 4 * (aes->rounds + 1);
    BYTE *w = aes->round_keys;
    for (int i = 0; i < key_length; ++i) w[i] = key[i];
    BYTE round_constant = 1;
    for (int i = words; i < total; ++i) {
        BYTE t[4];
        for (int k = 0; k < 4; ++k) t[k] = w[4 * (i - 1) + k];
        if (i % words == 0) {
            BYTE first = t[0];
            t[0] = (BYTE)(aes->sbox[t[1]] ^ round_constant);
            t[1] = aes->sbox[t[2]];
            t[2] = aes->sbox[t[3]];
            t[3] = aes->sbox[first];
            round_constant = times_two(round_constant);
        } else if (words > 6 && i % words == 4) {
            for (int k = 0; k < 4; ++k) t[k] = aes->sbox[t[k]];
        }
        for (int k = 0; k < 4; ++k) w[4 * i + k] = (BYTE)(w[4 * (i - words) + k] ^ t[k]);
    }
    for (int i = 0; i < 16; ++i) aes->counter[i] = 0;
    aes->stream_used = 16;
}

void aes_encrypt_block(const AesCtr *aes, const BYTE *in, BYTE *out) {
    BYTE s[16];
    const BYTE *key = aes->round_keys;
    for (int i = 0; i < 16; ++i) s[i] = (BYTE)(in[i] ^ key[i]);
    for (int round = 1; round <= aes->rounds; ++round) {
        // Substitution and the shift of row r by r columns to the left.
        BYTE t[16];
        for (int i = 0; i < 16; ++i) t[i] = aes->sbox[s[(i + 4 * (i & 3)) & 15]];
        // Each column's mix: b[r] = a[r] ^ (a0 ^ a1 ^ a2 ^ a3) ^ 2 (a[r] ^ a[r + 1]).
        if (round != aes->rounds) {
            for (int c = 0; c < 16; c += 4) {
                BYTE a0 = t[c], a1 = t[c + 1], a2 = t[c + 2], a3 = t[c + 3];
                BYTE all = (BYTE)(a0 ^ a1 ^ a2 ^ a3);
                t[c] = (BYTE)(a0 ^ all ^ times_two((BYTE)(a0 ^ a1)));
                t[c + 1] = (BYTE)(a1 ^ all ^ times_two((BYTE)(a1 ^ a2)));
                t[c + 2] = (BYTE)(a2 ^ all ^ times_two((BYTE)(a2 ^ a3)));
                t[c + 3] = (BYTE)(a3 ^ all ^ times_two((BYTE)(a3 ^ a0)));
            }
        }
        key += 16;
        for (int i = 0; i < 16; ++i) s[i] = (BYTE)(t[i] ^ key[i]);
    }
    for (int i = 0; i < 16; ++i) out[i] = s[i];
}

void aes_ctr_crypt(AesCtr *aes, BYTE *data, DWORD count) {
    for (DWORD i = 0; i < count; ++i) {
        if (aes->stream_used == 16) {
            for (int k = 0; k < 16 && ++aes->counter[k] == 0; ++k) {
            }
            aes_encrypt_block(aes, aes->counter, aes->stream);
            aes->stream_used = 0;
        }
        data[i] ^= aes->stream[aes->stream_used++];
    }
}
