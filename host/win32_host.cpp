// The host layer's Win32 calls on Linux.  See host/win32_host.h.
#include "host/win32_host.h"
#include "host/host_control.h"

#include <ctype.h>
#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <locale.h>
#include <wctype.h>

#include <map>

namespace {

struct Drive {
    std::string folder;
    UINT type;
    std::string label;
    bool readable;
};

struct HostState {
    std::vector<int> answers;
    size_t next_answer = 0;
    std::vector<RecordedBox> boxes;
    std::map<char, Drive> drives;
    std::string command_line = "stub.exe";
    std::string module_path = "/tmp/stub.exe";
    DWORD version = 0x0A280105;  // Windows 5.1
    std::string windows_folder = "/tmp/windows";
    std::vector<std::string> window_calls;
    HCURSOR cursor = nullptr;
    int allocations_left = -1;
    int allocations = 0;
    DWORD ticks = 0;
    DWORD tick_step = 0;
    bool wall_clock = false;
    long write_room = -1;
    long long read_cut = -1;
    bool sparse_writes = false;
    UINT code_page = 1252;  // the ANSI code page
    int find_calls = 0;
    int read_calls = 0;
    DialogHook dialog_hook = nullptr;
    BoxHook box_hook = nullptr;
    // The module's resources by type and name, and the user's UI language.
    std::map<std::pair<uintptr_t, uintptr_t>, std::vector<BYTE>> resources;
    WORD ui_language = 0x0409;
    DWORD last_error = 0;
};

HostState &host() {
    static HostState state;
    return state;
}

bool allocation_allowed() {
    HostState &h = host();
    ++h.allocations;
    if (h.allocations_left < 0) return true;
    if (h.allocations_left == 0) return false;
    --h.allocations_left;
    return true;
}

void record_call(const char *format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    host().window_calls.push_back(line);
}

bool is_lead_byte(BYTE c) { return IsDBCSLeadByteEx(CP_ACP, c); }

// Days from 1601-01-01 to the given civil date (proleptic Gregorian).
long days_since_1601(int year, int month, int day) {
    year -= month <= 2;
    long era = (year >= 0 ? year : year - 399) / 400;
    long yoe = year - era * 400;
    long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long days_since_1970 = era * 146097 + doe - 719468;
    return days_since_1970 + 134774;
}

}  // namespace

// --- control ---

void host_reset() {
    HostState &h = host();
    h = HostState();
    host_abort_at_pump(0);
}

void host_answer_boxes(const std::vector<int> &answers) {
    host().answers = answers;
    host().next_answer = 0;
}

const std::vector<RecordedBox> &host_boxes() { return host().boxes; }

void host_map_drive(char letter, const std::string &folder, UINT type,
                    const std::string &label, bool readable) {
    host().drives[(char)toupper((unsigned char)letter)] = Drive{folder, type, label, readable};
}

void host_set_box_hook(BoxHook hook) { host().box_hook = hook; }
void host_set_command_line(const std::string &line) { host().command_line = line; }
void host_set_module_path(const std::string &path) { host().module_path = path; }
void host_set_version(DWORD version) { host().version = version; }
void host_set_windows_folder(const std::string &folder) { host().windows_folder = folder; }
const std::vector<std::string> &host_window_calls() { return host().window_calls; }
HCURSOR host_current_cursor() { return host().cursor; }
void host_fail_allocation_after(int count) { host().allocations_left = count; }
int host_allocations() { return host().allocations; }
void host_set_tick_step(DWORD milliseconds) { host().tick_step = milliseconds; }
void host_use_wall_clock() { host().wall_clock = true; }
void host_limit_writes(long bytes) { host().write_room = bytes; }
void host_cut_reads_at(long long offset) { host().read_cut = offset; }
void host_make_zero_writes_sparse(bool sparse) { host().sparse_writes = sparse; }
void host_set_dialog_hook(DialogHook hook) { host().dialog_hook = hook; }

void host_set_code_page(UINT code_page) { host().code_page = code_page; }
int host_find_calls() { return host().find_calls; }
int host_read_calls() { return host().read_calls; }

// Windows file names match without regard to case: each component that
// does not exist as written takes the name of one that differs only in
// case, when there is one.  A path that exists as written costs one stat;
// otherwise only its components from the first missing one on are looked
// up, so that the host layer does not weigh on the core's measurements.
static std::string match_case(const std::string &path) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) == 0) return path;
    size_t cut = path.rfind('/');
    if (cut == std::string::npos) cut = 0;
    std::string out = cut == 0 ? std::string() : match_case(path.substr(0, cut)) + '/';
    size_t at = cut == 0 ? 0 : cut + 1;
    if (cut == 0 && path[0] == '/') {
        out = "/";
        at = 1;
    }
    std::string component = path.substr(at), candidate = out + component;
    // Written as given, the path was just found missing.
    if (!component.empty() && (candidate == path || stat(candidate.c_str(), &st) != 0)) {
        DIR *folder = opendir(out.empty() ? "." : out.c_str());
        if (folder) {
            while (struct dirent *entry = readdir(folder)) {
                if (strcasecmp(entry->d_name, component.c_str()) == 0) {
                    candidate = out + entry->d_name;
                    break;
                }
            }
            closedir(folder);
        }
    }
    return candidate;
}

std::string host_utf8(const WCHAR *text) {
    std::string out;
    for (; *text; ++text) {
        uint32_t c = *text;
        if (c >= 0xD800 && c <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
            ++text;
        }
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | (c >> 18));
            out += (char)(0x80 | ((c >> 12) & 0x3F));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string host_utf16(const std::string &utf8) {
    std::u16string out(utf8.size() + 1, u'\0');
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &out[0], (int)out.size());
    out.resize(n > 0 ? n : 0);
    return out;
}

// A drive letter mapped to its folder; `separator_at` tells which bytes
// are backslashes of their own (not the trail byte of a double-byte
// character).
static std::string map_path(const char *path, bool code_page) {
    std::string out;
    const char *rest = path;
    if (isalpha((unsigned char)path[0]) && path[1] == ':') {
        auto it = host().drives.find((char)toupper((unsigned char)path[0]));
        if (it != host().drives.end()) {
            out = it->second.folder;
            rest = path + 2;
        }
    }
    for (; *rest; rest = code_page ? CharNextA(rest) : rest + 1) {
        const char *next = code_page ? CharNextA(rest) : rest + 1;
        if (*rest == '\\') out += '/';
        else out.append(rest, next - rest);
    }
    return match_case(out);
}

// A backslash is a separator only as a character of its own, never as
// the trail byte of a double-byte character.
std::string host_path(const char *path) { return map_path(path, true); }

// UTF-8 holds no backslash inside a character.  The \\?\ form of a long
// path is taken as the path it stands for.
std::string host_path(const WCHAR *path) {
    std::string utf8 = host_utf8(path);
    if (utf8.compare(0, 8, "\\\\?\\UNC\\") == 0) utf8 = "\\\\" + utf8.substr(8);
    else if (utf8.compare(0, 4, "\\\\?\\") == 0) utf8 = utf8.substr(4);
    return map_path(utf8.c_str(), false);
}

// --- files ---

UINT _lread(HFILE file, LPVOID buffer, UINT count) {
    ++host().read_calls;
    long long cut = host().read_cut;
    if (cut >= 0) {
        long long at = lseek(file, 0, SEEK_CUR);
        if (at < cut && at + (long long)count > cut) count = (UINT)(cut - at);
    }
    size_t total = 0;
    while (total < count) {
        ssize_t r = read(file, (char *)buffer + total, count - total);
        if (r < 0) return (UINT)-1;
        if (r == 0) break;
        total += (size_t)r;
    }
    return (UINT)total;
}

// Passes over a block of zeros instead of writing it, leaving a hole that
// reads back as zeros; false when the block holds anything else.
static bool write_as_hole(int file, LPCCH buffer, UINT count) {
    for (UINT i = 0; i < count; ++i)
        if (buffer[i] != 0) return false;
    off_t end = lseek(file, (off_t)count, SEEK_CUR);
    struct stat st;
    return end >= 0 && fstat(file, &st) == 0 && (st.st_size >= end || ftruncate(file, end) == 0);
}

UINT _lwrite(HFILE file, LPCCH buffer, UINT count) {
    HostState &h = host();
    UINT want = count;
    if (h.write_room >= 0 && (long)want > h.write_room) want = (UINT)h.write_room;
    if (h.sparse_writes && write_as_hole(file, buffer, want)) return want;
    ssize_t r = write(file, buffer, want);
    if (r < 0) return (UINT)-1;
    if (h.write_room >= 0) h.write_room -= r;
    return (UINT)r;
}

LONG _llseek(HFILE file, LONG offset, int origin) {
    int whence = origin == FILE_BEGIN ? SEEK_SET : origin == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    off_t r = lseek(file, offset, whence);
    return r < 0 ? -1 : (LONG)r;
}

// The 64-bit distance is the high and low parts together; without a high
// part the low one is signed.  A position that needs the high part but
// has no place for it fails, as on Windows.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG *distance_high, DWORD origin) {
    int64_t move = distance_high ? (int64_t)(((uint64_t)(uint32_t)*distance_high << 32) | (uint32_t)distance)
                                 : (int64_t)distance;
    int whence = origin == FILE_BEGIN ? SEEK_SET : origin == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    off_t r = lseek((int)(intptr_t)file, (off_t)move, whence);
    if (r < 0 || (!distance_high && r > (off_t)0xFFFFFFFE)) return INVALID_SET_FILE_POINTER;
    if (distance_high) *distance_high = (LONG)((uint64_t)r >> 32);
    return (DWORD)r;
}

HFILE _lclose(HFILE file) { return close(file) == 0 ? 0 : HFILE_ERROR; }

BOOL FindClose(HANDLE find) { return TRUE; }

// Replacing a file: its attributes, a temporary file beside it, the move
// and the removal.
// The attributes of what a path names itself, as Windows reports them: a
// symbolic link (dangling or not) is a reparse point, a folder's link a
// folder as well.
static DWORD host_attributes(const std::string &p) {
    struct stat st;
    if (p.empty() || lstat(p.c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
    if (!S_ISLNK(st.st_mode)) return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    bool folder = stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return FILE_ATTRIBUTE_REPARSE_POINT | (folder ? FILE_ATTRIBUTE_DIRECTORY : 0);
}

DWORD GetFileAttributesW(LPCWSTR path) {
    ++host().find_calls;
    return host_attributes(host_path(path));
}

UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR name) {
    std::string base = host_utf8(folder), start = host_utf8(prefix).substr(0, 3);
    if (!base.empty() && base.back() != '\\') base += '\\';
    for (UINT n = 1; n < 0x10000; ++n) {
        char number[8];
        snprintf(number, sizeof number, "%X", n);
        std::string candidate = base + start + number + ".tmp";
        std::u16string wide = host_utf16(candidate);
        if (wide.size() >= MAX_PATH) return 0;
        int fd = open(host_path(candidate.c_str()).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return 0;
        }
        close(fd);
        memcpy(name, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
        return n;
    }
    return 0;
}

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
    std::string target = host_path(to);
    struct stat st;
    if (!(flags & MOVEFILE_REPLACE_EXISTING) && lstat(target.c_str(), &st) == 0) return FALSE;
    return rename(host_path(from).c_str(), target.c_str()) == 0;
}

BOOL DeleteFileW(LPCWSTR path) { return unlink(host_path(path).c_str()) == 0; }
BOOL RemoveDirectoryW(LPCWSTR path) { return rmdir(host_path(path).c_str()) == 0; }

BOOL SetCurrentDirectoryA(LPCSTR path) {
    record_call("SetCurrentDirectoryA %s", path);
    return chdir(host_path(path).c_str()) == 0;
}

UINT GetDriveTypeA(LPCSTR root) {
    if (!root || !isalpha((unsigned char)root[0]) || root[1] != ':') return DRIVE_NO_ROOT_DIR;
    auto it = host().drives.find((char)toupper((unsigned char)root[0]));
    return it == host().drives.end() ? DRIVE_NO_ROOT_DIR : it->second.type;
}

BOOL GetVolumeInformationA(LPCSTR root, LPSTR name, DWORD name_size, DWORD *serial,
                           DWORD *max_component, DWORD *flags, LPSTR fs_name,
                           DWORD fs_name_size) {
    if (!root || !isalpha((unsigned char)root[0]) || root[1] != ':') return FALSE;
    auto it = host().drives.find((char)toupper((unsigned char)root[0]));
    if (it == host().drives.end() || !it->second.readable) return FALSE;
    if (name && name_size) snprintf(name, name_size, "%s", it->second.label.c_str());
    return TRUE;
}

BOOL DosDateTimeToFileTime(WORD dos_date, WORD dos_time, FILETIME *time) {
    int year = 1980 + (dos_date >> 9), month = (dos_date >> 5) & 15, day = dos_date & 31;
    int hour = dos_time >> 11, minute = (dos_time >> 5) & 63, second = (dos_time & 31) * 2;
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return FALSE;
    long long seconds = days_since_1601(year, month, day) * 86400LL + hour * 3600 + minute * 60 + second;
    unsigned long long ticks = (unsigned long long)seconds * 10000000ULL;
    time->dwLowDateTime = (DWORD)ticks;
    time->dwHighDateTime = (DWORD)(ticks >> 32);
    return TRUE;
}

// The host's local time is taken to be UTC.
BOOL LocalFileTimeToFileTime(const FILETIME *local, FILETIME *utc) {
    *utc = *local;
    return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME *creation, const FILETIME *access,
                 const FILETIME *write) {
    const FILETIME *t = write ? write : access;
    if (!t) return TRUE;
    unsigned long long ticks = ((unsigned long long)t->dwHighDateTime << 32) | t->dwLowDateTime;
    long long unix_seconds = (long long)(ticks / 10000000ULL) - 11644473600LL;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = unix_seconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    return futimens((int)(intptr_t)file, times) == 0;
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
    std::string folder = host().windows_folder + "/system32";
    if (folder.size() + 1 > size) return (UINT)folder.size() + 1;
    memcpy(buffer, folder.c_str(), folder.size() + 1);
    return (UINT)folder.size();
}

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, void *security, DWORD disposition,
                   DWORD attributes, HANDLE template_file) {
    int flags = disposition == CREATE_ALWAYS ? O_WRONLY | O_CREAT | O_TRUNC
                : disposition == CREATE_NEW  ? O_WRONLY | O_CREAT | O_EXCL
                                             : O_RDONLY;
    if (attributes & FILE_FLAG_DELETE_ON_CLOSE) {
        std::string p = host_path(path);
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || unlink(p.c_str()) != 0) {
            host().last_error = ERROR_ACCESS_DENIED;
            return INVALID_HANDLE_VALUE;
        }
        return (HANDLE)(intptr_t)open("/dev/null", O_RDONLY);
    }
    int fd = open(host_path(path).c_str(), flags, 0644);
    if (fd < 0)
        host().last_error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                                                      : ERROR_ACCESS_DENIED;
    return fd < 0 ? INVALID_HANDLE_VALUE : (HANDLE)(intptr_t)fd;
}

DWORD GetLastError() { return host().last_error; }

BOOL CloseHandle(HANDLE handle) { return close((int)(intptr_t)handle) == 0; }

HANDLE FindFirstFileW(LPCWSTR path, WIN32_FIND_DATAW *data) {
    ++host().find_calls;
    std::string p = host_path(path);
    DWORD attributes = host_attributes(p);
    if (attributes == INVALID_FILE_ATTRIBUTES) return INVALID_HANDLE_VALUE;
    struct stat st;
    memset(data, 0, sizeof *data);
    data->dwFileAttributes = attributes;
    bool stated = lstat(p.c_str(), &st) == 0;
    data->nFileSizeLow = stated ? (DWORD)st.st_size : 0;
    if (stated) {
        unsigned long long ticks = ((unsigned long long)st.st_mtime + 11644473600ULL) * 10000000ULL;
        data->ftLastWriteTime.dwLowDateTime = (DWORD)ticks;
        data->ftLastWriteTime.dwHighDateTime = (DWORD)(ticks >> 32);
    }
    size_t slash = p.find_last_of('/');
    std::u16string name = host_utf16(slash == std::string::npos ? p : p.substr(slash + 1));
    if (name.size() >= MAX_PATH) name.resize(MAX_PATH - 1);
    memcpy(data->cFileName, name.data(), name.size() * sizeof(WCHAR));
    return (HANDLE)data;
}

BOOL CreateDirectoryW(LPCWSTR path, void *security) {
    return mkdir(host_path(path).c_str(), 0755) == 0;
}

// Copies UTF-8 text into a UTF-16 buffer as the Get...W calls do: its
// length, or the room it needs (with the NUL) when it does not fit.
static DWORD copy_out(const std::string &utf8, LPWSTR buffer, DWORD size) {
    std::u16string text = host_utf16(utf8);
    if (text.size() + 1 > size) return (DWORD)text.size() + 1;
    memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return (DWORD)text.size();
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
    char here[4096];
    if (!getcwd(here, sizeof here)) return 0;
    return copy_out(here, buffer, size);
}

BOOL SetCurrentDirectoryW(LPCWSTR path) {
    record_call("SetCurrentDirectoryW %s", host_utf8(path).c_str());
    return chdir(host_path(path).c_str()) == 0;
}

// A path that is not absolute is taken from the current folder; the host
// has no dots to remove (the core's names hold none).
DWORD GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR *file_part) {
    std::string p = host_utf8(path);
    bool absolute = p[0] == '/' || p[0] == '\\' || (isalpha((unsigned char)p[0]) && p[1] == ':');
    if (!absolute) {
        char here[4096];
        if (!getcwd(here, sizeof here)) return 0;
        p = std::string(here) + "/" + p;
    }
    return copy_out(p, buffer, size);
}

UINT GetDriveTypeW(LPCWSTR root) { return GetDriveTypeA(host_utf8(root).c_str()); }

BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR name, DWORD name_size, DWORD *serial,
                           DWORD *max_component, DWORD *flags, LPWSTR fs_name,
                           DWORD fs_name_size) {
    char label[256] = "";
    if (!GetVolumeInformationA(host_utf8(root).c_str(), label, sizeof label, serial, max_component,
                               flags, nullptr, 0))
        return FALSE;
    if (name && name_size) {
        std::u16string text = host_utf16(label);
        if (text.size() >= name_size) text.resize(name_size - 1);
        memcpy(name, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    }
    return TRUE;
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
    const char *value = getenv(host_utf8(name).c_str());
    return value ? copy_out(value, buffer, size) : 0;
}

// %NAME% becomes the variable's value; a name that is not set stays as it
// is, % signs and all, as on Windows.  Returns the length with the NUL.
DWORD ExpandEnvironmentStringsW(LPCWSTR from, LPWSTR to, DWORD size) {
    std::string in = host_utf8(from), out;
    size_t i = 0;
    while (i < in.size()) {
        size_t end = in[i] == '%' ? in.find('%', i + 1) : std::string::npos;
        const char *value = end != std::string::npos ? getenv(in.substr(i + 1, end - i - 1).c_str()) : nullptr;
        if (value) {
            out += value;
            i = end + 1;
        } else {
            out += in[i++];
        }
    }
    std::u16string wide = host_utf16(out);
    if (wide.size() + 1 <= size) {
        memcpy(to, wide.data(), wide.size() * sizeof(WCHAR));
        to[wide.size()] = 0;
    }
    return (DWORD)wide.size() + 1;
}

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) { return copy_out(host().windows_folder, buffer, size); }

// --- memory: a handle is the block's address ---

HGLOBAL GlobalAlloc(UINT flags, size_t size) {
    if (!allocation_allowed()) return nullptr;
    return calloc(1, size ? size : 1);
}
LPVOID GlobalLock(HGLOBAL block) { return block; }
BOOL GlobalUnlock(HGLOBAL block) { return FALSE; }
HGLOBAL GlobalHandle(LPCVOID address) { return (HGLOBAL)address; }
HGLOBAL GlobalFree(HGLOBAL block) {
    free(block);
    return nullptr;
}
HLOCAL LocalAlloc(UINT flags, size_t size) { return GlobalAlloc(flags, size); }
HLOCAL LocalFree(HLOCAL block) { return GlobalFree(block); }

// --- text ---

LPSTR lstrcpyA(LPSTR to, LPCSTR from) { return strcpy(to, from); }
LPSTR lstrcatA(LPSTR to, LPCSTR from) { return strcat(to, from); }
int lstrlenA(LPCSTR text) { return text ? (int)strlen(text) : 0; }
int lstrcmpiA(LPCSTR a, LPCSTR b) { return strcasecmp(a, b); }

// The Windows formatter: %[-][0][width][l|h](d|i|u|x|X|s|c) and %%, with
// 32-bit integer arguments whatever the size prefix; %s takes UTF-16
// strings when `wide`, the result then in UTF-8.
static std::string format_text(const char *format, va_list args, bool wide) {
    std::string result;
    for (const char *f = format; *f; ++f) {
        if (*f != '%') {
            result += *f;
            continue;
        }
        ++f;
        bool left = false, zero = false;
        for (; *f == '-' || *f == '0'; ++f) (*f == '-' ? left : zero) = true;
        int width = 0;
        for (; isdigit((unsigned char)*f); ++f) width = width * 10 + (*f - '0');
        while (*f == 'l' || *f == 'h') ++f;
        std::string piece;
        char number[32];
        switch (*f) {
        case 'd': case 'i': snprintf(number, sizeof number, "%d", va_arg(args, int)); piece = number; break;
        case 'u': snprintf(number, sizeof number, "%u", va_arg(args, unsigned)); piece = number; break;
        case 'x': snprintf(number, sizeof number, "%x", va_arg(args, unsigned)); piece = number; break;
        case 'X': snprintf(number, sizeof number, "%X", va_arg(args, unsigned)); piece = number; break;
        case 'c': piece = (char)va_arg(args, int); break;
        case 's':
            if (wide) {
                const WCHAR *s = va_arg(args, const WCHAR *);
                piece = s ? host_utf8(s) : "(null)";
            } else {
                const char *s = va_arg(args, const char *);
                piece = s ? s : "(null)";
            }
            break;
        case '%': piece = "%"; break;
        default: piece = *f ? std::string(1, *f) : std::string(); break;
        }
        while ((int)piece.size() < width) piece = left ? piece + ' ' : (zero ? '0' : ' ') + piece;
        result += piece;
        if (!*f) break;
    }
    return result;
}

// At most 1024 characters of output.
int wsprintfA(LPSTR out, LPCSTR format, ...) {
    va_list args;
    va_start(args, format);
    std::string result = format_text(format, args, false);
    va_end(args);
    if (result.size() > 1024) result.resize(1024);
    memcpy(out, result.c_str(), result.size() + 1);
    return (int)result.size();
}

int wvsprintfW(LPWSTR out, LPCWSTR format, va_list arguments) {
    std::u16string result = host_utf16(format_text(host_utf8(format).c_str(), arguments, true));
    if (result.size() > 1024) result.resize(1024);
    memcpy(out, result.c_str(), (result.size() + 1) * sizeof(WCHAR));
    return (int)result.size();
}

int wsprintfW(LPWSTR out, LPCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    int length = wvsprintfW(out, format, args);
    va_end(args);
    return length;
}

LPWSTR lstrcpyW(LPWSTR to, LPCWSTR from) {
    LPWSTR start = to;
    while ((*to++ = *from++) != 0) {
    }
    return start;
}

LPWSTR lstrcatW(LPWSTR to, LPCWSTR from) {
    lstrcpyW(to + lstrlenW(to), from);
    return to;
}

int lstrlenW(LPCWSTR text) {
    int length = 0;
    while (text && text[length]) ++length;
    return length;
}

// Upper case as Windows maps it, unit by unit: the C library's Unicode
// mapping, except that Windows' tables predate the Georgian capitals
// (Mtavruli), so the Mkhedruli letters keep their form there.
DWORD CharUpperBuffW(LPWSTR text, DWORD length) {
    static locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    for (DWORD i = 0; i < length; ++i) {
        WCHAR c = text[i];
        if (c >= 'a' && c <= 'z') text[i] = (WCHAR)(c - 'a' + 'A');
        else if (c >= 0x80 && !(c >= 0x10D0 && c <= 0x10FF) && unicode)
            text[i] = (WCHAR)towupper_l((wint_t)c, unicode);
    }
    return length;
}

UINT GetACP() { return host().code_page; }

// Text of a code page as UTF-16, through iconv; a byte that iconv cannot
// convert becomes the character of its own value, and the conversion goes
// on after it.
static std::u16string code_page_to_utf16(UINT code_page, const char *text, size_t length) {
    if (code_page == CP_ACP) code_page = host().code_page;
    std::string from = code_page == CP_UTF8 ? std::string("UTF-8") : "CP" + std::to_string(code_page);
    std::u16string out;
    iconv_t cd = iconv_open("UTF-16LE", from.c_str());
    if (cd == (iconv_t)-1) return out;
    char *in = const_cast<char *>(text);
    size_t in_left = length;
    while (in_left > 0) {
        char16_t buffer[256];
        char *o = (char *)buffer;
        size_t out_left = sizeof buffer;
        size_t r = iconv(cd, &in, &in_left, &o, &out_left);
        out.append(buffer, (sizeof buffer - out_left) / 2);
        if (r == (size_t)-1 && errno != E2BIG) {
            // A pair of a lead and a trail byte that the code page leaves
            // undefined is one character, as Windows reads it.
            bool pair = IsDBCSLeadByteEx(code_page, (BYTE)*in) && in_left > 1;
            out += pair ? (char16_t)0x30FB : (char16_t)(BYTE)*in;
            in += pair ? 2 : 1;
            in_left -= pair ? 2 : 1;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length, LPWSTR out, int room) {
    size_t n = length < 0 ? strlen(text) + 1 : (size_t)length;
    std::u16string wide = code_page_to_utf16(code_page, text, n);
    if (room == 0) return (int)wide.size();
    if ((int)wide.size() > room) return 0;
    memcpy(out, wide.data(), wide.size() * sizeof(WCHAR));
    return (int)wide.size();
}

static UINT oem_code_page() {
    switch (host().code_page) {
    case 1252: return 437;
    case 1251: return 866;
    default: return host().code_page;
    }
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR text, int length, LPSTR out, int room,
                        LPCSTR default_char, BOOL *used_default) {
    if (code_page == CP_ACP) code_page = host().code_page;
    if (code_page == CP_OEMCP) code_page = oem_code_page();
    std::string to = code_page == CP_UTF8 ? std::string("UTF-8") : "CP" + std::to_string(code_page);
    size_t units = length < 0 ? (size_t)lstrlenW(text) + 1 : (size_t)length;
    std::string bytes;
    iconv_t cd = iconv_open(to.c_str(), "UTF-16LE");
    if (cd == (iconv_t)-1) return 0;
    char *in = (char *)text;
    size_t in_left = units * sizeof(WCHAR);
    while (in_left > 0) {
        char buffer[256];
        char *o = buffer;
        size_t out_left = sizeof buffer;
        size_t r = iconv(cd, &in, &in_left, &o, &out_left);
        bytes.append(buffer, sizeof buffer - out_left);
        if (r == (size_t)-1 && errno != E2BIG) {
            bytes += '?';
            if (used_default) *used_default = TRUE;
            in += sizeof(WCHAR);
            in_left -= sizeof(WCHAR);
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    if (room == 0) return (int)bytes.size();
    if ((int)bytes.size() > room) return 0;
    memcpy(out, bytes.data(), bytes.size());
    return (int)bytes.size();
}

// The lead bytes of the double-byte code pages (Japanese, simplified
// Chinese, Korean, traditional Chinese); every other code page has none.
BOOL IsDBCSLeadByteEx(UINT code_page, BYTE c) {
    switch (code_page == CP_ACP ? host().code_page : code_page) {
    case 932: return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    case 936: case 949: case 950: return c >= 0x81 && c <= 0xFE;
    default: return FALSE;
    }
}

LPSTR CharNextA(LPCSTR position) {
    if (*position == 0) return (LPSTR)position;
    if (is_lead_byte((BYTE)*position) && position[1] != 0) return (LPSTR)position + 2;
    return (LPSTR)position + 1;
}

// The host's OEM and ANSI code pages are the same.
BOOL OemToCharBuffA(LPCSTR from, LPSTR to, DWORD length) {
    memmove(to, from, length);
    return TRUE;
}

// --- process and module ---

LPWSTR GetCommandLineW() {
    static std::u16string line;
    line = host_utf16(host().command_line);
    return (LPWSTR)line.c_str();
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    std::u16string path = host_utf16(host().module_path);
    if (size == 0) return 0;
    DWORD n = (DWORD)path.size() < size ? (DWORD)path.size() : size - 1;
    memcpy(buffer, path.data(), n * sizeof(WCHAR));
    buffer[n] = 0;
    return n == size - 1 && path.size() >= size ? size : n;
}
HMODULE GetModuleHandleA(LPCSTR name) { return (HMODULE)(intptr_t)0x400000; }

void ExitProcess(UINT code) { exit((int)code); }
DWORD GetVersion() { return host().version; }

DWORD GetTickCount() {
    HostState &h = host();
    if (h.wall_clock) return (DWORD)(host_wall_seconds() * 1000);
    DWORD now = h.ticks;
    h.ticks += h.tick_step;
    return now;
}
UINT SetErrorMode(UINT mode) { return 0; }
HMODULE LoadLibraryA(LPCSTR name) { return nullptr; }

void host_set_resource(WORD type, WORD name, const std::vector<BYTE> &data) {
    host().resources[{type, name}] = data;
}

void host_set_ui_language(WORD language) { host().ui_language = language; }

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    auto it = host().resources.find({(uintptr_t)type, (uintptr_t)name});
    return it == host().resources.end() ? nullptr : (HRSRC)&it->second;
}

HGLOBAL LoadResource(HMODULE module, HRSRC found) { return (HGLOBAL)found; }

LPVOID LockResource(HGLOBAL loaded) { return loaded ? ((std::vector<BYTE> *)loaded)->data() : nullptr; }

DWORD SizeofResource(HMODULE module, HRSRC found) {
    return found ? (DWORD)((std::vector<BYTE> *)found)->size() : 0;
}

WORD GetUserDefaultLangID() { return host().ui_language; }
HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) { return nullptr; }
FARPROC GetProcAddress(HMODULE module, LPCSTR name) { return nullptr; }
BOOL FreeLibrary(HMODULE module) { return TRUE; }

// --- windows and message boxes ---

static int default_answer(UINT style) {
    switch (style & 0xF) {
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNOCANCEL: case MB_YESNO: return IDYES;
    default: return IDOK;
    }
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR title, UINT style) {
    HostState &h = host();
    h.boxes.push_back(RecordedBox{owner, text ? text : "", title ? title : "", style});
    if (h.box_hook) return h.box_hook(h.boxes.back());
    if (h.next_answer < h.answers.size()) return h.answers[h.next_answer++];
    return default_answer(style);
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR title, UINT style) {
    return MessageBoxA(owner, text ? host_utf8(text).c_str() : nullptr, title ? host_utf8(title).c_str() : nullptr,
                       style);
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) { return (HCURSOR)name; }

HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR previous = host().cursor;
    host().cursor = cursor;
    return previous;
}

INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialog_template,
                                HWND owner, DLGPROC procedure, LPARAM parameter) {
    record_call("DialogBoxIndirectParamA");
    if (host().dialog_hook) return host().dialog_hook(dialog_template, procedure);
    return 1;
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog_template,
                                HWND owner, DLGPROC procedure, LPARAM parameter) {
    record_call("DialogBoxIndirectParamW");
    if (host().dialog_hook) return host().dialog_hook(dialog_template, procedure);
    return 1;
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam) {
    record_call("SendDlgItemMessageA %d 0x%x %lu", id, message, (unsigned long)wparam);
    return 0;
}

HWND GetDlgItem(HWND dialog, int id) { return (HWND)(intptr_t)id; }

BOOL InvalidateRect(HWND window, const RECT *rect, BOOL erase) {
    record_call("InvalidateRect %ld", (long)(intptr_t)window);
    return TRUE;
}

BOOL UpdateWindow(HWND window) {
    record_call("UpdateWindow %ld", (long)(intptr_t)window);
    return TRUE;
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
    record_call("SetWindowTextA %ld %s", (long)(intptr_t)window, text);
    return TRUE;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    record_call("SetDlgItemTextA %d %s", id, text);
    return TRUE;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    record_call("SetDlgItemTextW %d %s", id, host_utf8(text).c_str());
    return TRUE;
}
