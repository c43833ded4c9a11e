// recorder: stands in for the Tarsel archiver and for a packager's run
// command in the end-to-end tests.  It writes its command line and, on a
// second line, its current folder to recorder.log beside itself (or to the
// file that follows "report=" on its command line, up to a blank), and
// ends with the number that follows "exit=" on its command line (0
// without).
#include <windows.h>

// Where the text after the first `key` on the command line begins, or null.
static const char *after(const char *line, const char *key) {
    for (const char *p = line; *p; ++p) {
        const char *q = p, *k = key;
        while (*k && *q == *k) ++q, ++k;
        if (*k == 0) return q;
    }
    return nullptr;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    char path[MAX_PATH + 16];
    const char *line = GetCommandLineA();
    const char *report = after(line, "report=");
    if (report) {
        int length = 0;
        while (report[length] && report[length] != ' ' && length < MAX_PATH) ++length;
        lstrcpynA(path, report, length + 1);
    } else {
        DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
        while (length > 0 && path[length - 1] != '\\') --length;
        lstrcpyA(path + length, "recorder.log");
    }
    HANDLE log = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (log == INVALID_HANDLE_VALUE) return 1;
    DWORD written;
    WriteFile(log, line, (DWORD)lstrlenA(line), &written, nullptr);
    char folder[MAX_PATH + 2] = "\n";
    DWORD folder_length = GetCurrentDirectoryA(MAX_PATH, folder + 1);
    WriteFile(log, folder, folder_length + 1, &written, nullptr);
    CloseHandle(log);
    int code = 0;
    for (const char *p = after(line, "exit="); p && *p >= '0' && *p <= '9'; ++p) code = code * 10 + (*p - '0');
    return code;
}
