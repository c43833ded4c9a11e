// driver: works the windows of one program like a user, for end-to-end tests.
//
// A Python test runs one driver under Wine and talks to it through a line
// protocol on stdin/stdout. Every command is one line; every reply is one
// line, flushed at once:
//
//   ok <JSON value>        the command worked
//   err <message>          it did not
//
// Window handles are decimal numbers. Text arguments take the rest of the
// line, UTF-8, with the escapes \\ \n \r \t and \xHH.
//
//   ping                           -> ok "pong"
//   acp                            -> ok N, the ANSI code page (GetACP) that
//                                  the driver and the programs it starts use
//   cd <folder>                    working folder of the next start
//   env <name> [value]             set (or without a value remove) an
//                                  environment variable of the programs started
//   version <key> <path>           a string of the file's version resource
//                                  (GetFileVersionInfo, US English), or null
//   icon <size> <path>             the image of the file's first icon group
//                                  chosen for size, made an icon:
//                                  {"width":W,"height":H,"bytes":N}
//   start <command line>           CreateProcess -> ok {"pid":N}; once the
//                                  last program has ended, the next may start
//   windows [timeout_ms]           the process's visible top-level windows,
//                                  waiting up to timeout_ms for at least one
//   wait <timeout_ms> <text>       the first visible window whose title or any
//                                  control text contains text
//   box <timeout_ms> <text>        the first visible message box whose text (its
//                                  static 0xFFFF) contains text
//   waithold <timeout_ms> <id> <text>
//                                  as wait, then wait until that window's control
//                                  id is disabled and suspend the program's main
//                                  thread at once
//   resume                         resume the program after waithold
//   gone <timeout_ms> <hwnd>       wait until the window is hidden or destroyed
//   describe <hwnd>                one window
//   click <hwnd> <id>              post WM_COMMAND, wParam = id, lParam = control
//   press <hwnd> <id>              BM_CLICK on a button (a real click's path)
//   check <hwnd> <id> <0|1|2>      BM_SETCHECK
//   settext <hwnd> <id> <text>     WM_SETTEXT (id 0: the window itself)
//   gettext <hwnd> <id>            WM_GETTEXT
//   send <hwnd> <id> <msg> <wparam> <lparam>
//                                  SendMessage (numbers) -> ok its result
//   key <hwnd> <id> <vk> [press|down|up]
//                                  post WM_KEYDOWN and/or WM_KEYUP (id 0: the
//                                  window itself)
//   char <hwnd> <id> <code>        post WM_CHAR
//   mouse <hwnd> <id> <left|right|middle|leftdbl|ncleft|ncleftdbl|move> [hit]
//                                  post button messages to a control's centre;
//                                  the nc forms use hit-test code hit (default
//                                  HTCAPTION)
//   shift <down|up>                make GetKeyState(VK_SHIFT) in the program
//                                  report Shift held or released
//   foreground <hwnd>              SetForegroundWindow
//   exit <timeout_ms>              wait for the end -> ok {"exit":code} or
//                                  err timeout; {"exit":null} before a start
//   watch <timeout_ms>             as exit, watching meanwhile for every
//                                  visible top-level window of the program ->
//                                  ok {"exit":code,"windows":[titles seen]}
//   kill                           TerminateProcess
//   regset <key> <name> <text>     set a string value (name "-": the key's
//                                  default value); key begins with HKCR\,
//                                  HKCU\ or HKLM\ and holds no blank
//   regdel <key> [name]            delete a value, or the key and its subkeys
//   shortname <path>               the path's short (8.3) form, as
//                                  GetShortPathNameW gives it
//   security <path>                the owner and access list of a file or
//                                  folder as SDDL text
//   disk <letter> <linux folder>   make the drive a removable one whose disk is
//                                  the folder: Wine's mount manager maps it and
//                                  reads the folder's .windows-label afresh
//   quit                           end the driver (the program is left alone)
#include <windows.h>
#include <sddl.h>
#include <winioctl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

PROCESS_INFORMATION g_proc = {};
bool g_started = false;
std::wstring g_folder;
const DWORD kPollMs = 20;
// How long a window may take to answer a message sent to it: a program
// under emulation on a loaded machine can be busy for several seconds.
const UINT kAnswerTimeoutMs = 30000;

// ---- text conversion and JSON ----

std::wstring from_utf8(const std::string& s) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), &w[0], n);
    return w;
}

std::string json_string(const std::wstring& w) {
    std::string out = "\"";
    for (wchar_t c : w) {
        if (c == L'"') out += "\\\"";
        else if (c == L'\\') out += "\\\\";
        else if (c == L'\n') out += "\\n";
        else if (c == L'\r') out += "\\r";
        else if (c == L'\t') out += "\\t";
        else if (c < 0x20 || c > 0x7e) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", (unsigned)c);
            out += buf;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

void reply_ok(const std::string& json) {
    fputs("ok ", stdout);
    fputs(json.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

void reply_err(const std::string& msg) {
    fputs("err ", stdout);
    fputs(msg.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

std::string num(long long v) { return std::to_string(v); }

// Undoes the escapes of a text argument.
std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        if (c == 'n') out += '\n';
        else if (c == 'r') out += '\r';
        else if (c == 't') out += '\t';
        else if (c == 'x' && i + 2 < s.size()) {
            out += (char)strtol(s.substr(i + 1, 2).c_str(), nullptr, 16);
            i += 2;
        } else out += c;
    }
    return out;
}

// ---- windows of the started process ----

bool ours(HWND w) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    return g_started && pid == g_proc.dwProcessId;
}

BOOL CALLBACK collect_ours(HWND w, LPARAM p) {
    if (ours(w) && IsWindowVisible(w)) ((std::vector<HWND>*)p)->push_back(w);
    return TRUE;
}

BOOL CALLBACK collect_all(HWND w, LPARAM p) {
    ((std::vector<HWND>*)p)->push_back(w);
    return TRUE;
}

// Top to bottom in Z order, so the newest popup comes first.
std::vector<HWND> top_windows() {
    std::vector<HWND> v;
    EnumWindows(collect_ours, (LPARAM)&v);
    return v;
}

std::vector<HWND> children(HWND top) {
    std::vector<HWND> v;
    EnumChildWindows(top, collect_all, (LPARAM)&v);
    return v;
}

std::wstring class_of(HWND w) {
    wchar_t buf[256] = L"";
    GetClassNameW(w, buf, 256);
    return buf;
}

// A window's text. WM_GETTEXT reaches the edit control's own buffer; the
// timeout keeps a busy program (one inside an extraction run) from hanging
// the driver, and the stored caption is the fallback.
std::wstring text_of(HWND w) {
    DWORD_PTR len = 0;
    if (!SendMessageTimeoutW(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &len)) {
        wchar_t buf[1024] = L"";
        InternalGetWindowText(w, buf, 1024);
        return buf;
    }
    std::vector<wchar_t> buf(len + 2, L'\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(w, WM_GETTEXT, len + 1, (LPARAM)buf.data(), SMTO_ABORTIFHUNG,
                             2000, &got))
        InternalGetWindowText(w, buf.data(), (int)buf.size());
    return buf.data();
}

std::string rect_json(HWND w) {
    RECT r = {};
    GetWindowRect(w, &r);
    return "[" + num(r.left) + "," + num(r.top) + "," + num(r.right) + "," + num(r.bottom) + "]";
}

std::string describe(HWND top) {
    std::wstring title = text_of(top);
    std::string s = "{\"hwnd\":" + num((long long)(UINT_PTR)top);
    s += ",\"class\":" + json_string(class_of(top));
    s += ",\"title\":" + json_string(title);
    s += ",\"visible\":" + num(IsWindowVisible(top) ? 1 : 0);
    s += ",\"enabled\":" + num(IsWindowEnabled(top) ? 1 : 0);
    s += ",\"style\":" + num((unsigned long)GetWindowLongW(top, GWL_STYLE));
    s += ",\"owner\":" + num((long long)(UINT_PTR)GetWindow(top, GW_OWNER));
    s += ",\"rect\":" + rect_json(top);
    s += ",\"foreground\":" + num(GetForegroundWindow() == top ? 1 : 0);
    s += ",\"last_active_popup\":" + num((long long)(UINT_PTR)GetLastActivePopup(top));
    s += ",\"controls\":[";
    bool first = true;
    for (HWND c : children(top)) {
        if (!first) s += ",";
        first = false;
        std::wstring cls = class_of(c);
        LONG style = GetWindowLongW(c, GWL_STYLE);
        s += "{\"hwnd\":" + num((long long)(UINT_PTR)c);
        s += ",\"id\":" + num(GetDlgCtrlID(c) & 0xFFFF);
        s += ",\"parent\":" + num((long long)(UINT_PTR)GetParent(c));
        s += ",\"class\":" + json_string(cls);
        s += ",\"text\":" + json_string(text_of(c));
        s += ",\"visible\":" + num(IsWindowVisible(c) ? 1 : 0);
        s += ",\"enabled\":" + num(IsWindowEnabled(c) ? 1 : 0);
        s += ",\"style\":" + num((unsigned long)style);
        s += ",\"rect\":" + rect_json(c);
        if (lstrcmpiW(cls.c_str(), L"Button") == 0) {
            DWORD_PTR st = 0;
            SendMessageTimeoutW(c, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 2000, &st);
            s += ",\"check\":" + num((long long)st);
        }
        s += "}";
    }
    s += "]}";
    return s;
}

bool matches(HWND top, const std::wstring& needle) {
    if (text_of(top).find(needle) != std::wstring::npos) return true;
    for (HWND c : children(top))
        if (text_of(c).find(needle) != std::wstring::npos) return true;
    return false;
}

// A message box's text is its static control 0xFFFF.
bool box_matches(HWND top, const std::wstring& needle) {
    HWND text = GetDlgItem(top, 0xFFFF);
    return text && text_of(text).find(needle) != std::wstring::npos;
}

bool process_ended() {
    return g_started && WaitForSingleObject(g_proc.hProcess, 0) == WAIT_OBJECT_0;
}

HWND control(HWND top, int id) {
    if (id == 0) return top;
    return GetDlgItem(top, id);
}

// Waits until the control is disabled, then suspends the program's main
// thread at once: what is posted to it meanwhile waits in its queue, and it
// sees it where it would have seen it then.  On failure the error is
// replied and false returned.
bool hold_when_disabled(HWND top, int id, DWORD timeout) {
    HWND c = control(top, id);
    DWORD t0 = GetTickCount();
    while (IsWindowEnabled(c) && !process_ended() && GetTickCount() - t0 < timeout) Sleep(1);
    if (IsWindowEnabled(c) || process_ended()) {
        reply_err(process_ended() ? "ended" : "timeout");
        return false;
    }
    SuspendThread(g_proc.hThread);
    return true;
}

// ---- Shift ----

// Shift as seen by the program's GetKeyState: its input state is shared with
// the driver's thread for the moment of SetKeyboardState, which writes the
// key into that common state.
bool set_shift(bool down, std::string& why) {
    std::vector<HWND> tops = top_windows();
    if (tops.empty()) {
        why = "no window";
        return false;
    }
    DWORD target = GetWindowThreadProcessId(tops[0], nullptr);
    DWORD self = GetCurrentThreadId();
    if (!AttachThreadInput(self, target, TRUE)) {
        why = "AttachThreadInput failed " + num(GetLastError());
        return false;
    }
    BYTE keys[256];
    GetKeyboardState(keys);
    BYTE v = down ? 0x80 : 0;
    keys[VK_SHIFT] = v;
    keys[VK_LSHIFT] = v;
    BOOL ok = SetKeyboardState(keys);
    AttachThreadInput(self, target, FALSE);
    if (!ok) {
        why = "SetKeyboardState failed " + num(GetLastError());
        return false;
    }
    return true;
}

// ---- registry ----

// The root and subkey of HKCR\..., HKCU\... or HKLM\...; false for another root.
bool split_key(const std::string& key, HKEY& root, std::wstring& sub) {
    if (key.compare(0, 5, "HKCR\\") == 0) root = HKEY_CLASSES_ROOT;
    else if (key.compare(0, 5, "HKCU\\") == 0) root = HKEY_CURRENT_USER;
    else if (key.compare(0, 5, "HKLM\\") == 0) root = HKEY_LOCAL_MACHINE;
    else return false;
    sub = from_utf8(key.substr(5));
    return true;
}

std::string reg_set(const std::string& key, const std::string& name, const std::string& value) {
    HKEY root, k;
    std::wstring sub;
    if (!split_key(key, root, sub)) return "unknown root in " + key;
    if (RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr))
        return "cannot create " + key;
    std::wstring n = name == "-" ? std::wstring() : from_utf8(name);
    std::wstring v = from_utf8(value);
    LONG r = RegSetValueExW(k, n.empty() ? nullptr : n.c_str(), 0, REG_SZ, (const BYTE*)v.c_str(),
                            (DWORD)((v.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
    return r ? "cannot set " + name : std::string();
}

// A missing key or value is no error.
std::string reg_delete(const std::string& key, const std::string& name) {
    HKEY root;
    std::wstring sub;
    if (!split_key(key, root, sub)) return "unknown root in " + key;
    if (name.empty()) {
        RegDeleteTreeW(root, sub.c_str());
        return std::string();
    }
    HKEY k;
    if (RegOpenKeyExW(root, sub.c_str(), 0, KEY_SET_VALUE, &k)) return std::string();
    RegDeleteValueW(k, from_utf8(name).c_str());
    RegCloseKey(k);
    return std::string();
}

// ---- removable disks ----

// Wine's own extension of the mount manager: the request winecfg sends to map
// a drive letter to a Linux folder. The manager reads a drive's volume label
// only when the drive is defined, so a disk change is a new definition.
const DWORD kDefineUnixDrive = CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

struct UnixDrive {
    ULONG size;
    ULONG type;
    ULONG fs_type;
    DWORD serial;
    ULONGLONG unix_dev;
    WCHAR letter;
    USHORT mount_point_offset;
    USHORT device_offset;
    USHORT label_offset;
};

// The mount manager's device. Under emulation the device host that runs the
// mount manager has been seen to die; the manager is then started again
// through the service manager, as Wine's services do at boot.
HANDLE open_mount_manager() {
    for (int attempt = 0; attempt < 120; ++attempt) {
        HANDLE mgr = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
        if (mgr != INVALID_HANDLE_VALUE) return mgr;
        if (attempt == 0) {
            SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
            SC_HANDLE service = scm ? OpenServiceW(scm, L"MountMgr", SERVICE_START) : nullptr;
            if (service) StartServiceW(service, 0, nullptr);
            if (service) CloseServiceHandle(service);
            if (scm) CloseServiceHandle(scm);
        }
        Sleep(1000);
    }
    return INVALID_HANDLE_VALUE;
}

std::string define_disk(char letter, const std::string& folder) {
    std::vector<char> buf(sizeof(UnixDrive) + folder.size() + 1, 0);
    UnixDrive* d = (UnixDrive*)buf.data();
    d->size = (ULONG)buf.size();
    d->type = DRIVE_REMOVABLE;
    d->letter = (WCHAR)letter;
    d->mount_point_offset = sizeof(UnixDrive);
    memcpy(buf.data() + sizeof(UnixDrive), folder.c_str(), folder.size() + 1);
    HANDLE mgr = open_mount_manager();
    if (mgr == INVALID_HANDLE_VALUE) return "cannot open the mount manager " + num(GetLastError());
    DWORD got = 0;
    BOOL ok = DeviceIoControl(mgr, kDefineUnixDrive, buf.data(), (DWORD)buf.size(), nullptr, 0,
                              &got, nullptr);
    DWORD err = GetLastError();
    CloseHandle(mgr);
    return ok ? std::string() : "define drive failed " + num(err);
}

// A string of a file's version resource, as Explorer's Details tab reads it.
std::string version_string(const std::wstring& path, const std::string& key) {
    DWORD ignored = 0, size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return "err no version resource (" + num(GetLastError()) + ")";
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return "err GetFileVersionInfo failed";
    std::wstring sub = L"\\StringFileInfo\\040904B0\\" + from_utf8(key);
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), sub.c_str(), &value, &length)) return "null";
    return json_string(std::wstring((const wchar_t*)value));
}

BOOL CALLBACK first_resource_name(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) {
    *(LPWSTR*)found = name;
    return FALSE;
}

// The icon that the file's first icon group offers for a size, made into an
// icon handle as the shell does: {"width":W,"height":H,"bytes":N}.
std::string icon_for_size(const std::wstring& path, int size) {
    HMODULE m = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!m) return "err cannot load " + num(GetLastError());
    std::string out = "err no icon group";
    LPWSTR group_name = nullptr;
    EnumResourceNamesW(m, RT_GROUP_ICON, first_resource_name, (LONG_PTR)&group_name);
    HRSRC group = group_name ? FindResourceW(m, group_name, RT_GROUP_ICON) : nullptr;
    BYTE* dir = group ? (BYTE*)LockResource(LoadResource(m, group)) : nullptr;
    int id = dir ? LookupIconIdFromDirectoryEx(dir, TRUE, size, size, LR_DEFAULTCOLOR) : 0;
    HRSRC image = id ? FindResourceW(m, MAKEINTRESOURCEW(id), RT_ICON) : nullptr;
    if (image) {
        DWORD bytes = SizeofResource(m, image);
        BYTE* bits = (BYTE*)LockResource(LoadResource(m, image));
        HICON icon = CreateIconFromResourceEx(bits, bytes, TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR);
        ICONINFO info = {};
        BITMAP bm = {};
        if (icon && GetIconInfo(icon, &info) && GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask,
                                                            sizeof bm, &bm)) {
            out = "{\"width\":" + num(bm.bmWidth) + ",\"height\":" + num(bm.bmHeight) +
                  ",\"bytes\":" + num(bytes) + "}";
        } else {
            out = "err no icon made of image " + num(id);
        }
        if (info.hbmColor) DeleteObject(info.hbmColor);
        if (info.hbmMask) DeleteObject(info.hbmMask);
        if (icon) DestroyIcon(icon);
    }
    FreeLibrary(m);
    return out;
}

// ---- commands ----

struct Args {
    std::string line;
    size_t pos = 0;
    std::string word() {
        while (pos < line.size() && line[pos] == ' ') ++pos;
        size_t start = pos;
        while (pos < line.size() && line[pos] != ' ') ++pos;
        return line.substr(start, pos - start);
    }
    std::string rest() {
        if (pos < line.size() && line[pos] == ' ') ++pos;
        return pos < line.size() ? line.substr(pos) : std::string();
    }
    long long number(bool& ok) {
        std::string w = word();
        char* end = nullptr;
        long long v = strtoll(w.c_str(), &end, 0);
        ok = ok && !w.empty() && *end == '\0';
        return v;
    }
};

HWND as_hwnd(long long v) { return (HWND)(UINT_PTR)v; }

void post_button(HWND w, const std::string& button, int hit) {
    RECT r = {};
    GetClientRect(w, &r);
    LPARAM at = MAKELPARAM((r.right - r.left) / 2, (r.bottom - r.top) / 2);
    if (button == "left") {
        PostMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageW(w, WM_LBUTTONUP, 0, at);
    } else if (button == "leftdbl") {
        PostMessageW(w, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
        PostMessageW(w, WM_LBUTTONUP, 0, at);
    } else if (button == "right") {
        PostMessageW(w, WM_RBUTTONDOWN, MK_RBUTTON, at);
        PostMessageW(w, WM_RBUTTONUP, 0, at);
    } else if (button == "middle") {
        PostMessageW(w, WM_MBUTTONDOWN, MK_MBUTTON, at);
        PostMessageW(w, WM_MBUTTONUP, 0, at);
    } else if (button == "move") {
        PostMessageW(w, WM_MOUSEMOVE, 0, at);
    } else {
        RECT wr = {};
        GetWindowRect(w, &wr);
        LPARAM screen = MAKELPARAM((wr.left + wr.right) / 2, wr.top + 4);
        UINT msg = button == "ncleft" ? WM_NCLBUTTONDOWN : WM_NCLBUTTONDBLCLK;
        PostMessageW(w, msg, hit, screen);
        PostMessageW(w, WM_NCLBUTTONUP, hit, screen);
    }
}

// ---- real input ----

// Input as the keyboard and the mouse make it: SendInput puts it into the
// system's input queue, and the window manager hands it to the window that
// has the focus (or is under the mouse), as it would a person's.
void send_key(WORD vk, bool up) {
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = (WORD)MapVirtualKeyW(vk, 0);
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &in, sizeof in);
}

void send_mouse(DWORD flags, int x, int y) {
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dx = MulDiv(x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
    in.mi.dy = MulDiv(y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
    in.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
    SendInput(1, &in, sizeof in);
}

// One gesture of an input line: "key:VK" (pressed and released),
// "alt:VK" (VK pressed with Alt held) or "click:ID" (a left click at the
// centre of control ID, 0 for the window).  False for an unknown one.
bool send_gesture(HWND top, const std::string& gesture) {
    size_t colon = gesture.find(':');
    if (colon == std::string::npos) return false;
    std::string kind = gesture.substr(0, colon);
    long value = strtol(gesture.c_str() + colon + 1, nullptr, 0);
    if (kind == "key" || kind == "alt") {
        if (kind == "alt") send_key(VK_MENU, false);
        send_key((WORD)value, false);
        send_key((WORD)value, true);
        if (kind == "alt") send_key(VK_MENU, true);
        return true;
    }
    if (kind == "click") {
        HWND c = control(top, (int)value);
        RECT r = {};
        if (!c || !GetWindowRect(c, &r)) return false;
        int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        send_mouse(0, x, y);
        send_mouse(MOUSEEVENTF_LEFTDOWN, x, y);
        send_mouse(MOUSEEVENTF_LEFTUP, x, y);
        return true;
    }
    return false;
}

bool run(const std::string& line) {
    Args a;
    a.line = line;
    std::string cmd = a.word();
    bool ok = true;

    if (cmd.empty()) return true;
    if (cmd == "quit") {
        reply_ok("\"bye\"");
        return false;
    }
    if (cmd == "ping") {
        reply_ok("\"pong\"");
        return true;
    }
    if (cmd == "acp") {
        reply_ok(num(GetACP()));
        return true;
    }
    if (cmd == "cd") {
        g_folder = from_utf8(unescape(a.rest()));
        reply_ok("\"\"");
        return true;
    }
    if (cmd == "env") {
        std::wstring name = from_utf8(a.word());
        std::string value = unescape(a.rest());
        SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : from_utf8(value).c_str());
        reply_ok("\"\"");
        return true;
    }
    if (cmd == "start") {
        if (g_started && !process_ended()) {
            reply_err("already started");
            return true;
        }
        if (g_started) {
            CloseHandle(g_proc.hProcess);
            CloseHandle(g_proc.hThread);
            g_started = false;
        }
        std::wstring cl = from_utf8(unescape(a.rest()));
        std::vector<wchar_t> buf(cl.begin(), cl.end());
        buf.push_back(0);
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        if (!CreateProcessW(nullptr, buf.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            g_folder.empty() ? nullptr : g_folder.c_str(), &si, &g_proc)) {
            reply_err("CreateProcess failed " + num(GetLastError()));
            return true;
        }
        g_started = true;
        reply_ok("{\"pid\":" + num(g_proc.dwProcessId) + "}");
        return true;
    }
    if (cmd == "regset" || cmd == "regdel") {
        std::string key = a.word();
        std::string name = a.word();
        std::string why = cmd == "regset" ? reg_set(key, name, unescape(a.rest()))
                                          : reg_delete(key, name);
        if (why.empty()) reply_ok("\"done\"");
        else reply_err(why);
        return true;
    }
    if (cmd == "version" || cmd == "icon") {
        std::string arg = a.word();
        std::wstring path = from_utf8(unescape(a.rest()));
        std::string r = cmd == "version" ? version_string(path, arg) : icon_for_size(path, atoi(arg.c_str()));
        if (r.compare(0, 4, "err ") == 0) reply_err(r.substr(4));
        else reply_ok(r);
        return true;
    }
    if (cmd == "shortname") {
        std::wstring path = from_utf8(unescape(a.rest()));
        wchar_t short_path[MAX_PATH];
        DWORD n = GetShortPathNameW(path.c_str(), short_path, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) reply_err("GetShortPathNameW failed: " + num(GetLastError()));
        else reply_ok(json_string(short_path));
        return true;
    }
    if (cmd == "security") {
        std::wstring path = from_utf8(unescape(a.rest()));
        SECURITY_INFORMATION which = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
        DWORD needed = 0;
        GetFileSecurityW(path.c_str(), which, nullptr, 0, &needed);
        std::vector<BYTE> sd(needed ? needed : 1);
        LPWSTR text = nullptr;
        if (!GetFileSecurityW(path.c_str(), which, sd.data(), needed, &needed) ||
            !ConvertSecurityDescriptorToStringSecurityDescriptorW(sd.data(), SDDL_REVISION_1, which, &text, nullptr)) {
            reply_err("no security descriptor " + num(GetLastError()));
            return true;
        }
        reply_ok(json_string(text));
        LocalFree(text);
        return true;
    }
    if (cmd == "disk") {
        std::string letter = a.word();
        std::string why = letter.size() == 1 ? define_disk(letter[0], unescape(a.rest()))
                                             : "usage: disk <letter> <folder>";
        if (why.empty()) reply_ok("\"defined\"");
        else reply_err(why);
        return true;
    }
    if (!g_started && (cmd == "exit" || cmd == "kill")) {
        reply_ok(cmd == "exit" ? "{\"exit\":null}" : "\"nothing to end\"");
        return true;
    }
    if (!g_started && cmd != "foreground") {
        reply_err("no program started");
        return true;
    }
    if (cmd == "resume") {
        while (ResumeThread(g_proc.hThread) > 1) {
        }
        reply_ok("\"resumed\"");
        return true;
    }
    if (cmd == "windows") {
        std::string w = a.word();
        DWORD timeout = w.empty() ? 0 : strtoul(w.c_str(), nullptr, 0);
        DWORD t0 = GetTickCount();
        std::vector<HWND> tops;
        for (;;) {
            tops = top_windows();
            if (!tops.empty() || GetTickCount() - t0 >= timeout || process_ended()) break;
            Sleep(kPollMs);
        }
        std::string s = "{\"foreground\":" + num((long long)(UINT_PTR)GetForegroundWindow());
        s += ",\"ended\":" + num(process_ended() ? 1 : 0) + ",\"windows\":[";
        for (size_t i = 0; i < tops.size(); ++i) {
            if (i) s += ",";
            s += describe(tops[i]);
        }
        reply_ok(s + "]}");
        return true;
    }
    if (cmd == "wait" || cmd == "box" || cmd == "waithold") {
        DWORD timeout = (DWORD)a.number(ok);
        int hold_id = cmd == "waithold" ? (int)a.number(ok) : 0;
        std::wstring needle = from_utf8(unescape(a.rest()));
        if (!ok) {
            reply_err("usage: " + cmd + (cmd == "waithold" ? " <timeout_ms> <id> <text>" : " <timeout_ms> <text>"));
            return true;
        }
        DWORD t0 = GetTickCount();
        for (;;) {
            for (HWND w : top_windows())
                if (cmd == "box" ? box_matches(w, needle) : matches(w, needle)) {
                    // waithold: the window found, its control is watched at
                    // once, with no round trip to the test in between.
                    if (cmd == "waithold" && !hold_when_disabled(w, hold_id, timeout - (GetTickCount() - t0)))
                        return true;
                    reply_ok(describe(w));
                    return true;
                }
            if (process_ended()) {
                DWORD code = 0;
                GetExitCodeProcess(g_proc.hProcess, &code);
                reply_err("ended " + num(code));
                return true;
            }
            if (GetTickCount() - t0 >= timeout) {
                reply_err("timeout");
                return true;
            }
            Sleep(kPollMs);
        }
    }
    if (cmd == "gone") {
        DWORD timeout = (DWORD)a.number(ok);
        HWND w = as_hwnd(a.number(ok));
        if (!ok) {
            reply_err("usage: gone <timeout_ms> <hwnd>");
            return true;
        }
        DWORD t0 = GetTickCount();
        while (IsWindow(w) && IsWindowVisible(w)) {
            if (GetTickCount() - t0 >= timeout) {
                reply_err("timeout");
                return true;
            }
            Sleep(kPollMs);
        }
        reply_ok("\"gone\"");
        return true;
    }
    if (cmd == "describe") {
        HWND w = as_hwnd(a.number(ok));
        if (!ok || !IsWindow(w)) reply_err("no such window");
        else reply_ok(describe(w));
        return true;
    }
    if (cmd == "exit") {
        std::string w = a.word();
        DWORD timeout = w.empty() ? 0 : strtoul(w.c_str(), nullptr, 0);
        if (WaitForSingleObject(g_proc.hProcess, timeout) != WAIT_OBJECT_0) {
            reply_err("timeout");
            return true;
        }
        DWORD code = 0;
        GetExitCodeProcess(g_proc.hProcess, &code);
        reply_ok("{\"exit\":" + num(code) + "}");
        return true;
    }
    if (cmd == "watch") {
        // Polled often: a window that a program under Wine makes lives far
        // longer than the interval.
        DWORD timeout = (DWORD)a.number(ok);
        DWORD t0 = GetTickCount();
        std::vector<HWND> seen;
        std::string titles;
        while (!process_ended()) {
            for (HWND w : top_windows()) {
                bool known = false;
                for (HWND s : seen) known = known || s == w;
                if (known) continue;
                seen.push_back(w);
                titles += std::string(titles.empty() ? "" : ",") + json_string(text_of(w));
            }
            if (GetTickCount() - t0 >= timeout) {
                reply_err("timeout");
                return true;
            }
            Sleep(2);
        }
        DWORD code = 0;
        GetExitCodeProcess(g_proc.hProcess, &code);
        reply_ok("{\"exit\":" + num(code) + ",\"windows\":[" + titles + "]}");
        return true;
    }
    if (cmd == "input") {
        // input <timeout_ms> <hwnd> <hold_id> <gesture>...: the window is
        // brought to the front and the gestures sent; with a hold_id the
        // program is then held as waithold holds it, with no round trip
        // to the test in between.
        DWORD timeout = (DWORD)a.number(ok);
        HWND top = as_hwnd(a.number(ok));
        int hold_id = (int)a.number(ok);
        if (!ok || !IsWindow(top)) {
            reply_err("usage: input <timeout_ms> <hwnd> <hold_id> <gesture>...");
            return true;
        }
        SetForegroundWindow(top);
        for (std::string gesture = a.word(); !gesture.empty(); gesture = a.word())
            if (!send_gesture(top, gesture)) {
                reply_err("bad gesture " + gesture);
                return true;
            }
        if (hold_id != 0 && !hold_when_disabled(top, hold_id, timeout)) return true;
        reply_ok("\"sent\"");
        return true;
    }
    if (cmd == "kill") {
        if (!process_ended()) TerminateProcess(g_proc.hProcess, 255);
        WaitForSingleObject(g_proc.hProcess, 5000);
        reply_ok("\"killed\"");
        return true;
    }
    if (cmd == "shift") {
        std::string how = a.word();
        std::string why;
        if (how != "down" && how != "up") reply_err("usage: shift down|up");
        else if (set_shift(how == "down", why)) reply_ok("\"" + how + "\"");
        else reply_err(why);
        return true;
    }

    // The remaining commands act on a window and, maybe, one of its controls.
    HWND top = as_hwnd(a.number(ok));
    if (!ok || !IsWindow(top)) {
        reply_err("no such window");
        return true;
    }
    if (cmd == "foreground") {
        reply_ok(num(SetForegroundWindow(top) ? 1 : 0));
        return true;
    }
    int id = (int)a.number(ok);
    if (!ok) {
        reply_err("usage: " + cmd + " <hwnd> <id> ...");
        return true;
    }
    HWND c = control(top, id);
    if (cmd != "click" && !c) {
        reply_err("no control " + num(id));
        return true;
    }
    if (cmd == "click") {
        PostMessageW(top, WM_COMMAND, (WPARAM)(id & 0xFFFF), (LPARAM)c);
        reply_ok("\"posted\"");
    } else if (cmd == "press") {
        PostMessageW(c, BM_CLICK, 0, 0);
        reply_ok("\"posted\"");
    } else if (cmd == "check") {
        long long v = a.number(ok);
        DWORD_PTR r = 0;
        SendMessageTimeoutW(c, BM_SETCHECK, (WPARAM)v, 0, SMTO_NORMAL, kAnswerTimeoutMs, &r);
        reply_ok("\"set\"");
    } else if (cmd == "settext") {
        std::wstring t = from_utf8(unescape(a.rest()));
        DWORD_PTR r = 0;
        if (!SendMessageTimeoutW(c, WM_SETTEXT, 0, (LPARAM)t.c_str(), SMTO_NORMAL, kAnswerTimeoutMs, &r))
            reply_err("WM_SETTEXT timed out");
        else reply_ok(num((long long)r));

    } else if (cmd == "gettext") {
        reply_ok(json_string(text_of(c)));
    } else if (cmd == "send") {
        UINT msg = (UINT)a.number(ok);
        WPARAM wp = (WPARAM)a.number(ok);
        LPARAM lp = (LPARAM)a.number(ok);
        DWORD_PTR r = 0;
        if (!ok) reply_err("usage: send <hwnd> <id> <msg> <wparam> <lparam>");
        else if (!SendMessageTimeoutW(c, msg, wp, lp, SMTO_NORMAL, kAnswerTimeoutMs, &r))
            reply_err("timeout");
        else reply_ok(num((long long)r));
    } else if (cmd == "key") {
        UINT vk = (UINT)a.number(ok);
        std::string how = a.word();
        if (!ok) {
            reply_err("usage: key <hwnd> <id> <vk> [press|down|up]");
            return true;
        }
        UINT scan = MapVirtualKeyW(vk, 0);
        LPARAM down = 1 | (scan << 16);
        LPARAM up = down | (1u << 30) | (1u << 31);
        if (how.empty() || how == "press" || how == "down") PostMessageW(c, WM_KEYDOWN, vk, down);
        if (how.empty() || how == "press" || how == "up") PostMessageW(c, WM_KEYUP, vk, up);
        reply_ok("\"posted\"");
    } else if (cmd == "char") {
        UINT code = (UINT)a.number(ok);
        std::string flags = a.word();
        LPARAM lp = 1;
        if (flags == "up") lp |= (1u << 31) | (1u << 30);
        PostMessageW(c, WM_CHAR, code, lp);
        reply_ok("\"posted\"");
    } else if (cmd == "mouse") {
        std::string button = a.word();
        std::string hit = a.word();
        int h = hit.empty() ? HTCAPTION : atoi(hit.c_str());
        static const char* known[] = {"left", "right", "middle", "leftdbl", "ncleft",
                                      "ncleftdbl", "move"};
        bool good = false;
        for (const char* k : known) good = good || button == k;
        if (!good) {
            reply_err("unknown button " + button);
            return true;
        }
        post_button(c, button, h);
        reply_ok("\"posted\"");
    } else {
        reply_err("unknown command " + cmd);
    }
    return true;
}

}  // namespace

int wmain() {
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    char buf[8192];
    std::string line;
    while (fgets(buf, sizeof buf, stdin)) {
        line += buf;
        if (line.empty() || line.back() != '\n') {
            if (feof(stdin)) break;
            continue;
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        bool go_on = run(line);
        line.clear();
        if (!go_on) break;
    }
    return 0;
}
