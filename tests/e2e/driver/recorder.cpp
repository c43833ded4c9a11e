// recorder: stands in for the Tarsel archiver in the end-to-end tests.  It
// writes its command line to recorder.log beside itself and ends.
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
    CloseHandle(log);
    return 0;
}
