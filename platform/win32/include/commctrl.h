// comctl32: the list view (report view with check boxes) and the trackbar, drawn flat, and the
// notification records they send their parents.
#pragma once

#include <windows.h>
#include <prsht.h>
#include <tooltips.h>

typedef struct tagINITCOMMONCONTROLSEX {
    // The caller sets this to sizeof(INITCOMMONCONTROLSEX), 8 bytes, before the call.
    DWORD dwSize;
    DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;
#define ICC_LISTVIEW_CLASSES 0x00000001
#define ICC_TREEVIEW_CLASSES 0x00000002
#define ICC_BAR_CLASSES 0x00000004
#define ICC_TAB_CLASSES 0x00000008
#define ICC_STANDARD_CLASSES 0x00004000
// Covers the low eight bits, so it includes the list view, tree view, bar and tab flags above but
// not ICC_STANDARD_CLASSES, which must be added separately.
#define ICC_WIN95_CLASSES 0x000000FF
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);
void InitCommonControls();

// NMHDR is user32's (winuser.h).
static_assert(sizeof(NMHDR) == 24);

// What a property sheet sends its pages with PSN_ notifications.
typedef struct _PSHNOTIFY {
    // Must stay first: a page receives the record as an NMHDR pointer and casts it once it knows
    // the code.
    NMHDR hdr;
    LPARAM lParam;
} PSHNOTIFY, *LPPSHNOTIFY;

// Notification codes count down from zero in unsigned arithmetic, so NM_CLICK is 0xFFFFFFFE.
// Compare them as UINT, the type of the header's code.
#define NM_FIRST (0U - 0U)
#define NM_CLICK (NM_FIRST - 2)
#define NM_DBLCLK (NM_FIRST - 3)

// --- List view -----------------------------------------------------------------------------
#define WC_LISTVIEWW u"SysListView32"
#define LVS_REPORT 0x0001
#define LVS_SINGLESEL 0x0004
#define LVS_SHOWSELALWAYS 0x0008
#define LVS_NOSCROLL 0x2000
#define LVS_NOCOLUMNHEADER 0x4000
#define LVS_EX_GRIDLINES 0x00000001
#define LVS_EX_CHECKBOXES 0x00000004
#define LVS_EX_FULLROWSELECT 0x00000020

#define LVIF_TEXT 0x0001
#define LVIF_IMAGE 0x0002
#define LVIF_PARAM 0x0004
#define LVIF_STATE 0x0008
#define LVIS_FOCUSED 0x0001
#define LVIS_SELECTED 0x0002
#define LVIS_STATEIMAGEMASK 0xF000
// The index sits in bits 12 to 15. With check boxes, image 1 (0x1000) is unchecked and image 2
// (0x2000) is checked, while 0 means no state image.
#define INDEXTOSTATEIMAGEMASK(i) ((i) << 12)
#define LVNI_ALL 0x0000
#define LVNI_SELECTED 0x0002

#define LVCF_FMT 0x0001
#define LVCF_WIDTH 0x0002
#define LVCF_TEXT 0x0004
#define LVCF_SUBITEM 0x0008
#define LVCFMT_LEFT 0x0000

#define LVM_FIRST 0x1000
#define LVM_GETITEMCOUNT (LVM_FIRST + 4)
#define LVM_DELETEITEM (LVM_FIRST + 8)
#define LVM_DELETEALLITEMS (LVM_FIRST + 9)
#define LVM_GETNEXTITEM (LVM_FIRST + 12)
#define LVM_ENSUREVISIBLE (LVM_FIRST + 19)
#define LVM_GETTOPINDEX (LVM_FIRST + 39)
#define LVM_GETCOUNTPERPAGE (LVM_FIRST + 40)
#define LVM_DELETECOLUMN (LVM_FIRST + 28)
#define LVM_SETCOLUMNWIDTH (LVM_FIRST + 30)
#define LVM_SETITEMSTATE (LVM_FIRST + 43)
#define LVM_GETITEMSTATE (LVM_FIRST + 44)
#define LVM_SETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 54)
#define LVM_GETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 55)
#define LVM_GETSELECTIONMARK (LVM_FIRST + 66)
#define LVM_SETSELECTIONMARK (LVM_FIRST + 67)
#define LVM_GETITEMW (LVM_FIRST + 75)
#define LVM_SETITEMW (LVM_FIRST + 76)
#define LVM_INSERTITEMW (LVM_FIRST + 77)
#define LVM_INSERTCOLUMNW (LVM_FIRST + 97)
#define LVM_GETITEMTEXTW (LVM_FIRST + 115)
#define LVM_SETITEMTEXTW (LVM_FIRST + 116)

typedef struct tagLVITEMW {
    // The LVIF_ flags say which of the other fields carry data; fields without their flag are
    // ignored.
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    // Limits a state change to these bits. To tick a row, pass LVIS_STATEIMAGEMASK here and 0x2000
    // in state, and the selection stays as it was.
    UINT stateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
    int iIndent;
    int iGroupId;
    UINT cColumns;
    UINT* puColumns;
    int* piColFmt;
    int iGroup;
} LVITEMW, *LPLVITEMW;
// Pins the 64-bit layout: four bytes of padding precede pszText, four precede puColumns and four
// end the record.
static_assert(sizeof(LVITEMW) == 88);

typedef struct tagLVCOLUMNW {
    UINT mask;
    int fmt;
    int cx;
    LPWSTR pszText;
    int cchTextMax;
    int iSubItem;
    int iImage;
    int iOrder;
    int cxMin;
    int cxDefault;
    int cxIdeal;
} LVCOLUMNW, *LPLVCOLUMNW;
static_assert(sizeof(LVCOLUMNW) == 56);

// Wraps to 0xFFFFFF9C, so LVN_ITEMCHANGED is 0xFFFFFF9B.
#define LVN_FIRST (0U - 100U)
#define LVN_ITEMCHANGING (LVN_FIRST - 0)
#define LVN_ITEMCHANGED (LVN_FIRST - 1)

typedef struct tagNMLISTVIEW {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    // Comparing the new and old state under LVIS_STATEIMAGEMASK tells a check box change from a
    // selection change.
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
} NMLISTVIEW, *LPNMLISTVIEW;
static_assert(sizeof(NMLISTVIEW) == 64);

typedef struct tagNMITEMACTIVATE {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
    UINT uKeyFlags;
} NMITEMACTIVATE, *LPNMITEMACTIVATE;
// The fields up to lParam match NMLISTVIEW, so the two differ only in the flags and their padding,
// 8 bytes in all.
static_assert(sizeof(NMITEMACTIVATE) == 72);

// The row height and the check box of a row, for hosts that click at them (rows below the
// top index, LVM_GETTOPINDEX; a view whose rows overflow shows a scroll bar at its right).
#define HX_LISTVIEW_HEADER_HEIGHT 20
// With the header shown, a row's top is 20 + 18 * (row - top index): row 5 with top index 3 starts
// at 56.
#define HX_LISTVIEW_ROW_HEIGHT 18
#define HX_LISTVIEW_CHECK_WIDTH 18

// --- Trackbar ------------------------------------------------------------------------------
#define TRACKBAR_CLASSW u"msctls_trackbar32"
#define TBS_AUTOTICKS 0x0001
#define TBS_VERT 0x0002
// Being zero, this cannot be tested with a mask; a trackbar is horizontal when TBS_VERT is absent.
#define TBS_HORZ 0x0000
// Numbers from WM_USER up belong to the window class, so these have their meaning only when sent
// to a trackbar.
#define TBM_GETPOS (WM_USER)
#define TBM_GETRANGEMIN (WM_USER + 1)
#define TBM_GETRANGEMAX (WM_USER + 2)
#define TBM_SETPOS (WM_USER + 5)
// Packs both ends into one LPARAM as 16-bit halves; wider limits need the separate minimum and
// maximum messages.
#define TBM_SETRANGE (WM_USER + 6)
#define TBM_SETRANGEMIN (WM_USER + 7)
#define TBM_SETRANGEMAX (WM_USER + 8)
#define TBM_SETTICFREQ (WM_USER + 20)
#define TBM_SETPAGESIZE (WM_USER + 21)
#define TBM_GETPAGESIZE (WM_USER + 22)
#define TBM_SETLINESIZE (WM_USER + 23)
#define TBM_GETLINESIZE (WM_USER + 24)
// These codes come in the low word of wParam with WM_HSCROLL or WM_VSCROLL, not as WM_NOTIFY
// records.
#define TB_LINEUP 0
#define TB_LINEDOWN 1
#define TB_PAGEUP 2
#define TB_PAGEDOWN 3
#define TB_THUMBPOSITION 4
#define TB_THUMBTRACK 5
#define TB_TOP 6
#define TB_BOTTOM 7
#define TB_ENDTRACK 8
// The thumb's size along the channel and the channel's margin at each end.
#define HX_TRACKBAR_THUMB 10
// Counted at both ends: a control 200 long keeps 184 between the margins.
#define HX_TRACKBAR_MARGIN 8
