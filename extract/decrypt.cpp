// Traditional PKWARE decryption: three keys set from the password, a
// 12-byte encryption header in front of each encrypted entry's data, and a
// key stream XORed with the data while the keys advance with every plain
// byte.  Only decryption is done here.
#include "extract/extract.h"
#include "placement/placement.h"
#include "startup/startup.h"
#include "startup/stub_state.h"

enum { ENCRYPTION_HEADER = 12, READ_ERROR_ENCRYPTION_HEADER = 14 };

void update_keys(int c) {
    g.keys[0] = (g.keys[0] >> 8) ^ g.crc_table[(g.keys[0] ^ (DWORD)c) & 0xFF];
    g.keys[1] = (g.keys[1] + (g.keys[0] & 0xFF)) * 134775813u + 1;
    g.keys[2] = (g.keys[2] >> 8) ^ g.crc_table[(g.keys[2] ^ (g.keys[1] >> 24)) & 0xFF];
}

void init_keys(const char *password) {
    g.keys[0] = 0x12345678;
    g.keys[1] = 0x23456789;
    g.keys[2] = 0x34567890;
    for (const char *p = password; *p; ++p) update_keys((BYTE)*p);
}

int decrypt_byte() {
    WORD t = (WORD)(g.keys[2] | 2);
    return (int)(((DWORD)t * (DWORD)(t ^ 1) >> 8) & 0xFF);
}

// The last byte of the decrypted header is a check byte: the high byte of
// the DOS time for an entry with a data descriptor, else of its CRC-32.
int verify_encryption_header(const BYTE *header) {
    init_keys(g.password);
    BYTE plain = 0;
    for (int i = 0; i < ENCRYPTION_HEADER; ++i) {
        plain = (BYTE)(header[i] ^ decrypt_byte());
        update_keys(plain);
    }
    BYTE expected = g.has_descriptor ? (BYTE)(g.local_header.mod_time >> 8)
                                     : (BYTE)(g.local_header.crc32 >> 24);
    return plain == expected ? 0 : -1;
}

int check_password() {
    if (!g.password) return 0;
    if (g.aes_strength) return check_aes_password();
    BYTE header[ENCRYPTION_HEADER];
    if (_lread(g.archive_file, header, ENCRYPTION_HEADER) != ENCRYPTION_HEADER)
        fatal_read_error(READ_ERROR_ENCRYPTION_HEADER);
    g.local_header.compressed_size -= ENCRYPTION_HEADER;
    return verify_encryption_header(header) == 0;
}
