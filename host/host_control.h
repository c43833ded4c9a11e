// What tests set and read in the host layer: scripted answers, mapped
// drives, recorded boxes and window calls, injected failures.
#pragma once

#include <string>
#include <vector>

#include "host/win32_host.h"

struct RecordedBox {
    HWND owner;
    std::string text;
    std::string title;
    UINT style;
};

// Puts the host layer back into its starting state: no boxes, no
// answers, no drives, no failures, no recorded calls.
void host_reset();

// Message boxes: every box is recorded; each answer is taken from the
// queue, and when the queue is empty the box gets IDOK (or IDYES for
// MB_YESNO and MB_YESNOCANCEL, IDRETRY never).
void host_answer_boxes(const std::vector<int> &answers);
// A hook that answers every box instead of the queue, after it has been
// recorded: it may change the world (insert a disk) before it answers.
typedef int (*BoxHook)(const RecordedBox &box);
void host_set_box_hook(BoxHook hook);
const std::vector<RecordedBox> &host_boxes();

// Drive letters: "X:" paths become `folder`, and GetDriveTypeA and
// GetVolumeInformationA report `type` and `label` (an empty label with
// readable false makes the label unreadable).
void host_map_drive(char letter, const std::string &folder, UINT type,
                    const std::string &label, bool readable = true);

// Process facts that start-up reads.
void host_set_command_line(const std::string &line);
void host_set_module_path(const std::string &path);
void host_set_version(DWORD version);
void host_set_windows_folder(const std::string &folder);

// Calls to windows (SendDlgItemMessageA, InvalidateRect, ...) as text,
// one line each, and the cursor last set.
const std::vector<std::string> &host_window_calls();
HCURSOR host_current_cursor();

// Failure injection: the allocation after `count` more successful ones
// fails (negative: none fails); writes beyond `bytes` more bytes in all
// write short (negative: no limit).
void host_fail_allocation_after(int count);
// How many allocations (GlobalAlloc, LocalAlloc) were asked for since the
// last reset, failed ones included.
int host_allocations();
void host_limit_writes(long bytes);
// A read that would cross this file offset comes back short at it, as from
// a disk that fails there (negative: no cut).
void host_cut_reads_at(long long offset);
// Writes of zeros leave holes in the file instead (sparse output for the
// tests of very large entries).
void host_make_zero_writes_sparse(bool sparse);

// The ANSI code page (1252 at first) that GetACP reports and that
// CharNextA and IsDBCSLeadByteEx(CP_ACP, ...) follow; 932, 936, 949 and
// 950 are double-byte.
void host_set_code_page(UINT code_page);

// How many times a path was looked up (FindFirstFileW, GetFileAttributesW)
// since the last reset.
int host_find_calls();
// How many reads (_lread) since the last reset.
int host_read_calls();

// Translates a path of the core into the host's form.
std::string host_path(const char *path);
std::string host_path(const WCHAR *path);

// UTF-16 text of the core as UTF-8, and back.
std::string host_utf8(const WCHAR *text);
std::u16string host_utf16(const std::string &utf8);

// Resources of the module (FindResourceW, LoadResource ...), by numeric
// type and name, and the user's UI language (GetUserDefaultLangID).
void host_set_resource(WORD type, WORD name, const std::vector<BYTE> &data);
void host_set_ui_language(WORD language);

// Dialogs: DialogBoxIndirectParamA calls this hook (if set) with the
// procedure and returns its result; without a hook it returns 1.
typedef INT_PTR (*DialogHook)(const void *dialog_template, DLGPROC procedure);
void host_set_dialog_hook(DialogHook hook);

// The clock: GetTickCount starts at 0 and each call moves it on by
// `milliseconds` (0 at first: the clock stands still).
void host_set_tick_step(DWORD milliseconds);
// GetTickCount reads the wall clock instead, until the next reset (for
// benchmarks).
void host_use_wall_clock();
// Seconds on a monotonic wall clock.
double host_wall_seconds();

// The user interface as the core sees it on the host: pump_messages
// reports an abort at its `call`-th call from now (0: never), and counts
// its calls.
void host_abort_at_pump(int call);
// The password dialog answers with these texts (UTF-8, typed as UTF-16)
// in turn, then with Cancel.
void host_answer_passwords(const std::vector<std::string> &answers);
int host_pump_calls();
// The longest wall-clock wait, in seconds, for the pump since
// host_abort_at_pump: from then to its first call, between two calls, or
// from its last call to now.  A key press or a click waits that long at
// most before the run looks at it.
double host_longest_pump_wait();

// A stub state ready for a run, as start-up leaves it: text blocks,
// signatures, CRC table, work buffers and the message table (the
// configuration record zeroed but for its marker). The host layer is reset
// first; end_core_session frees what begin_core_session took.
void begin_core_session();
void end_core_session();

// Extracts `archive` (a plain ZIP, archive_offset 0) into `folder` as the
// Unzip button would; the run's result, or -1 for a fatal error outside it.
int extract_archive(const std::string &archive, const std::string &folder);
