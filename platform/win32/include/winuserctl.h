// user32's controls: buttons, statics, edits, list boxes and combo boxes (their styles,
// messages and notifications), and the dialog helpers for radio buttons.
#pragma once

#include <winnt.h>

// Gives the numeric values that a program and the user32 controls exchange: style bits set when a
// control is created, message numbers sent to it, and notification codes it reports back.
// Everything here is a constant except the radio button helper declared at the end.
#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L
#define BS_CHECKBOX 0x00000002L
#define BS_AUTOCHECKBOX 0x00000003L
#define BS_RADIOBUTTON 0x00000004L
#define BS_3STATE 0x00000005L
#define BS_AUTO3STATE 0x00000006L
#define BS_GROUPBOX 0x00000007L
#define BS_AUTORADIOBUTTON 0x00000009L
// Button kinds are numbers, not separate bits, so mask the style and compare: BS_AUTORADIOBUTTON
// (9) also contains the bit of BS_DEFPUSHBUTTON (1).
#define BS_TYPEMASK 0x0000000FL
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define BST_INDETERMINATE 0x0002
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_CLICK 0x00F5
#define BN_CLICKED 0

#define SS_LEFT 0x00000000L
#define SS_CENTER 0x00000001L
#define SS_RIGHT 0x00000002L

#define ES_LEFT 0x0000L
#define ES_NUMBER 0x2000L
#define EM_GETSEL 0x00B0
#define EM_SETSEL 0x00B1
#define EM_LIMITTEXT 0x00C5
#define EN_CHANGE 0x0300

#define LBS_NOTIFY 0x0001L
#define LB_ADDSTRING 0x0180
#define LB_DELETESTRING 0x0182
#define LB_RESETCONTENT 0x0184
#define LB_SETCURSEL 0x0186
#define LB_GETCURSEL 0x0188
#define LB_GETTEXT 0x0189
#define LB_GETTEXTLEN 0x018A
#define LB_GETCOUNT 0x018B
// For list boxes the set message is the higher of the pair; for combo boxes the get message comes
// first.
#define LB_SETITEMDATA 0x019A
#define LB_GETITEMDATA 0x0199
#define LB_ERR (-1)
#define LBN_SELCHANGE 1

#define CBS_SIMPLE 0x0001L
#define CBS_DROPDOWN 0x0002L
// Equals CBS_SIMPLE | CBS_DROPDOWN, so testing only the CBS_DROPDOWN bit also matches this style.
#define CBS_DROPDOWNLIST 0x0003L
#define CB_ADDSTRING 0x0143
#define CB_DELETESTRING 0x0144
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
#define CB_GETLBTEXTLEN 0x0149
#define CB_RESETCONTENT 0x014B
#define CB_SETCURSEL 0x014E
#define CB_GETITEMDATA 0x0150
#define CB_SETITEMDATA 0x0151
#define CB_ERR (-1)
#define CBN_SELCHANGE 1

#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24

// Checks one radio button of the range and unchecks the others.
BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton);
