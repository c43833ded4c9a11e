// Start-up's preparation of the archive: signatures, the CRC-32 table, the
// own file, the self-check of the stub region, the work buffers, the
// message table, the info header and the end record.
#include "extract/extract.h"
#include "placement/placement.h"
#include "startup/config.h"
#include "startup/startup.h"
#include "startup/stub_state.h"

// The PE signature, file header and optional header of a 32-bit image:
// the CRC region may start after them, at the section table.
enum { PE_HEADERS_SIZE = 248, DOS_HEADER_SIZE = 64, E_LFANEW_OFFSET = 0x3C,
       ENTRY_POINT_OFFSET = 40 };

static DWORD read_u32(const BYTE *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((DWORD)p[3] << 24);
}

// The image keeps only the last three bytes of each signature, so that
// the stub itself never looks like the start of a ZIP record.
void build_signatures() {
    static const char tails[6][4] = {"K\3\4", "K\1\2", "K\5\6", "K\5\5", "K00", "K\7\x08"};
    char *signatures[6] = {g.sig_local_header, g.sig_central_header, g.sig_end_record,
                           g.sig_digital_signature, g.sig_span_marker, g.sig_spanning};
    for (int i = 0; i < 6; ++i) {
        signatures[i][0] = 'P';
        copy_bytes(signatures[i] + 1, tails[i], 4);
    }
}

// Table k of the slicing tables (k = 1..7) gives the CRC of a byte
// followed by k zero bytes, so that eight bytes are taken in one step of
// eight independent lookups.  Table 0 is crc_table itself.
enum { CRC_SLICES = 8 };

static const DWORD *crc_slice(int k) { return k == 0 ? g.crc_table : g.crc_slices + (k - 1) * 256; }

void build_crc_table() {
    for (DWORD n = 0; n < 256; ++n) {
        DWORD c = n;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
        g.crc_table[n] = c;
    }
    if (!g.crc_slices) {
        g.crc_slices = (DWORD *)LocalAlloc(LMEM_ZEROINIT, (CRC_SLICES - 1) * 256 * sizeof(DWORD));
        if (!g.crc_slices) fatal_header_corrupt();
    }
    for (int k = 1; k < CRC_SLICES; ++k) {
        const DWORD *previous = crc_slice(k - 1);
        DWORD *table = g.crc_slices + (k - 1) * 256;
        for (int n = 0; n < 256; ++n) table[n] = (previous[n] >> 8) ^ g.crc_table[previous[n] & 0xFF];
    }
}

typedef DWORD __attribute__((aligned(1), may_alias)) UnalignedDword;

void update_crc(const BYTE *data, DWORD length) {
    DWORD c = g.crc;
    const DWORD *t = g.crc_table, *s = g.crc_slices;
    for (; length >= CRC_SLICES; length -= CRC_SLICES, data += CRC_SLICES) {
        DWORD low = c ^ *(const UnalignedDword *)data, high = *(const UnalignedDword *)(data + 4);
        c = s[6 * 256 + (low & 0xFF)] ^ s[5 * 256 + ((low >> 8) & 0xFF)] ^
            s[4 * 256 + ((low >> 16) & 0xFF)] ^ s[3 * 256 + (low >> 24)] ^
            s[2 * 256 + (high & 0xFF)] ^ s[1 * 256 + ((high >> 8) & 0xFF)] ^
            s[(high >> 16) & 0xFF] ^ t[high >> 24];
    }
    while (length--) c = (c >> 8) ^ t[(c ^ *data++) & 0xFF];
    g.crc = c;
}

// Finds the record's copy in the region: the first place where the
// marker stands, with room for the CRC field after it.  -1 when none.
static long find_marker(const BYTE *region, DWORD length, const char *marker) {
    if (length < SFX_MARKER_SIZE + 4) return -1;
    for (DWORD i = 0; i + SFX_MARKER_SIZE + 4 <= length; ++i)
        if (region[i] == (BYTE)marker[0] && compare_bytes(region + i, marker, SFX_MARKER_SIZE) == 0)
            return (long)i;
    return -1;
}

void check_stub_crc(DWORD length, DWORD expected, const char *marker) {
    if (length == 0) fatal_header_corrupt();
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, length);
    BYTE *region = handle ? (BYTE *)GlobalLock(handle) : nullptr;
    if (!region) fatal_header_corrupt();
    if (_llseek(g.archive_file, 0, FILE_BEGIN) != 0) fatal_header_corrupt();
    if (_lread(g.archive_file, region, length) != length) fatal_header_corrupt();

    long at = find_marker(region, length, marker);
    if (at < 0) fatal_header_corrupt();
    fill_bytes(region + at + SFX_MARKER_SIZE, 0, 4);

    DWORD start = 0;
    if (sfx_config.flags & SFX_CRC_FROM_SECTIONS) {
        if (length < DOS_HEADER_SIZE) fatal_header_corrupt();
        start = read_u32(region + E_LFANEW_OFFSET) + PE_HEADERS_SIZE;
        if (start < PE_HEADERS_SIZE || start > length) fatal_header_corrupt();
    }
    g.crc = 0xFFFFFFFF;
    update_crc(region + start, length - start);
    if (~g.crc != expected) fatal_header_corrupt();
    GlobalUnlock(handle);
    GlobalFree(handle);
}

// Reads the entry point from the PE header of the own file; false on any
// failure.
static bool read_entry_point(HFILE file, BYTE *headers, DWORD *entry_point) {
    if (_lread(file, headers, DOS_HEADER_SIZE) != DOS_HEADER_SIZE) return false;
    LONG pe_offset = (LONG)read_u32(headers + E_LFANEW_OFFSET);
    if (pe_offset < 0 || _llseek(file, pe_offset, FILE_BEGIN) != pe_offset) return false;
    if (_lread(file, headers, PE_HEADERS_SIZE) != PE_HEADERS_SIZE) return false;
    *entry_point = read_u32(headers + ENTRY_POINT_OFFSET);
    return true;
}

bool check_entry_point() {
    HGLOBAL handle = GlobalAlloc(GMEM_ZEROINIT, PE_HEADERS_SIZE);
    BYTE *headers = handle ? (BYTE *)GlobalLock(handle) : nullptr;
    if (!headers) return false;
    bool same = false;
    HFILE file = open_file_for_reading(g.own_path, true);
    if (file != HFILE_ERROR) {
        DWORD entry_point;
        same = read_entry_point(file, headers, &entry_point) && entry_point == sfx_config.entry_point;
        _lclose(file);
    }
    GlobalUnlock(handle);
    GlobalFree(handle);
    return same;
}

// The end record (or a digital signature record) must stand where the
// record says.
static void check_end_record() {
    char signature[4];
    LONG offset = (LONG)sfx_config.end_offset;
    if (_llseek(g.archive_file, offset, FILE_BEGIN) != offset ||
        _lread(g.archive_file, signature, 4) != 4 ||
        (compare_bytes(signature, g.sig_end_record, 4) != 0 &&
         compare_bytes(signature, g.sig_digital_signature, 4) != 0))
        fatal_error(message_text(39));
}

void initialise_archive() {
    build_signatures();
    build_crc_table();
    open_archive_file();
    if (sfx_config.stub_crc != 0)
        check_stub_crc(sfx_config.archive_offset, sfx_config.stub_crc, sfx_config.marker);
    g.spanned = (sfx_config.flags & SFX_SPANNED) != 0;
    g.exe_volumes = (sfx_config.flags & SFX_EXE_VOLUMES) != 0;
    allocate_io_buffers();
    load_resources();
    if (g.spanned) open_volume(1, 1);
    read_info_header();
    if (g.spanned) return;
    if (sfx_config.end_offset != 0) check_end_record();
}
