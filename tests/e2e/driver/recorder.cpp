// recorder: stands in for the Tarsel archiver and for a packager's run
// command in the end-to-end tests.  It writes its command line and, on a
// second line, its current folder to recorder.log beside itself, and ends
// with the number that follows "exit=" on its command line (0 without).
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    char path[MAX_PATH + 16];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    while (length > 0 && path[length - 1] != '\\') --length;
    lstrcpyA(path + length, "recorder.log");
    HANDLE log = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (log == INVALID_HANDLE_VALUE) return 1;
    const char *line = GetCommandLineA();
    DWORD written;
    WriteFile(log, line, (DWORD)lstrlenA(line), &written, nullptr);
    char folder[MAX_PATH + 2] = "\n";
    DWORD folder_length = GetCurrentDirectoryA(MAX_PATH, folder + 1);
    WriteFile(log, folder, folder_length + 1, &written, nullptr);
    CloseHandle(log);
    int code = 0;
    for (const char *p = line; *p; ++p)
        if (p[0] == 'e' && p[1] == 'x' && p[2] == 'i' && p[3] == 't' && p[4] == '=') {
            for (p += 5; *p >= '0' && *p <= '9'; ++p) code = code * 10 + (*p - '0');
            break;
        }
    return code;
}
