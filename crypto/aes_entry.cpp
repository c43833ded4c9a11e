// AES-encrypted entries: method 99 with a 7-byte AES extra field (vendor
// version 1 or 2, "AE", strength 1 to 3 for a 128-, 192- or 256-bit key,
// the real method, stored, Deflate, Deflate64 or LZMA).  The entry's data is a salt (8, 12
// or 16 bytes), a 2-byte password verifier, the encrypted data and a
// 10-byte authentication code.
//
// PBKDF2-HMAC-SHA1 over the password and the salt (1000 iterations) gives
// the AES key, the HMAC key and the verifier.  The verifier is checked
// before any data is read; the byte source then runs the HMAC over each
// block it reads and decrypts the block in counter mode; the code after
// the data is compared before the file is kept.  AE-1 entries keep their
// CRC-32, which is checked as well; AE-2 entries store none.
#include "extract/extract.h"
#include "placement/placement.h"
#include "startup/startup.h"
#include "startup/stub_state.h"

enum {
    VERIFIER_SIZE = 2,
    TAG_SIZE = 10,
    KEY_ITERATIONS = 1000,
    LONGEST_SALT = 16,
    LONGEST_KEY = 32,
    READ_ERROR_DATA = 2,
    READ_ERROR_ENCRYPTION_HEADER = 14,
    UNSUPPORTED_METHOD = 29,
    DISAGREEMENT = 31,
};

static DWORD salt_size() { return 4 + 4 * (DWORD)g.aes_strength; }
static DWORD key_size() { return 8 + 8 * (DWORD)g.aes_strength; }

void check_aes_entry() {
    g.aes_strength = 0;
    g.aes_version = 0;
    if (g.local_header.method != METHOD_AES) return;
    const BYTE *f = g.aes_field;
    if (!g.aes_field_found || !g.encrypted) fatal_error(message_text(UNSUPPORTED_METHOD));
    // The directory check has found the directory's record of method 99
    // too, and its AES field.
    if (g.directory_known && compare_bytes(f, g.aes_listed_field, AES_FIELD_SIZE) != 0)
        fatal_error(message_text(DISAGREEMENT));
    WORD version = (WORD)(f[0] | (f[1] << 8)), method = (WORD)(f[5] | (f[6] << 8));
    if ((version != 1 && version != 2) || f[2] != 'A' || f[3] != 'E' || f[4] < 1 || f[4] > 3 ||
        (method != 0 && method != 8 && method != 9 && method != 14))
        fatal_error(message_text(UNSUPPORTED_METHOD));
    g.aes_version = version;
    g.aes_strength = f[4];
    g.local_header.method = method;
}

// Reads the salt and the verifier; true when the password's verifier is
// the entry's, and the cipher and the HMAC are then keyed.  The entry's
// remaining count becomes that of its encrypted data.
int check_aes_password() {
    DWORD lead = salt_size() + VERIFIER_SIZE;
    // Data too short to hold a code ends early; the message names the
    // file by its path, as for any other damage.
    if (g.local_header.compressed_size < lead + TAG_SIZE) {
        lstrcpyW(g.output_path, g.entry_name);
        g.damage = DAMAGE_CUT;
        show_damage();
    }
    BYTE head[LONGEST_SALT + VERIFIER_SIZE];
    if (_lread(g.archive_file, head, lead) != lead) fatal_read_error(READ_ERROR_ENCRYPTION_HEADER);
    g.local_header.compressed_size -= lead + TAG_SIZE;
    DWORD password_length = 0;
    while (g.password[password_length]) ++password_length;
    BYTE keys[2 * LONGEST_KEY + VERIFIER_SIZE];
    DWORD n = key_size();
    pbkdf2_sha1((const BYTE *)g.password, password_length, head, salt_size(), KEY_ITERATIONS, keys,
                2 * n + VERIFIER_SIZE);
    if (compare_bytes(keys + 2 * n, head + salt_size(), VERIFIER_SIZE) != 0) return 0;
    aes_set_key(&g.aes, keys, (int)n);
    hmac_sha1_init(&g.aes_mac, keys + n, n);
    return 1;
}

void decrypt_aes_block(BYTE *data, DWORD count) {
    hmac_sha1_update(&g.aes_mac, data, count);
    aes_ctr_crypt(&g.aes, data, count);
}

// The code may begin on one volume of a spanned set and end on the next.
bool aes_tag_matches() {
    BYTE tag[TAG_SIZE], mac[SHA1_DIGEST];
    UINT got = _lread(g.archive_file, tag, TAG_SIZE);
    if (got != TAG_SIZE) {
        if (!g.spanned || got == (UINT)HFILE_ERROR) fatal_read_error(READ_ERROR_DATA);
        open_volume((WORD)(g.current_disk + 1), g.exe_volumes);
        if (_lread(g.archive_file, tag + got, TAG_SIZE - got) != TAG_SIZE - got) fatal_read_error(READ_ERROR_DATA);
    }
    hmac_sha1_final(&g.aes_mac, mac);
    return compare_bytes(tag, mac, TAG_SIZE) == 0;
}
