// Decryption of encrypted entries: the traditional PKWARE cipher
// (decrypt.cpp) and AES (aes_entry.cpp, on the primitives of crypto.h),
// both applied by the byte source to each block it reads.
#pragma once

#include "platform/win.h"

// --- traditional decryption ---
void init_keys(const char *password);
void update_keys(int c);
int decrypt_byte();
int check_password();
// Keeps what the user typed in each of its byte forms (see decrypt.cpp);
// false when none could be made.  The first form is then the one in use.
bool store_password(const WCHAR *typed);
// Makes form `form` (from 0) the password in use; false past the last.
bool use_password_form(int form);
void forget_password();
int verify_encryption_header(const BYTE *header);

// --- AES encryption (crypto/aes_entry.cpp) ---
enum { METHOD_AES = 99, AES_FIELD = 0x9901, AES_FIELD_SIZE = 7 };
// After the local header's extra field is read: takes an AES entry's
// strength, version and real method from its AES field.
void check_aes_entry();
int check_aes_password();
// Authenticates, then decrypts, a block of the entry's data in place.
void decrypt_aes_block(BYTE *data, DWORD count);
// Reads the authentication code after the entry's data; true when it
// matches the data read.
bool aes_tag_matches();
