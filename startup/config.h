// The configuration record that the building tool fills in inside the
// stub's initialised data, and the info header in front of the archive.
#pragma once

#include "platform/win.h"

// Option bits of SfxConfig.flags.
enum : DWORD {
    SFX_OVERWRITE = 0x2,
    SFX_CAPTION = 0x10,
    SFX_ENCRYPTED = 0x100,
    SFX_UNATTENDED = 0x200,
    SFX_RUN_COMMAND = 0x400,  // info-header text 2 is a command run after a successful run
    SFX_CRC_FROM_SECTIONS = 0x800,
    SFX_SPANNED = 0x1000,
    SFX_EXE_VOLUMES = 0x8000,
    SFX_TITLE_CAPTION = 0x40000,
    SFX_PROMPT_ASKS = 0x80000,
    SFX_PROMPT_OK_CANCEL = 0x100000,
    SFX_UTF8_TEXTS = 0x200000,  // the info header's texts are UTF-8, else the ANSI code page's
    SFX_TEMP_FOLDER = 0x1000000,  // unzip into a private temporary folder, run the command there, remove it
    SFX_NO_TARSEL_BUTTONS = 0x2000000,  // the dialog has no Run Tarsel, Help and About
    SFX_WAIT_FOR_RUN = 0x4000000,       // the run command is waited for and gives the exit code
    SFX_OVERWRITE_NEWER = 0x8000000,    // an existing file is replaced only by a newer entry
};

enum { SFX_MARKER_SIZE = 8, SFX_CONFIG_SIZE = 58 };

// The record is found in the file by its marker "KRT" 01 "sfx" 02; all
// offsets are file offsets.  Little-endian and packed: entry_point is not
// aligned.
#pragma pack(push, 1)
struct SfxConfig {
    char marker[SFX_MARKER_SIZE];
    DWORD stub_crc;        // CRC-32 of the stub region, 0: no self-check
    DWORD archive_offset;  // first local header; end of the CRC region
    DWORD info_offset;     // InfoHeader, 0: none
    DWORD end_offset;      // end-of-central-directory record, 0: not tested
    DWORD total_size;      // sum of the entries' uncompressed sizes
    DWORD flags;
    // The licence shown before the dialog: UTF-8 text of license_length
    // bytes at license_offset, between the info header and the archive;
    // 0 (as files built before it hold): none.
    DWORD license_offset;
    DWORD license_length;
    BYTE reserved1[2];
    WORD complete;         // 0xFFFF once the building tool has filled it
    DWORD reserved2;       // written as 8
    BYTE reserved3[6];
    DWORD entry_point;     // expected AddressOfEntryPoint
};
#pragma pack(pop)
static_assert(sizeof(SfxConfig) == SFX_CONFIG_SIZE, "SfxConfig is 58 bytes");

// The record inside the stub's initialised data (startup/config.cpp), which
// the building tool fills in.  Tests may change it.
extern SfxConfig &sfx_config;

// Longest info header the stub accepts, and each text's room.
enum {
    INFO_HEADER_MAX = 1256,
    INFO_FOLDER_ROOM = 260,
    INFO_PROMPT_ROOM = 513,
    INFO_CAPTION_ROOM = 64,
    INFO_TEXT_ROOM = 511,
    INFO_RUN_ROOM = 259,
    LICENSE_ROOM = 65536,  // the longest licence text, in bytes of UTF-8
};

void read_info_header();
// The licence text as UTF-16 with CR LF line ends, in a block that the
// caller frees with LocalFree; null when the file has none.
WCHAR *read_license();
// A text of the info header as UTF-16, cut to `room` units and the NUL:
// read as UTF-8 under SFX_UTF8_TEXTS, else in the ANSI code page, as files
// built before that flag hold their texts.
void info_text_to_wide(const char *text, WCHAR *out, int room);
