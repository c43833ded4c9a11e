// The host layer: the Win32 calls that the stub's core makes, provided on
// Linux so that the core can be unit-tested, fuzzed and measured natively.
//
// Each call does what the core expects of it and no more.  Paths are the
// host's: backslashes (characters of their own, not trail bytes) are taken
// as slashes, and a drive letter is mapped to a host folder by
// host_map_drive.  Windows, message boxes and dialogs are recorded
// (host/host_control.h) and answered from a script.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#define WINAPI
#define CALLBACK
#define APIENTRY

typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef int BOOL;
typedef char CHAR;
// A UTF-16 unit, as on Windows (where it is a 16-bit wchar_t).
typedef char16_t WCHAR;
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef const char *LPCCH;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef int HFILE;
typedef void *HANDLE;
typedef void *HGLOBAL;
typedef void *HLOCAL;
typedef struct HWND__ *HWND;
typedef struct HINSTANCE__ *HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HCURSOR__ *HCURSOR;
typedef int (*FARPROC)();
typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef struct DLGTEMPLATE DLGTEMPLATE;
typedef const DLGTEMPLATE *LPCDLGTEMPLATEA;
typedef const DLGTEMPLATE *LPCDLGTEMPLATEW;
typedef struct RECT {
    LONG left, top, right, bottom;
} RECT;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

// Files.
#define HFILE_ERROR ((HFILE)-1)
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define FILE_ATTRIBUTE_DIRECTORY 0x10
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400
#define FILE_ATTRIBUTE_NORMAL 0x80
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define SEM_FAILCRITICALERRORS 0x0001
#define SEM_NOOPENFILEERRORBOX 0x8000

typedef struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;


typedef struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW;

// The wide-character calls take UTF-16 paths; "\\?\" before a path is
// dropped (the host has no limit to lift).
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x1
#define FILE_SHARE_WRITE 0x2
#define FILE_SHARE_DELETE 0x4
#define DELETE 0x10000u
// With delete-on-close, the host removes the file (or the link itself)
// when it is opened; a folder is not opened.
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
// The last error of a failed CreateFileW, from its errno.
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_NAME 123
#define ERROR_NOT_SUPPORTED 50
DWORD GetLastError();
BOOL CloseHandle(HANDLE handle);
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, void *security, DWORD disposition,
                   DWORD attributes, HANDLE template_file);
HANDLE FindFirstFileW(LPCWSTR path, WIN32_FIND_DATAW *data);
BOOL CreateDirectoryW(LPCWSTR path, void *security);
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
BOOL SetCurrentDirectoryW(LPCWSTR path);
DWORD GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR *file_part);
UINT GetDriveTypeW(LPCWSTR root);
BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR name, DWORD name_size, DWORD *serial,
                           DWORD *max_component, DWORD *flags, LPWSTR fs_name,
                           DWORD fs_name_size);
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
DWORD ExpandEnvironmentStringsW(LPCWSTR from, LPWSTR to, DWORD size);

UINT _lread(HFILE file, LPVOID buffer, UINT count);
UINT _lwrite(HFILE file, LPCCH buffer, UINT count);
LONG _llseek(HFILE file, LONG offset, int origin);
HFILE _lclose(HFILE file);
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
DWORD SetFilePointer(HANDLE file, LONG distance, LONG *distance_high, DWORD origin);
BOOL FindClose(HANDLE find);
BOOL SetCurrentDirectoryA(LPCSTR path);
UINT GetDriveTypeA(LPCSTR root);
BOOL GetVolumeInformationA(LPCSTR root, LPSTR name, DWORD name_size, DWORD *serial,
                           DWORD *max_component, DWORD *flags, LPSTR fs_name,
                           DWORD fs_name_size);
BOOL DosDateTimeToFileTime(WORD dos_date, WORD dos_time, FILETIME *time);
BOOL LocalFileTimeToFileTime(const FILETIME *local, FILETIME *utc);
BOOL SetFileTime(HANDLE file, const FILETIME *creation, const FILETIME *access,
                 const FILETIME *write);
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define MOVEFILE_REPLACE_EXISTING 0x1
DWORD GetFileAttributesW(LPCWSTR path);
UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR name);
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL DeleteFileW(LPCWSTR path);
BOOL RemoveDirectoryW(LPCWSTR path);

// Memory.
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GPTR 0x0040
#define LMEM_ZEROINIT 0x0040
#define LPTR 0x0040
HGLOBAL GlobalAlloc(UINT flags, size_t size);
LPVOID GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
HGLOBAL GlobalHandle(LPCVOID address);
HGLOBAL GlobalFree(HGLOBAL block);
HLOCAL LocalAlloc(UINT flags, size_t size);
HLOCAL LocalFree(HLOCAL block);

// Text.
LPSTR lstrcpyA(LPSTR to, LPCSTR from);
LPSTR lstrcatA(LPSTR to, LPCSTR from);
int lstrlenA(LPCSTR text);
int lstrcmpiA(LPCSTR a, LPCSTR b);
int wsprintfA(LPSTR out, LPCSTR format, ...);
LPWSTR lstrcpyW(LPWSTR to, LPCWSTR from);
LPWSTR lstrcatW(LPWSTR to, LPCWSTR from);
int lstrlenW(LPCWSTR text);
// As wsprintfA, with UTF-16 text and %s taking UTF-16 strings.
int wsprintfW(LPWSTR out, LPCWSTR format, ...);
int wvsprintfW(LPWSTR out, LPCWSTR format, va_list arguments);
DWORD CharUpperBuffW(LPWSTR text, DWORD length);
#define CP_ACP 0
#define MB_ERR_INVALID_CHARS 0x8
UINT GetACP();
// Code pages through iconv: 1250-1258, 437, 866, 874, 932, 936, 949, 950
// and CP_UTF8.  Flags are ignored; a byte that the code page does not
// define becomes the character of the same value, as Windows does for the
// undefined bytes of 1252.
#define CP_UTF8 65001
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length, LPWSTR out,
                        int room);
// CP_OEMCP is the OEM code page that goes with the ANSI one (437 for 1252,
// 866 for 1251, else the ANSI one itself).  Flags are ignored (the
// conversion never takes a best-fit character); a character that the code
// page lacks becomes '?' and sets *used_default.
#define CP_OEMCP 1
#define WC_NO_BEST_FIT_CHARS 0x400
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR text, int length, LPSTR out, int room,
                        LPCSTR default_char, BOOL *used_default);
BOOL IsDBCSLeadByteEx(UINT code_page, BYTE c);
LPSTR CharNextA(LPCSTR position);
BOOL OemToCharBuffA(LPCSTR from, LPSTR to, DWORD length);

// Process and module.
LPWSTR GetCommandLineW();
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
HMODULE GetModuleHandleA(LPCSTR name);
void ExitProcess(UINT code);
DWORD GetVersion();
DWORD GetTickCount();
UINT SetErrorMode(UINT mode);
HMODULE LoadLibraryA(LPCSTR name);
// Resources: those that host_set_resource gave, found by type and name.
typedef struct HRSRC__ *HRSRC;
typedef WORD LANGID;
#define MAKEINTRESOURCEW(n) ((LPCWSTR)(uintptr_t)(WORD)(n))
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC found);
LPVOID LockResource(HGLOBAL loaded);
DWORD SizeofResource(HMODULE module, HRSRC found);
// The language that host_set_ui_language gave (0x0409 at first); the host
// has no GetUserDefaultUILanguage to look up.
LANGID GetUserDefaultLangID();
HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

// Windows and message boxes.
#define MB_OK 0x0000
#define MB_OKCANCEL 0x0001
#define MB_ABORTRETRYIGNORE 0x0002
#define MB_YESNOCANCEL 0x0003
#define MB_YESNO 0x0004
#define MB_ICONERROR 0x0010
#define MB_ICONQUESTION 0x0020
#define MB_DEFBUTTON2 0x0100
#define MB_TASKMODAL 0x2000
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDC_ARROW ((LPCSTR)32512)
#define IDC_WAIT ((LPCSTR)32514)
#define WM_USER 0x0400
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR title, UINT style);
// Recorded like MessageBoxA, its texts in UTF-8.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR title, UINT style);
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog_template,
                                HWND owner, DLGPROC procedure, LPARAM parameter);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
HCURSOR SetCursor(HCURSOR cursor);
INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialog_template,
                                HWND owner, DLGPROC procedure, LPARAM parameter);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wparam,
                            LPARAM lparam);
HWND GetDlgItem(HWND dialog, int id);
BOOL InvalidateRect(HWND window, const RECT *rect, BOOL erase);
BOOL UpdateWindow(HWND window);
BOOL SetWindowTextA(HWND window, LPCSTR text);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
