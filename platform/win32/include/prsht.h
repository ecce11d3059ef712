// comctl32's property sheets: pages, the modal sheet with OK, Cancel and Apply, and the
// notifications of its pages.
#pragma once

#include <windows.h>

struct _PSP;
typedef struct _PSP* HPROPSHEETPAGE;
typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);

struct _PROPSHEETPAGEW;
typedef UINT (*LPFNPSPCALLBACKW)(HWND hwnd, UINT uMsg, struct _PROPSHEETPAGEW* ppsp);

typedef struct _PROPSHEETPAGEW {
    DWORD dwSize;
    DWORD dwFlags;
    HINSTANCE hInstance;
    union {
        LPCWSTR pszTemplate;
        const void* pResource;
    };
    union {
        HICON hIcon;
        LPCWSTR pszIcon;
    };
    LPCWSTR pszTitle;
    DLGPROC pfnDlgProc;
    LPARAM lParam;
    LPFNPSPCALLBACKW pfnCallback;
    UINT* pcRefParent;
    LPCWSTR pszHeaderTitle;
    LPCWSTR pszHeaderSubTitle;
    HANDLE hActCtx;
    HANDLE hbmHeader;
} PROPSHEETPAGEW, *LPPROPSHEETPAGEW;
typedef const PROPSHEETPAGEW* LPCPROPSHEETPAGEW;
static_assert(sizeof(PROPSHEETPAGEW) == 104);

#define PSP_DEFAULT 0x00000000
#define PSP_DLGINDIRECT 0x00000001
#define PSP_USETITLE 0x00000008
#define PSP_USEREFPARENT 0x00000040
#define PSP_USECALLBACK 0x00000080
#define PSPCB_ADDREF 0
#define PSPCB_RELEASE 1
#define PSPCB_CREATE 2

typedef struct _PROPSHEETHEADERW {
    DWORD dwSize;
    DWORD dwFlags;
    HWND hwndParent;
    HINSTANCE hInstance;
    HICON hIcon;
    LPCWSTR pszCaption;
    UINT nPages;
    UINT nStartPage;
    union {
        LPCPROPSHEETPAGEW ppsp;
        HPROPSHEETPAGE* phpage;
    };
    void* pfnCallback;
    HANDLE hbmWatermark;
    HANDLE hbmHeader;
} PROPSHEETHEADERW, *LPPROPSHEETHEADERW;
typedef const PROPSHEETHEADERW* LPCPROPSHEETHEADERW;

#define PSH_DEFAULT 0x00000000
#define PSH_PROPTITLE 0x00000001
#define PSH_PROPSHEETPAGE 0x00000008
#define PSH_NOAPPLYNOW 0x00000080

#define PSN_FIRST (0U - 200U)
#define PSN_SETACTIVE (PSN_FIRST - 0)
#define PSN_KILLACTIVE (PSN_FIRST - 1)
#define PSN_APPLY (PSN_FIRST - 2)
#define PSN_RESET (PSN_FIRST - 3)
#define PSNRET_NOERROR 0
#define PSNRET_INVALID 1
#define PSNRET_INVALID_NOCHANGEPAGE 2

#define PSM_SETCURSEL (WM_USER + 101)
#define PSM_CHANGED (WM_USER + 104)
#define PSM_UNCHANGED (WM_USER + 109)
#define PSM_PRESSBUTTON (WM_USER + 113)
#define PSM_GETCURRENTPAGEHWND (WM_USER + 118)
#define PSBTN_OK 1
#define PSBTN_APPLYNOW 4
#define PSBTN_CANCEL 5
#define ID_APPLY_NOW 0x3021

// A page as an object of its own: the record is copied (dwSize bytes; what lies beyond the 104
// bytes is the caller's own data, copied too). PSP_USEREFPARENT raises *pcRefParent while the
// page exists; PSP_USECALLBACK calls pfnCallback with PSPCB_ADDREF now, PSPCB_CREATE before the
// page's window is made (0 refuses it) and PSPCB_RELEASE when the page goes.
HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW constPropSheetPagePointer);
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE hPSPage);
// For hosts and tests: the page's copy of its record (null for a page that is gone).
const PROPSHEETPAGEW* HxPropertySheetPageRecord(HPROPSHEETPAGE page);
// The screen rectangle of the open sheet's tab of the page at `index`; false without one.
BOOL HxPropertySheetTabRect(HWND sheet, int index, RECT* tab);
// The modal sheet: 1 after OK, 0 after Cancel, -1 when it could not be made. Pages are given
// to it as handles (phpage) or records (PSH_PROPSHEETPAGE); the sheet destroys them.
INT_PTR PropertySheetW(LPCPROPSHEETHEADERW lppsph);

// A page with a template (pszTemplate in hInstance's resources, or pResource with
// PSP_DLGINDIRECT) is a child dialog made from it; a page without one is a plain child window
// whose messages go to the page's dialog procedure. Either way WM_INITDIALOG carries the page's
// record and WM_NOTIFY answers go through DWLP_MSGRESULT.
