// shell32: the notification area of the simulated taskbar, ShellExecuteW and application bars.
#pragma once

#include <windows.h>

// Declares the records and calls by which a program shows a notification-area icon, registers an
// application bar and opens files or programs. Both records carry their own size in cbSize, and
// name a window and the message it receives.
typedef struct _NOTIFYICONDATAW {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    WCHAR szTip[128];
    DWORD dwState;
    DWORD dwStateMask;
    WCHAR szInfo[256];
    union {
        UINT uTimeout;
        UINT uVersion;
    };
    WCHAR szInfoTitle[64];
    DWORD dwInfoFlags;
    GUID guidItem;
    HICON hBalloonIcon;
} NOTIFYICONDATAW, *PNOTIFYICONDATAW;
static_assert(sizeof(NOTIFYICONDATAW) == 976);

#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002
// Each NIF_ bit marks one member as valid: uCallbackMessage, hIcon or szTip.
#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004
BOOL Shell_NotifyIconW(DWORD dwMessage, PNOTIFYICONDATAW lpData);

typedef struct _AppBarData {
    DWORD cbSize;
    HWND hWnd;
    UINT uCallbackMessage;
    UINT uEdge;
    RECT rc;
    LPARAM lParam;
} APPBARDATA, *PAPPBARDATA;
static_assert(sizeof(APPBARDATA) == 48);
#define ABM_NEW 0x00000000
#define ABM_REMOVE 0x00000001
#define ABN_FULLSCREENAPP 0x0000002
#define ABE_LEFT 0
#define ABE_TOP 1
#define ABE_RIGHT 2
#define ABE_BOTTOM 3
UINT_PTR SHAppBarMessage(DWORD dwMessage, PAPPBARDATA pData);

// The result is not a real module handle: as an integer, above 32 means success, and lower values
// are error codes.
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                        LPCWSTR lpDirectory, INT nShowCmd);
